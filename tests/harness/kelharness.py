"""Web test harness of the gateway's tests.

A private installation of the CGI program (program, kelwww.ini, templates, cache and log
directories where the web server's user can reach them), real web servers started on 127.0.0.1
and a free port with private configurations (Apache httpd with mod_cgi, lighttpd), and a
headless Chromium driven over the DevTools protocol. Everything is made in a fresh temporary
directory and removed again; servers and the browser are stopped by their own process ids.

A server kind is a class with start(), stop() and url(path); SERVERS maps the kinds the machine
offers. Another container (a servlet container with its own base directory) is added as one more
class of the same shape.
"""

import atexit
import grp
import http.client
import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.request

import websocket

RUN_USER = "www-data"


def is_root():
    return os.geteuid() == 0


def free_port():
    """A TCP port on 127.0.0.1 that is free at the time of the call."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, tries=1200):
    """Waits until something accepts on the port; False when the process ended first."""
    for _ in range(tries):
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def stop_process(proc, sig=signal.SIGTERM):
    """Stops a process that the harness started, by its pid, and reaps it."""
    if proc is None or proc.poll() is not None:
        return
    try:
        os.kill(proc.pid, sig)
        proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait()
    except ProcessLookupError:
        pass


def _run_ids():
    pw = pwd.getpwnam(RUN_USER)
    return pw.pw_uid, grp.getgrnam(RUN_USER).gr_gid


def reachable(path):
    """True when every directory above path can be passed by others and path can be read by
    them: what a web server's user needs of files it does not own."""
    path = os.path.abspath(path)
    parent = os.path.dirname(path)
    while True:
        if not os.stat(parent).st_mode & 0o001:
            return False
        if parent == "/":
            break
        parent = os.path.dirname(parent)
    mode = os.stat(path).st_mode
    return bool(mode & 0o004) and (not os.path.isdir(path) or bool(mode & 0o001))


def _temp_base():
    """The temporary directory when others can pass through it, else /tmp."""
    base = tempfile.gettempdir()
    return base if reachable(base) else "/tmp"


def install_dirs():
    """Directories of the build's installation root that the program reads (KEL_INSTALL_ROOT)."""
    root = os.environ.get("KEL_INSTALL_ROOT", "")
    return [os.path.join(root, "www", "locale")] if root else []


