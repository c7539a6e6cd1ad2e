"""Requests per second of a hit-list request on a restored session through the gateway servlet,
beside a trivial servlet that returns the same bytes: one Tomcat, one wrk client, one run. Each
side is measured twice, alternately, and the better run is shown."""

import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "..", "tests", "harness"),
                os.path.join(HERE, "..", "..", "tests", "www", "servlet")]

import kelharness  # noqa: E402
import servletcommon as sc  # noqa: E402
from test_tomcat import curl, app_classes  # noqa: E402

SECONDS = int(os.environ.get("KEL_BENCH_SECONDS", "5"))
CONNECTIONS = int(os.environ.get("KEL_BENCH_CONNECTIONS", "8"))


def wrk(url, body, cookie):
    """Requests per second of POSTing body to url with the cookie, and wrk's error counts."""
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


def lua_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    tmp = tempfile.mkdtemp(prefix="kelbench.", dir="/tmp")
    os.chmod(tmp, 0o755)
    classes = os.path.join(tmp, "classes")
    sc.compile_classes(classes)
    app = app_classes(classes, os.path.join(tmp, "app"))
    sc.key_dir_for_run_user()
    boot = kelharness.Installation(sc.FERROGATE)
    inst = sc.installation(sc.build_sample(boot))
    body_file, type_file = os.path.join(tmp, "body"), os.path.join(tmp, "type")
    tomcat = kelharness.Tomcat(inst, app, [
        ("gateway", "KelGatewayServlet", sc.SCRIPT, {"configDir": inst.cgi_bin}),
        ("static", "KelStaticServlet", "/static", {"body": body_file, "type": type_file})],
        common=[sc.BRIDGE_CLASSES], library_path=sc.BRIDGE_DIR, cwd=inst.cgi_bin)
    tomcat.start()
    try:
        gw = tomcat.url(sc.SCRIPT)
        _, headers, body = curl(gw, sc.q(_a="l", _s="SAMPLE", _u="ADMIN", _p="SAMPLE1ADM", _nohtml=1))
        cookie = "; ".join(v.split(";", 1)[0] for n, v in headers if n.lower() == "set-cookie")
        query = "_a=d&_f=Customer+Documents&_nohtml=1&%s&_csrf=%s" % (sc.CRITERIA, sc.csrf_of(body) or "")
        _, headers, reply = curl(gw, query, cookie)
        ctype = [v for n, v in headers if n.lower() == "content-type"][0]
        with open(body_file, "wb") as f:
            f.write(reply)
        with open(type_file, "w") as f:
            f.write(ctype)
        for p in (tmp, body_file, type_file):
            os.chmod(p, 0o755 if p == tmp else 0o644)
        _, _, same = curl(tomcat.url("/static"), query, cookie)
        assert same == reply, "the trivial servlet does not return the gateway's bytes"
        rows = reply.count(b"\nDOC=")
        print("hit-list reply: %d bytes, %s, %d hits, begins %r" % (len(reply), ctype, rows, reply[:40]))
        best = {"gateway servlet": (0.0, 0), "trivial servlet": (0.0, 0)}
        for _ in range(2):
            for name, url in (("gateway servlet", gw), ("trivial servlet", tomcat.url("/static"))):
                r = wrk(url, query, cookie)
                if r[0] > best[name][0]:
                    best[name] = r
        print("%-18s %12s %10s" % ("", "requests/s", "non-2xx"))
        for name, (rps, bad) in best.items():
            print("%-18s %12.1f %10d" % (name, rps, bad))
        print("gateway / trivial: %.3f" % (best["gateway servlet"][0] / max(best["trivial servlet"][0], 1e-9)))
    finally:
        tomcat.stop()
        inst.cleanup()
        boot.cleanup()
        subprocess.run(["rm", "-rf", tmp])


if __name__ == "__main__":
    main()
