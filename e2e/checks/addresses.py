# SPDX-License-Identifier: GPL-2.0-or-later
"""Server addresses as users have them: a server behind a reverse proxy at a base path, and what
the server sees of a Kodi start."""
import time

from checks import livetv
from harness.phase import check

# After the channels are listed: long enough for a second load, which came about 3 s after the
# first when every setting Kodi echoed counted as a change.
QUIET_SECONDS = 10


@check("Kodi lists the channels, and at start the server saw exactly one channel-list request")
def one_channel_load_at_start(ctx):
    livetv.wait_for_channels(ctx, livetv.CHANNELS)
    time.sleep(QUIET_SECONDS)
    loads = ctx.server.requests(path="/LiveTv/Channels", method="GET")
    return len(loads) == 1, {"channelListRequests": len(loads)}


@check("every request the add-on made went to the server's base path (none reached the host's root)")
def requests_under_base_path(ctx):
    requests = ctx.server.requests()
    outside = [f"{r['method']} {r['path']}" for r in requests if r.get("outsideBasePath")]
    return bool(requests) and not outside, {"requests": len(requests), "outside": outside}
