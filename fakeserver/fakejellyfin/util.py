# SPDX-License-Identifier: GPL-2.0-or-later
"""Wire-format helpers: ids, dates, ticks, the MediaBrowser authorisation header."""

import datetime as _dt
import hashlib
import re
import secrets
import urllib.parse
import uuid

UTC = _dt.timezone.utc
MIN_DATE = _dt.datetime(1, 1, 1, tzinfo=UTC)
EMPTY_GUID = "0" * 32
TICKS_PER_SECOND = 10_000_000


# ---------------------------------------------------------------- ids

def new_guid():
    """A fresh id, written like Guid.ToString("N")."""
    return uuid.uuid4().hex


def stable_guid(*parts):
    """A deterministic 32-hex id derived from text, so scenario ids stay the same across loads."""
    return hashlib.md5(":".join(str(p) for p in parts).encode("utf-8")).hexdigest()


def new_token():
    return uuid.uuid4().hex


def new_qc_secret():
    """32 random bytes as 64 upper-case hex digits (Convert.ToHexString)."""
    return secrets.token_bytes(32).hex().upper()


def new_qc_code():
    return str(100000 + secrets.randbelow(900000))


def dashed(guid):
    """Guid.ToString() form: 8-4-4-4-12."""
    g = guid.replace("-", "")
    return f"{g[0:8]}-{g[8:12]}-{g[12:16]}-{g[16:20]}-{g[20:32]}"


_GUID_RE = re.compile(r"^[{(]?([0-9a-fA-F]{8})-?([0-9a-fA-F]{4})-?([0-9a-fA-F]{4})-?"
                      r"([0-9a-fA-F]{4})-?([0-9a-fA-F]{12})[)}]?$")


def parse_guid(text):
    """Guid.Parse for the N, D, B and P forms; returns 32 lower-case hex digits or None."""
    if text is None:
        return None
    m = _GUID_RE.match(text.strip())
    if not m:
        return None
    raw = text.strip()
    if raw[0] in "{(" and raw[-1] not in "})":
        return None
    return "".join(m.groups()).lower()


# ---------------------------------------------------------------- dates and ticks

def utcnow():
    return _dt.datetime.now(UTC)


def format_date(value):
    """Writes a date the way the server does.

    A value whose millisecond part is 0 is written with exactly seven fractional digits;
    any other value in round-trip form with the fraction's trailing zeros removed."""
    if value is None:
        return None
    value = value.astimezone(UTC)
    base = value.strftime("%Y-%m-%dT%H:%M:%S")
    if base.startswith("1-"):  # strftime of year 1 on some platforms
        base = "000" + base
    us = value.microsecond
    if us // 1000 == 0:
        return f"{base}.{us:06d}0Z"
    frac = f"{us:06d}0".rstrip("0")
    return f"{base}.{frac}Z"


_ISO_RE = re.compile(
    r"^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,7}))?)?)?"
    r"\s*(Z|[+-]\d{2}:?\d{2})?$", re.IGNORECASE)
_COMPACT_RE = re.compile(r"^(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})$")


def parse_date(text):
    """Any ISO-8601 form (0-7 fractional digits, Z or offset; no zone counts as UTC),
    or yyyyMMddHHmmss. Returns an aware UTC datetime or None."""
    if text is None:
        return None
    text = text.strip()
    m = _COMPACT_RE.match(text)
    if m:
        y, mo, d, h, mi, s = (int(x) for x in m.groups())
        try:
            return _dt.datetime(y, mo, d, h, mi, s, tzinfo=UTC)
        except ValueError:
            return None
    m = _ISO_RE.match(text)
    if not m:
        return None
    y, mo, d, h, mi, s, frac, zone = m.groups()
    us = int((frac or "0").ljust(7, "0")[:6])
    try:
        value = _dt.datetime(int(y), int(mo), int(d), int(h or 0), int(mi or 0), int(s or 0), us, tzinfo=UTC)
    except ValueError:
        return None
    if zone and zone.upper() != "Z":
        sign = 1 if zone[0] == "+" else -1
        digits = zone[1:].replace(":", "")
        offset = _dt.timedelta(hours=int(digits[:2]), minutes=int(digits[2:]))
        value = value - sign * offset
    return value


