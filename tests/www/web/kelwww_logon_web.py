"""The logon pages under Apache over the sample archive: curl with a cookie jar (plain HTTP and
HTTPS with a test certificate), and headless Chromium for the folder list and the logoff."""

import glob
import hashlib
import json
import http.cookiejar
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import kelharness
import webcommon
from webcommon import header

SAMPLE = os.environ.get("KEL_SAMPLE", "")
ADMIN = ("ADMIN", "SAMPLE1ADM")
EXPIRED = ("CAROL", "CAROL1PW")
SECRETS = [b"SAMPLE1ADM", b"sample1adm", b"CAROL1PW", b"NEWPW9X", b"newpw9x", b"ALICE1PW"]


class SslApache(kelharness.Apache):
    """Apache with mod_ssl on a second port, over a certificate made by openssl for the test."""

    def start(self):
        self.tls_port = kelharness.free_port()
        key = os.path.join(self.dir, "test.key")
        crt = os.path.join(self.dir, "test.crt")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", crt],
                       check=True, capture_output=True)
        orig = self._launch

        def launch(argv):
            conf = argv[2]
            with open(conf, "a") as f:
                f.write("""LoadModule socache_shmcb_module {m}/mod_socache_shmcb.so
LoadModule ssl_module {m}/mod_ssl.so
LogFormat "%h %r %>s %{{Cookie}}i" withcookie
CustomLog "{d}/access.log" withcookie
SSLSessionCache "shmcb:{d}/ssl_cache(51200)"
Listen 127.0.0.1:{tls}
<VirtualHost 127.0.0.1:{tls}>
  SSLEngine on
  SSLCertificateFile "{crt}"
  SSLCertificateKeyFile "{key}"
  SSLOptions +StdEnvVars
</VirtualHost>
""".format(m=self.MODULES, d=self.dir, tls=self.tls_port, crt=crt, key=key))
            orig(argv)

        self._launch = launch
        super().start()


class LogonWebTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = webcommon.install()
        cls.sample = os.path.join(cls.inst.root, "sample")
        os.mkdir(cls.sample)
        ids = {}
        if kelharness.is_root():
            uid, gid = kelharness._run_ids()
            os.chown(cls.sample, uid, gid)
            ids = {"user": uid, "group": gid}
        subprocess.run([SAMPLE, cls.sample], check=True, capture_output=True, cwd=cls.sample, **ids)
        # The saved session images are signed with the installation key, which the program keeps
        # in the build's configuration directory: the web server's user must be able to make it.
        conf = os.path.join(os.environ.get("KEL_INSTALL_ROOT", ""), "config")
        os.makedirs(conf, mode=0o700, exist_ok=True)
        if ids:
            for p in [conf] + glob.glob(os.path.join(conf, "kel.key")):
                os.chown(p, ids["user"], ids["group"])
        cls.inst.write_ini(
            "[no html]\nBegin={\nEnd=}\n[configuration]\nCodepage=1208\n[debug]\nLog=1\nLogDir=%s\n"
            "[@SRV@_SAMPLE]\nPROTOCOL=1\nDIRECTORY=%s\n" % (cls.inst.log, os.path.join(cls.sample, "arch/")))
        cls.web = SslApache(cls.inst)
        cls.web.start()

    @classmethod
    def tearDownClass(cls):
        cls.web.stop()
        cls.inst.cleanup()

    def setUp(self):
        self.jar_dir = tempfile.mkdtemp(prefix="keljar.")
        self.jar = os.path.join(self.jar_dir, "jar")

    def tearDown(self):
        shutil.rmtree(self.jar_dir, ignore_errors=True)

    def curl(self, data=None, get=None, tls=False, jar=True, cookie=None):
        """One request; (headers as text, body bytes)."""
        if tls:
            url = "https://127.0.0.1:%d/cgi-bin/ferrogate" % self.web.tls_port
        else:
            url = self.web.url("/cgi-bin/ferrogate")
        argv = ["curl", "-s", "-k", "-D", "-"]
        if jar:
            argv += ["-c", self.jar, "-b", self.jar]
        if cookie:
            argv += ["-H", "Cookie: " + cookie]
        if get is not None:
            argv += [url + "?" + get]
        else:
            argv += ["--data-binary", data, url]
        raw = subprocess.run(argv, check=True, capture_output=True, timeout=120).stdout
        head, _, body = raw.partition(b"\r\n\r\n")
        for s in SECRETS:
            self.assertNotIn(s, raw)  # no reply shows a password
        return head.decode("latin-1"), body

    def logon(self, user=ADMIN, extra="", tls=False):
        return self.curl("_a=l&_s=SAMPLE&_u=%s&_p=%s&_nohtml=1%s" % (user[0], user[1], extra), tls=tls)

    def jar_value(self, name):
        jar = http.cookiejar.MozillaCookieJar(self.jar)
        jar.load(ignore_discard=True, ignore_expires=True)
        for c in jar:
            if c.name == name:
                return c.value
        return None

    @staticmethod
    def csrf(body):
        m = re.search(rb"(?:CSRF=|name=_csrf value=\")([0-9a-f]{32})", body)
        return m.group(1).decode() if m else None

    def session_file(self):
        digest = hashlib.sha256(bytes.fromhex(self.jar_value("HuxQS"))).hexdigest()
        return os.path.join(self.inst.cache, digest + ".ses")

    def sessions(self):
        return glob.glob(os.path.join(self.inst.cache, "*.ses"))

    def test_1_logon_cookies_and_session(self):
        head, body = self.logon()
        self.assertIn(b"{BEGIN}\nACTION=/cgi-bin/ferrogate?_a=s\nCSRF=", body)
        self.assertIn(b"FOLDER={Customer Documents^", body)
        self.assertIn(b"FOLDER={Reports^", body)
        self.assertRegex(head, r"Set-Cookie: HuxQS=[0-9a-f]{32}; HttpOnly; SameSite=Strict\r\n")
        self.assertRegex(head, r"Set-Cookie: HuxLOGID=\d+; HttpOnly; SameSite=Strict\r\n")
        self.assertNotIn("Secure", head)
        token = self.jar_value("HuxQS")
        csrf = self.csrf(body)
        # The HTML form of the same logon.
        _, page = self.curl("_a=l&_s=SAMPLE&_u=%s&_p=%s" % ADMIN, jar=False)
        self.assertIn(b'<form METHOD="POST" action="/cgi-bin/ferrogate">', page)
        self.assertIn(b'<option selected value="Customer Documents">Customer Documents', page)
        self.assertIn(b"<input type=hidden name=_csrf value=", page)
        # The cookie alone: the session gives server, user and password; a new token replaces it.
        head, body = self.curl("_a=l&_nohtml=1&_csrf=" + csrf)
        self.assertIn(b"FOLDER={Reports^", body)
        self.assertNotEqual(self.jar_value("HuxQS"), token)
        self.assertEqual(len(self.sessions()), 2)  # this one and the HTML logon's
        # The replaced token and a forged one are no session.
        for bad in (token, "0" * 32, "x"):
            _, body = self.curl("_a=l&_nohtml=1", jar=False, cookie="HuxQS=" + bad)
            self.assertEqual(body, b"{ERROR}\nID=2171\nMSG=The argument '_server' was not specified\n")
        # Without its CSRF token, or by GET, the session changes nothing.
        _, body = self.curl("_a=l&_nohtml=1")
        self.assertIn(b"ID=2111", body)
        _, body = self.curl(get="_a=l&_nohtml=1")
        self.assertIn(b"ID=2111", body)

    def test_2_expired_session(self):
        head, body = self.logon()
        csrf = self.csrf(body)
        # Idle past the expiry: the file's last use lies 31 minutes back.
        path = self.session_file()
        with open(path, "r+b") as f:
            data = bytearray(f.read())
            old = int.from_bytes(data[-8:], "big") - 31 * 60
            data[-8:] = old.to_bytes(8, "big")
            f.seek(0)
            f.write(data)
        _, body = self.curl("_a=l&_nohtml=1&_csrf=" + csrf)
        self.assertEqual(body, b"{ERROR}\nID=2171\nMSG=The argument '_server' was not specified\n")
        self.assertFalse(os.path.exists(path))

    def test_3_secure_only_over_https(self):
        head, body = self.logon(tls=True)
        self.assertIn(b"FOLDER={Reports^", body)
        self.assertRegex(head, r"Set-Cookie: HuxQS=[0-9a-f]{32}; HttpOnly; SameSite=Strict; Secure\r\n")
        self.assertRegex(head, r"Set-Cookie: HuxLOGID=\d+; HttpOnly; SameSite=Strict; Secure\r\n")

    def test_4_expired_password(self):
        _, body = self.logon(EXPIRED)
        self.assertIn(b"ID=2061", body)
        _, body = self.logon(EXPIRED, "&_np=NEWPW9X")
        self.assertIn(b"FOLDER={Customer Documents^", body)
        _, body = self.logon(EXPIRED)
        self.assertIn(b"ID=", body)
        self.assertNotIn(b"FOLDER=", body)
        _, body = self.logon(("CAROL", "NEWPW9X"))
        self.assertIn(b"FOLDER=", body)

    def test_5_chgpassword_and_logoff(self):
        user = ("ALICE", "ALICE1PW")
        _, body = self.logon(user)
        csrf = self.csrf(body)
        # (by GET with a wrong password: a URL lands in Apache's log, and the refusal comes first)
        _, body = self.curl(get="_a=c&_nohtml=1&_p=WRONG1&_np=WRONG2&_csrf=" + csrf)
        self.assertIn(b"ID=2111", body)
        _, body = self.curl("_a=c&_nohtml=1&_p=ALICE1PW&_np=ALICE2PW")
        self.assertIn(b"ID=2111", body)
        _, body = self.curl("_a=c&_nohtml=1&_np=ALICE2PW&_csrf=" + csrf)
        self.assertIn(b"'_password'", body)
        _, body = self.curl("_a=c&_nohtml=1&_p=ALICE1PW&_np=ALICE2PW&_csrf=" + csrf)
        self.assertIn(b"FOLDER=", body)
        csrf = self.csrf(body)
        _, body = self.curl("_a=c&_nohtml=1&_p=ALICE2PW&_np=ALICE1PW&_csrf=" + csrf)
        self.assertIn(b"FOLDER=", body)
        csrf = self.csrf(body)
        srv = glob.glob(os.path.join(self.inst.cache, "SAMPLE*ALICE*"))
        self.assertTrue(srv, os.listdir(self.inst.cache))
        ses = self.session_file()
        self.assertTrue(os.path.exists(ses))
        head, body = self.curl("_a=f&_nohtml=1&_csrf=" + csrf)
        self.assertEqual(body, b"{BEGIN}\nUser logged off!\n{END}\n")
        self.assertIn("Set-Cookie: HuxQS=; Max-Age=0; HttpOnly; SameSite=Strict\r\n", head)
        self.assertIn("Set-Cookie: HuxLOGID=; Max-Age=0; HttpOnly; SameSite=Strict\r\n", head)
        self.assertEqual(glob.glob(os.path.join(self.inst.cache, "SAMPLE*ALICE*")), [])
        self.assertFalse(os.path.exists(ses))
        _, body = self.curl("_a=f&_s=SAMPLE&_u=ALICE&_p=ALICE1PW&_nohtml=1")
        self.assertIn(b"ID=2088", body)

    def test_9_no_password_anywhere(self):
        # Runs last: what every earlier request left in Apache's logs, the trace and the cache.
        self.logon(ADMIN)
        texts = []
        for d in (self.web.dir, self.inst.log, self.inst.cache):
            for name in os.listdir(d):
                p = os.path.join(d, name)
                if os.path.isfile(p):
                    with open(p, "rb") as f:
                        texts.append((p, f.read()))
        self.assertTrue(any(p.endswith("kelwww.log") for p, _ in texts))
        for p, data in texts:
            for s in SECRETS:
                self.assertNotIn(s, data, p)


