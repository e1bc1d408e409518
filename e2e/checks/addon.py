# SPDX-License-Identifier: GPL-2.0-or-later
"""The add-on as Kodi's add-on manager and the user see it: enabled, created, no errors."""
from harness.phase import check


@check("pvr.nivra is installed and enabled (Addons.GetAddonDetails)")
def enabled(ctx):
    addon = ctx.call("Addons.GetAddonDetails", {"addonid": ctx.addon_id,
                                                "properties": ["enabled", "installed", "version"]})["addon"]
    return addon.get("enabled") is True and addon.get("installed") is True, addon


@check("Kodi created the add-on: kodi.log has its \"starting Nivra PVR client...\" line")
def created(ctx):
    ctx.wait_for(lambda: [m for _, m in ctx.log.addon_messages(ctx.addon_id)
                          if "starting Nivra PVR client..." in m], 20, "start line from the add-on")
    return True


@check("no modal dialog is open once the add-on has started")
def no_modal_dialog(ctx):
    info = ctx.call("XBMC.GetInfoBooleans", {"booleans": ["System.HasActiveModalDialog"]})
    return info["System.HasActiveModalDialog"] is False, info


@check("kodi.log has no error line naming pvr.nivra")
def no_error_lines(ctx):
    errors = ctx.log.errors_naming(ctx.addon_id)
    return not errors, "\n".join(errors)


@check("without a server address the add-on reports \"connecting\" to Kodi and probes nothing")
def connecting_without_address(ctx):
    ctx.wait_for_log(r"AddOnLog: pvr\.nivra: .*connection state change \(0 -> 7\)", 15)
    changes = [m for _, m in ctx.log.addon_messages(ctx.addon_id) if "connection state change" in m]
    probes = [m for _, m in ctx.log.entries() if "CurlFile::Open" in m and "/System/Ping" in m]
    return len(changes) == 1 and not probes, {"state changes": changes, "probes": probes}
