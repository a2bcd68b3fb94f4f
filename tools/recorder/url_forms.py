"""Records how Chromium reads urls: tests/data/url_forms.json.

Each url form is sent as it is, through the DevTools protocol's
``Page.navigate``, to Debian's headless ``chromium`` (Playwright's Python
package only launches it and opens the DevTools session: its ``page.goto``
would pass the url through another url parser first).  A loopback server
answers every request, plain HTTP or TLS on one port, with a small page;
``--host-resolver-rules`` maps every host name to it, so nothing leaves the
machine.  Per form the row keeps:

- ``input``: the string sent;
- ``href``: ``location.href`` of the page that loaded, or None;
- ``refused``: None when the page loaded; ``"invalid url"`` when Chromium
  refused to navigate to the string at all; otherwise the network error of
  the navigation (for instance ``net::ERR_UNSAFE_PORT`` for a port on the
  block list), the url itself being valid;
- ``navigated``: for a refused navigation with a network error, the url
  Chromium navigated to (its history entry);
- ``parser_href``: what the page's own ``new URL(input).href`` gives (None
  when it throws), for reference.

The forms: those named in the issue that asked for the recording, host and
path edge cases, and every absolute http, https, ws and wss input of the
standard's test data (tests/data/urltestdata.json).  Run it with the venv
that has the ``recorder`` extra (playwright, trustme)::

    .venv/bin/python -m tools.recorder record-url-forms [--limit N]
"""

from __future__ import annotations

import datetime as dt
import json
import time
from pathlib import Path

from .server import Server

ROOT = Path(__file__).resolve().parents[2]
OUT = ROOT / "tests" / "data" / "url_forms.json"
WPT = ROOT / "tests" / "data" / "urltestdata.json"
SCHEMES = ("http", "https", "ws", "wss")
PAGE = b"<!doctype html><title>ok</title><p>ok"

FLAGS = [
    "--no-sandbox", "--disable-background-networking", "--disable-component-update",
    "--no-first-run", "--disable-sync", "--disable-default-apps", "--disable-extensions",
    "--ignore-certificate-errors",
]

WIDE = 2 * 1024 * 1024  # Chromium's longest url