def to_ticks(delta):
    """timedelta -> 100-ns ticks, exactly."""
    return (delta.days * 86400 + delta.seconds) * TICKS_PER_SECOND + delta.microseconds * 10


_REL_RE = re.compile(r"^(now|hour|today|slot)\s*(?:([+-])\s*(.+))?$", re.IGNORECASE)
_SPAN_RE = re.compile(r"(\d+(?:\.\d+)?)\s*(d|h|m|s)", re.IGNORECASE)


def parse_span(text):
    """'90m', '1h30m', '2d', '45s' -> timedelta; a plain number counts as minutes."""
    text = str(text).strip()
    try:
        return _dt.timedelta(minutes=float(text))
    except ValueError:
        pass
    total = _dt.timedelta()
    pos = 0
    for m in _SPAN_RE.finditer(text):
        if text[pos:m.start()].strip():
            raise ValueError(f"bad time span: {text!r}")
        n = float(m.group(1))
        unit = m.group(2).lower()
        total += {"d": _dt.timedelta(days=n), "h": _dt.timedelta(hours=n),
                  "m": _dt.timedelta(minutes=n), "s": _dt.timedelta(seconds=n)}[unit]
        pos = m.end()
    if pos == 0 or text[pos:].strip():
        raise ValueError(f"bad time span: {text!r}")
    return total


def resolve_time(value, anchor):
    """A scenario time: a number (minutes from the anchor), 'now', 'hour' (anchor floored to the
    hour), 'slot' (floored to the half hour) or 'today' (midnight UTC), each optionally followed by
    '+' or '-' and a span ('now+30m', 'today+18h30m'), or an absolute ISO-8601 date."""
    if value is None:
        return None
    if isinstance(value, (int, float)):
        return anchor + _dt.timedelta(minutes=value)
    text = str(value).strip()
    m = _REL_RE.match(text)
    if m:
        word, sign, span = m.groups()
        word = word.lower()
        base = anchor.replace(microsecond=0)
        if word == "hour":
            base = base.replace(minute=0, second=0)
        elif word == "slot":
            base = base.replace(minute=(base.minute // 30) * 30, second=0)
        elif word == "today":
            base = base.replace(hour=0, minute=0, second=0)
        if span:
            delta = parse_span(span)
            base = base + delta if sign == "+" else base - delta
        return base
    parsed = parse_date(text)
    if parsed is None:
        raise ValueError(f"bad scenario time: {value!r}")
    return parsed


# ---------------------------------------------------------------- authorisation header

def parse_authorization(value, allow_emby):
    """Parses 'MediaBrowser Client="..", Device="..", ...' into a dict with case-sensitive keys.

    The scheme word is compared case-insensitively; 'Emby' only when allow_emby. Values may be
    quoted and are URL-decoded ('%20' and '+' become spaces). Returns None when the header is not of
    this form."""
    if not value:
        return None
    value = value.strip()
    space = value.find(" ")
    if space < 0:
        return None
    scheme = value[:space]
    if scheme.lower() != "mediabrowser" and not (allow_emby and scheme.lower() == "emby"):
        return None
    result = {}
    for part in _split_outside_quotes(value[space + 1:]):
        eq = part.find("=")
        if eq < 0:
            continue
        key = part[:eq].strip()
        val = part[eq + 1:].strip()
        if len(val) >= 2 and val[0] == '"' and val[-1] == '"':
            val = val[1:-1]
        elif val.startswith('"'):
            val = val[1:]
        result[key] = urllib.parse.unquote_plus(val)
    return result


def _split_outside_quotes(text):
    parts, current, quoted = [], [], False
    for ch in text:
        if ch == '"':
            quoted = not quoted
            current.append(ch)
        elif ch == "," and not quoted:
            parts.append("".join(current))
            current = []
        else:
            current.append(ch)
    if current:
        parts.append("".join(current))
    return parts


def trace_id():
    return f"00-{new_guid()}-{new_guid()[:16]}-00"
