# SPDX-License-Identifier: GPL-2.0-or-later
"""The fake Jellyfin server: state, API, scenarios, faults and the control port."""
