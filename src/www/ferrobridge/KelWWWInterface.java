package ferrobridge;

/**
 * The gateway inside a servlet container: initialize once with the directory of "kelwww.ini",
 * main once per request, terminate when the servlet stops. The reply goes to the response object,
 * which must have {@code void setHttpHeader(String name, String value)} (called once per header,
 * in order; each char of a value is one byte of the header) and {@code void setData(byte[] body)}.
 * It may also have {@code String getMethod()} (the request method, so that state changes need
 * POST) and {@code boolean isSecure()} (the request came over HTTPS, so cookies get Secure).
 *
 * <p>Keep this class where every web application shares it (the container's common class path):
 * a native library binds to one class loader.
 */
public class KelWWWInterface {
    static {
        System.loadLibrary("ferrobridge");
    }

    /** 0 started; 1 converter or client services, 2 message catalog, 3 configuration failed. */
    public native int initialize(String configDir);

    /** Serves one request: the query string or POST body, the gateway's URL path, the User-Agent
     * and Cookie headers, and the response object. */
    public native void main(String queryString, String scriptName, String httpUserAgent,
                            String httpCookie, Object response);

    /** Stops the gateway; always 0. */
    public native int terminate();
}
