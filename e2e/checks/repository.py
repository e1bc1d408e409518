# SPDX-License-Identifier: GPL-2.0-or-later
"""The add-on installed the way a user installs it from the project's add-on repository: the
repository add-on from its zip (Add-ons > Install from zip file, from a file source), then Nivra
PVR from the repository (Add-ons > Install from repository). Kodi picks the repository's folder
for its own release, so the add-on it installs must be the build made for that release: the
installed library is compared with the one in that folder's zip. The add-on then runs signed in
to the fake server, with the settings the phase wrote before Kodi started.

Kodi asks before installing from a zip unless "unknown sources" are allowed; the profile allows
them, as a user does once.

Updates: Kodi checks its repositories once a day (at start when the last check is a day old) and,
with its default update setting, installs a higher version of an installed add-on by itself. The
update phases install a release that is already out (a stand-in: this build relabelled 22.20.1),
move the last check a day back and start Kodi again with the new repository; the upgrade phases do
the same across a Kodi 20 to Kodi 21 upgrade on one profile."""
import datetime
import hashlib
import os
import re
import shutil
import sqlite3
import time
import xml.etree.ElementTree as ET
import zipfile

from checks import livetv
from checks.buttons import ADDON_BROWSER, ADDON_INFO, focus, move_until
from harness.kodi import WaitTimeout
from harness.phase import check
from harness.repository import REPOSITORY_ID

FILE_BROWSER = 10126
SOURCE_NAME = "Nivra repository"
LIBRARY = "libpvr.nivra.so"

SOURCES = """<sources>
    <files>
        <default pathversion="1"></default>
        <source>
            <name>{name}</name>
            <path pathversion="1">{path}/</path>
            <allowsharing>true</allowsharing>
        </source>
    </files>
</sources>
"""


def kodi_major(ctx):
    return ctx.call("Application.GetProperties", {"properties": ["version"]})["version"]["major"]


def addon_details(ctx, addon_id):
    try:
        return ctx.call("Addons.GetAddonDetails", {"addonid": addon_id,
                                                   "properties": ["enabled", "installed", "version", "path"]})["addon"]
    except Exception:  # noqa: BLE001 - not installed: Kodi answers with an error
        return None


def folder_path(ctx):
    return ctx.call("XBMC.GetInfoLabels", {"labels": ["Container.FolderPath"]})["Container.FolderPath"]


def select(ctx, label, what, steps=20):
    """Moves down the focused list to the item and selects it."""
    seen = []
    for _ in range(steps):
        window, focused = focus(ctx)
        if focused.strip("[]").startswith(label):   # the file browser brackets folders
            ctx.call("Input.Select")
            return
        seen.append(focused)
        ctx.call("Input.Down")
        time.sleep(0.3)
    raise AssertionError(f"no \"{label}\" in {what} (window {focus(ctx)[0]}, labels seen: {seen})")


@check("the profile has the repository add-on's zip in a file source and allows unknown sources")
def zip_in_a_file_source(ctx):
    folder = os.path.join(ctx.profile.home, "downloads")
    os.makedirs(folder, exist_ok=True)
    shutil.copy(ctx.repository.repository_zip(), folder)
    with open(os.path.join(ctx.profile.userdata, "sources.xml"), "w") as f:
        f.write(SOURCES.format(name=SOURCE_NAME, path=folder))
    path = os.path.join(ctx.profile.userdata, "guisettings.xml")
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(text.replace("<resolutions />",
                             '<setting id="addons.unknownsources">true</setting>\n    <resolutions />'))
    return True


@check("Install from zip file: the repository add-on installs from its zip and is enabled")
def repository_from_zip(ctx):
    ctx.call("GUI.ActivateWindow", {"window": "addonbrowser", "parameters": ["addons://"]})
    ctx.wait_for(lambda: focus(ctx)[0] == ADDON_BROWSER, 10, "the add-on browser")
    select(ctx, "Install from zip file", "the add-on browser")
    ctx.wait_for(lambda: focus(ctx)[0] == FILE_BROWSER, 10, "the file browser")
    select(ctx, SOURCE_NAME, "the file browser's sources")
    select(ctx, os.path.basename(ctx.repository.repository_zip()), "the file source")
    installed = ctx.wait_for(lambda: (addon_details(ctx, REPOSITORY_ID) or {}).get("enabled"), 30,
                             "the repository add-on installed and enabled")
    return installed is True, addon_details(ctx, REPOSITORY_ID)


