# SPDX-License-Identifier: GPL-2.0-or-later
"""Runs the phases inside the network namespace that e2e/run made; see e2e/README.md.

Prints one line per check, timings as "# ..." notes and, last, "N passed, N failed".
Exit status: 0 all passed, 1 a check failed, 2 bad usage, 130 interrupted.
"""
import argparse
import os
import shutil
import signal
import sys
import time
import traceback

from harness.kodi import JSONRPC_PORT, Audio, Display, Kodi
from harness.phase import ADDON_ID, Context
from harness.procs import stop_all
from harness.profile import Profile
from harness.report import Reporter
from harness.repository import AddonRepository, with_addon_version
from harness.secrets import none_in_kodi_log
from harness.server import FakeJellyfin

E2E_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(E2E_DIR)
FAKE_SERVER = os.path.join(ROOT, "fakeserver", "fake_jellyfin.py")


class Interrupted(BaseException):
    pass


def _on_signal(signum, _frame):
    # Only the first signal interrupts; later ones must not break the clean-up it starts.
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, signal.SIG_IGN)
    raise Interrupted(signal.Signals(signum).name)


class Run:
    def __init__(self, args, report):
        self.args = args
        self.report = report
        self.work = args.work
        self.out = args.out
        self.piddir = os.path.join(self.work, "pids")
        os.makedirs(self.piddir, exist_ok=True)
        self.profile = Profile(os.path.join(self.work, "home"))
        self.audio = None
        self.display = None
        self.timings = []

    def start_platform(self):
        t0 = time.monotonic()
        self.audio = Audio(self.work, self.piddir, self.out).start()
        self.display = Display(self.piddir, self.out).start()
        self.timings.append(("PulseAudio and Xvfb ready", time.monotonic() - t0))

    def run_phase(self, phase):
        t0 = time.monotonic()
        try:
            self.run_phase_steps(phase)
        finally:
            self.timings.append((f"{phase.name}: whole phase", time.monotonic() - t0))

    def run_phase_steps(self, phase):
        name = phase.name
        if phase.fresh_profile or not self.profile.exists():
            self.profile.create(JSONRPC_PORT)
        if phase.addon_installed:
            self.profile.install_addon(os.path.join(self.args.addon_dir, ADDON_ID))
        self.profile.enable_addons(home_addons=[ADDON_ID] if phase.addon_installed else [],
                                   system_addons=["inputstream.ffmpegdirect"])
        server = None
        repository = None
        root = self.args.upgrade_root if phase.upgrade == "to" else self.args.kodi_root
        kodi = Kodi(self.profile, self.display, self.audio, self.piddir, root=root)
        started = False
        try:
            why_not = None
            if phase.server is not None:
                options = dict(phase.server)
                if options.get("scenario"):   # relative to the checkout
                    options["scenario"] = os.path.join(ROOT, options["scenario"])
                server = FakeJellyfin(FAKE_SERVER, self.work, self.piddir, **options)
                try:
                    t0 = time.monotonic()
                    server.start()
                    self.timings.append((f"{name}: fake server start to listening", time.monotonic() - t0))
                    self.report.result(f"{name}: the fake Jellyfin server starts", True)
                except (RuntimeError, OSError) as e:
                    self.report.result(f"{name}: the fake Jellyfin server starts", False, str(e))
                    why_not = "not run: the fake Jellyfin server did not start"
            if phase.repository:
                try:
                    folder = self.args.repository
                    if phase.served_version:
                        folder = with_addon_version(folder, ADDON_ID, phase.served_version,
                                                    os.path.join(self.work, f"repository-{phase.served_version}"))
                    repository = AddonRepository(folder, self.work, self.piddir)
                    repository.start()
                    self.report.result(f"{name}: the add-on repository is served over http", True)
                except (RuntimeError, OSError, ValueError) as e:
                    self.report.result(f"{name}: the add-on repository is served over http", False, str(e))
                    why_not = why_not or "not run: the add-on repository is not served"
            if phase.settings is not None:
                values = {k: self.substitute(v, server) for k, v in phase.settings.items()}
                self.profile.write_addon_settings(ADDON_ID, values, merge=not phase.fresh_profile)
            ctx = Context(phase, kodi, self.profile, server, os.path.join(self.out, name), repository)
            if self.run_checks(name, phase.prepare, ctx, why_not) and why_not is None:
                why_not = "not run: preparing the phase failed"
            if why_not is None:
                try:
                    seconds = kodi.start(self.args.kodi_wait)
                    started = True
                    self.timings.append((f"{name}: Kodi start to JSON-RPC ready", seconds))
                    self.report.result(f"{name}: Kodi starts and answers JSON-RPC", True)
                except RuntimeError as e:
                    self.report.result(f"{name}: Kodi starts and answers JSON-RPC", False, str(e))
                    why_not = "not run: Kodi did not start"
            else:
                self.report.result(f"{name}: Kodi starts and answers JSON-RPC", False, why_not)
            self.run_checks(name, phase.checks, ctx, why_not)
            self.stop_kodi(name, kodi, started, why_not)
            started = False
            self.run_checks(name, phase.after_quit, ctx, why_not)
            if server is not None:
                # every phase with a server, on the log as Kodi left it
                self.run_checks(name, [none_in_kodi_log], ctx, why_not)
        finally:
            self.stop_kodi(name, kodi, started)
            if server is not None:
                server.stop()
            if repository is not None:
                repository.stop()
            self.save_artefacts(phase, kodi, server, repository)

    def stop_kodi(self, name, kodi, started, why_not=None):
        if not started:
            kodi.proc.stop()
            if why_not is not None:
                self.report.result(f"{name}: Kodi quits cleanly after Application.Quit", False, why_not)
            return
        clean, seconds, how = kodi.stop()
        self.timings.append((f"{name}: Application.Quit to Kodi gone", seconds))
        self.report.result(f"{name}: Kodi quits cleanly after Application.Quit", clean, f"{how} after {seconds:.1f} s")

    def substitute(self, value, server):
        if not isinstance(value, str):
            return value
        return value.replace("{server}", server.url if server else "").replace("{userdata}", self.profile.userdata)

    def run_checks(self, name, checks, ctx, why_not):
        """Runs (or reports as not run) the checks; the number that failed."""
        failed = 0
        for c in checks:
            if why_not is None:
                failed += not self.run_check(name, c, ctx)
            else:
                self.report.result(f"{name}: {c.name}", False, why_not)
                failed += 1
        return failed

    def run_check(self, phase_name, c, ctx):
        label = f"{phase_name}: {c.name}"
        t0 = time.monotonic()
        try:
            outcome = c(ctx)
        except Interrupted:
            raise
        except Exception as e:  # noqa: BLE001 - any raise is that check's failure
            outcome = (False, f"{type(e).__name__}: {e}")
        seconds = time.monotonic() - t0
        if seconds >= 2:
            self.timings.append((f"{phase_name}: check \"{c.name[:60]}...\"", seconds))
        ok, detail = outcome if isinstance(outcome, tuple) else (outcome, None)
        if not isinstance(ok, bool):
            ok, detail = False, f"check returned {outcome!r}, not a bool"
        result = self.report.result(label, ok, detail)
        for figure in ctx.figures:
            self.report.note(f"figure: {phase_name}: {figure}")
        ctx.figures.clear()
        return result

    def save_artefacts(self, phase, kodi, server, repository):
        dest = os.path.join(self.out, phase.name)
        kodi.save_artefacts(dest)
        settings = self.profile.addon_settings_path(ADDON_ID)
        if os.path.exists(settings):
            shutil.copy(settings, os.path.join(dest, "addon-settings.xml"))
        if server is not None and os.path.exists(server.output):
            os.replace(server.output, os.path.join(dest, "fake_jellyfin.out"))
        if repository is not None and os.path.exists(repository.output):
            os.replace(repository.output, os.path.join(dest, "repository-http.out"))


