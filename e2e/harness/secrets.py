# SPDX-License-Identifier: GPL-2.0-or-later
"""No secret of the fake server may reach Kodi's log: not from the add-on's own lines, and not
from Kodi's, which name the URLs the add-on hands it (a stream URL with a token in its query, a
failed request). The secrets are every token, password, Quick Connect secret and API key the
server issued or knew (its control port lists them), looked for as written and URL-encoded, the
form a secret takes inside a URL. A finding is reported with the secret itself masked, so the
report does not spread it further."""
import urllib.parse

from harness.phase import check


def forms(secret):
    """The texts a secret can appear as in a log line."""
    return {secret, urllib.parse.quote(secret, safe=""), urllib.parse.quote_plus(secret)}


def mask(secret):
    return secret[:4] + "..." if len(secret) > 8 else "..."


def leaks(log_text, secrets):
    """The lines of log_text that hold any of the secrets (empty ones ignored), each with the
    secrets in it masked."""
    found = []
    masks = {form: mask(secret) for secret in secrets if secret for form in forms(secret)}
    # longest first, so that a secret inside a longer one is masked as part of the longer one
    ordered = sorted(masks, key=len, reverse=True)
    for line in log_text.splitlines():
        if any(form in line for form in ordered):
            for form in ordered:
                line = line.replace(form, masks[form])
            found.append(line)
    return found


@check("kodi.log holds none of the tokens, passwords, Quick Connect secrets and API keys the fake "
       "server issued")
def none_in_kodi_log(ctx):
    secrets = ctx.server.secrets()
    if not secrets:
        return False, "the fake server reported no secrets, so there was nothing to look for"
    found = leaks(ctx.log.text(), secrets)
    return not found, "\n".join(found)