@check("Install from repository: Nivra PVR installs from the repository (PVR clients) and is enabled")
def addon_from_repository(ctx):
    ctx.call("GUI.ActivateWindow", {"window": "addonbrowser", "parameters": ["addons://"]})
    ctx.wait_for(lambda: focus(ctx)[0] == ADDON_BROWSER, 10, "the add-on browser")
    select(ctx, "Install from repository", "the add-on browser")
    folder = ctx.wait_for(lambda: folder_path(ctx).startswith("addons://") and folder_path(ctx) != "addons://"
                          and folder_path(ctx), 10, "the repositories")
    if folder == "addons://repos/":   # Kodi lists the repositories when there are several, else opens the one
        select(ctx, "Nivra add-on repository", "the repositories")
    select(ctx, "PVR clients", "the repository's categories")
    select(ctx, "Nivra PVR", "the repository's PVR clients")
    ctx.wait_for(lambda: focus(ctx)[0] == ADDON_INFO, 10, "the add-on's information")
    if not move_until(ctx, "Input.Right", "Install"):
        raise AssertionError(f"no Install button (focus: {focus(ctx)})")
    ctx.call("Input.Select")
    details = ctx.wait_for(lambda: (addon_details(ctx, ctx.addon_id) or {}).get("enabled") and
                           addon_details(ctx, ctx.addon_id), 60, "Nivra PVR installed and enabled")
    return details["installed"] is True, details


def library_in(zip_path):
    with zipfile.ZipFile(zip_path) as z:
        return z.read(f"pvr.nivra/{LIBRARY}")


def version_in(zip_path):
    with zipfile.ZipFile(zip_path) as z:
        return ET.fromstring(z.read("pvr.nivra/addon.xml")).get("version")


def version_key(version):
    return tuple(int(n) for n in version.split("."))


@check("the profile installs add-on updates automatically (Kodi's default, which the profile template turns off)")
def updates_installed_automatically(ctx):
    path = os.path.join(ctx.profile.userdata, "guisettings.xml")
    with open(path) as f:
        text = f.read()
    text, count = re.subn(r'<setting id="general\.addonupdates"[^>]*>\d</setting>',
                          '<setting id="general.addonupdates">0</setting>', text)
    with open(path, "w") as f:
        f.write(text)
    return count == 1


@check("a day has passed since Kodi last checked the repositories, so it checks them at start")
def a_day_since_the_last_repository_check(ctx):
    day_ago = (datetime.datetime.now() - datetime.timedelta(hours=25)).strftime("%Y-%m-%d %H:%M:%S")
    con = sqlite3.connect(os.path.join(ctx.profile.userdata, "Database", "Addons33.db"))
    try:
        rows = con.execute("UPDATE repo SET lastcheck = ?, nextcheck = ?", (day_ago, day_ago)).rowcount
        con.commit()
        repos = con.execute("SELECT addonID, lastcheck, version, nextcheck FROM repo").fetchall()
    finally:
        con.close()
    return rows > 0, repos


@check("Nivra PVR from the repository is the release already out, the version of the repository served")
def served_release_installed(ctx):
    details = ctx.wait_for(lambda: (addon_details(ctx, ctx.addon_id) or {}).get("enabled") and
                           addon_details(ctx, ctx.addon_id), 30, "Nivra PVR installed and enabled")
    return details["version"] == ctx.phase.served_version, details


OK_DIALOG = 12002


def newest_for_this_kodi(ctx):
    return version_in(ctx.repository.addon_zip(ctx.addon_id, kodi_major(ctx)))


@check("a build this Kodi cannot load is told at most once (\"Add-on couldn't be loaded\"), and the user's OK "
       "lets Kodi go on to the update")
def load_failure_told_once(ctx):
    wanted = newest_for_this_kodi(ctx)

    def dialog_or_updated():
        window = ctx.call("GUI.GetProperties", {"properties": ["currentwindow"]})["currentwindow"]["id"]
        heading = ctx.call("XBMC.GetInfoLabels", {"labels": ["Control.GetLabel(1)"]})["Control.GetLabel(1)"]
        if window == OK_DIALOG and heading.endswith("Nivra PVR"):
            return "dialog"
        return (addon_details(ctx, ctx.addon_id) or {}).get("version") == wanted and "updated"
    if ctx.wait_for(dialog_or_updated, 30, f"Kodi's dialog or Nivra PVR {wanted}") == "updated":
        ctx.figures.append("no load failure shown: the update came first")
        return True
    ctx.screenshot("load-failure")
    text = ctx.call("XBMC.GetInfoLabels", {"labels": ["Control.GetLabel(9)"]})["Control.GetLabel(9)"]
    ctx.notes["load failure told"] = text
    ctx.figures.append(f"Kodi told: {text!r}")
    ctx.call("Input.Select")
    ctx.wait_for(lambda: dialog_or_updated() != "dialog", 10, "the dialog closed")
    return True, text


