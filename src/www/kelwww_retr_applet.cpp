// The pages that start the viewing applets: the frameset of the AFP page applet and the page that
// holds an applet tag for one document.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kelmsgs.h"
#include "kelwww_esc.h"
#include "kelwww_msg.h"
#include "kelwww_out.h"
#include "kelwww_retr.h"

namespace {

// The Java package the applets' classes live in.
constexpr char kAppletPackage[] = "ferro.viewer";

// The id of the request (as the parser decoded it), or message 2171 and false.
bool RequestId(CONFIG* c, SESSION* s, std::string& id) {
    // The id may come under either name, _d or _docid. A session without a query list counts as a
    // request without an id, so the caller gets false instead of a null dereference.
    const char* v = s->pQueryList != nullptr ? s->pQueryList->getItemNNoCopy("_d", "_docid") : nullptr;
    if (v == nullptr) {
        CsvMsgData data{const_cast<char*>("_docid"), CSV_STRING};
        CmGuiIssueMessage(c, s, TRUE, ZabMSGS_Row<2171>, 0, &data, 1);
        return false;
    }
    id = v;
    return true;
}

// The text in UTF-8 (unconverted when that fails), URL-encoded once.
std::string Url(CONFIG* c, SESSION* s, const std::string& text) {
    // The session's code page wins when it is non-zero; zero falls back to the configured one.
    const int cp = s->iCodepage != 0 ? s->iCodepage : c->iCodepage;
    char* out = nullptr;
    size_t n = 0;
    std::string utf8 = text;
    // If the conversion fails, utf8 still holds the original bytes and those are encoded instead.
    // The free below covers both outcomes, since free accepts null.
    if (Util_Convert(cp, 1208, text.data(), text.size(), &out, &n) == 0 && out != nullptr)
        utf8.assign(out, n);
    free(out);
    utf8.resize(strnlen(utf8.c_str(), utf8.size()));
    // An encoded byte takes up to three characters (%XX), plus one for the terminator: 4 bytes of
    // text need at most 13. The later resize cuts the unused tail, so the result can be joined
    // into an address.
    std::string buf(3 * utf8.size() + 1, '\0');
    URLize(c, s, utf8.c_str(), buf.data(), 0);
    buf.resize(strlen(buf.c_str()));
    return buf;
}

std::string Attr(const std::string& v) {
    return KelWWW_HtmlAttr(v);
}

}  // namespace

// Builds two frames: "navbar" calls this same program again with action YBA2H, the id and the
// folder, and "content" starts blank until something is loaded into it. Without an id it returns 1
// before it touches the output driver.
int ZabWWWP_ShowAfp2HtmlFrameset(CONFIG* pConfig, SESSION* pSession) {
    std::string id;
    if (!RequestId(pConfig, pSession, id)) return 1;
    OutputDriver* o = pSession->pOutDrv;
    o->setContentType("text/html");
    o->addHTMLHeader("<HTML>");
    o->addHTMLHeader("<HEAD>");
    o->addHTMLHeader("<TITLE> %s Applet </TITLE>", KELWWW_AFP_APPLET);
    o->addHTMLHeader("</HEAD>");
    // Id and folder are URL-encoded one by one while the address is put together, so a "&" inside
    // a value cannot start a new parameter. The finished address is escaped once more, as an
    // attribute value, where it is written.
    const std::string src =
        std::string(pSession->cgi.SCRIPT_NAME != nullptr ? pSession->cgi.SCRIPT_NAME : "") +
        "?_a=YBA2H&_d=" + Url(pConfig, pSession, id) + "&_f=" + Url(pConfig, pSession, pSession->szFolder);
    o->addItem("<P ALIGN=CENTER>\n");
    o->addItem("<frameset rows=\"45,*\" border=0>\n");
    o->addItem("<frame marginheight=1 marginwidth=1 name=\"navbar\" src=\"%s\" scrolling=no>\n",
               Attr(src).c_str());
    o->addItem("<frame name=\"content\" src=\"about:blank\">\n");
    o->addItem("</frameset>\n");
    o->addItem("</P>\n");
    o->addHTMLFooter("</HTML>");
    return 0;
}

// Writes the applet tag and the two script functions next to it. The script reaches for a sibling
// frame called "content", the name the frameset page gives its lower frame, so a rename must be
// made in both. A null applet name is treated as empty.
int ZabWWWP_ShowApplet(CONFIG* pConfig, SESSION* pSession, const char* pAppletName) {
    std::string id;
    if (!RequestId(pConfig, pSession, id)) return 1;
    const std::string name = pAppletName != nullptr ? pAppletName : "";
    OutputDriver* o = pSession->pOutDrv;
    o->setContentType("text/html");
    o->addHTMLHeader("<HTML>");
    o->addHTMLHeader("<HEAD>");
    o->addHTMLHeader("<TITLE> %s Applet </TITLE>", KelWWW_HtmlText(name).c_str());
    o->addHTMLHeader("</HEAD>");
    o->addItem("<BODY>\n");
    o->addItem("<SCRIPT>\n");
    o->addItem("function view_doc(doc)\n");
    o->addItem("{\n");
    // location.replace adds no history entry, so the documents shown one after another don't pile
    // up and go_back steps past them.
    o->addItem("    parent.content.location.replace(doc);\n");
    o->addItem("}\n");
    o->addItem("function go_back()\n");
    o->addItem("{\n");
    o->addItem("    top.history.back();\n");
    o->addItem("}\n");
    o->addItem("</SCRIPT>\n");
    const std::string dir = Attr(pConfig->szAppletDir);
    // One name yields archive and class: for "X" the tag gets X.jar and ferro.viewer.X.class. The
    // text is a format, hence the doubled percent signs in the sizes.
    o->addItem(
        " <APPLET codebase=\"%s\" archive=\"%s.jar\" CODE=\"%s.%s.class\" WIDTH=100%% HEIGHT=99%% "
        "MAYSCRIPT>\n",
        dir.c_str(), Attr(name).c_str(), kAppletPackage, Attr(name).c_str());
    o->addItem("   <PARAM NAME=cabbase VALUE=\"%s%s.cab\">\n", dir.c_str(), Attr(name).c_str());
    o->addItem("   <PARAM NAME=imgDir VALUE=\"%s\">\n", Attr(pConfig->szImageDir).c_str());
    o->addItem("   <PARAM NAME=action VALUE=\"%s\">\n",
               Attr(pSession->cgi.SCRIPT_NAME != nullptr ? pSession->cgi.SCRIPT_NAME : "").c_str());
    if (pSession->browser.iType & 1) o->addItem("   <PARAM NAME=isIE VALUE=\"1\">\n");
    if (pSession->bDebugSpecified) o->addItem("   <PARAM NAME=debug VALUE=1>\n");
    // Encoded for a URL first and for the attribute second. The browser undoes the attribute
    // escaping, so the applet receives folder and docid still URL-encoded.
    o->addItem("   <PARAM NAME=folder VALUE=\"%s\">\n",
               Attr(Url(pConfig, pSession, pSession->szFolder)).c_str());
    o->addItem("   <PARAM NAME=docid VALUE=\"%s\">\n", Attr(Url(pConfig, pSession, id)).c_str());
    o->addItem("      Where is the Java? : Use a version 4.0 or greater browser.\n");
    o->addItem(" </APPLET>\n");
    o->addItem("</BODY>\n");
    o->addHTMLFooter("</HTML>");
    return 0;
}

int KelWWW_ShowAfpApplet(CONFIG* pConfig, SESSION* pSession) {
    return ZabWWWP_ShowApplet(pConfig, pSession, KELWWW_AFP_APPLET);
}
