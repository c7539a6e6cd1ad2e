"""Document retrieval under Apache over the sample archive, from the hit list's own links: PDF, line
data as text, native and in the plug-in, AFP natively and as text, the segments of the large
document, the applet reply, refused ids; streams and applet replies read back by the independent
reader; every reply of the archive in process equal to the one through the loopback archive server;
the document cache making no server call for a second request; and Chromium running no script of a
document shown as text."""

import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import unittest
import urllib.parse
import zlib

import kelharness
import webcommon
import xss_payloads

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import plugin_reader  # noqa: E402

SAMPLE = os.environ.get("KEL_SAMPLE", "")
KELSRVD = os.environ.get("KEL_KELSRVD", "")
ADMIN = "_u=ADMIN&_p=SAMPLE1ADM"
DOCS = "Customer+Documents"


class CountingProxy:
    """A loopback relay in front of the archive server that counts the connections made to it."""

    def __init__(self, upstream):
        self.upstream = upstream
        self.connections = 0
        self.srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.srv.bind(("127.0.0.1", 0))
        self.srv.listen(16)
        self.port = self.srv.getsockname()[1]
        self.lock = threading.Lock()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                c, _ = self.srv.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
            u = socket.create_connection(("127.0.0.1", self.upstream))
            for a, b in ((c, u), (u, c)):
                threading.Thread(target=self._pump, args=(a, b), daemon=True).start()

    @staticmethod
    def _pump(a, b):
        try:
            while True:
                d = a.recv(65536)
                if not d:
                    break
                b.sendall(d)
        except OSError:
            pass
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def count(self):
        with self.lock:
            return self.connections

    def stop(self):
        self.srv.close()