def parse_args(argv):
    ap = argparse.ArgumentParser(prog="e2e/run", description="End-to-end checks of pvr.nivra in real Kodi.")
    ap.add_argument("--addon-dir", required=True, help="folder that contains pvr.nivra/ (cmake --install prefix)")
    ap.add_argument("--out", required=True, help="artefacts folder")
    ap.add_argument("--work", required=True, help="scratch folder (profile, sockets, pid files)")
    ap.add_argument("--keep", action="store_true", help="e2e/run keeps the scratch folder")
    ap.add_argument("--only", action="append", default=[], metavar="PHASE", help="run only these phases")
    ap.add_argument("--kodi-wait", type=float, default=60, help="seconds to wait for JSON-RPC after start")
    ap.add_argument("--kodi-root", help="Debian root whose Kodi runs chrooted (default: this system's Kodi)")
    ap.add_argument("--repository", help="add-on repository folder built for the harness's address; runs the "
                                         "phases that install the add-on from it")
    ap.add_argument("--upgrade-root", help="Debian root whose Kodi the run's own Kodi is upgraded to on one profile; "
                                           "runs the upgrade phases")
    return ap.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    t0 = float(os.environ.get("NIVRA_E2E_T0") or time.time())
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, _on_signal)
    sys.path.insert(0, E2E_DIR)
    from phases import PHASES
    unknown = set(args.only) - {p.name for p in PHASES}
    if unknown:
        print(f"e2e/run: unknown phase(s) {', '.join(sorted(unknown))}", file=sys.stderr)
        return 2
    os.makedirs(args.out, exist_ok=True)
    report = Reporter()
    run = Run(args, report)
    status = None
    try:
        run.start_platform()
        for phase in PHASES:
            if phase.repository and not args.repository:
                report.note(f"phase {phase.name} left out: no --repository")
            elif phase.upgrade and not args.upgrade_root:
                report.note(f"phase {phase.name} left out: no --upgrade-root")
            elif not args.only or phase.name in args.only:
                report.note(f"phase {phase.name}: {phase.description}")
                run.run_phase(phase)
    except Interrupted as e:
        report.result("run finished without interruption", False, f"stopped by {e}")
        status = 130
    except Exception:  # noqa: BLE001 - a harness fault is a failed run, not a traceback alone
        report.result("harness ran without an internal error", False, traceback.format_exc())
    finally:
        try:
            stop_all()
        except Interrupted:
            status = 130
            stop_all()
        for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(s, signal.SIG_IGN)   # nothing left to stop: let the report finish
    for what, seconds in run.timings:
        report.note(f"timing: {what}: {seconds:.2f} s")
    report.note(f"timing: whole run: {time.time() - t0:.1f} s")
    report.note(f"artefacts: {args.out}")
    if args.keep:
        report.note(f"scratch folder kept: {args.work}")
    report.dump(os.path.join(args.out, "results.json"))
    report.close()
    return status if status is not None else (1 if report.failed else 0)


if __name__ == "__main__":
    sys.exit(main())
