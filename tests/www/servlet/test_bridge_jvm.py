"""The servlet bridge in a plain JVM run with -Xcheck:jni: its start and stop, the replies it hands
to response objects of every shape, failures inside a request, and eight threads at once on one
local archive. Any line the JVM prints besides the answers (a JNI warning) fails the test."""

import os
import shutil
import subprocess
import tempfile
import unittest

import kelharness
import servletcommon as sc
from servletcommon import q


class BridgeJvmTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kelbridge.", dir="/tmp")
        os.chmod(cls.tmp, 0o755)
        cls.classes = os.path.join(cls.tmp, "classes")
        sc.compile_classes(cls.classes)
        sc.key_dir_for_run_user()
        cls.boot = kelharness.Installation(sc.FERROGATE)
        cls.arch = sc.build_sample(cls.boot)
        cls.inst = sc.installation(cls.arch)
        cls.inst.write_ini(sc.INI % cls.arch + "[debug]\nLog=1\nLogDir=%s\n" % cls.inst.log)
        cls.empty = os.path.join(cls.tmp, "empty")
        os.mkdir(cls.empty)
        work = os.path.join(cls.tmp, "jvm")
        os.mkdir(work)
        if kelharness.is_root():
            os.chown(work, *kelharness._run_ids())
        cls.jvm = sc.BridgeJvm(cls.classes, work, cls.inst.cgi_bin)

    @classmethod
    def tearDownClass(cls):
        cls.jvm.term()
        noise, rc = cls.jvm.close()
        cls.inst.cleanup()
        cls.boot.cleanup()
        shutil.rmtree(cls.tmp, ignore_errors=True)
        # Checked here too: a warning of the last calls only shows once the JVM has ended.
        if noise or rc != 0:
            raise AssertionError("the JVM printed or failed (rc %s):\n%s" % (rc, noise))

    def setUp(self):
        self.assertEqual(self.jvm.init(self.inst.cgi_bin).result, "0")

    def tearDown(self):
        self.assertEqual(self.jvm.term().result, "0")
        noise = self.jvm.output().strip()
        self.assertEqual(noise, "", "the JVM printed:\n" + noise)

    def cgi(self, query, method="POST", script=sc.SCRIPT):
        """The same request through the CGI program itself: (headers, body)."""
        env = {"GATEWAY_INTERFACE": "CGI/1.1", "REQUEST_METHOD": method, "SCRIPT_NAME": script,
               "HTTP_USER_AGENT": "curl/8"}
        body = b""
        if method == "POST":
            body = query.encode("utf-8")
            env["CONTENT_LENGTH"] = str(len(body))
        else:
            env["QUERY_STRING"] = query
        base = {k: v for k, v in os.environ.items() if k.startswith(("ASAN_", "UBSAN_", "LSAN_"))}
        base["PATH"] = "/usr/bin:/bin"
        base.update(env)
        # As the JVM runs: the user that owns the installation key.
        p = subprocess.run([self.inst.program], input=body, env=base, cwd=self.inst.cgi_bin,
                           capture_output=True, timeout=120, **kelharness.run_ids_if_root())
        return kelharness.split_reply(p.stdout)

    def test_lifecycle(self):
        j = self.jvm
        # Started: a second start is refused and changes nothing.
        a = j.init(self.inst.cgi_bin)
        self.assertEqual(a.exc, "java.lang.IllegalStateException")
        self.assertEqual(sc.error_id(j.main("_nohtml=1").data), 2171)
        self.assertEqual(j.term().result, "0")
        # Stopped: no request; a stop again is harmless.
        self.assertEqual(j.main("_nohtml=1").exc, "java.lang.IllegalStateException")
        self.assertEqual(j.term().result, "0")
        # A directory without kelwww.ini: 3, no request, and the stop after it is clean.
        self.assertEqual(j.init(self.empty).result, "3")
        self.assertEqual(j.main("_nohtml=1").exc, "java.lang.IllegalStateException")
        self.assertEqual(j.init(self.empty).result, "3")
        self.assertEqual(j.term().result, "0")
        self.assertEqual(j.term().result, "0")
        # A failed start is followed by a good one; null names the working directory (setUp's
        # stop ends it).
        self.assertEqual(j.init(self.empty).result, "3")
        self.assertEqual(j.init(None).result, "0")
        self.assertEqual(sc.error_id(j.main("_nohtml=1").data), 2171)
        # Each start traced its version line, and the requests their query strings, masked.
        self.assertEqual(sc.error_id(j.main(q(_a="l", _s="SAMPLE", _u="ADMIN", _p="SAMPLE1ADM", _nohtml=1),
                                            kind="get").data), 2111)
        with open(os.path.join(self.inst.log, "kelwww.log"), errors="replace") as f:
            log = f.read()
        self.assertIn(" - initialize: entering, version '2.2.1.10'\n", log)
        self.assertIn(" - main: QUERY_STRING = '_nohtml=1'\n", log)
        self.assertNotIn("SAMPLE1ADM", log)

    def test_no_function_page_is_the_cgi_page(self):
        for query in ("x=1", "_nohtml=1"):
            a = self.jvm.main(query)
            self.assertEqual(a.exc, "")
            self.assertEqual(a.header_names(), ["Content-type"])
            self.assertEqual(a.raw_data.count("TWICE"), 0)
            headers, body = self.cgi(query)
            self.assertEqual(a.data, body)
            ct = [v for n, v in headers if n.lower() == "content-type"]
            self.assertEqual([a.headers[0][1].decode()], ct)
        self.assertIn(b"The argument &#39;_function&#39; was not specified", self.jvm.main("x=1").data)
        self.assertEqual(self.jvm.main("_nohtml=1").data,
                         b"{ERROR}\nID=2171\nMSG=The argument '_function' was not specified\n")

    def test_logon_header_order_and_cookies(self):
        a = self.jvm.main(q(_a="l", _s="SAMPLE", _u="ADMIN", _p="SAMPLE1ADM", _nohtml=1))
        self.assertEqual(a.header_names(), ["Content-type", "Set-Cookie", "Set-Cookie"], a)
        self.assertRegex(a.headers[1][1], rb"^HuxQS=[0-9a-f]{32}; HttpOnly; SameSite=Strict$")
        self.assertRegex(a.headers[2][1], rb"^HuxLOGID=\d+; HttpOnly; SameSite=Strict$")
        self.assertIn(b"FOLDER={Customer Documents^", a.data)
        # Over HTTPS the cookies are Secure.
        a = self.jvm.main(q(_a="l", _s="SAMPLE", _u="ADMIN", _p="SAMPLE1ADM", _nohtml=1), kind="secure")
        self.assertTrue(all(v.endswith(b"; Secure") for n, v in a.headers if n == b"Set-Cookie"), a)

    def test_method_from_the_response(self):
        logon = q(_a="l", _s="SAMPLE", _u="ADMIN", _p="SAMPLE1ADM", _nohtml=1)
        # A GET never changes state.
        self.assertEqual(sc.error_id(self.jvm.main(logon, kind="get").data), 2111)
        # Without getMethod the session's CSRF token alone guards.
        a = self.jvm.main(logon, kind="bare")
        self.assertIn(b"FOLDER=", a.data)
        token = [v for n, v in a.headers if v.startswith(b"HuxQS=")][0].split(b";")[0].decode()
        csrf = sc.csrf_of(a.data)
        self.assertEqual(sc.error_id(self.jvm.main("_a=l&_nohtml=1", kind="bare", cookie=token).data), 2111)
        a = self.jvm.main("_a=l&_nohtml=1&_csrf=" + csrf, kind="bare", cookie=token)
        self.assertIn(b"FOLDER=", a.data)
        self.assertNotIn(b"Secure", b"".join(v for _, v in a.headers))

    def test_strings_are_real_utf8(self):
        # U+1F600 is a surrogate pair in Java; the page names it in its four UTF-8 bytes, as the CGI
        # program does for the same path.
        logon = q(_a="l", _s="SAMPLE", _u="ADMIN", _p="SAMPLE1ADM", _nohtml=1)
        path = "/cgi-bin/\U0001F600gate"
        a = self.jvm.main(logon, script=path)
        self.assertIn(b"ACTION=/cgi-bin/\xf0\x9f\x98\x80gate?_a=s\n", a.data)
        _, body = self.cgi(logon, script=path)
        self.assertEqual(sc.CSRF.sub(b"-", a.data), sc.CSRF.sub(b"-", body))
        # A lone surrogate is no character: it arrives as U+FFFD.
        a = self.jvm.main(logon, script="/cgi-bin/{LONE}gate")
        self.assertIn("ACTION=/cgi-bin/\ufffdgate?_a=s\n".encode(), a.data)
        # Escaped in the request, the same bytes as the CGI program's.
        for query in ("_a=%F0%9F%98%80x&_s=SAMPLE&_u=ADMIN&_p=SAMPLE1ADM&_nohtml=1", "_a=%C3%A9t%C3%A9&_s=SAMPLE&_u=ADMIN&_p=SAMPLE1ADM&_nohtml=1",
                      "_a=\u00e9t\u00e9&_s=SAMPLE&_u=ADMIN&_p=SAMPLE1ADM&_nohtml=1"):
            a = self.jvm.main(query)
            self.assertEqual(a.data, self.cgi(query)[1], query)
        self.assertEqual(self.jvm.main("_a=\u00e9t\u00e9&_s=SAMPLE&_u=ADMIN&_p=SAMPLE1ADM&_nohtml=1").data,
                         "{ERROR}\nID=2172\nMSG=The function '\u00e9t\u00e9' was not found\n".encode())

    def test_response_without_set_data(self):
        a = self.jvm.main("_nohtml=1", kind="nodata")
        self.assertEqual(a.exc, "java.lang.NoSuchMethodError")
        self.assertEqual(a.headers, [])
        self.assertEqual(sc.error_id(self.jvm.main("_nohtml=1").data), 2171)

    def test_response_whose_header_call_throws(self):
        a = self.jvm.main(q(_a="l", _s="SAMPLE", _u="ADMIN", _p="SAMPLE1ADM", _nohtml=1), kind="throwing")
        self.assertEqual(a.exc, "java.lang.IllegalArgumentException")
        self.assertEqual(a.message, "refused header Content-type")
        self.assertEqual(a.header_names(), ["Content-type"])
        self.assertIsNone(a.data)
        self.assertEqual(sc.error_id(self.jvm.main("_nohtml=1").data), 2171)

    def test_fault_mid_request(self):
        logon = q(_a="l", _s="SAMPLE", _u="ADMIN", _p="SAMPLE1ADM", _nohtml=1)
        self.jvm.fault(1)
        a = self.jvm.main(logon)
        self.assertEqual(a.exc, "")
        self.assertEqual(a.header_names(), ["Content-type"])
        self.assertEqual(sc.error_id(a.data), 1109)
        self.assertIn(b"File=ferrobridge", a.data)
        self.assertIn(b"FOLDER=", self.jvm.main(logon).data)
        self.jvm.fault(2)
        a = self.jvm.main(logon)
        self.assertEqual((a.exc, a.message, a.headers, a.data), ("java.lang.RuntimeException", "fault point", [], None))
        self.assertIn(b"FOLDER=", self.jvm.main(logon).data)

    def test_eight_threads_one_archive(self):
        def send(query, cookie, method):
            a = self.jvm.main(query, kind="post" if method == "POST" else "get", cookie=cookie)
            self.assertEqual(a.exc, "", a)
            return [(n.decode("latin-1"), v.decode("latin-1")) for n, v in a.headers], a.data

        sc.run_flows(self, send)


if __name__ == "__main__":
    unittest.main()