class RetrieveWebTest(unittest.TestCase):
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
        subprocess.run([SAMPLE, "--mail", cls.sample], check=True, capture_output=True, cwd=cls.sample, **ids)
        conf = os.path.join(os.environ.get("KEL_INSTALL_ROOT", ""), "config")
        os.makedirs(conf, mode=0o700, exist_ok=True)
        if ids:
            for p in [conf, os.path.join(conf, "kel.key")]:
                if os.path.exists(p):
                    os.chown(p, ids["user"], ids["group"])
        cls.srv = subprocess.Popen([KELSRVD, "--dir", os.path.join(cls.sample, "arch/"), "--name", "SAMPLE",
                                    "--address", "127.0.0.1", "--port", "0", "--foreground"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=cls.sample,
                                   start_new_session=True, **ids)
        cls.port = int(cls.srv.stdout.readline().decode().strip())
        cls.proxy = CountingProxy(cls.port)
        cls.write_ini(False)
        cls.web = kelharness.Apache(cls.inst)
        try:
            cls.web.start()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def write_ini(cls, caching):
        cls.inst.write_ini(
            "[no html]\nBegin={\nEnd=}\n[configuration]\nCodepage=1208\nCacheUserIDs=ADMIN\nCacheDocs=%d\n"
            "[debug]\nLog=1\nLogDir=%s\n[default browser]\nMaxHits=400\n[mimetypes]\nHTML=text/html\n"
            "[@SRV@_SAMPLE]\nPROTOCOL=1\nDIRECTORY=%s\n[@SRV@_NET]\nPROTOCOL=2\nHOST=127.0.0.1\nPORT=%d\n"
            % (1 if caching else 0, cls.inst.log, os.path.join(cls.sample, "arch/"), cls.proxy.port))

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "web", None) is not None:
            cls.web.stop()
        if getattr(cls, "proxy", None) is not None:
            cls.proxy.stop()
        if getattr(cls, "srv", None) is not None:
            kelharness.stop_process(cls.srv)
        cls.inst.cleanup()

    def setUp(self):
        self.write_ini(False)

    def get(self, query):
        """One GET request without cookies: (headers as {lower name: value}, body bytes)."""
        raw = subprocess.run(["curl", "-s", "-D", "-", self.web.url("/cgi-bin/ferrogate") + "?" + query],
                             check=True, capture_output=True, timeout=120).stdout
        head, _, body = raw.partition(b"\r\n\r\n")
        headers = {}
        for line in head.decode("latin-1").split("\r\n")[1:]:
            n, _, v = line.partition(":")
            headers[n.strip().lower()] = v.strip()
        self.assertNotIn(b"SAMPLE1ADM", body)
        return headers, body

    def links(self, query, server="SAMPLE"):
        """The hit list's links of a no-html search: [(type letter, link)]."""
        _, body = self.get("_a=d&_nohtml=1&_s=%s&%s&%s" % (server, ADMIN, query))
        out = []
        for line in body.decode().split("\n"):
            if line.startswith("DOC={"):
                fields = line[5:-1].split("^")
                out.append((fields[-1], fields[-2]))
        self.assertTrue(out, body)
        return out

    def follow(self, link, extra="", server="SAMPLE"):
        """The link of the hit list with the logon and extra parameters added."""
        query = urllib.parse.urlparse(link).query
        return self.get("%s&_s=%s&%s%s" % (query, server, ADMIN, extra))

    def first(self, kind, query, server="SAMPLE", account=None):
        """The first link of the list to a document of that type (and account, when given)."""
        found = self.links(query, server)
        for t, link in found:
            if t == kind and (account is None or "%01" + account + "%01" in link):
                return link
        self.fail("no hit of type %s in %d hits" % (kind, len(found)))

    PDF_Q = "_f=" + DOCS + "&Date=2026-01-01&Date2=2026-12-31"
    LINE_Q = PDF_Q
    AFP_Q = "_f=Reports&Date=2026-01-01&Date2=2026-01-08"
    BIG_Q = "_f=Reports&Date=2026-01-01&Date2=2026-12-31&Kind=Segmented"

    def test_pdf_as_stored_and_as_text_plain_without_html(self):
        link = self.first("P", self.PDF_Q)
        self.assertNotIn("%25", link)  # the id is encoded once
        h, body = self.follow(link)
        self.assertEqual(h["content-type"], "application/pdf")
        self.assertEqual(h.get("x-content-type-options"), "nosniff")
        self.assertTrue(body.startswith(b"%PDF-"), body[:20])
        self.assertIn(b"%%EOF", body[-64:])
        self.assertGreaterEqual(len(re.findall(rb"/Type\s*/Page\b", body)), 1)
        h2, body2 = self.follow(link, "&_nohtml=1")
        self.assertTrue(h2["content-type"].startswith("text/plain"), h2)
        self.assertEqual(body2, body)

    def test_line_data_each_viewing_option(self):
        link = self.first("L", self.LINE_Q, account="ACC10001")
        h, text = self.follow(link, "&_line=ascii")
        self.assertTrue(h["content-type"].startswith("text/html"), h)
        self.assertEqual(h.get("content-security-policy"), "sandbox")
        self.assertIn(b"<pre>\n", text)
        self.assertIn(b"STATEMENT ACC10001", text)
        h, native = self.follow(link, "&_line=native")
        self.assertEqual(h["content-type"], "application/line")
        self.assertIn(b"STATEMENT ACC10001", native)
        h, stream = self.follow(link, "&_line=plugin")
        self.assertEqual(h["content-type"], "application/afp")
        s = plugin_reader.read_stream(stream)
        self.assertEqual(s["data_header"]["segment_key"], -1)
        self.assertEqual(s["first_segment_header"]["doc_type"], b"L")
        self.assertEqual(s["line_data"]["Size"], 37)
        self.assertEqual(plugin_reader.expand(s["first_segment_header"]["document_comp"], s["document"]), native)
        # The applet: first its page, whose parameter carries the id once encoded, then its reply.
        _, page = self.follow(link, "&_line=applet")
        self.assertIn(b"<APPLET codebase=", page)
        m = re.search(rb'<PARAM NAME=docid VALUE="([^"]+)">', page)
        self.assertIsNotNone(m, page)
        h, reply = self.get("_a=r&_applet=1&_f=%s&_d=%s&_s=SAMPLE&%s" % (DOCS, m.group(1).decode(), ADMIN))
        a = plugin_reader.read_applet(reply, b"{", b"}")
        lines = dict(a["lines"])
        self.assertEqual(lines["NumSegments"], "1")
        self.assertEqual(lines["PermToPrint"], "1")
        (name, block), = [b for b in a["blocks"] if b[0] == "DATA"]
        self.assertIn(b"STATEMENT ACC10001", zlib.decompress(block))

    def test_afp_native_and_as_text(self):
        link = self.first("A", self.AFP_Q)
        h, native = self.follow(link, "&_afp=native")
        self.assertEqual(h["content-type"], "application/afp")
        self.assertEqual(native[:1], b"\x5a")
        h, stream = self.follow(link, "&_afp=plugin")
        s = plugin_reader.read_stream(stream)
        self.assertEqual(s["first_segment_header"]["doc_type"], b"A")
        self.assertGreater(s["first_segment_header"]["resource_len"], 0)
        self.assertEqual(plugin_reader.expand(s["first_segment_header"]["resource_comp"], s["resources"]) +
                         plugin_reader.expand(s["first_segment_header"]["document_comp"], s["document"]), native)
        h, text = self.follow(link, "&_afp=ascii")
        self.assertTrue(h["content-type"].startswith("text/html"), h)
        self.assertIn(b"<pre>", text)

    def test_segments_of_the_large_document(self):
        link = self.first("L", self.BIG_Q)
        _, stream = self.follow(link, "&_line=plugin")
        s = plugin_reader.read_stream(stream)
        self.assertEqual(s["data_header"]["segment_key"], 0)
        self.assertGreater(s["first_segment_header"]["toc_len"], 0)
        toc = plugin_reader.expand(s["first_segment_header"]["toc_comp"], s["toc"]) \
            if s["first_segment_header"]["toc_comp"] in (b"N", b"O") else None
        query = urllib.parse.urlparse(link).query
        d = urllib.parse.parse_qs(query)["_d"][0]
        if toc is not None:
            # The next-segment address inside the table ends with "_seg=".
            self.assertIn(b"_a=g&_seg=", toc)
        for seg, ok in (("1", True), ("2", True), ("02", True), ("3", False), ("-1", False), ("x", False)):
            h, reply = self.get("_a=g&_f=Reports&_line=plugin&_seg=%s&_d=%s&_s=SAMPLE&%s"
                                % (seg, urllib.parse.quote(d, safe=""), ADMIN))
            if not ok:
                self.assertIn(b"Invalid segment number", reply, seg)
                continue
            r = plugin_reader.read_segment(reply)
            self.assertEqual(r["data_header"]["segment_key"], int(seg))
            self.assertGreater(len(r["data"]), 0)

    def test_refused_ids(self):
        link = self.first("P", self.PDF_Q)
        query = urllib.parse.urlparse(link).query
        d = urllib.parse.parse_qs(query)["_d"][0]
        forged = d[:4] + ("1" if d[4] != "1" else "2") + d[5:]
        for cmd in ("r", "g&_seg=1"):
            _, body = self.get("_a=%s&_f=%s&_d=%s&_s=SAMPLE&%s" % (cmd, DOCS, urllib.parse.quote(forged, safe=""),
                                                                ADMIN))
            self.assertIn(b"The user is not permitted to perform the operation", body, cmd)

    def test_loopback_server_agrees(self):
        for kind, q, extra in (("P", self.PDF_Q, ""), ("L", self.LINE_Q, "&_line=ascii"),
                               ("L", self.LINE_Q, "&_line=plugin"), ("A", self.AFP_Q, "&_afp=native"),
                               ("A", self.AFP_Q, "&_afp=plugin"), ("L", self.BIG_Q, "&_line=plugin")):
            local = self.follow(self.first(kind, q), extra)[1]
            remote = self.follow(self.first(kind, q, "NET"), extra, "NET")[1]
            if "plugin" in extra:
                # The same stream, read back: the resources the server packed itself and those packed
                # again here may differ in their bytes, never in what they expand to.
                a, b = plugin_reader.read_stream(local), plugin_reader.read_stream(remote)
                self.assertEqual(a["data_header"], b["data_header"], (kind, q))
                for part, comp in (("resources", "resource_comp"), ("document", "document_comp")):
                    self.assertEqual(a["first_segment_header"][comp], b["first_segment_header"][comp])
                    self.assertEqual(plugin_reader.expand(a["first_segment_header"][comp], a[part]),
                                     plugin_reader.expand(b["first_segment_header"][comp], b[part]), (kind, q, part))
            else:
                self.assertEqual(local, remote, (kind, extra))

    def test_cached_document_needs_no_server_call(self):
        self.write_ini(True)
        link = self.first("P", self.PDF_Q, "NET")
        _, first = self.follow(link, "", "NET")
        before = self.proxy.count()
        _, second = self.follow(link, "", "NET")
        self.assertEqual(second, first)
        self.assertEqual(self.proxy.count(), before)
        self.assertTrue(first.startswith(b"%PDF-"))


