"""What the servlet bridge's tests share: the built parts, the Java classes of the tests, a plain
JVM driven line by line (BridgeHarness.java), the sample archive behind an installation, and the
request flows that several tests run."""

import base64
import glob
import os
import queue
import re
import shutil
import subprocess
import tempfile
import threading
import urllib.parse

import kelharness

HERE = os.path.dirname(os.path.abspath(__file__))
FERROGATE = os.environ.get("KEL_FERROGATE", "")
SAMPLE = os.environ.get("KEL_SAMPLE", "")
BRIDGE_DIR = os.environ.get("KEL_FERROBRIDGE_DIR", "")
BRIDGE_CLASSES = os.environ.get("KEL_FERROBRIDGE_CLASSES", "")
SCRIPT = "/cgi-bin/ferrogate"
USERS = [("ADMIN", "SAMPLE1ADM"), ("ALICE", "ALICE1PW"), ("BOB", "BOB1PWD")]
FOLDER = "Customer Documents"
INI = ("[no html]\nBegin={\nEnd=}\n[configuration]\nCodepage=1208\n"
       "[@SRV@_SAMPLE]\nPROTOCOL=1\nDIRECTORY=%s\n")


def compile_classes(dest):
    """The tests' Java classes (harness, servlets, response, fault point) into dest."""
    sources = glob.glob(os.path.join(HERE, "*.java"))
    kelharness.javac(sources, dest, classpath=[BRIDGE_CLASSES, kelharness.SERVLET_API])
    if kelharness.is_root():
        for root, dirs, files in os.walk(dest):
            for n in dirs + files:
                os.chmod(os.path.join(root, n), 0o755 if n in dirs else 0o644)


def key_dir_for_run_user():
    """The installation key lives in the build's configuration directory; the web server's user
    must be able to make and read it, whichever test runs first."""
    conf = os.path.join(os.environ.get("KEL_INSTALL_ROOT", ""), "config")
    os.makedirs(conf, mode=0o700, exist_ok=True)
    if kelharness.is_root():
        uid, gid = kelharness._run_ids()
        for p in [conf] + glob.glob(os.path.join(conf, "kel.key")):
            os.chown(p, uid, gid)


def build_sample(inst, name="sample"):
    """A fresh sample archive under the installation; its archive directory."""
    d = os.path.join(inst.root, name)
    os.mkdir(d)
    ids = kelharness.run_ids_if_root()
    if ids:
        os.chown(d, ids["user"], ids["group"])
    subprocess.run([SAMPLE, d], check=True, capture_output=True, cwd=d, timeout=600, **ids)
    return os.path.join(d, "arch/")


def copy_sample(src_arch, inst, name):
    """A copy of a built archive (so two runs start from the same bytes); its archive directory."""
    src = os.path.dirname(src_arch.rstrip("/"))
    dst = os.path.join(inst.root, name)
    shutil.copytree(src, dst, symlinks=True)
    write_kel_ini(dst, dst)
    if kelharness.is_root():
        uid, gid = kelharness._run_ids()
        for root, dirs, files in os.walk(dst):
            for n in dirs + files:
                os.lchown(os.path.join(root, n), uid, gid)
        os.chown(dst, uid, gid)
    return os.path.join(dst, "arch/")


def write_kel_ini(where, sample_dir):
    """The KEL.INI through which a local server finds its notes in the working directory."""
    path = os.path.join(where, "KEL.INI")
    with open(path, "w", newline="") as f:
        f.write("[PATHS]\r\nKEL=%s\r\n" % os.path.join(sample_dir, "kel"))
    os.chmod(path, 0o644)


def installation(arch, extra=""):
    """An installation whose kelwww.ini serves the archive arch as server SAMPLE; its program
    directory, the working directory of every road to it, finds the archive's notes."""
    inst = kelharness.Installation(FERROGATE)
    inst.write_ini(INI % arch + extra)
    write_kel_ini(inst.cgi_bin, os.path.dirname(arch.rstrip("/")))
    return inst


def b64(text):
    if text is None:
        return "-"
    if isinstance(text, str):
        text = text.encode("utf-8")
    return base64.b64encode(text).decode("ascii") or "."


