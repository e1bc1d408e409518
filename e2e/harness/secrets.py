# SPDX-License-Identifier: GPL-2.0-or-later
"""No secret of the fake server may reach Kodi's log: not from the add-on's own lines, at any
level, and not from Kodi's above debug level, which name the URLs the add-on hands it (the stream
Kodi's player opens, a failed request). The secrets are every token, password, Quick Connect secret
and API key the server issued or knew (its control port lists them), looked for as written and
URL-encoded, the form a secret takes inside a URL. A finding is reported with the secret itself
masked, so the report does not spread it further.

The add-on hands Kodi's players the token in a request header, never in a URL. Kodi writes the
header part of a URL ("url|Authorization=...") and inputstream.adaptive its header properties into
its debug lines only: those lines of Kodi's are counted and named in a note, not failed."""
import urllib.parse

from harness.kodi import KodiLog
from harness.phase import check


def forms(secret):
    """The texts a secret can appear as in a log line."""
    return {secret, urllib.parse.quote(secret, safe=""), urllib.parse.quote_plus(secret)}


def mask(secret):
    return secret[:4] + "..." if len(secret) > 8 else "..."


ADDON_LINE_MARK = "pvr.nivra"


def kodi_debug_line(line):
    """Whether line is one of Kodi's own at debug level (a line without a level counts as above)."""
    entry = KodiLog.LINE.match(line)
    return ADDON_LINE_MARK not in line and entry is not None and entry.group(1) == "debug"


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
       "server issued, in no line of the add-on's and no line of Kodi's above debug level")
def none_in_kodi_log(ctx):
    secrets = ctx.server.secrets()
    if not secrets:
        return False, "the fake server reported no secrets, so there was nothing to look for"
    text = ctx.log.text()
    found = leaks(text, secrets, excused=kodi_debug_line)
    excused = len(leaks(text, secrets)) - len(found)
    if excused:
        print(f"note: Kodi logged {excused} debug lines with a secret (the header of a stream it opened)")
    return not found, "\n".join(found)
