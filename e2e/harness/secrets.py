# SPDX-License-Identifier: GPL-2.0-or-later
"""No secret of the fake server may reach Kodi's log: not from the add-on's own lines, and not
from Kodi's, which name the URLs the add-on hands it (a failed request, say). The secrets are every
token, password, Quick Connect secret and API key the server issued or knew (its control port
lists them), looked for as written and URL-encoded, the form a secret takes inside a URL. A
finding is reported with the secret itself masked, so the report does not spread it further.

One use is known and excused: the server's stream URLs carry the API key as their "api_key" or
"ApiKey" parameter, and Kodi's player and input streams log the URL they open. A line of Kodi's in
which every secret stands as such a parameter is counted and named in a note, not failed; the same
key in any other form, or in a line of the add-on's, fails the check."""
import urllib.parse

from harness.phase import check


def forms(secret):
    """The texts a secret can appear as in a log line."""
    return {secret, urllib.parse.quote(secret, safe=""), urllib.parse.quote_plus(secret)}


def mask(secret):
    return secret[:4] + "..." if len(secret) > 8 else "..."


STREAM_KEY_PARAMETERS = ("api_key=", "apikey=")
ADDON_LINE_MARK = "pvr.nivra"


def stream_keys_only(line, secrets):
    """Whether line is Kodi's and every secret in it is the API key parameter of a URL."""
    if ADDON_LINE_MARK in line:
        return False
    lowered = line.lower()
    for form in {form for secret in secrets if secret for form in forms(secret)}:
        start = line.find(form)
        while start != -1:
            if not any(lowered.endswith(parameter, 0, start) for parameter in STREAM_KEY_PARAMETERS):
                return False
            start = line.find(form, start + 1)
    return True


def leaks(log_text, secrets, excused=lambda line: False):
    """The lines of log_text that hold any of the secrets (empty ones ignored) and are not
    excused, each with the secrets in it masked."""
    found = []
    masks = {form: mask(secret) for secret in secrets if secret for form in forms(secret)}
    # longest first, so that a secret inside a longer one is masked as part of the longer one
    ordered = sorted(masks, key=len, reverse=True)
    for line in log_text.splitlines():
        if any(form in line for form in ordered) and not excused(line):
            for form in ordered:
                line = line.replace(form, masks[form])
            found.append(line)
    return found


@check("kodi.log holds none of the tokens, passwords, Quick Connect secrets and API keys the fake "
       "server issued (beyond the API key of the stream URLs Kodi's player logs)")
def none_in_kodi_log(ctx):
    secrets = ctx.server.secrets()
    if not secrets:
        return False, "the fake server reported no secrets, so there was nothing to look for"
    text = ctx.log.text()
    found = leaks(text, secrets, excused=lambda line: stream_keys_only(line, secrets))
    excused = len(leaks(text, secrets)) - len(found)
    if excused:
        print(f"note: Kodi logged {excused} lines with the API key of a stream URL it opened")
    return not found, "\n".join(found)