class Answer:
    """What one call handed back: result, exception, headers [(name bytes, value bytes)], data."""

    def __init__(self, line):
        parts = line.split("|")
        self.result = parts[1]
        self.exc = parts[2]
        self.message = base64.b64decode(parts[3]).decode("utf-8") if parts[3] else ""
        self.headers = []
        if parts[4]:
            for h in parts[4].split(","):
                n, _, v = h.partition(":")
                self.headers.append((base64.b64decode(n), base64.b64decode(v)))
        self.raw_data = parts[5]
        self.data = None if parts[5] in ("-", "TWICE", "WIDE") else base64.b64decode(parts[5])

    def header_names(self):
        return [n.decode("latin-1") for n, _ in self.headers]

    def __repr__(self):
        return "Answer(%r, %r, %r, %r, %r)" % (self.result, self.exc, self.message, self.headers,
                                              self.data[:200] if self.data else self.raw_data)


class BridgeJvm:
    """A plain JVM with -Xcheck:jni around the bridge (BridgeHarness.java). Requests run on the
    harness's eight threads; calls are safe from several Python threads. close() returns every
    line the JVM printed that was not an answer (its JNI warnings among them)."""

    def __init__(self, classes, work, cwd):
        argv = [os.path.join(kelharness.jdk_for_run_user(), "bin", "java"), "-Xcheck:jni", "-Xss2m",
                "-Djava.library.path=" + BRIDGE_DIR, "-cp", classes + ":" + BRIDGE_CLASSES, "BridgeHarness"]
        self.err_path = os.path.join(work, "jvm.err")
        self.err = open(self.err_path, "wb")
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.err,
                                     env=kelharness.jvm_env(), cwd=cwd, **kelharness.run_ids_if_root())
        self.lock = threading.Lock()
        self.waiting = {}
        self.noise = []
        self.next_id = 0
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            if line.startswith("@@ "):
                ident = line[3:].split("|", 1)[0]
                with self.lock:
                    q = self.waiting.pop(ident, None)
                if q is not None:
                    q.put(Answer(line[3:]))
                    continue
            self.noise.append(line)
        with self.lock:
            for q in self.waiting.values():
                q.put(None)
            self.waiting.clear()

    def call(self, *words, timeout=300):
        q = queue.Queue()
        if not self.reader.is_alive():
            raise RuntimeError("the JVM ended: %s" % self.output())
        with self.lock:
            self.next_id += 1
            ident = str(self.next_id)
            self.waiting[ident] = q
            self.proc.stdin.write((" ".join([ident] + list(words)) + "\n").encode("ascii"))
            self.proc.stdin.flush()
        a = q.get(timeout=timeout)
        if a is None:
            raise RuntimeError("the JVM ended: %s" % self.output())
        return a

    def init(self, config_dir):
        return self.call("init", b64(config_dir))

    def term(self):
        return self.call("term")

    def fault(self, kind):
        return self.call("fault", str(kind))

    def main(self, query, kind="post", script=SCRIPT, agent="curl/8", cookie=None):
        return self.call("main", kind, b64(query), b64(script), b64(agent), b64(cookie))

    def output(self):
        with open(self.err_path, "rb") as f:
            return "\n".join(self.noise) + f.read().decode("utf-8", "replace")

    def close(self):
        """Ends the JVM; its stray output (warnings, errors), empty when there was none."""
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=120)
            except subprocess.TimeoutExpired:
                kelharness.stop_process(self.proc)
        self.reader.join(timeout=30)
        self.err.close()
        return self.output().strip(), self.proc.returncode


# ---- Replies of the no-html mode ----

CSRF = re.compile(rb"(?:CSRF=|name=_csrf value=\")([0-9a-f]{32})")
DOCID = re.compile(rb"[?&]_d=([^&^}\s\"']+)")


# A month of the sample's customer documents: hits of every kind, a short list.
CRITERIA = "Date=2026-01-01&Date2=2026-01-31&_mh=40"
DOCLINE = re.compile(rb"^DOC=\{.*[?&]_d=([^&^}]+)[^^]*\^([A-Z])[^\n]*\}$", re.M)


def docs_by_kind(body, most=6):
    """Document ids of a no-html hit list: the first of each type letter, then the others in
    order, at most `most`."""
    rows = [(m.group(1).decode("latin-1"), m.group(2)) for m in DOCLINE.finditer(body or b"")]
    first, seen = [], set()
    for d, kind in rows:
        if kind not in seen:
            seen.add(kind)
            first.append(d)
    rest = [d for d, _ in rows if d not in first]
    return (first + rest)[:most]


def csrf_of(body):
    m = CSRF.search(body or b"")
    return m.group(1).decode() if m else None


