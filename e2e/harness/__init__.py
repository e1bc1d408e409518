# SPDX-License-Identifier: GPL-2.0-or-later
"""End-to-end harness: real Kodi 20.1 headless, driven through JSON-RPC and kodi.log."""
