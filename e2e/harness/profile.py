# SPDX-License-Identifier: GPL-2.0-or-later
"""A throwaway Kodi profile: HOME/.kodi with the files Kodi must find before its first start.

- userdata/guisettings.xml: JSON-RPC on a loopback port without authentication, nothing that
  announces itself or fetches from the internet, and the server's channel numbers in Kodi's
  lists ("Use channel numbers from backend"; off by default, Kodi then numbers 1, 2, 3...).
  Kodi discards the whole file (and silently uses defaults, so the web server stays off) unless
  it has <resolutions/>, <viewstates/> and <general/>. Kodi rewrites the file on exit, so it is
  written only into a fresh profile.
- userdata/Database/Addons33.db: pre-seeded so that the add-on under test and Debian's
  inputstream.ffmpegdirect start enabled. Without it Kodi marks both disabled and shows one modal
  "enable this add-on?" prompt per add-on.
- addons/<id>/: the add-on under test.
- userdata/addon_data/<id>/settings.xml: the add-on's per-user settings.
"""
import os
import shutil
import sqlite3
import time
import xml.etree.ElementTree as ET

# Kodi's origin id for add-ons that came with the system (Debian's /usr/share/kodi/addons).
SYSTEM_ORIGIN = "b6a50484-93a0-4afb-a01c-8d17e059feda"

GUISETTINGS = """<settings version="2">
    <setting id="services.webserver">true</setting>
    <setting id="services.webserverport">{port}</setting>
    <setting id="services.webserverauthentication">false</setting>
    <setting id="services.zeroconf">false</setting>
    <setting id="services.upnp">false</setting>
    <setting id="services.airplay">false</setting>
    <setting id="services.esenabled">false</setting>
    <setting id="lookandfeel.enablerssfeeds">false</setting>
    <setting id="general.addonupdates">2</setting>
    <setting id="general.addonnotifications">false</setting>
    <setting id="screensaver.mode"></setting>
    <setting id="videoplayer.usevdpau">false</setting>
    <setting id="videoplayer.usevaapi">false</setting>
    <setting id="pvrmanager.usebackendchannelnumbers">true</setting>
    <resolutions />
    <viewstates />
    <general />
</settings>
"""

# The add-on database as Kodi 20.1 creates it itself (schema version 33).
ADDONS_DB_SCHEMA = """
CREATE TABLE version (idVersion integer, iCompressCount integer);
CREATE TABLE addons (id INTEGER PRIMARY KEY,metadata BLOB,addonID TEXT NOT NULL,version TEXT NOT NULL,
  name TEXT NOT NULL,summary TEXT NOT NULL,news TEXT NOT NULL,description TEXT NOT NULL);
CREATE TABLE repo (id integer primary key, addonID text,checksum text, lastcheck text, version text, nextcheck TEXT);
CREATE TABLE addonlinkrepo (idRepo integer, idAddon integer);
CREATE TABLE update_rules (id integer primary key, addonID TEXT, updateRule INTEGER);
CREATE TABLE package (id integer primary key, addonID text, filename text, hash text);
CREATE TABLE installed (id INTEGER PRIMARY KEY, addonID TEXT UNIQUE, enabled BOOLEAN, installDate TEXT,
  lastUpdated TEXT, lastUsed TEXT, origin TEXT NOT NULL DEFAULT '', disabledReason INTEGER NOT NULL DEFAULT 0);
CREATE INDEX idxAddons ON addons(addonID);
CREATE UNIQUE INDEX ix_addonlinkrepo_1 ON addonlinkrepo ( idAddon, idRepo );
CREATE UNIQUE INDEX ix_addonlinkrepo_2 ON addonlinkrepo ( idRepo, idAddon );
CREATE UNIQUE INDEX idxUpdate_rules ON update_rules(addonID, updateRule);
CREATE UNIQUE INDEX idxPackage ON package(filename);
INSERT INTO version (idVersion, iCompressCount) VALUES (33, 0);
"""


class Profile:
    def __init__(self, home):
        self.home = home
        self.kodi = os.path.join(home, ".kodi")
        self.userdata = os.path.join(self.kodi, "userdata")
        self.kodi_log = os.path.join(self.kodi, "temp", "kodi.log")

    def create(self, port):
        """Wipe and lay out a fresh profile."""
        shutil.rmtree(self.home, ignore_errors=True)
        for d in ("addons", "temp", "userdata/Database", "userdata/addon_data"):
            os.makedirs(os.path.join(self.kodi, d))
        with open(os.path.join(self.userdata, "guisettings.xml"), "w") as f:
            f.write(GUISETTINGS.format(port=port))

    def exists(self):
        return os.path.exists(os.path.join(self.userdata, "guisettings.xml"))

    def install_addon(self, src):
        """Copy an installed add-on folder (addon.xml, library, resources/) into addons/."""
        dest = os.path.join(self.kodi, "addons", os.path.basename(os.path.normpath(src)))
        shutil.rmtree(dest, ignore_errors=True)
        shutil.copytree(src, dest, symlinks=True)

    def enable_addons(self, home_addons=(), system_addons=()):
        """Mark add-ons enabled in Addons33.db (created with Kodi's schema if absent)."""
        path = os.path.join(self.userdata, "Database", "Addons33.db")
        fresh = not os.path.exists(path)
        con = sqlite3.connect(path)
        try:
            if fresh:
                con.executescript(ADDONS_DB_SCHEMA)
            now = time.strftime("%Y-%m-%d %H:%M:%S")
            rows = [(a, now, "") for a in home_addons] + [(a, now, SYSTEM_ORIGIN) for a in system_addons]
            con.executemany(
                "INSERT INTO installed (addonID, enabled, installDate, origin, disabledReason) VALUES (?, 1, ?, ?, 0) "
                "ON CONFLICT(addonID) DO UPDATE SET enabled=1, disabledReason=0, origin=excluded.origin", rows)
            con.commit()
        finally:
            con.close()

    def addon_settings_path(self, addon_id):
        return os.path.join(self.userdata, "addon_data", addon_id, "settings.xml")

    def read_addon_settings(self, addon_id):
        """{key: value} of the per-user settings file; {} if there is none yet."""
        try:
            root = ET.parse(self.addon_settings_path(addon_id)).getroot()
        except FileNotFoundError:
            return {}
        return {s.get("id"): s.text or "" for s in root.iter("setting")}

    def write_addon_settings(self, addon_id, values, merge=False):
        """Write the per-user settings file in Kodi's format (<settings version="2">); with merge,
        keys already in the file and not in values are kept. Booleans are written true/false."""
        current = self.read_addon_settings(addon_id) if merge else {}
        current.update({k: (str(v).lower() if isinstance(v, bool) else str(v)) for k, v in values.items()})
        root = ET.Element("settings", version="2")
        for key, value in current.items():
            ET.SubElement(root, "setting", id=key).text = value or None
        ET.indent(root)
        path = self.addon_settings_path(addon_id)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        ET.ElementTree(root).write(path, encoding="utf-8", xml_declaration=False)