def docids_of(body):
    """Document ids (still URL-encoded) of a hit list, in order, without repeats."""
    seen = []
    for m in DOCID.finditer(body or b""):
        d = m.group(1).decode("latin-1")
        if d not in seen:
            seen.append(d)
    return seen


def whole_nohtml(body):
    """True when a no-html reply is complete: a BEGIN...END frame or a whole error block."""
    if body.startswith(b"{BEGIN}") and body.rstrip(b"\n").endswith(b"{END}"):
        return True
    return re.fullmatch(rb"\{ERROR\}\nID=\d+\nMSG=[^\n]*\n", body) is not None


def error_id(body):
    m = re.match(rb"\{ERROR\}\nID=(\d+)\n", body or b"")
    return int(m.group(1)) if m else None


def q(**pairs):
    return urllib.parse.urlencode(pairs)


class Flow:
    """One user's walk through the gateway: logon, hit list, retrieval, a note, the notes. send is
    send(query, cookies, method) -> (headers [(name, value) texts], body bytes); cookies are kept
    here. Each step's reply is kept in replies as (label, body)."""

    def __init__(self, send, user, tag):
        self.send = send
        self.user = user
        self.tag = tag
        self.cookies = {}
        self.csrf = None
        self.replies = []
        self.notes = []  # (docid, text) added

    def _cookie_header(self):
        return "; ".join("%s=%s" % kv for kv in self.cookies.items()) or None

    def step(self, label, query, method="POST"):
        headers, body = self.send(query, self._cookie_header(), method)
        for n, v in headers:
            if n.lower() == "set-cookie":
                name, _, rest = v.partition("=")
                value = rest.split(";", 1)[0]
                if value:
                    self.cookies[name] = value
                else:
                    self.cookies.pop(name, None)
        self.csrf = csrf_of(body) or self.csrf
        self.replies.append((label, body))
        return body

    def run(self, docs=2):
        u, p = self.user
        self.step("logon", q(_a="l", _s="SAMPLE", _u=u, _p=p, _nohtml=1))
        hits = self.step("hitlist", q(_a="d", _f=FOLDER, _nohtml=1, _csrf=self.csrf or "") + "&" + CRITERIA)
        ids = docs_by_kind(hits, docs)
        for d in ids:
            self.step("retrieve", "_a=r&_f=%s&_d=%s" % (urllib.parse.quote_plus(FOLDER), d))
            text = "note %s %s" % (self.tag, d[-8:])
            body = self.step("addnote", "_a=a&_f=%s&_d=%s&%s" % (
                urllib.parse.quote_plus(FOLDER), d, q(_text=text, _perm=0, _nohtml=1, _csrf=self.csrf or "")))
            if error_id(body) is None:
                self.notes.append((d, text))
        return ids


def run_flows(test, send, threads=8):
    """Eight users' flows at once; then every reply is whole and every note added is there."""
    flows = [Flow(send, USERS[i % len(USERS)], "t%d" % i) for i in range(threads)]
    errors = []

    def run(f):
        try:
            f.run()
        except Exception as e:  # reported below, with the flow's name
            errors.append("%s: %r" % (f.tag, e))

    ts = [threading.Thread(target=run, args=(f,)) for f in flows]
    for t in ts:
        t.start()
    for t in ts:
        t.join(timeout=600)
    test.assertEqual(errors, [])
    for f in flows:
        labels = [label for label, _ in f.replies]
        test.assertEqual(labels[:2], ["logon", "hitlist"], f.tag)
        test.assertIn(b"FOLDER={Customer Documents^", f.replies[0][1], f.tag)
        for label, body in f.replies:
            if label != "retrieve":
                test.assertTrue(whole_nohtml(body), (f.tag, label, body[:300]))
    # Every note added is among its document's notes afterwards.
    for f in flows:
        for docid, text in f.notes:
            _, body = send("_a=n&_f=%s&_d=%s&_nohtml=1" % ("Customer+Documents", docid),
                           f._cookie_header(), "POST")
            test.assertIn(text.encode(), body, (f.tag, docid))
    added = sum(len(f.notes) for f in flows)
    statuses = [error_id(b) for f in flows for label, b in f.replies if label == "addnote"]
    # Notes that could not be added must have said why, each with a whole error block.
    test.assertEqual(added + len([s for s in statuses if s is not None]), len(statuses))
    if statuses and 2172 not in statuses:  # the notes command is there: the notes were kept
        test.assertEqual(added, len(statuses), statuses)
