#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Lays out a Kodi add-on repository folder, to be served over http at URL:

  OUT/repository.nivra-<version>.zip      the repository add-on; the user installs it from this zip
  OUT/kodi<N>/addons.xml                  per Kodi release N: every add-on's addon.xml
  OUT/kodi<N>/addons.xml.sha256           its checksum (Kodi fetches addons.xml again when it changes)
  OUT/kodi<N>/<id>/<id>-<version>.zip     the add-on zips, each with a .sha256 and its artwork beside it

The repository add-on has one <dir> per release, limited to that Kodi release's versions, so a
Kodi 20 reads kodi20/ and gets the build made against Kodi 20's dev kit, a Kodi 21 kodi21/.

  make_repository.py --url URL --out OUT --release 20=ZIP [--release 21=ZIP ...] [--replaces 20=ADDONS_XML ...]

ZIP is an add-on zip as the build's addon-package target writes it (the add-on's folder at its top).
Kodi updates an add-on only to a higher version, so no release line may go backwards: an add-on
whose version is lower than in the repository this one replaces is refused, and nothing is written.
That repository is OUT's kodi<N>/addons.xml, or the addons.xml given with --replaces N=ADDONS_XML
(for example the one being served).
"""
import argparse
import hashlib
import io
import os
import re
import shutil
import sys
import xml.etree.ElementTree as ET
import zipfile

REPOSITORY_ID = "repository.nivra"
REPOSITORY_VERSION = "1.0.0"

REPOSITORY_ADDON = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<addon id="{id}" name="Nivra add-on repository" version="{version}" provider-name="The Nivra developers">
  <requires>
    <import addon="xbmc.addon" version="12.0.0"/>
  </requires>
  <extension point="xbmc.addon.repository" name="Nivra add-on repository">
{dirs}
  </extension>
  <extension point="xbmc.addon.metadata">
    <summary lang="en_GB">Nivra PVR, built for your Kodi release</summary>
    <description lang="en_GB">Installs and updates Nivra PVR, the add-on that turns a Jellyfin server's Live TV into Kodi's channels, guide, recordings and timers. Each Kodi release gets the build made for it.</description>
    <platform>all</platform>
    <license>GPL-2.0-or-later</license>
  </extension>
</addon>
"""

RELEASE_DIR = """    <dir minversion="{major}.0.0" maxversion="{major}.9.9">
      <info compressed="false">{base}/addons.xml</info>
      <checksum verify="sha256">{base}/addons.xml.sha256</checksum>
      <datadir zip="true">{base}/</datadir>
      <hashes>sha256</hashes>
    </dir>"""


def sha256_of(data):
    return hashlib.sha256(data).hexdigest()


def addon_xml_of(zip_bytes):
    """(id, version, addon.xml text, {asset path: bytes}) of the add-on in the zip: the only
    top-level addon.xml, and the files its <assets> name (icon, fanart, ...)."""
    with zipfile.ZipFile(io.BytesIO(zip_bytes)) as z:
        names = [n for n in z.namelist() if re.fullmatch(r"[^/]+/addon\.xml", n)]
        if len(names) != 1:
            raise ValueError(f"expected one <id>/addon.xml at the top of the zip, found {names}")
        text = z.read(names[0]).decode("utf-8")
        root = ET.fromstring(text)
        addon_id, version = root.get("id"), root.get("version")
        if not addon_id or not version or names[0] != f"{addon_id}/addon.xml":
            raise ValueError(f"{names[0]}: the add-on's id or version is missing, or its folder is not named by its id")
        assets = {a.text.strip(): z.read(f"{addon_id}/{a.text.strip()}") for a in root.iterfind(".//assets/*")
                  if a.text and f"{addon_id}/{a.text.strip()}" in z.namelist()}
    return addon_id, version, text, assets


def addon_element(text):
    """The <addon> element as written in addon.xml, without the XML declaration."""
    return re.sub(r"^\s*<\?xml[^>]*\?>\s*", "", text).strip()


