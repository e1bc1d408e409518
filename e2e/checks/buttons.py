# SPDX-License-Identifier: GPL-2.0-or-later
"""The buttons of the add-on's settings dialog, pressed the way a user presses them: the dialog is
opened from Kodi's add-on browser and the button is selected with Kodi's input actions. A button
closes the dialog and runs the add-on's resources/settings_button.py, which stores "trigger"
under the button's key; Kodi reports that to the add-on, which resets the key and acts.

Runs against the fake server with the livetv scenario and a stored sign-in."""
import os
import time

from harness.phase import check

ADDON_BROWSER = 10040
ADDON_INFO = 10146       # Kodi's add-on information dialog, where "Configure" is
SETTINGS_WINDOW = 10140  # Kodi's add-on settings dialog
SELECT_WINDOW = 12000    # Kodi's select dialog
OK_DIALOG = 12002


def focus(ctx):
    props = ctx.call("GUI.GetProperties", {"properties": ["currentwindow", "currentcontrol"]})
    return props["currentwindow"]["id"], props["currentcontrol"]["label"]


def move_until(ctx, action, wanted, steps=12):
    """Presses the input action until the focused control's label starts with wanted."""
    for _ in range(steps):
        window, label = focus(ctx)
        if label.startswith(wanted):
            return True
        ctx.call(action)
        time.sleep(0.3)
    return focus(ctx)[1].startswith(wanted)


def open_settings(ctx):
    """The add-on browser's PVR clients, the add-on's information, its "Configure" button. A
    pressed button leaves the information open, where the next press starts."""
    if focus(ctx)[0] != ADDON_INFO:
        ctx.call("GUI.ActivateWindow", {"window": "addonbrowser", "parameters": ["addons://user/xbmc.pvrclient"]})
        ctx.wait_for(lambda: focus(ctx)[0] == ADDON_BROWSER, 10, "the add-on browser")
        if not move_until(ctx, "Input.Down", "Nivra PVR"):
            raise AssertionError(f"no Nivra PVR in the add-on browser (focus: {focus(ctx)})")
        ctx.call("Input.Select")
    ctx.wait_for(lambda: focus(ctx)[0] == ADDON_INFO, 10, "the add-on's information")
    if not move_until(ctx, "Input.Right", "Configure"):
        raise AssertionError(f"no Configure button (focus: {focus(ctx)})")
    ctx.call("Input.Select")
    ctx.wait_for(lambda: focus(ctx)[0] == SETTINGS_WINDOW, 10, "the add-on settings dialog")


def screenshot(ctx):
    """Saves what Kodi shows now in the phase's artefacts, screenshots/."""
    folder = os.path.join(ctx.artefacts, "screenshots") + "/"
    os.makedirs(folder, exist_ok=True)
    ctx.call("Settings.SetSettingValue", {"setting": "debug.screenshotpath", "value": folder})
    ctx.call("Input.ExecuteAction", {"action": "screenshot"})
    time.sleep(1)


def press(ctx, label, take_screenshot=False):
    """Opens the settings, moves to the button and selects it; the dialog closes."""
    open_settings(ctx)
    if not move_until(ctx, "Input.Down", label):
        raise AssertionError(f"no \"{label}\" in the settings dialog (focus: {focus(ctx)})")
    if take_screenshot:
        screenshot(ctx)
    ctx.call("Input.Select")
    ctx.wait_for(lambda: focus(ctx)[0] != SETTINGS_WINDOW, 10, "the settings dialog to close")


def addon_lines(ctx, text):
    return [m for _, m in ctx.log.addon_messages(ctx.addon_id) if text in m]


@check("\"Test connection\" in the settings dialog runs the connection test (kodi.log) and leaves its key "
       "empty again; a screenshot shows the button")
def test_connection(ctx):
    ctx.wait_for(lambda: addon_lines(ctx, "Authenticated, loading channels"), 30, "the add-on signed in")
    press(ctx, "Test connection", take_screenshot=True)
    lines = ctx.wait_for(lambda: addon_lines(ctx, "Test connection successful"), 20,
                         "the add-on's \"Test connection successful\"")
    key = ctx.wait_for(lambda: "testConnection" in ctx.addon_settings() and ctx.addon_settings(), 10,
                       "settings.xml")["testConnection"]
    return key == "", {"log": lines, "testConnection": key}


@check("before any sign-in, \"Test connection\" names the server and its version from its public "
       "information, and asks for nothing that needs a sign-in")
def test_connection_names_the_server(ctx):
    press(ctx, "Test connection", take_screenshot=True)
    lines = ctx.wait_for(lambda: addon_lines(ctx, "Test connection found"), 20,
                         "the add-on's \"Test connection found\"")
    info = ctx.server.requests(path="/System/Info/Public", method="GET")
    signed_in_only = [r["path"] for r in ctx.server.requests() if r["path"].startswith(("/Users", "/LiveTv"))]
    name = ctx.server.control("/server").get("name", "")
    return bool(info) and not signed_in_only and name and name in lines[0], \
        {"log": lines, "signedInRequests": signed_in_only}


@check("\"Sign in\" opens the add-on's choice of sign-in method, and Back cancels it")
def sign_in_opens_its_dialog(ctx):
    press(ctx, "Sign in")
    ctx.wait_for(lambda: focus(ctx)[0] == SELECT_WINDOW, 15, "the select dialog")
    ctx.call("Input.Back")
    ctx.wait_for(lambda: focus(ctx)[0] != SELECT_WINDOW, 10, "the select dialog to close")
    settings = ctx.addon_settings()
    return settings.get("loginButton") == "" and settings.get("isLoggedIn") == "true", settings


@check("\"Restart add-on\" makes Kodi say the add-on needs to restart, and after OK restart it")
def restart(ctx):
    starts = len(addon_lines(ctx, "starting Nivra PVR client..."))
    press(ctx, "Restart add-on")
    # Kodi's answer to the add-on's "needs restart": a message, and the restart after OK.
    ctx.wait_for(lambda: focus(ctx)[0] == OK_DIALOG, 15, "Kodi's \"Needs to restart\" message")
    time.sleep(0.5)
    screenshot(ctx)
    ctx.call("Input.Select")
    ctx.wait_for(lambda: len(addon_lines(ctx, "starting Nivra PVR client...")) > starts, 30,
                 "a second start line")
    key = ctx.addon_settings().get("restartAddon")
    return key == "", {"restartAddon": key}


@check("\"Sign out\" signs out: the server revokes the token and the stored sign-in is cleared")
def sign_out(ctx):
    press(ctx, "Sign out")
    logout = ctx.wait_for(lambda: ctx.server.requests(path="/Sessions/Logout", method="POST"), 20,
                          "POST /Sessions/Logout")
    settings = ctx.wait_for(lambda: ctx.addon_settings().get("isLoggedIn") == "false" and ctx.addon_settings(),
                            20, "isLoggedIn false in settings.xml")
    return settings.get("jellyfinAccessToken") == "" and logout[0]["status"] == 204, settings
