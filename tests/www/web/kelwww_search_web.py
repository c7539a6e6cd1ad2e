"""The search form and the hit list under Apache over the sample archive (its fields marked for
filtering and a folder of hostile texts added by kelwww_search_prep): golden no-html texts with curl,
the same requests through the loopback archive server agreeing with the local ones, and the shared
table of hostile values in request values and archive texts, with no script running in Chromium."""

import json
import os
import re
import subprocess
import tempfile
import shutil
import sys
import unittest
import urllib.parse

import kelharness
import webcommon
import xss_payloads

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cs", "peer"))
import gw_peer  # noqa: E402

SAMPLE = os.environ.get("KEL_SAMPLE", "")
PREP = os.environ.get("KEL_SEARCH_PREP", "")
KELSRVD = os.environ.get("KEL_KELSRVD", "")
ADMIN = "_u=ADMIN&_p=SAMPLE1ADM"
EAST = "_u=ALICE&_p=ALICE1PW"
HOSTILE_FOLDER = "Hostile \"'><script>alert(9)</script>"
HOSTILE_CRIT = "<img src=x onerror=alert(2)>"
HOSTILE_PRINTER = "<svg onload=alert(3)>"
SHOWN = "<svg/onload=alert(7)>"


def q(value):
    return urllib.parse.quote(value, safe="")


