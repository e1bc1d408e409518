# SPDX-License-Identifier: GPL-2.0-or-later
"""The add-on installed the way a user installs it from the project's add-on repository: the
repository add-on from its zip (Add-ons > Install from zip file, from a file source), then Nivra
PVR from the repository (Add-ons > Install from repository). Kodi picks the repository's folder
for its own release, so the add-on it installs must be the build made for that release: the
installed library is compared with the one in that folder's zip. The add-on then runs signed in
to the fake server, with the settings the phase wrote before Kodi started.

Kodi asks before installing from a zip unless "unknown sources" are allowed; the profile allows
them, as a user does once."""
import hashlib
import os
import re
import shutil
import time
import zipfile

from checks import livetv
from checks.buttons import ADDON_BROWSER, ADDON_INFO, focus, move_until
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
    return ok, {"kodi": major, "expected zip": expected, "fetched": fetched}


@check("the installed add-on signs in with the preset settings and Kodi lists the server's channels")
def channels_listed(ctx):
    return True, livetv.wait_for_channels(ctx, livetv.CHANNELS, 60)
