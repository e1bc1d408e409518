# SPDX-License-Identifier: GPL-2.0-or-later
"""A button of the add-on's settings: stores "trigger" under the button's key (the first
argument). Kodi reports the change to the add-on, which resets the key and runs the action."""
import sys

import xbmcaddon

if len(sys.argv) == 2:
    xbmcaddon.Addon("pvr.nivra").setSetting(sys.argv[1], "trigger")
