// A CGI page for the browser tests of the escapers: the value v of the query string lands in each
// of the four contexts (HTML text, attribute in both quotes, JavaScript string in a script block
// and in an event handler, URL component), so the browser can read back what it understood.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kelwww.h"
#include "kelwww_esc.h"

int main() {
    const char* qs = getenv("QUERY_STRING");
    std::string v = qs != nullptr && strncmp(qs, "v=", 2) == 0 ? qs + 2 : "";
    remove_escape(v.data());
    v.resize(strlen(v.c_str()));
    const std::string js = KelWWW_JsString(v, 1208);
    const std::string attr = KelWWW_HtmlAttr(v);
    std::string page;
    page += "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>escapers</title></head><body>\n";
    page += "<p id=\"text\">" + KelWWW_HtmlText(v) + "</p>\n";
    page += "<input id=\"attr\" value=\"" + attr + "\"><span id=\"sattr\" title='" + attr + "'></span>\n";
    page += "<script>window.jsDouble = \"" + js + "\"; window.jsSingle = '" + js + "';</script>\n";
    page += "<div id=\"handler\" onclick=\"window.clicked = '" + js + "'\">x</div>\n";
    page += "<a id=\"url\" href=\"/x?q=" + KelWWW_UrlComponent(v) + "&amp;r=1\">u</a>\n";
    page += "</body></html>\n";
    printf("Content-type: text/html; charset=UTF-8\r\nContent-length: %zu\r\n\r\n", page.size());
    fwrite(page.data(), 1, page.size(), stdout);
    return 0;
}
