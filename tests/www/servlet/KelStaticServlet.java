import jakarta.servlet.http.HttpServlet;
import jakarta.servlet.http.HttpServletRequest;
import jakarta.servlet.http.HttpServletResponse;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;

/** The benchmark's peer: the same bytes and content type as a gateway reply, read from the files
 * its init parameters name at its first request (the benchmark writes them once the container
 * runs). */
public class KelStaticServlet extends HttpServlet {
    private byte[] body;
    private String type;

    private synchronized void load() throws IOException {
        if (body != null) return;
        type = Files.readString(Path.of(getInitParameter("type"))).trim();
        body = Files.readAllBytes(Path.of(getInitParameter("body")));
    }

    @Override
    protected void service(HttpServletRequest req, HttpServletResponse resp) throws IOException {
        load();
        if ("POST".equals(req.getMethod())) req.getInputStream().readAllBytes();
        resp.setHeader("Content-type", type);
        resp.setContentLength(body.length);
        resp.getOutputStream().write(body);
    }
}
