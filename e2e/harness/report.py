# SPDX-License-Identifier: GPL-2.0-or-later
"""One line per check ("ok - ..." / "not ok - ..."), notes as "# ..." lines, and the closing
line "N passed, N failed", which must be the last line the run prints."""
import json
import sys


class Reporter:
    def __init__(self, stream=sys.stdout):
        self.stream = stream
        self.results = []   # (name, ok, detail)

    def result(self, name, ok, detail=None):
        self.results.append((name, ok, detail))
        self._print(("ok - " if ok else "not ok - ") + name)
        if not ok and detail not in (None, ""):
            text = detail if isinstance(detail, str) else json.dumps(detail, default=str, sort_keys=True)
            for line in text.splitlines()[:40]:
                self._print("#     " + line[:2000])
        return ok

    def note(self, text):
        for line in str(text).splitlines():
            self._print("# " + line)

    @property
    def failed(self):
        return sum(1 for _, ok, _ in self.results if not ok)

    def close(self):
        passed = len(self.results) - self.failed
        self._print(f"{passed} passed, {self.failed} failed")

    def _print(self, line):
        self.stream.write(line + "\n")
        self.stream.flush()

    def dump(self, path):
        with open(path, "w") as f:
            json.dump([{"check": n, "ok": ok, "detail": d} for n, ok, d in self.results], f, indent=1, default=str)
