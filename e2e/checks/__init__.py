# SPDX-License-Identifier: GPL-2.0-or-later
"""Checks, one module per capability of the add-on. Phases (e2e/phases.py) pick from them."""
