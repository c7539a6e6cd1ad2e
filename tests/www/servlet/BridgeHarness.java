import ferrobridge.KelWWWFault;
import ferrobridge.KelWWWInterface;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Base64;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;

/**
 * A plain JVM around the bridge, driven line by line from standard input by the Python tests.
 * Each input line is "id command args...", texts in base64 of their UTF-8 bytes ("{LONE}" in a
 * text stands for a lone surrogate):
 * <pre>
 *   id init DIR            initialize(DIR); "-" passes null, "." the empty text
 *   id term                terminate()
 *   id fault KIND          the next request throws (1 bad_alloc, 2 runtime_error)
 *   id main KIND QS SCRIPT AGENT COOKIE   one request, run on a pool of eight threads
 *   id wait                answers once every request sent before it has answered
 * </pre>
 * Each answer is one line "@@ id|result|exception class|exception message|headers|data": result
 * the int of init and term, headers "name:value" pairs joined by ',' (each in base64 of its chars
 * taken as bytes; a char above 0xFF makes the answer "WIDE"), data the base64 of the body given to
 * setData or "-" when it was never called. KIND names the response object: post, get, secure
 * (POST over HTTPS), bare (no getMethod, no isSecure), nodata (no setData), throwing (its
 * setHttpHeader throws).
 */
public class BridgeHarness {
    static final PrintStream out = System.out;
    static final KelWWWInterface gw = new KelWWWInterface();

    /** What the bridge handed to a response object. */
    public static class Recorder {
        final List<String> headers = new ArrayList<>();
        byte[] data;
        int dataCalls;
        boolean wide;

        void header(String name, String value) {
            headers.add(bytes(name) + ":" + bytes(value));
        }

        String bytes(String s) {
            byte[] b = new byte[s.length()];
            for (int i = 0; i < s.length(); i++) {
                char c = s.charAt(i);
                if (c > 0xFF) wide = true;
                b[i] = (byte) c;
            }
            return Base64.getEncoder().encodeToString(b);
        }
    }

    public static class Bare {
        final Recorder r;
        Bare(Recorder r) { this.r = r; }
        public void setHttpHeader(String name, String value) { r.header(name, value); }
        public void setData(byte[] data) { r.data = data; r.dataCalls++; }
    }

    public static class Full extends Bare {
        final String method;
        final boolean secure;
        Full(Recorder r, String method, boolean secure) { super(r); this.method = method; this.secure = secure; }
        public String getMethod() { return method; }
        public boolean isSecure() { return secure; }
    }

    public static class NoData {
        final Recorder r;
        NoData(Recorder r) { this.r = r; }
        public void setHttpHeader(String name, String value) { r.header(name, value); }
        public String getMethod() { return "POST"; }
    }

    public static class Throwing extends Full {
        Throwing(Recorder r) { super(r, "POST", false); }
        @Override
        public void setHttpHeader(String name, String value) {
            r.header(name, value);
            throw new IllegalArgumentException("refused header " + name);
        }
    }

    static String text(String b64) {
        if (b64.equals("-")) return null;
        if (b64.equals(".")) return "";
        // "{LONE}" stands for a lone surrogate, which no UTF-8 text can carry.
        return new String(Base64.getDecoder().decode(b64), StandardCharsets.UTF_8).replace("{LONE}", "\uD800");
    }

    static String b64(String s) {
        return Base64.getEncoder().encodeToString((s == null ? "" : s).getBytes(StandardCharsets.UTF_8));
    }

    static synchronized void answer(String id, String result, Throwable t, Recorder r) {
        String data = "-";
        String headers = "";
        if (r != null) {
            headers = String.join(",", r.headers);
            if (r.dataCalls > 1) data = "TWICE";
            else if (r.data != null) data = Base64.getEncoder().encodeToString(r.data);
            if (r.wide) data = "WIDE";
        }
        out.println("@@ " + id + "|" + result + "|" + (t == null ? "" : t.getClass().getName()) + "|"
                    + (t == null ? "" : b64(t.getMessage())) + "|" + headers + "|" + data);
        out.flush();
    }

    static void request(String id, String[] a) {
        Recorder r = new Recorder();
        Object resp;
        switch (a[2]) {
            case "post": resp = new Full(r, "POST", false); break;
            case "get": resp = new Full(r, "GET", false); break;
            case "secure": resp = new Full(r, "POST", true); break;
            case "bare": resp = new Bare(r); break;
            case "nodata": resp = new NoData(r); break;
            case "throwing": resp = new Throwing(r); break;
            default: resp = null;
        }
        try {
            gw.main(text(a[3]), text(a[4]), text(a[5]), text(a[6]), resp);
            answer(id, "", null, r);
        } catch (Throwable t) {
            answer(id, "", t, r);
        }
    }

    public static void main(String[] args) throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(8);
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        String line;
        while ((line = in.readLine()) != null) {
            String[] a = line.trim().split(" ");
            if (a.length < 2) continue;
            String id = a[0];
            try {
                switch (a[1]) {
                    case "init": answer(id, String.valueOf(gw.initialize(text(a[2]))), null, null); break;
                    case "term": answer(id, String.valueOf(gw.terminate()), null, null); break;
                    case "fault": KelWWWFault.arm(Integer.parseInt(a[2])); answer(id, "", null, null); break;
                    case "main": pool.submit(() -> request(id, a)); break;
                    case "wait": {
                        // Every request already submitted runs before this marker leaves the pool.
                        ExecutorService old = pool;
                        old.shutdown();
                        old.awaitTermination(300, TimeUnit.SECONDS);
                        pool = Executors.newFixedThreadPool(8);
                        answer(id, "", null, null);
                        break;
                    }
                    default: answer(id, "", new IllegalArgumentException(a[1]), null);
                }
            } catch (Throwable t) {
                answer(id, "", t, null);
            }
        }
        pool.shutdown();
        pool.awaitTermination(300, TimeUnit.SECONDS);
    }
}
