"""A connection string as it may be shown: the one place that hides its
secrets.

`Secrets(conninfo)` reads a PostgreSQL connection string, a url
(`postgresql://user:password@host/db?password=...`) or key-value pairs
(`host=... password='...'`), as libpq does, and gives `shown`, the string
with every secret replaced by ``***``, and `scrub(text)`, any text (libpq's
or the server's own message) with every secret it holds, raw or
percent-encoded, replaced the same way.  The secrets are the values of the
parameters libpq marks as secret (`password`, `sslpassword`, and any other
its build marks so), the url's userinfo password (everything after the
first ``:`` up to the last ``@`` before the host, which hides more than
libpq reads, never less) and the value of PGPASSWORD.
"""

import os
import urllib.parse

MASK = "***"
# Parameters whose value is a secret; libpq's own list is added when psycopg
# can give it.
SECRET_KEYS = {"password", "sslpassword", "oauth_client_secret"}
_SHORTEST = 3  # shorter texts are not searched for in messages: too common


def _libpq_secret_keys():
    try:
        from psycopg import pq

        return {option.keyword.decode() for option in pq.Conninfo.get_defaults()
                if option.dispchar == b"*"}
    except Exception:  # noqa: BLE001  no psycopg, or a libpq without the call
        return set()


_KEYS = None


def _keys():
    global _KEYS
    if _KEYS is None:
        _KEYS = frozenset(SECRET_KEYS | _libpq_secret_keys())
    return _KEYS


def _is_url(conninfo):
    return conninfo.startswith(("postgresql://", "postgres://"))


def _unquoted(text):
    try:
        return urllib.parse.unquote(text, errors="strict")
    except UnicodeDecodeError:
        return text


def _url(conninfo, found):
    scheme, _, rest = conninfo.partition("://")
    # The userinfo: up to the last "@" before the first "/" or the first
    # "?", whichever is later (libpq reads a password up to the first "@";
    # a raw "@", "/" or "?" in it is taken as the password's own); with
    # none there, the last "@".
    at = max(rest[:end].rfind("@") for end in (rest.find("/"), rest.find("?")) if end >= 0) \
        if "/" in rest or "?" in rest else -1
    if at < 0:
        at = rest.rfind("@")
    userinfo, tail = (rest[:at], rest[at:]) if at >= 0 else ("", rest)
    user, colon, password = userinfo.partition(":")
    if colon:
        found += [password, _unquoted(password)]
        userinfo = f"{user}:{MASK}"
    base, question, query = tail.partition("?")
    if question:
        pairs = []
        for pair in query.split("&"):
            key, equals, value = pair.partition("=")
            if equals and _unquoted(key).strip().lower() in _keys():
                found += [value, _unquoted(value), _unquoted(value.replace("+", " "))]
                value = MASK
            pairs.append(f"{key}{equals}{value}")
        query = "&".join(pairs)
    return f"{scheme}://{userinfo}{base}{question}{query}"


def _key_values(conninfo, found):
    """libpq's key-value form: keyword = value, a value either quoted in
    single quotes or up to the next space, a backslash taking the next
    character as it is."""
    out, i, n = [], 0, len(conninfo)
    while i < n:
        start = i
        while i < n and conninfo[i].isspace():
            i += 1
        key_start = i
        while i < n and conninfo[i] != "=" and not conninfo[i].isspace():
            i += 1
        key = conninfo[key_start:i]
        while i < n and conninfo[i].isspace():
            i += 1
        if i >= n or conninfo[i] != "=":
            out.append(conninfo[start:])
            if key.lower() in _keys():  # malformed: hide the rest
                out[-1] = conninfo[start:key_start] + key + " " + MASK
            break
        i += 1
        while i < n and conninfo[i].isspace():
            i += 1
        value_start, value = i, []
        quoted = i < n and conninfo[i] == "'"
        if quoted:
            i += 1
        while i < n:
            char = conninfo[i]
            if char == "\\" and i + 1 < n:
                value.append(conninfo[i + 1])
                i += 2
                continue
            if (quoted and char == "'") or (not quoted and char.isspace()):
                break
            value.append(char)
            i += 1
        if quoted:
            i += 1  # the closing quote (or the end of an unterminated value)
        raw = conninfo[value_start:i]
        if key.lower() in _keys():
            found += [raw, "".join(value), raw.strip("'")]
            out.append(conninfo[start:value_start] + MASK)
        else:
            out.append(conninfo[start:i])
    return "".join(out)


class Secrets:
    """What of a connection string may be shown (see the module)."""

    __slots__ = ("shown", "readable", "_found")

    def __init__(self, conninfo: str) -> None:
        found: list[str] = []
        self.shown = (_url if _is_url(conninfo) else _key_values)(conninfo, found)
        self.readable = False
        try:  # the values as libpq itself reads them
            from psycopg import pq

            for option in pq.Conninfo.parse(conninfo.encode()):
                if option.val is not None and option.keyword.decode() in _keys():
                    found.append(option.val.decode(errors="replace"))
            self.readable = True
        except Exception:  # noqa: BLE001  not readable: see scrub()
            pass
        environment = os.environ.get("PGPASSWORD")
        if environment:
            found.append(environment)
        forms = set()
        for secret in found:
            for form in (secret, urllib.parse.quote(secret, safe=""),
                         urllib.parse.quote(secret), urllib.parse.quote_plus(secret),
                         repr(secret)[1:-1]):
                if len(form) >= _SHORTEST:
                    forms.add(form)
        self._found = sorted(forms, key=len, reverse=True)
        self.shown = self.scrub(self.shown)

    def message(self, error: BaseException) -> str:
        """The first line of libpq's or the server's message, scrubbed.
        When libpq cannot read the connection string, its message quotes a
        piece of it, maybe of a password: what follows a quote or a colon
        is dropped."""
        lines = str(error).strip().splitlines()
        text = lines[0].strip() if lines else type(error).__name__
        if not self.readable:
            text = text.partition('"')[0].partition(":")[0].strip()
        return self.scrub(text)

    def scrub(self, text: str) -> str:
        """text with every secret of the connection string replaced."""
        for secret in self._found:
            if secret in text:
                text = text.replace(secret, MASK)
        return text

    def __repr__(self):
        return f"Secrets({self.shown!r})"


__all__ = ["MASK", "Secrets"]
