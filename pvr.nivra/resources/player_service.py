# SPDX-License-Identifier: GPL-2.0-or-later
"""The add-on's player service. Kodi plays the stream URLs the add-on hands out without telling
the add-on when playback stops, so this service watches Kodi's player and writes what it sees to
"player.json" in the add-on's user folder, which the add-on reads every two seconds to report
progress and the stop to the server and to close the live stream the server opened.

The report names the play session that "session.json" (written by the add-on when it resolved the
playback) named while Kodi played: {"PlaySessionId": ..., "State": "Playing" | "Paused" |
"Stopped", "PositionTicks": <player time in 100 ns ticks>}. A playback the add-on resolved but Kodi
never started is reported stopped after a minute, so its live stream does not stay open."""
import json
import os
import time

import xbmc
import xbmcaddon
import xbmcvfs

ADDON_ID = "pvr.nivra"
POLL_SECONDS = 1
UNSTARTED_SECONDS = 60
TICKS_PER_SECOND = 10000000
# Kodi's conditions group with square brackets.
PLAYING_PVR = "Player.HasMedia + [PVR.IsPlayingTV | PVR.IsPlayingRadio | PVR.IsPlayingRecording | " \
              "PVR.IsPlayingEpgTag]"


def player_seconds():
    """The player's time in seconds from Kodi's info label ("hh:mm:ss"); None when there is none.
    No xbmc.Player object is held: Kodi 21 can crash at exit when a service's player object is
    torn down with the interpreter."""
    text = xbmc.getInfoLabel("Player.Time(hh:mm:ss)")
    try:
        hours, minutes, seconds = (int(part) for part in text.split(":"))
    except ValueError:
        return None
    return hours * 3600 + minutes * 60 + seconds


class PlayerService:
    def __init__(self, folder):
        self.folder = folder
        self.followed = None    # the play session seen playing
        self.position = 0
        self.written = None

    def session(self):
        """The add-on's session file, or {} when there is none to read."""
        try:
            with open(os.path.join(self.folder, "session.json"), encoding="utf-8") as f:
                session = json.load(f)
        except (OSError, ValueError):
            return {}
        return session if isinstance(session, dict) else {}

    def write(self, play_session_id, state, position):
        report = {"PlaySessionId": play_session_id, "State": state, "PositionTicks": position}
        if report == self.written:
            return
        path = os.path.join(self.folder, "player.json")
        try:
            with open(path + ".tmp", "w", encoding="utf-8") as f:
                json.dump(report, f)
            os.replace(path + ".tmp", path)
        except OSError as e:
            xbmc.log(f"{ADDON_ID} player service: cannot write {path}: {e}", xbmc.LOGWARNING)
            return
        self.written = report

    def poll(self):
        session = self.session()
        play_session_id = session.get("PlaySessionId") if session.get("ItemId") else None
        if xbmc.getCondVisibility(PLAYING_PVR) and play_session_id:
            self.followed = play_session_id
            seconds = player_seconds()
            if seconds is None:  # the player stopped in between
                return
            self.position = seconds * TICKS_PER_SECOND
            paused = xbmc.getCondVisibility("Player.Paused")
            self.write(self.followed, "Paused" if paused else "Playing", self.position)
        elif self.followed:
            self.write(self.followed, "Stopped", self.position)
            self.followed = None
        elif play_session_id and self.unstarted(session):
            self.write(play_session_id, "Stopped", 0)

    @staticmethod
    def unstarted(session):
        written = session.get("WrittenAtMs")
        return isinstance(written, int) and time.time() * 1000 - written > UNSTARTED_SECONDS * 1000

    def stop(self):
        if self.followed:
            self.write(self.followed, "Stopped", self.position)


def run():
    folder = xbmcvfs.translatePath(xbmcaddon.Addon(ADDON_ID).getAddonInfo("profile"))
    os.makedirs(folder, exist_ok=True)
    service = PlayerService(folder)
    monitor = xbmc.Monitor()
    while not monitor.waitForAbort(POLL_SECONDS):
        service.poll()
    service.stop()


if __name__ == "__main__":
    run()