class SearchWebTest(unittest.TestCase):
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
        subprocess.run([PREP, cls.sample], check=True, capture_output=True, cwd=cls.sample, **ids)
        conf = os.path.join(os.environ.get("KEL_INSTALL_ROOT", ""), "config")
        os.makedirs(conf, mode=0o700, exist_ok=True)
        if ids:
            for p in [conf] + [os.path.join(conf, "kel.key")]:
                if os.path.exists(p):
                    os.chown(p, ids["user"], ids["group"])
        # The same archive served by the archive server program on a free loopback port.
        cls.srv = subprocess.Popen([KELSRVD, "--dir", os.path.join(cls.sample, "arch/"), "--name", "SAMPLE",
                                    "--address", "127.0.0.1", "--port", "0", "--foreground"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=cls.sample,
                                   start_new_session=True, **ids)
        cls.port = int(cls.srv.stdout.readline().decode().strip())
        # The scripted peer in front of it answers the printer list itself.
        cls.peer = gw_peer.GwPeer(cls.port, printers=[("LASER1", "P", "q1"), (HOSTILE_PRINTER, "I", "q2"),
                                                      ("FAX1", "F", "q3")]).start()
        cls.inst.write_ini(
            "[no html]\nBegin={\nEnd=}\n[configuration]\nCodepage=1208\nCacheUserIDs=ADMIN,ALICE\n"
            "[debug]\nLog=1\nLogDir=%s\n[default browser]\nMaxHits=50\nViewNotes=1\nAddNotes=1\nServerPrint=1\n"
            "[@SRV@_SAMPLE]\nPROTOCOL=1\nDIRECTORY=%s\n[@SRV@_NET]\nPROTOCOL=2\nHOST=127.0.0.1\nPORT=%d\n"
            "[@SRV@_PEER]\nPROTOCOL=2\nHOST=127.0.0.1\nPORT=%d\n"
            % (cls.inst.log, os.path.join(cls.sample, "arch/"), cls.port, cls.peer.port))
        cls.web = kelharness.Apache(cls.inst)
        try:
            cls.web.start()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "web", None) is not None:
            cls.web.stop()
        if getattr(cls, "peer", None) is not None:
            cls.peer.stop()
        if getattr(cls, "srv", None) is not None:
            kelharness.stop_process(cls.srv)
        cls.inst.cleanup()

    def get(self, query, agent=None):
        """One GET request without cookies; (headers as text, body bytes)."""
        argv = ["curl", "-s", "-D", "-"]
        if agent:
            argv += ["-A", agent]
        argv.append(self.web.url("/cgi-bin/ferrogate") + "?" + query)
        raw = subprocess.run(argv, check=True, capture_output=True, timeout=120).stdout
        head, _, body = raw.partition(b"\r\n\r\n")
        self.assertNotIn(b"SAMPLE1ADM", body)
        return head.decode("latin-1"), body

    @staticmethod
    def docs(body):
        return [line[5:-1].split("^") for line in body.decode().split("\n") if line.startswith("DOC={")]

    def test_golden_no_html_texts(self):
        _, body = self.get("_a=s&_nohtml=1&_f=Reports&_s=SAMPLE&" + ADMIN)
        self.assertEqual(body.decode(),
                         "{BEGIN}\n"
                         "ACTION=/cgi-bin/ferrogate?_a=d&_f=Reports\n"
                         "NUMROWS=6\n"
                         "DISPLAY_ORDER={Date^Report^Department^Pages^Amount^Kind}\n"
                         "ROW={Date^{{1^2^4^8^16^32^64^128^1024^2048}^1024}^{N^{\"\"^\"\"}}}\n"
                         "ROW={Report^{{1}^1}^{C^{{<svg/onload=alert(7)>}^\"\"}}}\n"
                         "ROW={Department^{{1}^1}^{C^{{Sales^Operations}^\"\"}}}\n"
                         "ROW={Pages^{{1^2^4^8^16^32^64^128^1024^2048}^1}^{N^{\"\"}}}\n"
                         "ROW={Amount^{{1^2^4^8^16^32^64^128^1024^2048}^1}^{N^{\"\"}}}\n"
                         "ROW={Kind^{{1}^1}^{C^{{AFP^Segmented}^\"\"}}}\n"
                         "{END}\n")
        _, body = self.get("_a=d&_nohtml=1&_f=Customer+Documents&Date=2026-01-01&Date2=2026-01-01"
                           "&Name=Finn+Grant&_s=SAMPLE&" + ADMIN)
        text = body.decode()
        m = re.fullmatch(r"\{BEGIN\}\n(DOC=\{2026-01-01\^ACC10000\^Finn Grant\^20628\.83\^East\^1\^"
                         r"/cgi-bin/ferrogate\?_f=Customer%20Documents&_a=r&_d=([^\^]+)\^L\})\n\{END\}\n", text)
        self.assertIsNotNone(m, text)
        self.assertNotIn("%25", m.group(2))  # encoded once

    def normalised(self, query, server):
        _, body = self.get(query + "&_s=" + server)
        # The id texts carry a token bound to the server: compare everything else.
        return re.sub(rb"_d=[^\^]+", b"_d=ID", body)

    def test_loopback_server_agrees(self):
        queries = [
            "_a=s&_nohtml=1&_f=Reports&" + ADMIN,
            "_a=s&_nohtml=1&_f=Customer+Documents&" + EAST,
            "_a=s&_nohtml=1&_f=%s&%s" % (q(HOSTILE_FOLDER), ADMIN),
            "_a=d&_nohtml=1&_f=Customer+Documents&Date=2026-01-01&Date2=2026-02-28&" + EAST,
            "_a=d&_nohtml=1&_f=Customer+Documents&Date=2026-01-01&Date2=2026-03-31&Pages=2&PagesOP=16&" + ADMIN,
            "_a=d&_nohtml=1&_f=Reports&Date=2026-01-01&Date2=2026-12-31&_sf=Amount&_so=D&_mh=7&" + ADMIN,
            "_a=d&_nohtml=1&_f=%s&%s=**+All+**&Fixed+Region=West&%s" % (q(HOSTILE_FOLDER), q(HOSTILE_CRIT), ADMIN),
            "_a=d&_nohtml=1&_f=Reports&_df=Nope&" + ADMIN,
        ]
        for query in queries:
            local = self.normalised(query, "SAMPLE")
            remote = self.normalised(query, "NET")
            self.assertTrue(local.startswith(b"{BEGIN}") or local.startswith(b"{ERROR}"), local)
            self.assertEqual(local, remote, query)

    def test_hostile_request_values_stay_escaped(self):
        for name, value in xss_payloads.PAYLOADS:
            v = q(value)
            for query in ("_a=s&_f=Reports&_frm=%s&_dfmt=%s&_afp=%s&_line=%s&_email=%s&_s=SAMPLE&%s"
                          % (v, v, v, v, v, ADMIN),
                          "_a=d&_f=Reports&Date=2026-01-01&Date2=2026-01-31&_mh=2&_frm=%s&_afp=%s&_line=%s"
                          "&_email=%s&_s=SAMPLE&%s" % (v, v, v, v, ADMIN)):
                head, body = self.get(query)
                self.assertEqual(xss_payloads.raw_hits(body), [], name)
                self.assertNotIn("kelxss", head, name)
                if '"' in value:
                    self.assertNotIn(value.encode(), body, name)

    def test_print_column_with_the_peers_printers(self):
        _, body = self.get("_a=d&_f=Reports&Date=2026-01-01&Date2=2026-01-31&_mh=3&_s=PEER&" + ADMIN)
        text = body.decode()
        self.assertIn("<TH align=center><i>Print</i></TH>\n", text)
        self.assertEqual(text.count("<input name=prtlist type=checkbox>"), 3)
        self.assertIn("<input type=hidden name=_recv_name value=>\n", text)
        self.assertIn('<input type=button value="Server Print" onClick="server_print();return false">\n'
                      "<select name=_printer>\n<option>LASER1\n<option>&lt;svg onload=alert(3)&gt;\n</select>\n",
                      text)
        self.assertNotIn("FAX1", text)
        self.assertNotIn(HOSTILE_PRINTER, text)
        # The local archive offers no printer: no print column.
        _, body = self.get("_a=d&_f=Reports&Date=2026-01-01&Date2=2026-01-31&_mh=3&_s=SAMPLE&" + ADMIN)
        self.assertNotIn(b"prtlist", body)

    def test_hostile_archive_texts_stay_escaped(self):
        for query in ("_a=s&_f=%s&_s=SAMPLE&%s" % (q(HOSTILE_FOLDER), ADMIN),
                      "_a=d&_f=%s&%s=**+All+**&_mh=3&_s=SAMPLE&%s" % (q(HOSTILE_FOLDER), q(HOSTILE_CRIT), ADMIN)):
            _, body = self.get(query)
            self.assertEqual(xss_payloads.raw_hits(body), [], query)
            self.assertNotIn(b"<script>alert", body)
            self.assertNotIn(HOSTILE_CRIT.encode(), body)
            self.assertIn(b"Hostile &quot;&#39;&gt;&lt;script&gt;alert(9)&lt;/script&gt;", body)
        # A choice and the hit values shown through the group's alias.
        for query in ("_a=s&_f=Reports&_s=SAMPLE&" + ADMIN,
                      "_a=d&_f=Reports&Date=2026-01-01&Date2=2026-01-31&Report=%s&_s=SAMPLE&%s" % (q(SHOWN), ADMIN)):
            _, body = self.get(query)
            self.assertNotIn(b"<svg", body, query)
            self.assertIn(b"&lt;svg/onload=alert(7)&gt;", body, query)


