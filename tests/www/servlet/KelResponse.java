import jakarta.servlet.http.HttpServletRequest;
import jakarta.servlet.http.HttpServletResponse;

import java.io.IOException;

/** The response object the bridge writes into: headers as the CGI program gives them (a Status
 * header sets the status, Set-Cookie adds, any other replaces), then the body. */
public class KelResponse {
    private final HttpServletRequest req;
    private final HttpServletResponse resp;
    private byte[] data;

    KelResponse(HttpServletRequest req, HttpServletResponse resp) {
        this.req = req;
        this.resp = resp;
    }

    public void setHttpHeader(String name, String value) {
        if (name.equalsIgnoreCase("Status")) {
            resp.setStatus(Integer.parseInt(value.trim().split(" ")[0]));
        } else if (name.equalsIgnoreCase("Set-Cookie")) {
            resp.addHeader(name, value);
        } else {
            resp.setHeader(name, value);
        }
    }

    public void setData(byte[] data) {
        this.data = data;
    }

    public String getMethod() {
        return req.getMethod();
    }

    public boolean isSecure() {
        return req.isSecure();
    }

    void finish() throws IOException {
        if (data == null) return;
        resp.setContentLength(data.length);
        resp.getOutputStream().write(data);
    }
}
