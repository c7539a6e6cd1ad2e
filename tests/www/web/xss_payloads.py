"""Hostile values for the page tests: each one tries to leave the place a page echoes it in (HTML
text, a quoted or unquoted attribute, a URL, a JavaScript string inside a script block, a no-html
reply line). A page passes when no script runs, no alert opens and the bytes hold the escaped form.

Every payload that can run opens an alert or sets window.__kel_xss, so a browser test looks for
both: the harness's Chromium records every dialog that opens (Chromium.dialogs()). Names are short, stable keys for test output."""

# (name, value) pairs; values are plain ASCII so that every code page carries them unchanged.
PAYLOADS = [
    ("script_tag", "<script>window.__kel_xss=1;alert(1)</script>"),
    ("img_onerror", "<img src=x onerror=\"window.__kel_xss=2;alert(2)\">"),
    ("svg_onload", "<svg onload=alert(3)>"),
    ("dq_attr_break", "\"><script>window.__kel_xss=4;alert(4)</script>"),
    ("sq_attr_break", "'><img src=x onerror=alert(5)>"),
    ("unquoted_attr_break", "x onmouseover=alert(6) autofocus onfocus=alert(6) x="),
    ("event_attr", "\" autofocus onfocus=\"window.__kel_xss=7;alert(7)"),
    ("js_url", "javascript:window.__kel_xss=8;alert(8)"),
    ("js_url_mixed", " JaVaScRiPt:alert(9)"),
    ("js_dq_break", "\";window.__kel_xss=10;alert(10);//"),
    ("js_sq_break", "';window.__kel_xss=11;alert(11);//"),
    ("js_backslash", "\\\";alert(12);//"),
    ("js_script_close", "</script><script>window.__kel_xss=13;alert(13)</script>"),
    ("js_script_close_upper", "</SCRIPT ><SCRIPT>alert(14)</SCRIPT>"),
    ("html_comment", "--><script>alert(15)</script><!--"),
    ("crlf_header", "x\r\nSet-Cookie: kelxss=1\r\n\r\n<script>alert(16)</script>"),
    ("lf_line", "x\nID=0\nMSG=forged"),
    ("amp_entity", "&lt;script&gt;alert(17)&lt;/script&gt;"),
    ("textarea_close", "</textarea><script>alert(18)</script>"),
    ("title_close", "</title><script>alert(19)</script>"),
    ("backquote", "`;alert(20);`"),
    ("url_break", "a&_a=f&x=\"><script>alert(21)</script>"),
]

# The same values as a dict, for lookups by name.
BY_NAME = dict(PAYLOADS)

# Markers that must never be found in a page in their raw form when a payload was echoed: a raw
# opening tag of these kinds means the payload broke out of its context.
RAW_MARKERS = [
    b"<script>window.__kel_xss",
    b"<img src=x onerror",
    b"<svg onload",
    b"</script><script>",
    b"</SCRIPT ><SCRIPT>",
    b"--><script>",
    b"</textarea><script>",
    b"</title><script>",
]

# Script a browser test evaluates after a page has loaded: true when a payload ran.
RAN_CHECK = "window.__kel_xss !== undefined"

def raw_hits(data):
    """The raw markers found in bytes data (an empty list when none)."""
    return [m for m in RAW_MARKERS if m in data]


def browser_clean(chromium):
    """True when the page loaded last in the harness's Chromium opened no dialog and ran no payload."""
    return not chromium.dialogs() and not chromium.eval(RAN_CHECK)