class RetrieveBrowserTest(unittest.TestCase):
    get = RetrieveWebTest.get
    links = RetrieveWebTest.links
    write_ini = classmethod(RetrieveWebTest.write_ini.__func__)
    """Chromium shows a document as text: what the document says is text, and nothing runs."""

    @classmethod
    def setUpClass(cls):
        webcommon.start_browser(cls, RetrieveWebTest)

    @classmethod
    def tearDownClass(cls):
        webcommon.stop_browser(cls, RetrieveWebTest)

    def test_text_page_runs_nothing(self):
        link = RetrieveWebTest.first(self, "L", RetrieveWebTest.LINE_Q, account="ACC10001")
        query = urllib.parse.urlparse(link).query
        self.browser.load(self.web.url("/cgi-bin/ferrogate") + "?" + query + "&_line=ascii&_s=SAMPLE&" + ADMIN)
        self.assertEqual(self.browser.dialogs(), [])
        text = self.browser.eval("document.querySelector('pre').textContent")
        self.assertIn("STATEMENT ACC10001", text)


    def test_archived_html_runs_no_script(self):
        """The hostile e-mail's page, its source as text and its bytes sent as HTML under their own
        type: the script in them never runs in the gateway's origin."""
        links = self.links("_f=Mail&Date=2026-01-01&Date2=2026-12-31")
        (link,) = [l for t, l in links if t == "E" and "Mallory" in l]
        base = self.web.url("/cgi-bin/ferrogate") + "?" + urllib.parse.urlparse(link).query + "&_s=SAMPLE&" + ADMIN
        h, page = self.get(urllib.parse.urlparse(base).query)
        self.assertEqual(h.get("content-security-policy"), "sandbox")
        m = re.search(rb"_eoff=(\d+)", page)
        self.assertIsNotNone(m, page)
        part = "&_eoff=0&_elen=%s&_ext=html" % m.group(1).decode()
        h, raw = self.get(urllib.parse.urlparse(base + part).query)
        self.assertTrue(h["content-type"].startswith("text/html"), h)
        self.assertEqual(h.get("content-security-policy"), "sandbox")
        self.assertIn(b"<script>window.__kel_xss=1", raw)  # the script is there to run
        for url in (base, base + "&_email=native", base + part):
            self.browser.load(url)
            self.assertEqual(self.browser.dialogs(), [], url)
            self.assertFalse(self.browser.eval(xss_payloads.RAN_CHECK), url)


if __name__ == "__main__":
    unittest.main()