class SearchBrowserTest(unittest.TestCase):
    """Chromium loads the pages with hostile values: nothing runs, and each value reads back as
    it was sent or stored."""

    @classmethod
    def setUpClass(cls):
        webcommon.start_browser(cls, SearchWebTest)

    @classmethod
    def tearDownClass(cls):
        webcommon.stop_browser(cls, SearchWebTest)

    def load(self, query):
        self.browser.load(self.web.url("/cgi-bin/ferrogate") + "?" + query)

    def assertClean(self, what):
        self.assertEqual(self.browser.dialogs(), [], what)
        self.assertFalse(self.browser.eval(xss_payloads.RAN_CHECK), what)

    def test_search_form_in_browser(self):
        b = self.browser
        for name, value in xss_payloads.PAYLOADS:
            self.load("_a=s&_f=%s&_afp=%s&_s=SAMPLE&%s" % (q(HOSTILE_FOLDER), q(value), ADMIN))
            self.assertClean(name)
            self.assertEqual(b.eval("document.querySelector('h3').textContent"), HOSTILE_FOLDER)
            self.assertEqual(b.eval("document.querySelector('input[name=_afp]').value"), value, name)
            self.assertEqual(b.eval("document.querySelector('input[name=_f]').value"), HOSTILE_FOLDER)
        names = b.eval("Array.from(document.querySelectorAll('input[type=text]')).map(i => [i.name, i.value])")
        self.assertIn([HOSTILE_CRIT, "\"'><script>alert(1)</script>"], names)
        self.assertEqual(b.eval("document.querySelector('input[name=\"Fixed Region\"]').value"), "East")
        # A hostile choice, and the same text as a hit value.
        self.load("_a=s&_f=Reports&_s=SAMPLE&" + ADMIN)
        self.assertClean("choice")
        self.assertIn(SHOWN, b.eval("Array.from(document.querySelectorAll('select[name=Report] option'))"
                                    ".map(o => o.value)"))
        self.load("_a=d&_f=Reports&Date=2026-01-01&Date2=2026-01-31&Report=%s&_s=SAMPLE&%s" % (q(SHOWN), ADMIN))
        self.assertClean("hit value")
        cells = b.eval("Array.from(document.querySelectorAll('td')).map(t => t.textContent.trim())")
        self.assertIn(SHOWN, cells)

    def test_hit_list_script_in_browser(self):
        b = self.browser
        for name, value in xss_payloads.PAYLOADS:
            self.load("_a=d&_f=%s&%s=**+All+**&_mh=3&_frm=%s&_line=%s&_s=SAMPLE&%s"
                      % (q(HOSTILE_FOLDER), q(HOSTILE_CRIT), q(value), q(value), ADMIN))
            self.assertClean(name)
            self.assertEqual(b.eval("document.YBForm.target"), value, name)
            self.assertEqual(b.eval("document.YBForm._folder.value"), HOSTILE_FOLDER)
        ids = b.eval("ids")
        self.assertEqual(len(ids), 3)
        # The id list holds the id texts exactly as the links carry them, encoded once.
        hrefs = b.eval("Array.from(document.querySelectorAll('a[href*=\"_d=\"]')).map(a => a.href)")
        for href in hrefs:
            d = urllib.parse.parse_qs(urllib.parse.urlparse(href).query)["_d"][0]
            self.assertIn(d, ids)
        # The note window: hostile folder and group texts read back exactly, and nothing runs.
        r = b.call("Runtime.evaluate", expression="""(function () {
              add_note(0);
              var w = window.open('', 'addnote');
              var f = w.document.forms[0];
              return [f._folder.value, f._docid.value, Array.from(f._group ? f._group.options : []).map(o => o.value),
                      w.__kel_xss === undefined, f._csrf ? f._csrf.value.length : 0, f.method];
            })()""", returnByValue=True, userGesture=True)
        folder, docid, _, clean, csrf, method = r["result"]["value"]
        self.assertEqual(folder, HOSTILE_FOLDER)
        self.assertEqual(docid, ids[0])
        self.assertTrue(clean)
        self.assertEqual(csrf, 32)
        self.assertEqual(method, "post")
        self.assertClean("note window")

    def test_server_print_script(self):
        b = self.browser
        self.load("_a=d&_f=Reports&Date=2026-01-01&Date2=2026-01-31&_mh=3&_s=PEER&" + ADMIN)
        self.assertClean("print page")
        self.assertEqual(b.eval("Array.from(document.YBForm._printer.options).map(o => o.text)"),
                         ["LASER1", HOSTILE_PRINTER])
        # Nothing checked: the alert of message 2201, and no submit.
        # (From a timer, so that the evaluation has answered before the dialog opens.)
        b.eval("document.YBForm.submit = function () { window.__kel_submitted = 1; }; setTimeout(server_print, 0); 0")
        while not b.dialogs():
            b._event(json.loads(b.ws.recv()))
        self.assertEqual([d["params"]["message"] for d in b.dialogs()], ["At least one document must be selected!"])
        self.assertIsNone(b.eval("window.__kel_submitted === undefined ? null : 1"))
        # Two checked: their ids joined by the byte 3, posted to printdocs, the boxes cleared.
        got = b.eval("""(function () {
              var f = document.YBForm, boxes = f.prtlist;
              boxes[0].checked = true; boxes[2].checked = true;
              server_print();
              return [f._docids.value, f._function.value, f.method, boxes[0].checked, boxes[2].checked,
                      window.__kel_submitted === 1];
            })()""")
        ids = b.eval("ids")
        self.assertEqual(got, [ids[0] + "\x03" + ids[2], "p", "post", False, False, True])


if __name__ == "__main__":
    unittest.main()
