"""Requests per second of a hit-list request on a restored session through ferrogate under Apache,
beside a trivial C CGI program under the same Apache that answers the same bytes: one Apache, one
wrk client with the session cookie, one run. Each side is measured twice, alternately, and the
better run is shown."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "harness"))

import kelharness  # noqa: E402

FERROGATE = os.environ["KEL_FERROGATE"]
TRIVIAL = os.environ["KEL_TRIVIAL_CGI"]
SAMPLE = os.environ["KEL_SAMPLE"]
SECONDS = int(os.environ.get("KEL_BENCH_SECONDS", "5"))
CONNECTIONS = int(os.environ.get("KEL_BENCH_CONNECTIONS", "8"))
CRITERIA = "Date=2026-01-01&Date2=2026-03-31"


def lua_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def wrk(url, body, cookie):
    """Requests per second of POSTing body to url with the cookie, and wrk's count of non-2xx."""
    script = tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False)
    script.write('wrk.method = "POST"\nwrk.body = %s\nwrk.headers["Content-Type"] = '
                 '"application/x-www-form-urlencoded"\nwrk.headers["Cookie"] = %s\n'
                 % (lua_string(body), lua_string(cookie)))
    script.close()
    try:
        out = subprocess.run(["wrk", "-t", "2", "-c", str(CONNECTIONS), "-d", "%ds" % SECONDS,
                              "-s", script.name, url], check=True, capture_output=True, text=True,
                             timeout=SECONDS + 120).stdout
    finally:
        os.unlink(script.name)
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return rps, int(bad.group(1)) if bad else 0


def curl(url, body, cookie=""):
    """One POST; (headers [(name, value)], body)."""
    argv = ["curl", "-s", "-D", "-", "--data-binary", body, url]
    if cookie:
        argv[1:1] = ["-H", "Cookie: " + cookie]
    raw = subprocess.run(argv, check=True, capture_output=True, timeout=120).stdout
    head, _, reply = raw.partition(b"\r\n\r\n")
    headers = []
    for line in head.decode("latin-1").split("\r\n")[1:]:
        n, _, v = line.partition(":")
        headers.append((n.strip(), v.strip()))
    return headers, reply


def main():
    inst = kelharness.Installation(FERROGATE, programs=[TRIVIAL])
    sample = os.path.join(inst.root, "sample")
    os.mkdir(sample)
    ids = {}
    if kelharness.is_root():
        uid, gid = kelharness._run_ids()
        os.chown(sample, uid, gid)
        ids = {"user": uid, "group": gid}
    subprocess.run([SAMPLE, sample], check=True, capture_output=True, cwd=sample, **ids)
    conf = os.path.join(os.environ.get("KEL_INSTALL_ROOT", ""), "config")
    os.makedirs(conf, mode=0o700, exist_ok=True)
    if ids:
        for p in [conf] + glob.glob(os.path.join(conf, "kel.key")):
            os.chown(p, ids["user"], ids["group"])
    inst.write_ini("[no html]\nBegin={\nEnd=}\n[configuration]\nCodepage=1208\n[default browser]\nMaxHits=400\n"
                   "[@SRV@_SAMPLE]\nPROTOCOL=1\nDIRECTORY=%s\n" % os.path.join(sample, "arch/"))
    web = kelharness.Apache(inst)
    web.start()
    try:
        gw = web.url("/cgi-bin/ferrogate")
        trivial = web.url("/cgi-bin/" + os.path.basename(TRIVIAL))
        headers, body = curl(gw, "_a=l&_s=SAMPLE&_u=ADMIN&_p=SAMPLE1ADM&_nohtml=1")
        cookie = "; ".join(v.split(";", 1)[0] for n, v in headers if n.lower() == "set-cookie")
        m = re.search(rb"CSRF=([0-9a-f]{32})", body)
        assert m, body
        query = "_a=d&_f=%s&_nohtml=1&%s&_csrf=%s" % (urllib.parse.quote_plus("Customer Documents"), CRITERIA,
                                                     m.group(1).decode())
        headers, reply = curl(gw, query, cookie)
        assert b"DOC={" in reply, reply[:200]
        ctype = [v for n, v in headers if n.lower() == "content-type"][0]
        for name, data in (("kelwww_req.body", reply), ("kelwww_req.type", ctype.encode())):
            with open(os.path.join(inst.cgi_bin, name), "wb") as f:
                f.write(data)
            os.chmod(os.path.join(inst.cgi_bin, name), 0o644)
        _, same = curl(trivial, query, cookie)
        assert same == reply, "the trivial CGI program does not answer the gateway's bytes"
        print("hit-list reply: %d bytes, %s, %d hits" % (len(reply), ctype, reply.count(b"DOC={")))
        best = {"ferrogate": (0.0, 0), "trivial CGI": (0.0, 0)}
        for _ in range(2):
            for name, url in (("ferrogate", gw), ("trivial CGI", trivial)):
                r = wrk(url, query, cookie)
                if r[0] > best[name][0]:
                    best[name] = r
        # The session was restored on every request: the cookie still gives the same hit list.
        _, after = curl(gw, query, cookie)
        assert after == reply, "the session did not hold through the run"
        print("%-14s %12s %10s" % ("", "requests/s", "non-2xx"))
        for name, (rps, bad) in best.items():
            print("%-14s %12.1f %10d" % (name, rps, bad))
        print("ferrogate / trivial: %.3f" % (best["ferrogate"][0] / max(best["trivial CGI"][0], 1e-9)))
    finally:
        web.stop()
        shutil.rmtree(inst.root, ignore_errors=True)


if __name__ == "__main__":
    main()
