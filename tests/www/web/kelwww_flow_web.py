"""The finished gateway end to end over the sample archive, with the installed page templates.

Chromium under Apache: the logon page, the folder list, the search form, the hit list, each kind of
delivery (stored PDF, text of line data, HTML and PDF of AFP, the plug-in stream, an e-mail part), a
note added and read, the logoff; index update and server print through the scripted archive peer.
The same flow with curl and a cookie jar under lighttpd, once on the local archive and once through
the archive server, whose replies must agree. Across the pages: no password anywhere, the CSRF
token on every posting form and its replay refused, a user of another group kept from the first
user's document, hostile values shown as text."""

import base64
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

import kelharness
import webcommon
import xss_payloads

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "cs", "peer"))
sys.path.insert(0, os.path.join(HERE, ".."))
import gw_peer  # noqa: E402
import plugin_reader  # noqa: E402

SAMPLE = os.environ.get("KEL_SAMPLE", "")
KELSRVD = os.environ.get("KEL_KELSRVD", "")
TEMPLATES = os.environ.get("KEL_TEMPLATES", "")
AFPCONV = os.environ.get("KEL_AFPCONV", "")
SHOTS = os.environ.get("KEL_SHOTS", "")
ALICE = ("ALICE", "ALICE1PW")
BOB = ("BOB", "BOB1PWD")
SECRETS = [b"ALICE1PW", b"alice1pw", b"BOB1PWD", b"bob1pwd", b"SAMPLE1ADM"]
DOCS = "Customer Documents"
SCRIPT = "/cgi-bin/ferrogate"


def q(**values):
    return urllib.parse.urlencode(values)