class Installation:
    """The program and its files in a directory the web server's user can reach.

    Layout under root: cgi-bin/ (the programs and kelwww.ini), templates/, cache/ (writable by
    the server's user), htdocs/, log/. The ini text is written as given, followed by the
    directories of this installation unless the text names them itself.
    """

    def __init__(self, program, ini="", programs=(), templates=None):
        if is_root():
            # The program reads its catalog and tables from the installation it was built for.
            for d in install_dirs():
                if not reachable(d):
                    raise RuntimeError("%s cannot be read by %s: put the build where others may "
                                       "pass through every directory above it" % (d, RUN_USER))
        self.root = tempfile.mkdtemp(prefix="kelweb.", dir=_temp_base())
        os.chmod(self.root, 0o755)
        self.cgi_bin = os.path.join(self.root, "cgi-bin")
        self.templates = os.path.join(self.root, "templates")
        self.cache = os.path.join(self.root, "cache")
        self.htdocs = os.path.join(self.root, "htdocs")
        self.log = os.path.join(self.root, "log")
        for d in (self.cgi_bin, self.templates, self.cache, self.htdocs, self.log):
            os.mkdir(d)
            os.chmod(d, 0o755)
        self.program = self.add_program(program)
        for p in programs:
            self.add_program(p)
        for name, text in (templates or {}).items():
            path = os.path.join(self.templates, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        self.write_ini(ini)
        if is_root():
            uid, gid = _run_ids()
            for d in (self.cache, self.log):
                os.chown(d, uid, gid)

    def add_program(self, path):
        dest = os.path.join(self.cgi_bin, os.path.basename(path))
        shutil.copy2(path, dest)
        os.chmod(dest, 0o755)
        return dest

    def write_ini(self, ini):
        dirs = "CacheDir=%s\nTemplateDir=%s\n" % (self.cache, self.templates)
        if "[configuration]\n" in ini:
            text = ini.replace("[configuration]\n", "[configuration]\n" + dirs, 1)
        else:
            text = ini + "\n[configuration]\n" + dirs
        with open(os.path.join(self.cgi_bin, "kelwww.ini"), "w") as f:
            f.write(text)
        os.chmod(os.path.join(self.cgi_bin, "kelwww.ini"), 0o644)

    def exec_cgi(self, env, body=b"", args=(), cwd=None):
        """Runs the program directly with a CGI environment; (status, headers, body, stderr)."""
        base = {k: v for k, v in os.environ.items() if k.startswith(("ASAN_", "UBSAN_", "LSAN_"))}
        base["PATH"] = "/usr/bin:/bin"
        base.update(env)
        p = subprocess.run([self.program, *args], input=body, env=base, cwd=cwd or self.cgi_bin,
                           capture_output=True, timeout=120)
        headers, reply = split_reply(p.stdout)
        return p.returncode, headers, reply, p.stderr

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


def split_reply(raw):
    """A CGI reply split into its header list [(name, value)] and its body."""
    ends = [(raw.find(sep), sep) for sep in (b"\r\n\r\n", b"\n\n") if raw.find(sep) >= 0]
    if not ends:
        return [], raw
    at, sep = min(ends)
    head, body = raw[:at], raw[at + len(sep):]
    headers = []
    for line in head.replace(b"\r\n", b"\n").split(b"\n"):
        name, _, value = line.partition(b":")
        headers.append((name.decode("latin-1"), value.strip().decode("latin-1")))
    return headers, body


class _Server:
    name = ""

    def __init__(self, inst):
        self.inst = inst
        self.port = None
        self.proc = None
        self.dir = os.path.join(inst.root, self.name)
        os.mkdir(self.dir)
        if is_root():
            # Some servers open their logs after they have dropped to the run user.
            os.chown(self.dir, *_run_ids())

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def _launch(self, argv):
        # A session of its own: a stopping server signals its whole process group.
        with open(os.path.join(self.dir, "stderr.log"), "wb") as err:
            self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=err, start_new_session=True)
        if not wait_for_port(self.port, self.proc):
            self.stop()
            raise RuntimeError("%s did not start: %s" % (self.name, self.errors()))

    def errors(self):
        out = []
        for f in sorted(os.listdir(self.dir)):
            if f.endswith(".log"):
                with open(os.path.join(self.dir, f), errors="replace") as fp:
                    out.append(fp.read())
        return "\n".join(out)

    def stop(self):
        stop_process(self.proc)
        self.proc = None

    def request(self, path, method="GET", body=None, headers=None):
        """One HTTP request; (status, [(name, value)], body)."""
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        try:
            c.request(method, path, body=body, headers=headers or {})
            r = c.getresponse()
            return r.status, r.getheaders(), r.read()
        finally:
            c.close()


class Apache(_Server):
    """Debian's apache2 with mpm_prefork and mod_cgi, in the foreground."""

    name = "apache"
    MODULES = "/usr/lib/apache2/modules"

    def start(self):
        self.port = free_port()
        run = os.path.join(self.dir, "run")
        os.mkdir(run)
        user = "User %s\nGroup %s\n" % (RUN_USER, RUN_USER) if is_root() else ""
        conf = os.path.join(self.dir, "httpd.conf")
        with open(conf, "w") as f:
            f.write("""ServerRoot "{d}"
ServerName 127.0.0.1
Listen 127.0.0.1:{port}
PidFile "{d}/httpd.pid"
DefaultRuntimeDir "{run}"
ErrorLog "{d}/error.log"
LogLevel warn
LoadModule mpm_prefork_module {m}/mod_mpm_prefork.so
LoadModule authz_core_module {m}/mod_authz_core.so
LoadModule alias_module {m}/mod_alias.so
LoadModule cgi_module {m}/mod_cgi.so
StartServers 1
MinSpareServers 1
MaxSpareServers 2
{user}DocumentRoot "{htdocs}"
ScriptAlias /cgi-bin/ "{cgi}/"
<Directory "{cgi}">
  Require all granted
  Options +ExecCGI
</Directory>
<Directory "{htdocs}">
  Require all granted
</Directory>
""".format(d=self.dir, port=self.port, run=run, m=self.MODULES, user=user, htdocs=self.inst.htdocs,
           cgi=self.inst.cgi_bin))
        self._launch(["apache2", "-f", conf, "-DFOREGROUND"])


