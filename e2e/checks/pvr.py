# SPDX-License-Identifier: GPL-2.0-or-later
"""The add-on as Kodi's PVR manager sees it."""
from harness.phase import check

CAPABILITIES = {"supportsepg": True, "supportstv": True, "supportsrecordings": True, "supportstimers": True,
                "supportschannelgroups": True, "supportsradio": False}


def pvr_client(ctx, timeout=30):
    """The add-on's entry of PVR.GetClients, once the PVR manager has started it."""
    def find():
        clients = ctx.call("PVR.GetClients")["clients"]
        return next((c for c in clients if c.get("addonid") == ctx.addon_id), None)
    return ctx.wait_for(find, timeout, f"{ctx.addon_id} in PVR.GetClients")


@check("PVR.GetClients lists pvr.nivra with guide, TV, recordings, timers and groups, without radio")
def client_capabilities(ctx):
    client = pvr_client(ctx)
    got = {k: client.get(k) for k in CAPABILITIES}
    return got == CAPABILITIES, {"got": got, "client": client}