class Env:
    """One installation with the built templates, two copies of the sample archive (one served in
    process, one by the archive server, so that notes added in one run stay out of the other), the
    scripted peer in front of the archive server, and a web server of the given kind."""

    def __init__(self, kind):
        self.inst = webcommon.install()
        self.procs = []
        self.web = None
        self.peer = None
        try:
            self._setup(kind)
        except Exception:
            self.stop()
            raise

    def _sample(self, name, ids):
        d = os.path.join(self.inst.root, name)
        os.mkdir(d)
        if ids:
            os.chown(d, ids["user"], ids["group"])
        subprocess.run([SAMPLE, "--mail", "--audience", d], check=True, capture_output=True, cwd=d, **ids)
        return d

    def _setup(self, kind):
        shutil.rmtree(self.inst.templates)
        shutil.copytree(TEMPLATES, self.inst.templates)
        # The logon page is the template itself, served as a file.
        shutil.copy(os.path.join(TEMPLATES, "kel", "logon.html"), os.path.join(self.inst.htdocs, "logon.html"))
        ids = {}
        if kelharness.is_root():
            uid, gid = kelharness._run_ids()
            ids = {"user": uid, "group": gid}
        self.local = self._sample("sample", ids)
        self.remote = self._sample("remote", ids)
        # A local archive finds its notes through KEL.INI in the working directory, the program's.
        shutil.copy(os.path.join(self.local, "KEL.INI"), os.path.join(self.inst.cgi_bin, "KEL.INI"))
        os.chmod(os.path.join(self.inst.cgi_bin, "KEL.INI"), 0o644)
        # The converter's own settings: AFP as HTML pages in the reply rather than through its applet.
        with open(os.path.join(self.inst.cgi_bin, "afp2html.ini"), "w") as f:
            f.write("[default]\nUseApplet=FALSE\n")
        os.chmod(os.path.join(self.inst.cgi_bin, "afp2html.ini"), 0o644)
        conf = os.path.join(os.environ.get("KEL_INSTALL_ROOT", ""), "config")
        os.makedirs(conf, mode=0o700, exist_ok=True)
        if ids:
            for p in [conf, os.path.join(conf, "kel.key")]:
                if os.path.exists(p):
                    os.chown(p, ids["user"], ids["group"])
        srv = subprocess.Popen([KELSRVD, "--dir", os.path.join(self.remote, "arch/"), "--name", "SAMPLE",
                                "--address", "127.0.0.1", "--port", "0", "--foreground"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=self.remote,
                               start_new_session=True, **ids)
        self.procs.append(srv)
        self.srv_port = int(srv.stdout.readline().decode().strip())
        self.peer = gw_peer.GwPeer(self.srv_port).start()
        arch = os.path.join(self.local, "arch/")
        self.inst.write_ini(
            "[no html]\nBegin={\nEnd=}\n[configuration]\nCodepage=1208\nCacheUserIDs=ALICE\nCacheDocs=1\n"
            "[debug]\nLog=1\nLogDir=%s\n"
            "[default browser]\nMaxHits=400\nViewNotes=1\nAddNotes=1\nServerPrint=1\nLineViewing=ascii\n"
            "[afp2html]\nInstallDir=%s\nConfigFile=afp2html.ini\n[afp2pdf]\nInstallDir=%s\n"
            "[security]\nServerAccess=SAMPLE,NET,PEER\nLocalDirectories=%s\n"
            "[@SRV@_SAMPLE]\nPROTOCOL=1\nDIRECTORY=%s\n[@SRV@_NET]\nPROTOCOL=2\nHOST=127.0.0.1\nPORT=%d\n"
            "[@SRV@_PEER]\nPROTOCOL=2\nHOST=127.0.0.1\nPORT=%d\n"
            % (self.inst.log, AFPCONV, AFPCONV, arch, arch, self.srv_port, self.peer.port))
        self.web = kelharness.SERVERS[kind](self.inst)
        self.web.start()

    def stop(self):
        if self.web is not None:
            self.web.stop()
        if self.peer is not None:
            self.peer.stop()
        for p in self.procs:
            kelharness.stop_process(p)
        self.inst.cleanup()

    def files(self):
        """(path, bytes) of every file the gateway and the web server wrote: logs, trace, cache."""
        out = []
        for d in (self.web.dir, self.inst.log, self.inst.cache):
            for base, _, names in os.walk(d):
                for n in names:
                    p = os.path.join(base, n)
                    if os.path.isfile(p):
                        with open(p, "rb") as f:
                            out.append((p, f.read()))
        return out


class LoggingApache(kelharness.Apache):
    """Apache with an access log that records each request line and its Cookie header, so that a
    test can read what the server logged."""

    def _launch(self, argv):
        with open(argv[2], "a") as f:
            f.write('LogFormat "%h %r %>s %{{Cookie}}i" withcookie\n'
                    'CustomLog "{d}/access.log" withcookie\n'.format(d=self.dir))
        super()._launch(argv)


kelharness.SERVERS.setdefault("apache-logged", LoggingApache)

CSRF_RE = re.compile(rb'name=_csrf value="([0-9a-f]{32})"')


def csrf_of(body):
    m = CSRF_RE.search(body) or re.search(rb"CSRF=([0-9a-f]{32})", body)
    return m.group(1).decode() if m else None


def hits(body):
    """The no-html hit list as [(fields, link, type letter)]."""
    out = []
    for line in body.decode("utf-8", "replace").split("\n"):
        if line.startswith("DOC={") and line.endswith("}"):
            f = line[5:-1].split("^")
            out.append((f[:-2], f[-2], f[-1]))
    return out


def normalised(body):
    """A reply with what differs between two archives of the same content taken out: the id texts
    (bound to the server), CSRF tokens and the time and author line of notes."""
    body = re.sub(rb"_d=[^\^&\"]+", b"_d=ID", body)
    body = re.sub(rb'(ids\[\d+\] = )"[^"]*"', rb'\1"ID"', body)
    body = re.sub(rb"(\\x22)[0-9a-f]{32}", rb"\1TOKEN", body)
    body = re.sub(rb"[0-9a-f]{32}", b"TOKEN", body)
    body = re.sub(rb"(NOTE \d+: )[^<\n]*", rb"\1WHEN", body)
    return body


class Curl:
    """curl with a cookie jar of its own against one web server; every reply is checked for the
    passwords of the sample."""

    def __init__(self, test, web):
        self.test = test
        self.web = web
        self.dir = tempfile.mkdtemp(prefix="keljar.")
        self.jar = os.path.join(self.dir, "jar")

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def __call__(self, data=None, get=None, path=SCRIPT, jar=True):
        argv = ["curl", "-s", "-D", "-"]
        if jar:
            argv += ["-c", self.jar, "-b", self.jar]
        url = self.web.url(path)
        argv += [url + "?" + get] if get is not None else ([url] if data is None else ["--data-binary", data, url])
        raw = subprocess.run(argv, check=True, capture_output=True, timeout=120).stdout
        head, _, body = raw.partition(b"\r\n\r\n")
        for s in SECRETS:
            self.test.assertNotIn(s, raw)
        headers = {}
        for line in head.decode("latin-1").split("\r\n")[1:]:
            n, _, v = line.partition(":")
            headers.setdefault(n.strip().lower(), v.strip())
        return headers, body


def curl_flow(test, c, server):
    """The whole flow of one user with curl and a cookie jar: [(step, headers, body)] of each reply.
    Asserts what each step must show on its way."""
    out = []

    def step(name, data):
        h, body = c(data)
        out.append((name, h, body))
        return h, body

    _, page = c(path="/logon.html")
    test.assertIn(b'<form class="kel-logon" method="POST" action="/cgi-bin/ferrogate">', page)
    test.assertIn(b"<!-- Hux# Marker -->", page)
    h, body = step("logon", q(_a="l", _s=server, _u=ALICE[0], _p=ALICE[1], _h="kel/*"))
    test.assertIn(b"<title>Document archive: Log on</title>", body)
    test.assertIn(b'<option selected value="Customer Documents">Customer Documents', body)
    csrf = csrf_of(body)
    test.assertIsNotNone(csrf, body)
    _, body = step("searchcrit", q(_a="s", _f=DOCS, _h="kel/*", _csrf=csrf))
    test.assertIn(b"<title>Document archive: Search</title>", body)
    test.assertIn(b'<input type=text name="Account"', body)
    _, body = step("dochitlist", q(_a="d", _f=DOCS, _h="kel/*", _mh=5, Date="2026-01-01", Date2="2026-12-31",
                                   _csrf=csrf))
    test.assertIn(b"<title>Document archive: Documents found</title>", body)
    test.assertIn(b"view_doc(4)", body)
    found = {}
    for folder in (DOCS, "Reports", "Mail"):
        _, body = c(q(_a="d", _f=folder, _nohtml=1, Date="2026-01-01", Date2="2026-12-31", _csrf=csrf))
        for fields, link, kind in hits(body):
            found.setdefault((folder, kind), (fields, urllib.parse.urlparse(link).query))
    test.assertEqual(sorted(found), [("Customer Documents", "L"), ("Customer Documents", "P"),
                                     ("Mail", "E"), ("Mail", "O"), ("Reports", "A")], found)

    def deliver(name, key, extra):
        return step(name, found[key][1] + "&_h=kel/*&_csrf=" + csrf + extra)

    h, body = deliver("pdf", (DOCS, "P"), "")
    test.assertEqual(h["content-type"], "application/pdf")
    test.assertTrue(body.startswith(b"%PDF-"))
    h, body = deliver("line-text", (DOCS, "L"), "&_line=ascii")
    test.assertTrue(h["content-type"].startswith("text/html"), h)
    test.assertIn(b"<pre>", body)
    test.assertIn(b"STATEMENT ACC100", body)
    h, body = deliver("afp-html", ("Reports", "A"), "&_afp=html")
    test.assertTrue(h["content-type"].startswith("text/html"), h)
    test.assertIn(b'<div class="afppage" data-page="1"', body)
    h, body = deliver("afp-pdf", ("Reports", "A"), "&_afp=pdf")
    test.assertEqual(h["content-type"], "application/pdf")
    test.assertTrue(body.startswith(b"%PDF-"))
    h, body = c(found[(DOCS, "L")][1] + "&_line=plugin&_csrf=" + csrf)
    stream = plugin_reader.read_stream(body)
    test.assertEqual(stream["first_segment_header"]["doc_type"], b"L")
    out.append(("plugin", h, json.dumps([stream["data_header"], stream["first_segment_header"]],
                                         default=repr, sort_keys=True).encode()))
    _, page = deliver("email", ("Mail", "E"), "")
    test.assertIn(b"Subject: Invoice INV-50000<br>", page)
    part = re.search(rb'<a href="(/cgi-bin/ferrogate/INV-50000\.pdf\?[^"]+)"', page)
    test.assertIsNotNone(part, page)
    link = part.group(1).decode().replace("&amp;", "&")
    h, body = step("email-part", urllib.parse.urlparse(link).query + "&_csrf=" + csrf)
    test.assertTrue(body.startswith(b"%PDF-"), body[:80])
    note = "Flow note by %s" % ALICE[0]
    docid = urllib.parse.parse_qs(found[(DOCS, "L")][1])["_d"][0]
    _, body = step("addnote", q(_a="a", _f=DOCS, _d=docid, _text=note, _perm=0, _h="kel/*", _csrf=csrf))
    test.assertIn(b"Note added successfully!", body)
    _, body = step("getnotes", q(_a="n", _f=DOCS, _d=docid, _h="kel/*", _csrf=csrf))
    test.assertIn(note.encode(), body)
    h, body = step("logoff", q(_a="f", _h="kel/*", _csrf=csrf))
    test.assertIn(b"User logged off!", body)
    test.assertIn(b'<a href="/logon.html">Log on again</a>', body)
    return out


class FlowCurlTest(unittest.TestCase):
    """The flow with curl under lighttpd, on the local archive and through the archive server."""

    @classmethod
    def setUpClass(cls):
        cls.env = Env("lighttpd")

    @classmethod
    def tearDownClass(cls):
        cls.env.stop()

    def test_1_local_and_remote_runs_agree(self):
        runs = {}
        for server in ("SAMPLE", "NET"):
            c = Curl(self, self.env.web)
            try:
                runs[server] = curl_flow(self, c, server)
            finally:
                c.close()
        local, remote = runs["SAMPLE"], runs["NET"]
        self.assertEqual([s for s, _, _ in local], [s for s, _, _ in remote])
        for (name, h1, b1), (_, h2, b2) in zip(local, remote):
            self.assertEqual(h1.get("content-type"), h2.get("content-type"), name)
            self.assertEqual(normalised(b1), normalised(b2), name)

    def logged_on(self, user=ALICE, server="SAMPLE"):
        """A curl with a session of the user; (curl, CSRF token). The caller closes it."""
        c = Curl(self, self.env.web)
        self.addCleanup(c.close)
        _, body = c(q(_a="l", _s=server, _u=user[0], _p=user[1], _nohtml=1))
        csrf = csrf_of(body)
        self.assertIsNotNone(csrf, body)
        return c, csrf

    def test_9_no_password_in_any_file(self):
        # Runs last: lighttpd's logs, the trace and the cache after every curl run of this class.
        files = self.env.files()
        self.assertIn("kelwww.log", [os.path.basename(p) for p, _ in files])
        for p, data in files:
            for sec in SECRETS:
                self.assertNotIn(sec, data, p)

    def test_2_csrf_on_every_posting_form(self):
        c = Curl(self, self.env.web)
        self.addCleanup(c.close)
        pages = [(n, b) for n, h, b in curl_flow(self, c, "SAMPLE")
                 if (h.get("content-type") or "").startswith("text/html")]
        forms, missing = 0, []
        for name, page in pages:
            # (forms written by a page's script are escaped there: read them unescaped)
            page = re.sub(rb"\\x([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]), page)
            for form in re.findall(rb"<form\b[^>]*>.*?</form>", page, re.S | re.I):
                if b"kel-logon" in form or not re.search(rb"method=\"?post", form, re.I):
                    continue
                forms += 1
                if not re.search(rb'name=_csrf value="[0-9a-f]{32}"', form):
                    missing.append((name, form[:120]))
        self.assertGreaterEqual(forms, 3)
        self.assertEqual(missing, [])

    def test_2_replays_without_csrf_or_by_get_refused(self):
        c, csrf = self.logged_on()
        _, body = c(q(_a="d", _f=DOCS, _nohtml=1, Date="2026-01-01", Date2="2026-12-31", _csrf=csrf))
        doc = urllib.parse.parse_qs(urllib.parse.urlparse(hits(body)[3][1]).query)["_d"][0]
        changes = [dict(_a="a", _f=DOCS, _d=doc, _text="Replayed note", _perm=0, _nohtml=1),
                   dict(_a="c", _p=ALICE[1], _np="ALICE9PW", _nohtml=1),
                   dict(_a="f", _nohtml=1)]
        for values in changes:
            _, body = c(q(**values))
            self.assertIn(b"ID=2111", body, values)
            _, body = c(get=q(_csrf=csrf, **values))
            # (lighttpd itself turns away a URL with a control character, as a document id holds)
            self.assertTrue(b"ID=2111" in body or (values["_a"] == "a" and b"400 Bad Request" in body), body)
        _, body = c(q(_a="n", _f=DOCS, _d=doc, _nohtml=1, _csrf=csrf))
        self.assertNotIn(b"Replayed note", body)
        self.assertIn(b"FOLDER=", c(q(_a="l", _nohtml=1, _csrf=csrf))[1])  # the session is still there

    def test_3_other_group_never_gets_the_document(self):
        alice, acsrf = self.logged_on(ALICE)
        _, body = alice(q(_a="d", _f=DOCS, _nohtml=1, Date="2026-01-01", Date2="2026-12-31", _csrf=acsrf))
        pdfs = [urllib.parse.parse_qs(urllib.parse.urlparse(l).query)["_d"][0] for _, l, k in hits(body) if k == "P"]
        cached, uncached = pdfs[0], pdfs[1]
        h, data = alice(q(_a="r", _f=DOCS, _d=cached, _csrf=acsrf))
        self.assertTrue(data.startswith(b"%PDF-"))
        self.assertTrue(glob.glob(os.path.join(self.env.inst.cache, "*.doc")), os.listdir(self.env.inst.cache))
        bob, bcsrf = self.logged_on(BOB)
        for doc in (cached, uncached):
            for extra in ({}, {"_nohtml": 1}):
                h, data = bob(q(_a="r", _f=DOCS, _d=doc, _csrf=bcsrf, **extra))
                self.assertFalse(data.startswith(b"%PDF-"), doc)
                self.assertIn(b"not permitted", data)
        # Without a session of its own, a request with ALICE's id and no logon gets nothing either.
        anon = Curl(self, self.env.web)
        self.addCleanup(anon.close)
        _, data = anon(q(_a="r", _f=DOCS, _d=cached))
        self.assertFalse(data.startswith(b"%PDF-"))

    def test_4_hostile_values_show_as_text(self):
        canary = os.path.join(self.env.inst.root, "canary.html")
        with open(canary, "w") as f:
            f.write("CANARY-OUTSIDE <!-- Hux# Marker -->\n")
        os.chmod(canary, 0o644)
        c, csrf = self.logged_on()
        names = ["../canary.html", "kel/../../canary.html", "/etc/passwd", "%s/canary.html" % self.env.inst.root,
                 "kel/../../../../../../etc/passwd", "kel//logon.html", "kel/*/../../canary.html", "..*"]
        for name in names:
            for cmd in ("s", "l"):
                _, body = c(q(_a=cmd, _f=DOCS, _h=name, _csrf=csrf))
                self.assertNotIn(b"CANARY-OUTSIDE", body, name)
                self.assertNotIn(b"root:x:0:0", body, name)
                self.assertIn(b"The user is not permitted to perform the operation", body, name)
        for label, value in xss_payloads.PAYLOADS:
            requests = [dict(_a="s", _f=value), dict(_a="d", _f=value, Date="2026-01-01"),
                        dict(_a="d", _f=DOCS, Date="2026-01-01", Date2="2026-01-31", Account=value, _mh=2),
                        dict([("_a", "d"), ("_f", DOCS), ("Date", "2026-01-01"), (value, "x"), ("_mh", 2)]),
                        dict(_a="r", _f=DOCS, _d=value), dict(_a="n", _f=DOCS, _d=value),
                        dict(_a="g", _f=DOCS, _d=value, _seg=1), dict(_a="s", _f=DOCS, _h=value)]
            for values in requests:
                head, body = c(q(_csrf=csrf, **values))
                self.assertEqual(xss_payloads.raw_hits(body), [], (label, values))
                self.assertNotIn("kelxss", json.dumps(head), (label, values))
                if '"' in value or "<" in value:
                    self.assertNotIn(value.encode(), body, (label, values))


class Browser:
    """The harness's Chromium with the steps of a user: forms posted, pages fetched with the
    browser's own cookies, screenshots kept."""

    def __init__(self, web):
        self.web = web
        self.b = kelharness.Chromium()
        self.shots = 0

    def close(self):
        self.b.close()

    def wait_load(self, script):
        b = self.b
        b.events = []
        r = b.call("Runtime.evaluate", expression=script)
        if "exceptionDetails" in r:
            raise RuntimeError("script failed: %s" % r["exceptionDetails"])
        while not any(e.get("method") == "Page.loadEventFired" for e in b.events):
            b._event(json.loads(b.ws.recv()))

    def post(self, fields):
        """Posts a form of the given fields from the current page and waits for the next page."""
        self.wait_load("""(() => { var f = document.createElement('form'); f.method = 'POST';
            f.action = '%s';
            for (const [n, v] of %s) {
              var i = document.createElement('input'); i.type = 'hidden'; i.name = n; i.value = v;
              f.appendChild(i);
            }
            document.body.appendChild(f); f.submit(); })()""" % (SCRIPT, json.dumps(list(fields.items()))))

    def fetch(self, fields=None, url=SCRIPT):
        """A POST (or a GET of url without fields) from the page with its cookies: {status, type,
        head: the body's bytes as latin-1 text, text: the body as UTF-8 text, size}."""
        body = "null" if fields is None else json.dumps(urllib.parse.urlencode(fields))
        r = self.b.call("Runtime.evaluate", awaitPromise=True, returnByValue=True, expression="""(async () => {
            const opts = %s === null ? {credentials: 'same-origin'} : {method: 'POST', credentials: 'same-origin',
                headers: {'Content-Type': 'application/x-www-form-urlencoded'}, body: %s};
            const r = await fetch(%s, opts);
            const buf = new Uint8Array(await r.arrayBuffer());
            let head = ''; for (const c of buf) head += String.fromCharCode(c);
            return {status: r.status, type: r.headers.get('content-type'), size: buf.length, head: head,
                    text: new TextDecoder().decode(buf)};
        })()""" % (body, body, json.dumps(url)))
        if "exceptionDetails" in r:
            raise RuntimeError("fetch failed: %s" % r["exceptionDetails"])
        return r["result"]["value"]

    def csrf(self):
        return self.b.eval("(document.querySelector('input[name=_csrf]') || {}).value || null")

    def text(self):
        return self.b.eval("document.body.innerText")

    def shot(self, name):
        """A screenshot of the page into the build tree, for a look."""
        if not SHOTS:
            return
        os.makedirs(SHOTS, exist_ok=True)
        self.shots += 1
        png = base64.b64decode(self.b.call("Page.captureScreenshot", format="png")["data"])
        with open(os.path.join(SHOTS, "%02d-%s.png" % (self.shots, name)), "wb") as f:
            f.write(png)

    def logon(self, user, server="SAMPLE"):
        self.b.load(self.web.url("/logon.html"))
        self.wait_load("""(() => { const f = document.forms[0]; f._s.value = %s; f._u.value = %s; f._p.value = %s;
            f.submit(); })()""" % (json.dumps(server), json.dumps(user[0]), json.dumps(user[1])))


class FlowBrowserTest(unittest.TestCase):
    """One user's way through the pages in Chromium under Apache, step by step; index update and
    server print through the scripted archive peer."""

    @classmethod
    def setUpClass(cls):
        if SHOTS:
            shutil.rmtree(SHOTS, ignore_errors=True)
        cls.env = Env("apache-logged")
        try:
            cls.browser = Browser(cls.env.web)
        except Exception:
            cls.env.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.env.stop()

    def assertClean(self, what):
        self.assertEqual(self.browser.b.dialogs(), [], what)
        self.assertFalse(self.browser.b.eval(xss_payloads.RAN_CHECK), what)
        self.assertNotIn("ALICE1PW", self.browser.b.eval("document.documentElement.outerHTML"), what)

    def no_html_hits(self, folder):
        """(fields, document id, type letter) of the folder's documents, fetched by the browser."""
        r = self.browser.fetch({"_a": "d", "_f": folder, "_nohtml": "1", "Date": "2026-01-01",
                                "Date2": "2026-12-31", "_csrf": self.browser.csrf()})
        out = []
        for fields, link, kind in hits(r["text"].encode()):
            out.append((fields, urllib.parse.parse_qs(urllib.parse.urlparse(link).query)["_d"][0], kind))
        self.assertTrue(out, r)
        return out

    def test_1_session_on_the_local_archive(self):
        br, b = self.browser, self.browser.b
        # Logon page, folder list.
        br.logon(ALICE)
        br.shot("folders")
        self.assertClean("folders")
        self.assertEqual(b.eval("document.title"), "Document archive: Log on")
        self.assertEqual(b.eval("getComputedStyle(document.querySelector('form.kel-logon')).display"), "none")
        self.assertEqual(b.eval("Array.from(document.querySelectorAll('select[name=_f] option')).map(o => o.value)"),
                         ["Customer Documents", "Mail", "Reports"])
        csrf = br.csrf()
        self.assertRegex(csrf, "^[0-9a-f]{32}$")
        self.assertNotIn("HuxQS", b.eval("document.cookie"))
        # Search form of the chosen folder.
        br.wait_load("document.forms[1].submit()")
        br.shot("search")
        self.assertClean("search")
        self.assertEqual(b.eval("document.title"), "Document archive: Search")
        self.assertEqual(b.eval("document.querySelector('h3').textContent"), DOCS)
        # Hit list.
        br.wait_load("""(() => { const f = document.forms[0]; f.Date.value = '2026-01-01';
            f.Date2.value = '2026-12-31'; f.submit(); })()""")
        br.shot("hitlist")
        self.assertClean("hitlist")
        self.assertEqual(b.eval("document.title"), "Document archive: Documents found")
        rows = b.eval("ids.length")
        self.assertGreater(rows, 10)
        self.assertEqual(br.csrf(), csrf)
        # The first row is a line-data statement: its text page, through the row's own link.
        first = b.eval("ids[0]")
        br.wait_load("view_doc(0)")
        br.shot("line-text")
        self.assertClean("line-text")
        self.assertIn("STATEMENT ACC10000", b.eval("document.querySelector('pre').textContent"))
        # Each further delivery, fetched by the browser with its session from a page of the site (the
        # text page is sandboxed, an origin of its own).
        b.load(self.env.web.url("/logon.html"))
        docs = self.no_html_hits(DOCS)
        pdf = next(d for _, d, k in docs if k == "P")
        afp = self.no_html_hits("Reports")[0][1]
        mail = next(d for f, d, k in self.no_html_hits("Mail") if k == "E" and f[2] == "Invoice INV-50000")

        def retrieve(doc, folder, **extra):
            return br.fetch(dict({"_a": "r", "_f": folder, "_d": doc, "_csrf": csrf, "_h": "kel/*"}, **extra))

        r = retrieve(pdf, DOCS)
        self.assertEqual((r["status"], r["type"]), (200, "application/pdf"))
        self.assertTrue(r["head"].startswith("%PDF-"))
        r = retrieve(afp, "Reports", _afp="html")
        self.assertTrue(r["type"].startswith("text/html"), r["type"])
        self.assertIn('<div class="afppage" data-page="1"', r["text"])
        r = retrieve(afp, "Reports", _afp="pdf")
        self.assertEqual(r["type"], "application/pdf")
        self.assertTrue(r["head"].startswith("%PDF-"))
        r = retrieve(first, DOCS, _line="plugin")
        self.assertEqual(r["type"], "application/afp")
        stream = plugin_reader.read_stream(r["head"].encode("latin-1"))
        self.assertEqual(stream["first_segment_header"]["doc_type"], b"L")
        # The e-mail page and one of its parts.
        br.post({"_a": "r", "_f": "Mail", "_d": mail, "_csrf": csrf, "_h": "kel/*"})
        br.shot("email")
        self.assertClean("email")
        self.assertIn("Subject: Invoice INV-50000", br.text())
        href = b.eval("Array.from(document.links).map(a => a.href).find(h => h.includes('/INV-50000.pdf?'))")
        self.assertIsNotNone(href)
        # (the page is sandboxed, an origin of its own: the part is fetched from a page of the site)
        b.load(self.env.web.url("/logon.html"))
        r = br.fetch(url=href)
        self.assertEqual(r["status"], 200)
        self.assertTrue(r["head"].startswith("%PDF-"), r["head"][:40])
        # A note added and read back.
        b.load(self.env.web.url("/logon.html"))
        br.post({"_a": "a", "_f": DOCS, "_d": first, "_text": "Seen in the browser", "_perm": "0", "_csrf": csrf,
                 "_h": "kel/*"})
        br.shot("addnote")
        self.assertIn("Note added successfully!", br.text())
        br.post({"_a": "n", "_f": DOCS, "_d": first, "_csrf": csrf, "_h": "kel/*"})
        br.shot("notes")
        self.assertClean("notes")
        self.assertIn("Seen in the browser", br.text())
        self.assertIn("Checked against the ledger.", br.text())
        # Logoff: the session file goes, the page offers the logon again.
        br.post({"_a": "f", "_csrf": csrf, "_h": "kel/*"})
        br.shot("logoff")
        self.assertIn("User logged off!", br.text())
        self.assertEqual(b.eval("document.links[0].getAttribute('href')"), "/logon.html")
        self.assertEqual(glob.glob(os.path.join(self.env.inst.cache, "*.ses")), [])

    def test_2_update_and_print_through_the_peer(self):
        br, b = self.browser, self.browser.b
        br.logon(ALICE, "PEER")
        csrf = br.csrf()
        self.assertIsNotNone(csrf, br.text())
        lines = [(f, d) for f, d, k in self.no_html_hits(DOCS) if k == "L"]
        (fields, doc), (_, doc2) = lines[0], lines[1]
        br.post({"_a": "u", "_f": DOCS, "_d": doc, "Name": "Mona Lisa", "_csrf": csrf, "_h": "kel/*"})
        br.shot("update")
        self.assertIn("Document has been updated!", br.text())
        rec = self.env.peer.records("update")[-1]
        self.assertEqual(rec["changed"]["name"][1], "Mona Lisa")
        br.post({"_a": "p", "_f": DOCS, "_sp": "LASER1", "_ids": "\x03".join([doc, doc2]), "_nh": "2",
                 "_csrf": csrf, "_h": "kel/*"})
        br.shot("print")
        self.assertIn("2 - Documents sent to printer!", br.text())
        rec = self.env.peer.records("print")[-1]
        self.assertEqual(rec["printer"], "LASER1")
        self.assertEqual(len(rec["docs"]), 2)
        br.post({"_a": "f", "_csrf": csrf, "_h": "kel/*"})
        self.assertIn("User logged off!", br.text())

    def test_9_no_password_anywhere(self):
        # Runs last: what the earlier steps left in the browser's history, Apache's logs (the access
        # log records each request line and cookie), the trace and the cache.
        urls = [e["url"] for e in self.browser.b.call("Page.getNavigationHistory")["entries"]]
        self.assertTrue(urls)
        for u in urls:
            for sec in SECRETS:
                self.assertNotIn(sec.decode(), u)
        files = self.env.files()
        names = [os.path.basename(p) for p, _ in files]
        self.assertIn("kelwww.log", names)
        self.assertIn("access.log", names)
        for p, data in files:
            for sec in SECRETS:
                self.assertNotIn(sec, data, p)


if __name__ == "__main__":
    unittest.main()
