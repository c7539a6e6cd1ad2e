import ferrobridge.KelWWWInterface;

import jakarta.servlet.ServletException;
import jakarta.servlet.UnavailableException;
import jakarta.servlet.http.HttpServlet;
import jakarta.servlet.http.HttpServletRequest;
import jakarta.servlet.http.HttpServletResponse;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.Collections;

/** The gateway as a servlet: the request string is the query string, or the body of a POST. */
public class KelGatewayServlet extends HttpServlet {
    static final int MAX_BODY = 1 << 20;
    private KelWWWInterface gw;

    @Override
    public void init() throws ServletException {
        gw = new KelWWWInterface();
        int rc = gw.initialize(getInitParameter("configDir"));
        if (rc != 0) throw new UnavailableException("the gateway did not start: " + rc);
    }

    @Override
    public void destroy() {
        gw.terminate();
    }

    @Override
    protected void service(HttpServletRequest req, HttpServletResponse resp) throws IOException {
        String qs = req.getQueryString();
        if ("POST".equals(req.getMethod())) {
            byte[] body = req.getInputStream().readNBytes(MAX_BODY + 1);
            if (body.length > MAX_BODY) {
                resp.sendError(HttpServletResponse.SC_REQUEST_ENTITY_TOO_LARGE);
                return;
            }
            qs = new String(body, StandardCharsets.UTF_8);
        }
        String cookies = String.join("; ", Collections.list(req.getHeaders("Cookie")));
        KelResponse r = new KelResponse(req, resp);
        gw.main(qs, req.getContextPath() + req.getServletPath(), req.getHeader("User-Agent"),
                cookies.isEmpty() ? null : cookies, r);
        r.finish();
    }
}