@check("Kodi updates Nivra PVR by itself to the higher version in its own release's folder of the repository")
def updated_to_its_release_line(ctx):
    wanted = newest_for_this_kodi(ctx)
    before = ctx.notes["installed before start"]
    seen = {}

    def updated():
        seen.update(addon_details(ctx, ctx.addon_id) or {})
        seen["installed folder"] = installed_version(ctx)
        return wanted in (seen.get("version"), seen["installed folder"])
    try:
        ctx.wait_for(updated, 120, f"Nivra PVR {wanted} installed")
    except WaitTimeout as e:
        return False, {"waited": str(e), "Nivra PVR": seen}
    # Measured on Kodi 21.2: when Kodi disables the build it could not load just after it installed
    # the update, its add-on list goes on naming the old version until the add-on is enabled again,
    # although the update is in the add-on's folder (its library is checked once enabled).
    ctx.figures.append(f"Nivra PVR {before} updated to {wanted}; Kodi's add-on list says {seen.get('version')}")
    return version_key(wanted) > version_key(before), seen


@check("after telling the load failure Kodi disables Nivra PVR, the update with it; the user enables it again "
       "(My add-ons > PVR clients > Nivra PVR > Enable)")
def enabled_again_after_the_load_failure(ctx):
    details = addon_details(ctx, ctx.addon_id)
    if details["enabled"]:
        ctx.figures.append("Nivra PVR stayed enabled")
        return True, details
    if "load failure told" not in ctx.notes:
        return False, {"disabled without a load failure told": details}
    ctx.figures.append("Kodi disabled Nivra PVR after the load failure; enabled again as a user does")
    ctx.call("Addons.SetAddonEnabled", {"addonid": ctx.addon_id, "enabled": True})
    return True, ctx.wait_for(lambda: (addon_details(ctx, ctx.addon_id) or {}).get("enabled") and
                              addon_details(ctx, ctx.addon_id), 10, "Nivra PVR enabled")


def installed_version(ctx):
    """The version of the add-on in the profile's add-on folder, where Kodi installs it."""
    with open(os.path.join(ctx.profile.kodi, "addons", ctx.addon_id, "addon.xml")) as f:
        return ET.fromstring(f.read()).get("version")


@check("the profile holds the Nivra PVR the previous Kodi start installed, older than the repository's newest build")
def installed_before_start(ctx):
    folder = os.path.join(ctx.profile.kodi, "addons", ctx.addon_id)
    installed = installed_version(ctx)
    with open(os.path.join(folder, LIBRARY), "rb") as f:
        library = f.read()
    ctx.notes["installed before start"] = installed
    zips = {major: ctx.repository.addon_zip(ctx.addon_id, major) for major in ctx.repository.releases()}
    built_for = [major for major, path in zips.items() if library_in(path) == library]
    newest = max((version_in(path) for path in zips.values()), key=version_key)
    return version_key(installed) < version_key(newest), {"installed": installed, "newest": newest,
                                                          "the library of the build for Kodi": built_for}


@check("the installed Nivra PVR is the build in this Kodi release's folder of the repository, fetched from there")
def release_build_installed(ctx):
    major = kodi_major(ctx)
    expected = ctx.repository.addon_zip(ctx.addon_id, major)
    details = addon_details(ctx, ctx.addon_id)
    with open(os.path.join(details["path"], LIBRARY), "rb") as f:
        installed = hashlib.sha256(f.read()).hexdigest()
    fetched = ctx.repository.fetched()
    wanted = f"/kodi{major}/{ctx.addon_id}/{os.path.basename(expected)}"
    other_releases = [p for p in fetched if re.match(r"/kodi\d+/", p) and not p.startswith(f"/kodi{major}/")]
    ok = installed == hashlib.sha256(library_in(expected)).hexdigest() and wanted in fetched and not other_releases
    return ok, {"kodi": major, "expected zip": expected, "fetched": fetched,
                "version in Kodi's add-on list": details["version"]}


@check("the installed add-on signs in with the preset settings and Kodi lists the server's channels")
def channels_listed(ctx):
    return True, livetv.wait_for_channels(ctx, livetv.CHANNELS, 60)
