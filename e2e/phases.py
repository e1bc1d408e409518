# SPDX-License-Identifier: GPL-2.0-or-later
"""The phases e2e/run goes through, in order. Each is one Kodi start; see harness/phase.py."""
from checks import addon, pvr, settings
from harness.phase import Phase

PHASES = [
    Phase(
        name="loads",
        description="fresh profile, no server address: the add-on loads, reports its capabilities "
                    "and persists a device id",
        settings=None,
        checks=[addon.enabled, pvr.client_capabilities, addon.created, settings.device_id_persisted,
                addon.no_modal_dialog],
        after_quit=[addon.no_error_lines],
    ),
    Phase(
        name="restart",
        description="Kodi restarted on the same profile: the add-on loads again with its stored settings",
        fresh_profile=False,
        checks=[addon.created, pvr.client_capabilities, settings.device_id_kept],
        after_quit=[addon.no_error_lines],
    ),
]
