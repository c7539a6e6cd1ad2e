"""The index update, server print and notes pages under Apache: curl posts the forms with the logon
session's cookie and CSRF token, headless Chromium reads the notes page back. The archive is the
scripted gateway peer in front of the archive server program over the sample archive: printer
queries and index updates are answered and recorded by the peer, prints go on to the archive
server, whose print command records each job."""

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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cs", "peer"))
import gw_peer  # noqa: E402

SAMPLE = os.environ.get("KEL_SAMPLE", "")
KELSRVD = os.environ.get("KEL_KELSRVD", "")
ALICE = ("ALICE", "ALICE1PW")
ERIN = ("ERIN", "ERIN1PWD")
FOLDER = "Customer Documents"


class PagesWebTest(unittest.TestCase):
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
        subprocess.run([SAMPLE, "--audience", cls.sample], check=True, capture_output=True, cwd=cls.sample,
                       **ids)
        conf = os.path.join(os.environ.get("KEL_INSTALL_ROOT", ""), "config")
        os.makedirs(conf, mode=0o700, exist_ok=True)
        if ids:
            for p in [conf] + [os.path.join(conf, "kel.key")]:
                if os.path.exists(p):
                    os.chown(p, ids["user"], ids["group"])
        # The archive server runs in the sample directory, where its notes live; its print command
        # records each job below jobs/.
        cls.jobs = os.path.join(cls.inst.root, "jobs")
        os.mkdir(cls.jobs)
        env = dict(os.environ, KELPRT_RECORD_DIR=cls.jobs)
        cls.srvd = subprocess.Popen([KELSRVD, "--dir", os.path.join(cls.sample, "arch/"), "--name", "SAMPLE",
                                     "--address", "127.0.0.1", "--port", "0", "--foreground"],
                                    cwd=cls.sample, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        port = int(cls.srvd.stdout.readline())
        cls.peer = gw_peer.GwPeer(port, forward_print=True).start()
        cls.inst.write_ini(
            "[no html]\nBegin={\nEnd=}\n[configuration]\nCodepage=1208\n[default browser]\nMaxHits=50\n"
            "[debug]\nLog=1\nLogDir=%s\n[@SRV@_PEER]\nHOST=127.0.0.1\nPROTOCOL=2\nPORT=%d\n"
            % (cls.inst.log, cls.peer.port))
        cls.web = kelharness.Apache(cls.inst)
        cls.web.start()

    @classmethod
    def tearDownClass(cls):
        cls.web.stop()
        cls.peer.stop()
        kelharness.stop_process(cls.srvd)
        cls.inst.cleanup()

    def setUp(self):
        self.jar_dir = tempfile.mkdtemp(prefix="keljar.")
        self.jar = os.path.join(self.jar_dir, "jar")

    def tearDown(self):
        shutil.rmtree(self.jar_dir, ignore_errors=True)

    def curl(self, data=None, get=None):
        """One request with the cookie jar; (headers, body bytes)."""
        url = self.web.url("/cgi-bin/ferrogate")
        argv = ["curl", "-s", "-D", "-", "-c", self.jar, "-b", self.jar]
        argv += [url + "?" + get] if get is not None else ["--data-binary", data, url]
        raw = subprocess.run(argv, check=True, capture_output=True, timeout=120).stdout
        head, _, body = raw.partition(b"\r\n\r\n")
        return head.decode("latin-1"), body

    def logon(self, user=ALICE):
        """Logs on by the session cookie; the CSRF token of the session."""
        _, body = self.curl("_a=l&_s=PEER&_u=%s&_p=%s&_nohtml=1" % user)
        m = re.search(rb"CSRF=([0-9a-f]{32})", body)
        self.assertIsNotNone(m, body)
        return m.group(1).decode()

    def ids(self, account, csrf, kind=None):
        """The document ids the hit list gives for an account (by the session), of document type
        kind (L line data, R PDF) unless None."""
        q = urllib.parse.urlencode({"_a": "d", "_f": FOLDER, "Date": "2026-01-01", "Date2": "2026-12-31",
                                   "Account": account, "_nohtml": "1", "_csrf": csrf})
        _, body = self.curl(q)
        # (only the rows of that account: the search may hold more)
        rows = b"\n".join(l for l in body.split(b"\n") if b"^" + account.encode() + b"^" in l)
        found = re.findall(rb"[?&]_d=([^&^}]+)\^(\w)", rows)
        self.assertTrue(found, body)
        return [urllib.parse.unquote_to_bytes(i.decode()).decode("utf-8") for i, t in found
                if kind is None or t.decode() == kind]

    @staticmethod
    def form(**values):
        return urllib.parse.urlencode(values)

    def test_1_update(self):
        csrf = self.logon()
        doc = self.ids("ACC10006", csrf, "L")[0]
        before = len(self.peer.records("update"))
        # Without the session's CSRF token nothing is sent.
        _, body = self.curl(self.form(_a="u", _f=FOLDER, _d=doc, Name="Nobody", _nohtml=1))
        self.assertIn(b"ID=2111", body)
        self.assertEqual(len(self.peer.records("update")), before)
        _, body = self.curl(self.form(_a="u", _f=FOLDER, _d=doc, Name="Mona Lisa", _nohtml=1, _csrf=csrf))
        self.assertEqual(body, b"{BEGIN}\nDocument has been updated!\n{END}\n")
        rec = self.peer.records("update")[-1]
        self.assertEqual(rec["changed"]["name"][1], "Mona Lisa")
        self.assertEqual(sorted(rec["changed"]), ["name"])

    def jobs_done(self):
        """The recorded print jobs, oldest first: each a dict of its files' bytes."""
        out = []
        for n in range(1, 100):
            job = os.path.join(self.jobs, "job-%d" % n)
            if not os.path.exists(os.path.join(job, "done")):
                break
            files = {}
            for name in os.listdir(job):
                with open(os.path.join(job, name), "rb") as f:
                    files[name] = f.read()
            out.append(files)
        return out

    def test_2_print_with_hostile_fax_fields(self):
        csrf = self.logon()
        docs = self.ids("ACC10008", csrf, "L") + self.ids("ACC10010", csrf, "L")
        fax = {f: xss_payloads.BY_NAME[n] for f, n in (("_recv_name", "script_tag"), ("_recv_comp", "img_onerror"),
                                                     ("_subject", "dq_attr_break"), ("_send_name", "sq_attr_break"))}
        before = len(self.jobs_done())
        _, body = self.curl(self.form(_a="p", _f=FOLDER, _sp="INK1", _ids="\x03".join(reversed(docs)), _nh=5,
                                      _csrf=csrf, _nohtml=1, **fax))
        self.assertEqual(body, b"{BEGIN}\n2 - Documents sent to printer!\n{END}\n")
        self.assertEqual(xss_payloads.raw_hits(body), [])
        jobs = self.jobs_done()[before:]
        self.assertTrue(jobs, os.listdir(self.jobs))
        self.assertEqual(self.peer.records("print"), [], "the peer answered a print it passes on")
        data = b"".join(j["file"] for j in jobs)
        self.assertLess(data.find(b"STATEMENT ACC10010"), data.find(b"STATEMENT ACC10008"))
        self.assertGreaterEqual(data.find(b"STATEMENT ACC10010"), 0)
        for j in jobs:
            self.assertTrue(j["args"].startswith(b"iq1\n1\nALICE\n"), j["args"])
        # The receiver lines reach the print command of a type I printer exactly as they were typed.
        opts = b"".join(j.get("opts", b"") for j in jobs)
        for field in ("_recv_name", "_recv_comp"):
            self.assertIn(fax[field].encode(), opts)
        # A fax printer is refused; ERIN may not print the line statements.
        _, body = self.curl(self.form(_a="p", _f=FOLDER, _sp="FAX1", _ids=docs[0], _nh=5, _csrf=csrf,
                                      _nohtml=1))
        self.assertIn(b"ID=138", body)
        csrf = self.logon(ERIN)
        mine = self.ids("ACC10008", csrf)
        _, body = self.curl(self.form(_a="p", _f=FOLDER, _sp="LASER1", _ids="\x03".join(mine), _nh=5, _csrf=csrf,
                                      _nohtml=1))
        self.assertIn(b"ID=1108", body)

    def test_3_notes_in_the_browser(self):
        csrf = self.logon()
        doc = self.ids("ACC10012", csrf, "L")[0]
        for name, value in xss_payloads.PAYLOADS:
            _, body = self.curl(self.form(_a="a", _f=FOLDER, _d=doc, _perm=2, _group=value, _text=value + " " + name,
                                          _csrf=csrf))
            self.assertIn(b"Note added successfully!", body, name)
            self.assertEqual(xss_payloads.raw_hits(body), [], name)
        _, page = self.curl(get=self.form(_a="n", _f=FOLDER, _d=doc))
        self.assertEqual(xss_payloads.raw_hits(page), [])
        self.assertIn(b"&lt;script&gt;window.__kel_xss=1;alert(1)&lt;/script&gt; script_tag", page)
        self.assertIn(b"x<br>\nID=0<br>\nMSG=forged lf_line", page)
        # The same page in Chromium runs nothing and shows every text as it was written.
        browser = kelharness.Chromium()
        try:
            q = self.form(_a="n", _s="PEER", _u=ALICE[0], _p=ALICE[1], _f=FOLDER, _d=doc)
            browser.load(self.web.url("/cgi-bin/ferrogate?" + q))
            self.assertTrue(xss_payloads.browser_clean(browser))
            text = browser.eval("document.body.innerText")
            for name, value in xss_payloads.PAYLOADS:
                if "\r" not in value and "\n" not in value:
                    self.assertIn((value + " " + name).strip(), text, name)
        finally:
            browser.close()


if __name__ == "__main__":
    unittest.main()
