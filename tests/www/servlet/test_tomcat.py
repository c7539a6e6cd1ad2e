"""The gateway as a servlet in Tomcat 10 beside the CGI program under Apache: one request table
through both gives the same body bytes and gateway headers (tokens normalised), and eight curl
clients at once on one local archive get whole replies with every note kept."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
import urllib.parse

import kelharness
import servletcommon as sc

FOLDER_Q = urllib.parse.quote_plus(sc.FOLDER)
LOGON = sc.q(_a="l", _s="SAMPLE", _u="ADMIN", _p="SAMPLE1ADM")
# Headers the web server or the container add of their own.
SERVER_HEADERS = {"date", "server", "content-length", "transfer-encoding", "connection", "keep-alive"}


def curl(url, query, cookie=None, method="POST"):
    """One request; (status, [(name, value)], body)."""
    argv = ["curl", "-s", "-D", "-", "--max-time", "120"]
    if cookie:
        argv += ["-H", "Cookie: " + cookie]
    if method == "GET":
        argv.append(url + "?" + query)
    else:
        argv += ["--data-binary", query, url]
    raw = subprocess.run(argv, check=True, capture_output=True, timeout=180).stdout
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = [(n, v.strip()) for n, _, v in (ln.partition(":") for ln in lines[1:])]
    return status, headers, body


def normal_headers(headers):
    """The gateway's own headers, sorted, with tokens, log ids and the container's spelling of a
    content type evened out."""
    out = []
    for n, v in headers:
        n = n.lower()
        if n in SERVER_HEADERS:
            continue
        if n == "content-type":
            v = re.sub(r"\s*;\s*", ";", v.lower())
        v = re.sub(r"HuxQS=[0-9a-f]{32}", "HuxQS=<token>", v)
        v = re.sub(r"HuxLOGID=\d+", "HuxLOGID=<n>", v)
        out.append((n, v))
    return sorted(out)


def normal_body(body):
    body = re.sub(rb"[0-9a-f]{32}", b"<token>", body)
    return re.sub(rb"\d\d:\d\d:\d\d", b"<time>", body)


# The request table: (label, method, query). {csrf} and {docN} come from the side's own earlier
# replies; a retrieval row stands for each document of the hit list.
TABLE = [
    ("no function", "GET", "x=1"),
    ("no function, no-html", "POST", "_nohtml=1"),
    ("unknown function", "POST", "_a=zzz&_s=SAMPLE&_u=ADMIN&_p=SAMPLE1ADM&_nohtml=1"),
    ("wrong password", "POST", sc.q(_a="l", _s="SAMPLE", _u="ADMIN", _p="WRONG9", _nohtml=1)),
    ("logon, HTML", "POST", LOGON),
    ("logon", "POST", LOGON + "&_nohtml=1"),
    ("logon by GET", "GET", "_a=l&_nohtml=1"),
    ("logon from the session", "POST", "_a=l&_nohtml=1&_csrf={csrf}"),
    ("search form without folder", "POST", "_a=s&_nohtml=1&_csrf={csrf}"),
    ("search form", "POST", "_a=s&_f=" + FOLDER_Q + "&_csrf={csrf}"),
    ("search form, no-html", "POST", "_a=s&_f=" + FOLDER_Q + "&_nohtml=1&_csrf={csrf}"),
    ("hit list without criteria", "POST", "_a=d&_f=" + FOLDER_Q + "&_nohtml=1&_csrf={csrf}"),
    ("hit list, HTML", "POST", "_a=d&_f=" + FOLDER_Q + "&_csrf={csrf}&" + sc.CRITERIA),
    ("hit list", "POST", "_a=d&_f=" + FOLDER_Q + "&_nohtml=1&_csrf={csrf}&" + sc.CRITERIA),
    ("retrieve", "POST", "_a=r&_f=" + FOLDER_Q + "&_d={doc}&_csrf={csrf}"),
    ("retrieve as text", "POST", "_a=r&_f=" + FOLDER_Q + "&_d={doc}&_line=ascii&_csrf={csrf}"),
    ("retrieve as stored", "POST", "_a=r&_f=" + FOLDER_Q + "&_d={doc}&_line=native&_csrf={csrf}"),
    ("retrieve for the plug-in", "POST", "_a=r&_f=" + FOLDER_Q + "&_d={doc}&_line=plugin&_csrf={csrf}"),
    ("AFP hit list", "POST", "_a=d&_f=Reports&_nohtml=1&Date=2026-01-01&Date2=2026-01-08&_mh=40&_csrf={csrf}"),
    ("AFP retrieve", "POST", "_a=r&_f=Reports&_d={rdoc}&_csrf={csrf}"),
    ("AFP as stored", "POST", "_a=r&_f=Reports&_d={rdoc}&_afp=native&_csrf={csrf}"),
    ("AFP for the plug-in", "POST", "_a=r&_f=Reports&_d={rdoc}&_afp=plugin&_csrf={csrf}"),
    ("AFP as text", "POST", "_a=r&_f=Reports&_d={rdoc}&_afp=ascii&_csrf={csrf}"),
    ("segmented hit list", "POST",
     "_a=d&_f=Reports&_nohtml=1&Date=2026-01-01&Date2=2026-12-31&Kind=Segmented&_mh=40&_csrf={csrf}"),
    ("first segments", "POST", "_a=r&_f=Reports&_d={bdoc}&_line=plugin&_csrf={csrf}"),
    ("second segment", "POST", "_a=g&_f=Reports&_line=plugin&_seg=2&_d={bdoc}&_csrf={csrf}"),
    ("a segment past the end", "POST", "_a=g&_f=Reports&_line=plugin&_seg=3&_d={bdoc}&_csrf={csrf}"),
    ("retrieve a forged id", "POST", "_a=r&_f=" + FOLDER_Q + "&_d=AAAA&_nohtml=1&_csrf={csrf}"),
    ("notes", "POST", "_a=n&_f=" + FOLDER_Q + "&_d={doc0}&_nohtml=1&_csrf={csrf}"),
    ("add a note", "POST", "_a=a&_f=" + FOLDER_Q + "&_d={doc0}&_text=Checked+twice&_perm=0&_nohtml=1&_csrf={csrf}"),
    ("notes afterwards", "POST", "_a=n&_f=" + FOLDER_Q + "&_d={doc0}&_nohtml=1&_csrf={csrf}"),
    ("logoff", "POST", "_a=f&_nohtml=1&_csrf={csrf}"),
    ("after the logoff", "POST", "_a=l&_nohtml=1"),
]


class Side:
    """One road to the gateway (the CGI under Apache, or the servlet) with its own cookies."""

    def __init__(self, url):
        self.url = url
        self.cookies = {}
        self.csrf = ""
        self.docs = []  # of the customer documents' hit list, one per kind first
        self.rdocs = []  # of the AFP reports
        self.bdocs = []  # of the segmented reports

    def send(self, method, query):
        cookie = "; ".join("%s=%s" % kv for kv in self.cookies.items()) or None
        status, headers, body = curl(self.url, query, cookie, method)
        for n, v in headers:
            if n.lower() == "set-cookie":
                name, _, rest = v.partition("=")
                value = rest.split(";", 1)[0]
                if value:
                    self.cookies[name] = value
                else:
                    self.cookies.pop(name, None)
        self.csrf = sc.csrf_of(body) or self.csrf
        return status, headers, body

    def rows(self, label, method, query):
        """The concrete requests of one table row on this side: one per document of the hit list
        that the row's placeholder names (a forged id when that list is empty)."""
        for key, docs in (("{doc}", self.docs), ("{rdoc}", self.rdocs), ("{bdoc}", self.bdocs[:1])):
            if key in query:
                return [("%s %d" % (label, i), method, query.replace(key, d))
                        for i, d in enumerate(docs or ["AAAA"])]
        return [(label, method, query.replace("{doc0}", (self.docs or ["AAAA"])[0]))]


