# SPDX-License-Identifier: GPL-2.0-or-later
"""The add-on's per-user settings (userdata/addon_data/pvr.nivra/settings.xml)."""
import re

from harness.phase import check

# A random (version 4) UUID shape in lower-case hex, 36 characters.
DEVICE_ID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


@check("the add-on read its settings and persisted a generated deviceId (8-4-4-4-12 lower-case hex)")
def device_id_persisted(ctx):
    device_id = ctx.wait_for(lambda: ctx.addon_settings().get("deviceId"), 15, "deviceId in settings.xml")
    return bool(DEVICE_ID.match(device_id)), {"deviceId": device_id}


@check("the deviceId from the previous start is kept, not generated anew")
def device_id_kept(ctx):
    before = ctx.settings_before_start.get("deviceId")
    if not before:
        return False, "no deviceId in settings.xml before this start (run the phase after one that made it)"
    # the instance reports its first connection state once it has read (or made) its id
    ctx.wait_for_log(r"AddOnLog: pvr\.nivra: .*connection state change \(0 -> 7\)", 20)
    now = ctx.addon_settings().get("deviceId")
    return now == before, {"before": before, "now": now}