class Lighttpd(_Server):
    """lighttpd with mod_cgi, in the foreground."""

    name = "lighttpd"

    def start(self):
        self.port = free_port()
        user = ('server.username = "%s"\nserver.groupname = "%s"\n' % (RUN_USER, RUN_USER)
                if is_root() else "")
        conf = os.path.join(self.dir, "lighttpd.conf")
        with open(conf, "w") as f:
            f.write("""server.document-root = "{htdocs}"
server.bind = "127.0.0.1"
server.port = {port}
server.errorlog = "{d}/error.log"
server.modules = ("mod_alias", "mod_cgi")
{user}alias.url = ("/cgi-bin/" => "{cgi}/")
$HTTP["url"] =~ "^/cgi-bin/" {{
  cgi.assign = ("" => "")
}}
""".format(htdocs=self.inst.htdocs, port=self.port, d=self.dir, user=user, cgi=self.inst.cgi_bin))
        self._launch(["lighttpd", "-D", "-f", conf])


SERVERS = {"apache": Apache, "lighttpd": Lighttpd}


class Chromium:
    """Headless Chromium with a fresh profile, driven over the DevTools protocol."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="kelchrome.", dir=_temp_base())
        argv = ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-extensions", "--remote-debugging-port=0",
                "--user-data-dir=" + self.profile]
        if is_root():
            argv.append("--no-sandbox")
        argv.append("about:blank")
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        self.ws = None
        self._id = 0
        self.events = []
        try:
            port = self._devtools_port()
            targets = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=60))
            page = next(t for t in targets if t.get("type") == "page")
            self.ws = websocket.create_connection(page["webSocketDebuggerUrl"], timeout=120,
                                                  suppress_origin=True)
            self.call("Page.enable")
            self.call("Runtime.enable")
        except Exception:
            self.close()
            raise

    def _devtools_port(self):
        path = os.path.join(self.profile, "DevToolsActivePort")
        for _ in range(2400):
            if self.proc.poll() is not None:
                raise RuntimeError("chromium ended at start")
            if os.path.exists(path):
                with open(path) as f:
                    first = f.readline().strip()
                if first:
                    return int(first)
            time.sleep(0.05)
        raise RuntimeError("chromium did not open its DevTools port")

    def call(self, method, **params):
        """Sends one command and returns its result; events that arrive meanwhile are kept."""
        self._id += 1
        self.ws.send(json.dumps({"id": self._id, "method": method, "params": params}))
        while True:
            msg = json.loads(self.ws.recv())
            if msg.get("id") == self._id:
                if "error" in msg:
                    raise RuntimeError("%s: %s" % (method, msg["error"]))
                return msg.get("result", {})
            self._event(msg)

    def _event(self, msg):
        self.events.append(msg)
        if msg.get("method") == "Page.javascriptDialogOpening":
            # A dialog means a script ran; dismiss it so the page goes on, the event stays recorded.
            self._id += 1
            self.ws.send(json.dumps({"id": self._id, "method": "Page.handleJavaScriptDialog",
                                     "params": {"accept": False}}))

    def load(self, url):
        """Navigates and waits for the load event."""
        self.events = []
        self.call("Page.navigate", url=url)
        while not any(e.get("method") == "Page.loadEventFired" for e in self.events):
            self._event(json.loads(self.ws.recv()))

    def eval(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in r:
            raise RuntimeError("script failed: %s" % r["exceptionDetails"])
        return r["result"].get("value")

    def dialogs(self):
        return [e for e in self.events if e.get("method") == "Page.javascriptDialogOpening"]

    def close(self):
        if self.ws is not None:
            try:
                self.call("Browser.close")
            except Exception:
                pass
            self.ws.close()
            self.ws = None
        if self.proc is not None and self.proc.poll() is None:
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


# ---- Java: the servlet container and plain JVMs ----

JDK = os.environ.get("KEL_JDK", "/usr/lib/jvm/java-17-openjdk-amd64")
CATALINA_HOME = "/usr/share/tomcat10"
SERVLET_API = os.path.join(CATALINA_HOME, "lib", "servlet-api.jar")


def jvm_env(extra=None):
    """The environment of a JVM that loads the gateway's library. A sanitized build's library needs
    its runtime loaded first (KEL_SANITIZER_PRELOAD); the JVM takes SIGSEGV for itself, and the leak
    checker cannot stop a JVM's threads, so both stay off there."""
    env = {"PATH": "/usr/bin:/bin", "JAVA_HOME": jdk_for_run_user(), "LANG": "C.UTF-8"}
    preload = os.environ.get("KEL_SANITIZER_PRELOAD", "")
    if preload:
        env["LD_PRELOAD"] = preload
        env["ASAN_OPTIONS"] = "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:abort_on_error=0"
        env["UBSAN_OPTIONS"] = "print_stacktrace=1"
    env.update(extra or {})
    return env


