"""The CGI program under real web servers: the reply that a direct run gives, the gateway's
headers, its kelwww.ini found beside it, and request texts that must stay plain requests."""

import os
import unittest
import urllib.parse

import kelharness
import webcommon
from webcommon import header

QUERY = "_a=x&_s=arch&_u=bob&_p=pw&_nohtml=1"


class ServerCases:
    kind = None

    @classmethod
    def setUpClass(cls):
        cls.inst = webcommon.install()
        cls.server = kelharness.SERVERS[cls.kind](cls.inst)
        try:
            cls.server.start()
        except Exception:
            cls.inst.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.inst.cleanup()

    def get(self, query):
        return self.server.request("/cgi-bin/ferrogate?" + query)

    def test_reply_is_the_direct_run_reply(self):
        env = {"GATEWAY_INTERFACE": "CGI/1.1", "REQUEST_METHOD": "GET", "QUERY_STRING": QUERY,
               "SCRIPT_NAME": "/cgi-bin/ferrogate"}
        _, direct_headers, direct_body, _ = self.inst.exec_cgi(env)
        status, headers, body = self.get(QUERY)
        self.assertEqual(status, 200, self.server.errors())
        self.assertEqual(body, direct_body)
        # The [no html] frame of the kelwww.ini beside the program.
        self.assertEqual(body, b"{ERROR}\nID=2172\nMSG=The function 'x' was not found\n")
        self.assertEqual(header(headers, "Content-type"), header(direct_headers, "Content-type"))
        self.assertEqual(header(headers, "Content-type"), "text/plain; charset=UTF-8")
        # A server may send the body chunked instead of with the length.
        if header(headers, "Content-length") is not None:
            self.assertEqual(header(headers, "Content-length"), str(len(body)))

    def test_post(self):
        status, _, body = self.server.request("/cgi-bin/ferrogate", "POST", QUERY.encode(),
                                              {"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(status, 200)
        self.assertEqual(body, b"{ERROR}\nID=2172\nMSG=The function 'x' was not found\n")

    def test_arguments_from_the_query_string_are_not_options(self):
        for query in ("-v", "-a+/etc/passwd", "-a+kelwww.ini", "-o+/tmp/kelweb-written"):
            with self.subTest(query=query):
                status, _, body = self.get(query)
                self.assertEqual(status, 200)
                self.assertIn(b"The argument &#39;_function&#39; was not specified", body)
                self.assertNotIn(b"AFP Plugin", body)
                self.assertNotIn(b"root:", body)
                self.assertNotIn(b"[no html]", body)
        self.assertFalse(os.path.exists("/tmp/kelweb-written"))

    def test_no_header_from_line_breaks_in_values(self):
        for query in ("_a=x%0D%0ASet-Cookie:+evil=1&_s=a&_u=u&_p=p",
                      "_a=x%0D%0ASet-Cookie:+evil=1&_s=a&_u=u&_p=p&_nohtml=1",
                      "_a=r&_s=a&_u=u&_p=p&_h=x%0D%0ALocation:+http://evil/"):
            for method in ("GET", "POST"):
                with self.subTest(query=query, method=method):
                    if method == "GET":
                        status, headers, body = self.get(query)
                        if status == 400:
                            continue  # this server refuses control bytes in the URL itself
                    else:
                        status, headers, body = self.server.request("/cgi-bin/ferrogate", "POST", query.encode())
                    self.assertEqual(status, 200)
                    names = [n.lower() for n, _ in headers]
                    self.assertNotIn("set-cookie", names)
                    self.assertNotIn("location", names)
                    if b"_nohtml=1" in query.encode():
                        # The value stays on its MSG line: no forged line in the no-html reply.
                        self.assertEqual(body.count(b"\n"), 3, body)
                        self.assertIn(b"MSG=The function 'x  Set-Cookie: evil=1' was not found", body)

    def test_missing_arguments(self):
        status, headers, body = self.server.request("/cgi-bin/ferrogate")
        self.assertEqual(status, 200)
        self.assertIn(b"The argument &#39;_function&#39; was not specified", body)
        self.assertTrue(header(headers, "Content-type").startswith("text/html"))


class ApacheTest(ServerCases, unittest.TestCase):
    kind = "apache"


class LighttpdTest(ServerCases, unittest.TestCase):
    kind = "lighttpd"


if __name__ == "__main__":
    unittest.main()
