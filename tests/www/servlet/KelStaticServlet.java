import jakarta.servlet.ServletException;
import jakarta.servlet.http.HttpServlet;
import jakarta.servlet.http.HttpServletRequest;
import jakarta.servlet.http.HttpServletResponse;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;

/** The benchmark's peer: the same bytes and content type as a gateway reply, read once at start. */
public class KelStaticServlet extends HttpServlet {
    private byte[] body;
    private String type;

    @Override
    public void init() throws ServletException {
        try {
            body = Files.readAllBytes(Path.of(getInitParameter("body")));
        } catch (IOException e) {
            throw new ServletException(e);
        }
        type = getInitParameter("type");
    }

    @Override
    protected void service(HttpServletRequest req, HttpServletResponse resp) throws IOException {
        if ("POST".equals(req.getMethod())) req.getInputStream().readAllBytes();
        resp.setHeader("Content-type", type);
        resp.setContentLength(body.length);
        resp.getOutputStream().write(body);
    }
}