def javac(sources, dest, classpath=()):
    """Compiles Java sources into dest with the JDK of the tests."""
    os.makedirs(dest, exist_ok=True)
    argv = [os.path.join(JDK, "bin", "javac"), "--release", "17", "-d", dest]
    if classpath:
        argv += ["-cp", ":".join(classpath)]
    subprocess.run(argv + list(sources), check=True, capture_output=True, timeout=300)


_PRIVATE_JDK = []


def jdk_for_run_user():
    """The JDK the web server's user can run. Where that user cannot read the JDK's own files (its
    configuration may sit in a directory closed to others), a private JDK made once per test
    process and removed at its end: the configuration copied, the launcher and the JVM library
    copied (the JVM finds its home from the library's real path), everything else linked."""
    if not is_root():
        return JDK
    if _PRIVATE_JDK:
        return _PRIVATE_JDK[0]
    probe = subprocess.run(["head", "-c", "1", os.path.join(JDK, "conf", "security", "java.security")],
                           capture_output=True, **run_ids_if_root())
    if probe.returncode == 0:
        _PRIVATE_JDK.append(JDK)
        return JDK
    base = tempfile.mkdtemp(prefix="keljdk.", dir=_temp_base())
    os.chmod(base, 0o755)
    jdk = os.path.join(base, "jdk")
    os.mkdir(jdk)
    subprocess.run(["cp", "-rs", os.path.join(JDK, "bin"), os.path.join(JDK, "lib"), jdk], check=True)
    subprocess.run(["cp", "-rL", os.path.join(JDK, "conf"), jdk], check=True)
    for f in ("bin/java", "lib/server/libjvm.so"):
        os.remove(os.path.join(jdk, f))
        shutil.copy2(os.path.join(JDK, f), os.path.join(jdk, f))
    subprocess.run(["chmod", "-R", "a+rX", jdk], check=True)
    atexit.register(shutil.rmtree, base, True)
    _PRIVATE_JDK.append(jdk)
    return jdk


def run_ids_if_root():
    """Popen's user and group arguments of the web server's user, or none when not root."""
    if not is_root():
        return {}
    uid, gid = _run_ids()
    return {"user": uid, "group": gid}