def repository_zip(url, majors):
    dirs = "\n".join(RELEASE_DIR.format(major=m, base=f"{url}/kodi{m}") for m in majors)
    text = REPOSITORY_ADDON.format(id=REPOSITORY_ID, version=REPOSITORY_VERSION, dirs=dirs)
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(f"{REPOSITORY_ID}/addon.xml", text)
    return data.getvalue()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def publish(release_dir, zip_bytes):
    """Puts the zip where Kodi looks for it, with its hash, and its artwork beside it (Kodi shows
    that while browsing the repository); returns its addon.xml element."""
    addon_id, version, text, assets = addon_xml_of(zip_bytes)
    path = os.path.join(release_dir, addon_id, f"{addon_id}-{version}.zip")
    write(path, zip_bytes)
    write(path + ".sha256", (sha256_of(zip_bytes) + "\n").encode())
    for name, data in assets.items():
        write(os.path.join(release_dir, addon_id, name), data)
    return addon_element(text)


def version_key(version):
    """Orders versions the way Kodi does for these numbers: 22.21.1 > 22.20.9 > 22.20.1."""
    return tuple(int(n) for n in re.findall(r"\d+", version.split("~")[0]))


def versions_in(addons_xml):
    """{id: version} of an addons.xml, or {} if there is none."""
    try:
        root = ET.parse(addons_xml).getroot()
    except FileNotFoundError:
        return {}
    return {a.get("id"): a.get("version") for a in root.iter("addon")}


def refuse_going_backwards(out, releases, replaces):
    """Raises ValueError if an add-on of a release is older than in the addons.xml it replaces."""
    for major, zip_bytes in sorted(releases.items()):
        replaced = replaces.get(major, os.path.join(out, f"kodi{major}", "addons.xml"))
        addon_id, version, _, _ = addon_xml_of(zip_bytes)
        before = versions_in(replaced).get(addon_id)
        if before and version_key(version) < version_key(before):
            raise ValueError(f"Kodi {major}: {addon_id} {version} would replace the higher {before} of {replaced}; "
                             "Kodi never offers a lower version, so the release line would be stuck")


def make_repository(url, out, releases, replaces=None):
    """releases: {major: add-on zip bytes}; replaces: {major: addons.xml path} to check against in
    place of OUT's. Returns the repository add-on's zip path."""
    url = url.rstrip("/")
    refuse_going_backwards(out, releases, replaces or {})
    majors = sorted(releases)
    repo_zip = repository_zip(url, majors)
    shutil.rmtree(out, ignore_errors=True)
    for major in majors:
        release_dir = os.path.join(out, f"kodi{major}")
        elements = [publish(release_dir, releases[major]), publish(release_dir, repo_zip)]
        addons = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<addons>\n'
                  + "\n".join(elements) + "\n</addons>\n").encode()
        write(os.path.join(release_dir, "addons.xml"), addons)
        write(os.path.join(release_dir, "addons.xml.sha256"), (sha256_of(addons) + "\n").encode())
    path = os.path.join(out, f"{REPOSITORY_ID}-{REPOSITORY_VERSION}.zip")
    write(path, repo_zip)
    return path


def parse_release(text):
    major, sep, path = text.partition("=")
    if not sep or not major.isdigit() or not path:
        raise argparse.ArgumentTypeError(f"{text!r}: expected MAJOR=PATH, for example 21=build/addon.zip")
    return int(major), path


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--url", required=True, help="where OUT is served, e.g. http://192.168.1.10:8080/nivra")
    ap.add_argument("--out", required=True, help="the repository folder (replaced)")
    ap.add_argument("--release", type=parse_release, action="append", required=True, metavar="MAJOR=ZIP",
                    help="the add-on zip built for Kodi release MAJOR")
    ap.add_argument("--replaces", type=parse_release, action="append", default=[], metavar="MAJOR=ADDONS_XML",
                    help="the addons.xml of Kodi release MAJOR that this repository replaces (default: OUT's)")
    args = ap.parse_args(argv)
    releases = {}
    for major, path in args.release:
        if major in releases:
            ap.error(f"Kodi {major} given twice")
        with open(path, "rb") as f:
            releases[major] = f.read()
    try:
        print(make_repository(args.url, args.out, releases, dict(args.replaces)))
    except (ValueError, zipfile.BadZipFile) as e:
        print(f"make_repository: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
