#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""A fake Jellyfin server for tests, the end-to-end harness and the demo.

Serves the Jellyfin HTTP API on --port (127.0.0.1 only) and a JSON control API on --control-port.
See fakeserver/README.md."""

import argparse
import json
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fakejellyfin import scenario as scenario_mod  # noqa: E402
from fakejellyfin.server import FakeJellyfin  # noqa: E402
from fakejellyfin.state import VERSIONS, State  # noqa: E402


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--port", type=int, default=8096, help="Jellyfin API port (0 = pick a free one)")
    p.add_argument("--control-port", type=int, default=0, help="control API port (0 = pick a free one)")
    p.add_argument("--host", default="127.0.0.1", choices=["127.0.0.1", "::1"],
                   help="loopback address to bind")
    p.add_argument("--port-file", help='write {"port":..,"controlPort":..} here once listening')
    p.add_argument("--version", choices=sorted(VERSIONS),
                   help="server version to imitate (default: the scenario's, else 10.11)")
    p.add_argument("--scenario", help="JSON scenario file to load at start")
    p.add_argument("--request-log", help="append every API request as a JSON line to this file")
    p.add_argument("--generate-channels", type=int, default=0, help="add N generated channels")
    p.add_argument("--generate-programmes-per-channel", type=int, default=0,
                   help="with --generate-channels: M back-to-back programmes per channel")
    p.add_argument("--generate-programme-minutes", type=int, default=30)
    p.add_argument("--base-path", default="",
                   help='serve under this path, as the server\'s "Base URL" option does (e.g. /jellyfin)')
    return p.parse_args(argv)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    state = State()
    document = {}
    if args.scenario:
        with open(args.scenario, encoding="utf-8") as f:
            document = json.load(f)
    if args.generate_channels:
        document = dict(document, generate={"channels": args.generate_channels,
                                            "programmesPerChannel": args.generate_programmes_per_channel,
                                            "programmeMinutes": args.generate_programme_minutes})
    server_part = dict(document.get("server") or {})
    server_part["version"] = args.version or server_part.get("version", "10.11")
    document = dict(document, server=server_part)
    with state.lock:
        scenario_mod.load(state, document)

    if args.host == "::1":
        import socket
        from fakejellyfin import server as server_mod
        server_mod._Server.address_family = socket.AF_INET6
    base_path = "/" + args.base_path.strip("/") if args.base_path.strip("/") else ""
    fake = FakeJellyfin(state, args.host, args.port, args.control_port, args.request_log, base_path)
    fake.start()

    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump({"port": fake.port, "controlPort": fake.control_port}, f)
        os.replace(tmp, args.port_file)
    print(f"fake Jellyfin {state.full_version} on {state.base_url} (control port {fake.control_port})",
          flush=True)

    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    done.wait()  # interrupted by the signal handler
    fake.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
