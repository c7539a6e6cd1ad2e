"""Pages read back by headless Chromium: hostile request values on the gateway's error pages show
as text and run nothing, and the four escaping contexts give back exactly the value put in."""

import json
import unittest
import urllib.parse

import kelharness
import webcommon

HOSTILE = [
    "<script>window.pwned = 1</script>",
    "\"'><img src=x onerror=\"window.pwned = 1\">",
    "</script><script>window.pwned = 1</script>",
    "'; window.pwned = 1; '",
    "\"; window.pwned = 1; \"",
    "`${window.pwned = 1}`",
    "javascript:window.pwned = 1",
    "a&b=c#d?e f+g%h/\\",
    "line\nbreak\r\ttab",
    "\u2028\u2029 separators",
    "<!-- --> <![CDATA[ ]]> &amp; &#60;",
    "\u00e4\u00f6\u00fc \u20ac \U0001f600",
]


class BrowserCases:
    kind = None
    # Values this server lets through in a URL.
    values = HOSTILE

    @classmethod
    def setUpClass(cls):
        cls.inst = webcommon.install()
        cls.server = kelharness.SERVERS[cls.kind](cls.inst)
        cls.server.start()
        try:
            cls.browser = kelharness.Chromium()
        except Exception:
            cls.server.stop()
            cls.inst.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.server.stop()
        cls.inst.cleanup()

    def load(self, path):
        self.browser.load(self.server.url(path))
        self.assertEqual(self.browser.dialogs(), [])
        self.assertIsNone(self.browser.eval("window.pwned === undefined ? null : window.pwned"))

    def test_error_pages_show_hostile_values_as_text(self):
        for value in self.values:
            if "\r" in value or "\n" in value:
                continue  # the page text folds line breaks; checked by the escaper page below
            with self.subTest(value=value):
                q = urllib.parse.urlencode({"_a": value, "_s": "arch", "_u": "bob", "_p": "pw"})
                self.load("/cgi-bin/ferrogate?" + q)
                self.assertEqual(self.browser.eval("document.querySelector('h4').textContent"),
                                 "The function '%s' was not found" % value)
                self.assertEqual(self.browser.eval("document.scripts.length"), 0)
                self.assertEqual(self.browser.eval("document.images.length"), 0)

    def test_escapers_read_back_in_their_contexts(self):
        read = """JSON.stringify({
            text: document.getElementById('text').textContent,
            attr: document.getElementById('attr').getAttribute('value'),
            sattr: document.getElementById('sattr').title,
            jsDouble: window.jsDouble,
            jsSingle: window.jsSingle,
            handler: (document.getElementById('handler').click(), window.clicked),
            url: new URL(document.getElementById('url').href).searchParams.get('q'),
            r: new URL(document.getElementById('url').href).searchParams.get('r'),
            scripts: document.scripts.length})"""
        for value in self.values:
            with self.subTest(value=value):
                self.load("/cgi-bin/kelwww_escpage?v=" + urllib.parse.quote(value, safe=""))
                got = json.loads(self.browser.eval(read))
                # HTML text keeps CR only as the parser normalises it: CR LF and lone CR become LF.
                self.assertEqual(got["text"], value.replace("\r\n", "\n").replace("\r", "\n"))
                for key in ("attr", "sattr", "jsDouble", "jsSingle", "handler", "url"):
                    self.assertEqual(got[key], value, key)
                self.assertEqual(got["r"], "1")
                self.assertEqual(got["scripts"], 1)


class ApacheBrowserTest(BrowserCases, unittest.TestCase):
    kind = "apache"


class LighttpdBrowserTest(BrowserCases, unittest.TestCase):
    kind = "lighttpd"
    # lighttpd answers 400 to control characters in a URL before any program sees them.
    values = [v for v in HOSTILE if not any(ord(ch) < 32 for ch in v)]


if __name__ == "__main__":
    unittest.main()