def start_tomcat(inst, classes, servlets):
    t = kelharness.Tomcat(inst, classes, servlets, common=[sc.BRIDGE_CLASSES], library_path=sc.BRIDGE_DIR,
                          cwd=inst.cgi_bin)
    t.start()
    return t


def app_classes(classes, dest):
    """The web application's classes: everything but the bridge's own package and the harness."""
    shutil.copytree(classes, dest, ignore=shutil.ignore_patterns("ferrobridge", "BridgeHarness*"))
    return dest


class TomcatTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="keltomcat.", dir="/tmp")
        os.chmod(cls.tmp, 0o755)
        classes = os.path.join(cls.tmp, "classes")
        sc.compile_classes(classes)
        cls.classes = app_classes(classes, os.path.join(cls.tmp, "app"))
        sc.key_dir_for_run_user()
        cls.boot = kelharness.Installation(sc.FERROGATE)
        arch = sc.build_sample(cls.boot)
        # The differential runs over two copies of one archive, the threads over a third.
        cls.cgi_inst = sc.installation(sc.copy_sample(arch, cls.boot, "cgi"))
        cls.jvm_inst = sc.installation(sc.copy_sample(arch, cls.boot, "servlet"))
        cls.thr_inst = sc.installation(sc.copy_sample(arch, cls.boot, "threads"))
        cls.apache = kelharness.Apache(cls.cgi_inst)
        cls.tomcat = None
        try:
            cls.apache.start()
            cls.tomcat = start_tomcat(cls.jvm_inst, cls.classes, [
                ("gateway", "KelGatewayServlet", sc.SCRIPT, {"configDir": cls.jvm_inst.cgi_bin})])
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for s in (cls.tomcat, cls.apache):
            if s is not None:
                s.stop()
        for i in (cls.cgi_inst, cls.jvm_inst, cls.thr_inst, cls.boot):
            i.cleanup()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_1_same_replies_as_the_cgi(self):
        cgi = Side(self.apache.url(sc.SCRIPT))
        servlet = Side(self.tomcat.url(sc.SCRIPT))
        differ = []
        compared = 0
        for label, method, query in TABLE:
            a_rows, b_rows = cgi.rows(label, method, query), servlet.rows(label, method, query)
            self.assertEqual(len(a_rows), len(b_rows), label)
            for (lab, m, qa), (_, _, qb) in zip(a_rows, b_rows):
                sa, ha, ba = cgi.send(m, qa.replace("{csrf}", cgi.csrf))
                sb, hb, bb = servlet.send(m, qb.replace("{csrf}", servlet.csrf))
                compared += 1
                if (sa, normal_headers(ha), normal_body(ba)) != (sb, normal_headers(hb), normal_body(bb)):
                    differ.append("%s:\n  cgi     %s %s %r\n  servlet %s %s %r" % (
                        lab, sa, normal_headers(ha), ba[:400], sb, normal_headers(hb), bb[:400]))
            lists = {"hit list": "docs", "AFP hit list": "rdocs", "segmented hit list": "bdocs"}
            if label in lists:
                setattr(cgi, lists[label], sc.docs_by_kind(ba, 3))
                setattr(servlet, lists[label], sc.docs_by_kind(bb, 3))
                if sc.error_id(ba) is None:  # a hit list that answers lists documents
                    self.assertTrue(getattr(cgi, lists[label]), ba[:300])
        self.assertEqual(differ, [], "\n".join(differ))
        self.assertGreaterEqual(compared, len(TABLE))

    def test_2_eight_clients_one_archive(self):
        t = start_tomcat(self.thr_inst, self.classes, [
            ("gateway", "KelGatewayServlet", sc.SCRIPT, {"configDir": self.thr_inst.cgi_bin})])
        try:
            url = t.url(sc.SCRIPT)

            def send(query, cookie, method):
                status, headers, body = curl(url, query, cookie, method)
                self.assertEqual(status, 200, body[:300])
                return headers, body

            sc.run_flows(self, send)
        finally:
            t.stop()
        # The servlet's destroy stopped the gateway: its trace-free stop left no JVM error.
        self.assertNotIn("SEVERE", t.errors())


if __name__ == "__main__":
    unittest.main()