class Tomcat(_Server):
    """Tomcat 10 with a private CATALINA_BASE: no shutdown port, one HTTP connector on 127.0.0.1,
    one web application at the root. common: directories of classes for the container's shared
    class loader (a native library binds to one loader); classes: the application's classes;
    servlets: (name, class, url pattern, {init parameter: value}); library_path: the directory of
    the native library; cwd: the working directory (the base by default). Started with catalina.sh
    run (which becomes the JVM) and stopped by its pid."""

    name = "tomcat"

    def __init__(self, inst, classes, servlets, common=(), library_path="", java_opts="", cwd=None):
        super().__init__(inst)
        self.cwd = cwd
        self.classes = classes
        self.servlets = servlets
        self.common = common
        self.library_path = library_path
        self.java_opts = java_opts
        self.base = os.path.join(self.dir, "base")

    def _write_base(self):
        for d in ("conf", "logs", "temp", "work", "lib", "webapps/ROOT/WEB-INF"):
            os.makedirs(os.path.join(self.base, d), exist_ok=True)
        for c in self.common:
            shutil.copytree(c, os.path.join(self.base, "lib"), dirs_exist_ok=True)
        shutil.copytree(self.classes, os.path.join(self.base, "webapps/ROOT/WEB-INF/classes"),
                        dirs_exist_ok=True)
        with open(os.path.join(self.base, "conf", "server.xml"), "w") as f:
            f.write("""<?xml version="1.0" encoding="UTF-8"?>
<Server port="-1" shutdown="SHUTDOWN">
  <Service name="Catalina">
    <Connector address="127.0.0.1" port="{port}" protocol="HTTP/1.1" connectionTimeout="20000"
               maxThreads="32" maxKeepAliveRequests="-1"/>
    <Engine name="Catalina" defaultHost="localhost">
      <Host name="localhost" appBase="webapps" unpackWARs="false" autoDeploy="false"/>
    </Engine>
  </Service>
</Server>
""".format(port=self.port))
        parts = []
        for name, cls, pattern, params in self.servlets:
            ps = "".join("<init-param><param-name>%s</param-name><param-value>%s</param-value></init-param>"
                         % (k, v) for k, v in params.items())
            parts.append("<servlet><servlet-name>%s</servlet-name><servlet-class>%s</servlet-class>%s"
                         "<load-on-startup>1</load-on-startup></servlet>\n"
                         "<servlet-mapping><servlet-name>%s</servlet-name><url-pattern>%s</url-pattern>"
                         "</servlet-mapping>\n" % (name, cls, ps, name, pattern))
        with open(os.path.join(self.base, "webapps/ROOT/WEB-INF/web.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<web-app xmlns="https://jakarta.ee/xml/ns/jakartaee"'
                    ' version="6.0" metadata-complete="true">\n%s</web-app>\n' % "".join(parts))
        if is_root():
            uid, gid = _run_ids()
            for root, dirs, files in os.walk(self.base):
                for n in dirs + files:
                    os.lchown(os.path.join(root, n), uid, gid)
            os.chown(self.base, uid, gid)

    def start(self):
        self.port = free_port()
        self._write_base()
        opts = "-Djava.library.path=%s %s" % (self.library_path, self.java_opts)
        env = jvm_env({"CATALINA_HOME": CATALINA_HOME, "CATALINA_BASE": self.base,
                       "CATALINA_TMPDIR": os.path.join(self.base, "temp"), "CATALINA_OPTS": opts})
        with open(os.path.join(self.dir, "catalina.log"), "wb") as err:
            self.proc = subprocess.Popen([os.path.join(CATALINA_HOME, "bin", "catalina.sh"), "run"],
                                         stdin=subprocess.DEVNULL, stdout=err, stderr=subprocess.STDOUT,
                                         env=env, cwd=self.cwd or self.base, start_new_session=True,
                                         **run_ids_if_root())
        if not wait_for_port(self.port, self.proc, tries=2400):
            self.stop()
            raise RuntimeError("tomcat did not start: %s" % self.errors())

    def errors(self):
        out = [super().errors()]
        logs = os.path.join(self.base, "logs")
        if os.path.isdir(logs):
            for f in sorted(os.listdir(logs)):
                with open(os.path.join(logs, f), errors="replace") as fp:
                    out.append(fp.read())
        return "\n".join(out)

