# SPDX-License-Identifier: GPL-2.0-or-later
"""The add-on repository folder (repository/make_repository.py, built for REPOSITORY_URL) served
over http inside the namespace, the way a user serves it for Kodi. Its request log shows what
Kodi fetched."""
import glob
import io
import os
import re
import sys
import urllib.request
import xml.etree.ElementTree as ET
import zipfile

from harness.procs import Managed, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "repository"))
import make_repository  # noqa: E402

PORT = 18098
REPOSITORY_URL = f"http://127.0.0.1:{PORT}"
REPOSITORY_ID = "repository.nivra"


def releases_in(folder):
    """The Kodi releases (majors) the repository folder has a folder for."""
    return sorted(int(os.path.basename(d)[len("kodi"):]) for d in glob.glob(os.path.join(folder, "kodi[0-9]*")))


def addon_zip_in(folder, addon_id, major):
    """The add-on's zip in the repository folder's Kodi release major's folder."""
    zips = glob.glob(os.path.join(folder, f"kodi{major}", addon_id, f"{addon_id}-*.zip"))
    if len(zips) != 1:
        raise RuntimeError(f"kodi{major}/{addon_id}/ has {len(zips)} zips, not one")
    return zips[0]


class AddonRepository:
    def __init__(self, folder, workdir, piddir):
        self.folder = folder
        self.output = os.path.join(workdir, "repository-http.out")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PYTHONDONTWRITEBYTECODE": "1"}
        self.proc = Managed("repository_http", [sys.executable, "-m", "http.server", "--bind", "127.0.0.1",
                                                "--directory", folder, str(PORT)],
                            env, self.output, piddir)

    def repository_zip(self):
        """The repository add-on's zip, which the user installs from a file."""
        zips = glob.glob(os.path.join(self.folder, f"{REPOSITORY_ID}-*.zip"))
        if len(zips) != 1:
            raise RuntimeError(f"{self.folder} has {len(zips)} {REPOSITORY_ID} zips at its top, not one")
        return zips[0]

    def releases(self):
        """The Kodi releases (majors) the repository has a folder for."""
        return releases_in(self.folder)

    def addon_zip(self, addon_id, major):
        """The add-on's zip in Kodi release major's folder."""
        return addon_zip_in(self.folder, addon_id, major)

    def urls(self):
        """The URLs the repository add-on tells Kodi to fetch."""
        with zipfile.ZipFile(self.repository_zip()) as z:
            root = ET.fromstring(z.read(f"{REPOSITORY_ID}/addon.xml"))
        return [e.text for d in root.iter("dir") for e in d if e.tag in ("info", "checksum", "datadir")]

    def start(self, timeout=20):
        elsewhere = [u for u in self.urls() if not u.startswith(REPOSITORY_URL + "/")]
        if elsewhere:
            raise RuntimeError(f"the repository was built for another address than {REPOSITORY_URL}: {elsewhere}")
        self.proc.start()

        def answers():
            try:
                with urllib.request.urlopen(REPOSITORY_URL + "/", timeout=1) as r:
                    return r.status == 200
            except OSError:
                return False
        if not wait_until(lambda: answers() or not self.proc.running(), timeout) or not self.proc.running():
            raise RuntimeError(f"the repository's http server did not start (see {self.output})")
        return self

    def stop(self):
        self.proc.stop()

    def fetched(self):
        """Paths Kodi fetched with success, in order (from http.server's request log)."""
        try:
            with open(self.output, errors="replace") as f:
                log = f.read()
        except FileNotFoundError:
            return []
        return re.findall(r'"GET (\S+) HTTP/[\d.]+" 200 ', log)


def relabelled(zip_bytes, version):
    """The add-on zip with its addon.xml's version replaced, everything else as it was."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(zip_bytes)) as z, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as new:
        for item in z.infolist():
            data = z.read(item)
            if re.fullmatch(r"[^/]+/addon\.xml", item.filename):
                data = re.sub(rb'(<addon\b[^>]*?\sversion=")[^"]*(")', rb"\g<1>" + version.encode() + rb"\2", data,
                              count=1)
            new.writestr(item, data)
    return out.getvalue()


def with_addon_version(folder, addon_id, version, dest):
    """A repository like the one in folder whose add-on is relabelled with the given version in
    every Kodi release's folder: a stand-in for a release that is already out. Returns dest."""
    releases = {}
    for major in releases_in(folder):
        with open(addon_zip_in(folder, addon_id, major), "rb") as f:
            releases[major] = relabelled(f.read(), version)
    make_repository.make_repository(REPOSITORY_URL, dest, releases)
    return dest