class LogonBrowserTest(unittest.TestCase):
    """Chromium: logon by a posted form, the folder list, the cookies out of the page's reach, a
    hostile request value shown back exactly, and the logoff."""

    HOSTILE = "\"'><script>window.pwned=1</script>"

    @classmethod
    def setUpClass(cls):
        LogonWebTest.setUpClass.__func__(cls)
        with open(os.path.join(cls.inst.htdocs, "logon.html"), "w") as f:
            f.write('<html><body><form method="POST" action="/cgi-bin/ferrogate">'
                    '<input type=hidden name=_a value=l><input type=hidden name=_s value=SAMPLE>'
                    '<input type=hidden name=_u value=ADMIN><input type=hidden name=_p value=SAMPLE1ADM>'
                    '<input type=hidden name=_dfmt id=dfmt></form></body></html>')
        try:
            cls.browser = kelharness.Chromium()
        except Exception:
            LogonWebTest.tearDownClass.__func__(cls)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        LogonWebTest.tearDownClass.__func__(cls)

    def submit(self, script):
        """Runs script, which submits a form, and waits for the page it leads to."""
        b = self.browser
        b.events = []
        b.call("Runtime.evaluate", expression=script)
        while not any(e.get("method") == "Page.loadEventFired" for e in b.events):
            b._event(json.loads(b.ws.recv()))

    def test_logon_folder_list_logoff(self):
        b = self.browser
        b.load(self.web.url("/logon.html"))
        self.submit("document.getElementById('dfmt').value = %s; document.forms[0].submit();"
                    % json.dumps(self.HOSTILE))
        options = b.eval("Array.from(document.querySelectorAll('option')).map(o => [o.value, o.textContent])")
        self.assertEqual(options, [["Customer Documents", "Customer Documents\n"], ["Reports", "Reports\n"]])
        self.assertEqual(b.eval("document.querySelector('input[name=_dfmt]').value"), self.HOSTILE)
        self.assertIsNone(b.eval("window.pwned === undefined ? null : window.pwned"))
        self.assertEqual(b.dialogs(), [])
        self.assertNotIn("HuxQS", b.eval("document.cookie"))
        self.assertRegex(b.eval("document.querySelector('input[name=_csrf]').value"), "^[0-9a-f]{32}$")
        self.assertNotIn("SAMPLE1ADM", b.eval("document.documentElement.outerHTML"))
        self.submit("""var f = document.createElement('form'); f.method = 'POST';
            f.action = '/cgi-bin/ferrogate';
            for (const [n, v] of [['_a', 'f'], ['_csrf', document.querySelector('input[name=_csrf]').value]]) {
              var i = document.createElement('input'); i.type = 'hidden'; i.name = n; i.value = v;
              f.appendChild(i);
            }
            document.body.appendChild(f); f.submit();""")
        self.assertIn("User logged off!", b.eval("document.body.textContent"))
        self.assertEqual(glob.glob(os.path.join(self.inst.cache, "*.ses")), [])


if __name__ == "__main__":
    unittest.main()
