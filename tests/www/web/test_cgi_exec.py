"""The CGI program run directly: reading the request, the first messages and the options."""

import os
import unittest

import kelharness
import webcommon
from webcommon import header

GET = {"GATEWAY_INTERFACE": "CGI/1.1", "REQUEST_METHOD": "GET", "SCRIPT_NAME": "/cgi-bin/ferrogate"}


class CgiExecTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = webcommon.install()

    @classmethod
    def tearDownClass(cls):
        cls.inst.cleanup()

    def run_cgi(self, env, body=b"", args=()):
        return self.inst.exec_cgi(env, body, args)

    def post(self, length, body):
        env = dict(GET, REQUEST_METHOD="POST")
        if length is not None:
            env["CONTENT_LENGTH"] = length
        return self.run_cgi(env, body)

    def test_content_length(self):
        good = b"_a=x&_s=a&_u=u&_p=p&_nohtml=1"
        cases = [
            # (CONTENT_LENGTH, body, what the page says)
            ("-1", good, b"The argument &#39;CONTENT_LENGTH&#39; is not a valid decimal number"),
            ("abc", good, b"The argument &#39;CONTENT_LENGTH&#39; is not a valid decimal number"),
            (" 29", good, b"The argument &#39;CONTENT_LENGTH&#39; is not a valid decimal number"),
            ("1" * 20, good, b"The argument &#39;CONTENT_LENGTH&#39; is not a valid decimal number"),
            ("4097", b"x" * 4097, b"The argument &#39;CONTENT_LENGTH&#39; is not a valid decimal number"),
            ("100", good, b"No arguments specified"),  # shorter body than announced
            (None, good, b"No arguments specified"),
            ("0", b"", b"The argument &#39;_function&#39; was not specified"),
        ]
        for length, body, text in cases:
            with self.subTest(length=length):
                rc, headers, reply, err = self.post(length, body)
                self.assertEqual(rc, 0, err)
                self.assertIn(text, reply)
                self.assertEqual(header(headers, "Content-type"), "text/html; charset=UTF-8")
                self.assertNotIn(b"was not found", reply)  # nothing was dispatched
        rc, headers, reply, _ = self.post(str(len(good)), good)
        self.assertEqual(reply, b"{ERROR}\nID=2172\nMSG=The function 'x' was not found\n")
        self.assertEqual(header(headers, "Content-length"), str(len(reply)))

    def test_missing_request(self):
        for env in (dict(GET), {"GATEWAY_INTERFACE": "CGI/1.1"}, dict(GET, REQUEST_METHOD="PUT")):
            with self.subTest(env=env):
                rc, headers, reply, _ = self.run_cgi(env)
                self.assertEqual(rc, 0)
                self.assertIn(b"<h4>No arguments specified</h4>", reply)
                self.assertIn(b"<h3>Brillow Version ", reply)
                self.assertEqual(header(headers, "Content-type"), "text/html; charset=UTF-8")

    def test_dispatch(self):
        cases = [
            ("_a=r", "{ERROR}\nID=2171\nMSG=The argument '_folder' was not specified\n"),
            ("_a=x", "{ERROR}\nID=2172\nMSG=The function 'x' was not found\n"),
            ("_a=LOGON", "{ERROR}\nID=2172\nMSG=The function 'LOGON' was not found\n"),
            ("_a=%25s", "{ERROR}\nID=2172\nMSG=The function '%s' was not found\n"),
            ("_a=%25s%25n%25n", "{ERROR}\nID=2172\nMSG=The function '%s%n%n' was not found\n"),
        ]
        for query, lines in cases:
            with self.subTest(query=query):
                env = dict(GET, QUERY_STRING=query + "&_s=arch&_u=bob&_p=pw&_nohtml=1")
                rc, headers, reply, _ = self.run_cgi(env)
                self.assertEqual(rc, 0)
                self.assertEqual(reply.decode(), lines)
                self.assertEqual(header(headers, "Content-type"), "text/plain; charset=UTF-8")

    def test_options_outside_a_web_server(self):
        rc, _, reply, _ = self.run_cgi({}, args=["-v"])
        self.assertEqual(rc, 1)
        self.assertEqual(reply, b"Brillow Version 2.2.1.10, AFP Plugin Release 2000.\n")
        for args in (["-x"], ["-a", ""], ["-o", ""], ["-a"]):
            with self.subTest(args=args):
                rc, _, reply, err = self.run_cgi({}, args=args)
                self.assertEqual(rc, 1)
                self.assertEqual(reply, b"")
                self.assertIn(b"Usage: ", err)
                self.assertIn(b"   -a <file>     AFP file\n", err)

    def test_options_do_not_count_in_a_cgi_run(self):
        # A web server may turn a query string without '=' into arguments.
        for args in (["-v"], ["-a", "/etc/passwd"], ["-o", os.path.join(self.inst.root, "written")]):
            with self.subTest(args=args):
                env = dict(GET, QUERY_STRING="+".join(args))
                rc, headers, reply, _ = self.run_cgi(env, args=args)
                self.assertEqual(rc, 0)
                self.assertIn(b"The argument &#39;_function&#39; was not specified", reply)
                self.assertNotIn(b"AFP Plugin", reply)
                self.assertNotIn(b"root:", reply)
                self.assertFalse(os.path.exists(os.path.join(self.inst.root, "written")))

    def test_trace_masks_secrets(self):
        inst = webcommon.install()
        try:
            inst.write_ini(webcommon.INI + "[debug]\nLog=1\nLogDir=%s\n" % inst.log)
            env = dict(GET, QUERY_STRING="_a=x&_s=a&_u=u&_p=sec1&%5Fnp=sec2&_x=a_p=b&_password=sec3",
                       HTTP_COOKIE="HuxQS=_p%3Dsec4; HuxLOGID=1")
            inst.exec_cgi(env)
            log = open(os.path.join(inst.log, "kelwww.log")).read()
            self.assertIn("main: QUERY_STRING = '", log)
            self.assertIn("HTTP_COOKIE = 'HuxQS=", log)
            self.assertNotIn("sec", log)
        finally:
            inst.cleanup()


if __name__ == "__main__":
    unittest.main()