# (id, url): the forms of the issue, then host and path edge cases.
FORMS = [
    ("credentials-backslash", "http://www.example.test\\@evil.test/a/b"),
    ("credentials-backslash-https", "https://www.example.test\\@evil.test/"),
    ("credentials", "http://user:pass@www.example.test/a"),
    ("credentials-empty", "http://:@www.example.test/"),
    ("credentials-at-signs", "http://a@b@www.example.test/"),
    ("credentials-colon", "http://user:pa:ss@www.example.test/"),
    ("credentials-no-host", "http://user@/"),
    ("ipv4-hex", "http://0x7f.1/"),
    ("ipv4-octal", "http://0177.0.0.1/"),
    ("ipv4-short", "http://127.1/"),
    ("ipv4-integer", "http://2130706433/"),
    ("ipv4-hex-integer", "http://0x7F000001/"),
    ("ipv4-trailing-dot", "http://127.0.0.1./"),
    ("ipv4-two-dots", "http://127.0.0.1../"),
    ("ipv4-five-parts", "http://1.2.3.4.5/"),
    ("ipv4-part-over", "http://1.2.3.256/"),
    ("ipv4-last-over", "http://1.2.65536/"),
    ("ipv4-too-big", "http://4294967296/"),
    ("ipv4-octal-nine", "http://09.0.0.1/"),
    ("ipv4-last-octal-nine", "http://foo.09/"),
    ("ipv4-ends-in-hex", "http://foo.0x4/"),
    ("ipv4-not-number", "http://foo.0x4g/"),
    ("ipv4-0x", "http://0x.0x.0/"),
    ("ipv4-leading-zeros", "http://000000000000000127.0.0.1/"),
    ("ipv4-percent", "http://%31%32%37.0.0.1/"),
    ("ipv4-fullwidth", "http://\uff11\uff12\uff17.0.0.1/"),
    ("ipv6-loopback", "http://[::1]/"),
    ("ipv6-long", "http://[0:0:0:0:0:0:0:1]/"),
    ("ipv6-upper", "http://[2001:DB8::A]/"),
    ("ipv6-compress-first-longest", "http://[1:0:0:2:0:0:0:3]/"),
    ("ipv6-compress-tie", "http://[1:0:0:2:0:0:3:4]/"),
    ("ipv6-single-zero", "http://[1:0:2:3:4:5:6:7]/"),
    ("ipv6-v4", "http://[::ffff:127.0.0.1]/"),
    ("ipv6-v4-hex", "http://[::0x7f.0.0.1]/"),
    ("ipv6-v4-octal", "http://[::127.0.0.01]/"),
    ("ipv6-v4-short", "http://[::127.1]/"),
    ("ipv6-port", "http://[::1]:8080/"),
    ("ipv6-zone", "http://[fe80::1%25eth0]/"),
    ("ipv6-zone-raw", "http://[fe80::1%eth0]/"),
    ("ipv6-unclosed", "http://[::1/"),
    ("ipv6-too-many", "http://[1:2:3:4:5:6:7:8:9]/"),
    ("ipv6-two-contractions", "http://[1::2::3]/"),
    ("ipv6-percent-digit", "http://[::%31]/"),
    ("ipv6-in-name", "http://a[b]/"),
    ("idn-sharp-s", "http://fa\u00df.example/"),
    ("idn-umlaut", "https://B\u00fccher.example.test/"),
    ("idn-final-sigma", "http://\u03b1\u03c2.example/"),
    ("idn-percent", "http://fa%C3%9F.example/"),
    ("idn-percent-invalid-utf8", "http://fa%C3.example/"),
    ("idn-fullwidth", "http://\uff45\uff58\uff41\uff4d\uff50\uff4c\uff45.com/"),
    ("idn-ideographic-dot", "http://example\u3002com/"),
    ("idn-soft-hyphen", "http://ex\u00adample.com/"),
    ("idn-disallowed", "http://a\u2028b.com/"),
    ("idn-combining-first", "http://\u0301a.com/"),
    ("idn-nfc", "http://e\u0301.com/"),
    ("idn-rtl", "http://\u05d0\u05d1.com/"),
    ("idn-bidi-bad", "http://\u05d0a.com/"),
    ("idn-bidi-digit-label", "http://1.\u05d0\u05d1/"),
    ("idn-zwj", "http://a\u200db.com/"),
    ("idn-zwnj-virama", "http://\u0915\u094d\u200c\u0937.com/"),
    ("idn-hyphen34", "http://ab--\u00e9.com/"),
    ("idn-leading-hyphen", "http://-\u00e9.com/"),
    ("idn-emoji", "http://\U0001f600.example/"),
    ("xn-valid", "http://xn--fa-hia.example/"),
    ("xn-upper", "http://XN--FA-HIA.example/"),
    ("xn-empty", "http://xn--/"),
    ("xn-invalid", "http://xn--a.example/"),
    ("xn-ascii-only", "http://xn--abc-.example/"),
    ("xn-invalid-with-unicode", "http://xn--a.\u00e9.example/"),
    ("xn-valid-with-unicode", "http://xn--fa-hia.\u00e9.example/"),
    ("xn-bad-punycode-with-unicode", "http://xn--zz9999999999.\u00e9.example/"),
    ("forbidden-space", "http://a b/"),
    ("forbidden-lt", "http://a<b/"),
    ("forbidden-caret", "http://a^b/"),
    ("forbidden-pipe", "http://a|b/"),
    ("forbidden-percent", "http://a%25b/"),
    ("forbidden-percent-raw", "http://a%b/"),
    ("forbidden-nul-escape", "http://a%00b/"),
    ("forbidden-del", "http://a\x7fb/"),
    ("host-asterisk", "http://a*b/"),
    ("host-asterisk-escaped", "http://a%2Ab/"),
    ("host-punctuation", "http://!$&'()+,;=_`{}~.example/"),
    ("host-quote", "http://a\"b/"),
    ("host-empty", "http:///a"),
    ("host-only-dot", "http://./"),
    ("host-dots", "http://a..b/"),
    ("host-fullwidth-percent", "http://\uff05\uff14\uff11.com/"),
    ("port-zero", "http://www.example.test:0/"),
    ("port-max", "http://www.example.test:65535/"),
    ("port-over", "http://www.example.test:65536/"),
    ("port-default-http", "http://www.example.test:80/"),
    ("port-default-https", "https://www.example.test:443/"),
    ("port-https-80", "https://www.example.test:80/"),
    ("port-leading-zeros", "http://www.example.test:0000080/"),
    ("port-empty", "http://www.example.test:/"),
    ("port-blocked-25", "http://www.example.test:25/"),
    ("port-blocked-6000", "http://www.example.test:6000/"),
    ("port-blocked-10080", "http://www.example.test:10080/"),
    ("port-letters", "http://www.example.test:8a/"),
    ("port-sign", "http://www.example.test:+80/"),
    ("port-huge", "http://www.example.test:99999999999999999999/"),
    ("path-dot-segments", "http://www.example.test/a/b/../c/./d"),
    ("path-dotdot-end", "http://www.example.test/a/b/.."),
    ("path-dot-end", "http://www.example.test/a/b/."),
    ("path-dotdot-above-root", "http://www.example.test/../../a"),
    ("path-encoded-dot", "http://www.example.test/a/%2e/b"),
    ("path-encoded-dotdot", "http://www.example.test/a/b/%2e%2E/c"),
    ("path-half-encoded", "http://www.example.test/a/b/.%2e/c"),
    ("path-encoded-dot-in-name", "http://www.example.test/a%2eb/c"),
    ("path-backslashes", "http://www.example.test\\a\\b\\..\\c"),
    ("path-spaces", "http://www.example.test/a b/c\"d<e>f"),
    ("path-specials", "http://www.example.test/^`{|}/'[]@:;=,$&!*()~"),
    ("path-non-ascii", "http://www.example.test/caf\u00e9/\u20ac"),
    ("path-percent", "http://www.example.test/%41%zz%/%7e"),
    ("path-nul", "http://www.example.test/a\x00b"),
    ("path-lone-surrogate", "http://www.example.test/a\ud800b"),
    ("path-double-slash", "http://www.example.test//a//b/"),
    ("path-empty", "http://www.example.test"),
    ("query", "http://www.example.test/p?a=1&b=\"<'>` \u00e9#frag"),
    ("query-empty", "http://www.example.test/p?"),
    ("query-backslash", "http://www.example.test/p?a\\b/../c"),
    ("fragment", "http://www.example.test/p#a b\"<>`{}\u00e9"),
    ("fragment-empty", "http://www.example.test/p#"),
    ("fragment-question", "http://www.example.test/p#a?b"),
    ("localhost", "http://localhost/"),
    ("localhost-dot", "http://localhost./"),
    ("localhost-sub", "http://a.localhost/"),
    ("localhost-upper", "http://LOCALHOST/"),
    ("trailing-dot", "http://www.example.test./"),
    ("uppercase", "HTTP://WWW.EXAMPLE.TEST/A/B"),
    ("scheme-mixed", "hTTpS://www.example.test/"),
    ("tabs-newlines", "ht\ttp://www.exa\nmple.test/a\r/b"),
    ("surrounding-spaces", " \t http://www.example.test/ \x01"),
    ("single-slash", "http:/www.example.test/"),
    ("no-slash", "http:www.example.test/"),
    ("many-slashes", "http:////www.example.test/"),
    ("backslash-authority", "http:\\\\www.example.test\\"),
    ("ws", "ws://www.example.test/"),
    ("wss", "wss://www.example.test/"),
    ("ftp", "ftp://www.example.test/"),
    ("not-absolute", "/a/b"),
    ("wide-path", "http://www.example.test/" + "a" * (WIDE - 24)),
    ("wide-path-over", "http://www.example.test/" + "a" * (WIDE - 23)),
    ("wide-input-short-url", "http://www.example.test/" + "./" * (WIDE // 2)),
    ("wide-host", "http://" + "a" * 300 + ".example/"),
]


def wpt_forms():
    """The standard's inputs that are absolute urls of the four schemes."""
    forms = []
    for i, entry in enumerate(json.loads(WPT.read_text(encoding="utf-8"))):
        if not isinstance(entry, dict):
            continue
        text = entry["input"].strip("".join(map(chr, range(0x21))))
        text = text.replace("\t", "").replace("\n", "").replace("\r", "")
        scheme, colon, rest = text.partition(":")
        if not colon or scheme.lower() not in SCHEMES:
            continue
        base = entry.get("base")
        if base and base.split(":")[0].lower() == scheme.lower() and not (
                rest[:1] in ("/", "\\") and rest[1:2] in ("/", "\\") and len(rest) >= 2):
            continue  # read relative to its base
        forms.append((f"wpt-{i:04d}", entry["input"]))
    return forms


def record(limit=None, out=OUT):
    from playwright.sync_api import sync_playwright

    server = Server(head_limit=4 * WIDE, page_everywhere=True)
    forms = FORMS + wpt_forms()
    if limit:
        forms = forms[:limit]
    rows = []
    with sync_playwright() as pw:
        args = FLAGS + [f"--host-resolver-rules=MAP * 127.0.0.1:{server.port}",
                        f"--ignore-certificate-errors-spki-list={server.spki}"]
        browser = pw.chromium.launch(executable_path="/usr/bin/chromium", args=args)
        version = browser.version
        context = browser.new_context()
        page = context.new_page()
        session = context.new_cdp_session(page)
        probe = context.new_cdp_session(context.new_page())  # about:blank, for new URL()
        session.send("Page.enable")
        for form_id, text in forms:
            rows.append(record_one(session, probe, form_id, text))
            print(form_id, rows[-1]["refused"] or rows[-1]["href"][:80], flush=True)
        browser.close()
    server.close()
    doc = {"format": 1, "chromium": version,
           "recorded": dt.datetime.now(dt.timezone.utc).isoformat(timespec="seconds"),
           "rows": rows}
    out.write_text(json.dumps(doc, indent=1, ensure_ascii=True) + "\n")
    print(f"{out}: {len(rows)} rows, Chromium {version}")


def evaluate(session, expression):
    try:
        result = session.send("Runtime.evaluate",
                              {"expression": expression, "returnByValue": True})
    except Exception:  # between two documents
        return None
    return result.get("result", {}).get("value")


def wait_loaded(session, timeout=10.0):
    stop = time.monotonic() + timeout
    while time.monotonic() < stop:
        if evaluate(session, "document.readyState") == "complete":
            return True
        time.sleep(0.05)
    return False


def record_one(session, probe, form_id, text):
    row = {"id": form_id, "input": text, "href": None, "refused": None, "navigated": None,
           "parser_href": evaluate(probe, f"(() => {{ try {{ return new URL({json.dumps(text)}).href; }}"
                                          " catch (e) { return null; } })()")}
    for _ in range(20):
        try:
            session.send("Page.navigate", {"url": "about:blank"})
            break
        except Exception:
            time.sleep(0.1)
    wait_loaded(session)
    try:
        answer = session.send("Page.navigate", {"url": text})
    except Exception as exc:  # Chromium refuses the string itself
        row["refused"] = "invalid url"
        row["detail"] = str(exc).splitlines()[0][:200]
        return row
    if answer.get("errorText"):
        row["refused"] = answer["errorText"]
        for _ in range(20):  # the error page may still be on its way
            try:
                history = session.send("Page.getNavigationHistory")
            except Exception:
                time.sleep(0.1)
                continue
            row["navigated"] = history["entries"][history["currentIndex"]]["url"]
            break
        return row
    if not answer.get("loaderId") and evaluate(session, "location.href") == "about:blank":
        row["refused"] = "no navigation"
        return row
    wait_loaded(session)
    time.sleep(0.05)
    row["href"] = evaluate(session, "location.href")
    return row
