// Request set-up: reads the CGI request, fills the SESSION record from the request string, the
// cookies, the browser and the server sections of "kelwww.ini", and checks what the request may
// choose.
//
// Values are read strictly: flags and numbers must be plain decimal numbers in their range, and a
// value longer than its field is refused rather than cut, since a cut name would name something
// else. Parameters that pick code, files or targets (_cgibin, _html, _local, _port) count only as
// far as the [security] settings allow. Traced texts have every secret blanked.
#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "kelmsgs.h"
#include "kelprof.h"
#include "kelwww.h"
#include "kelwww_msg.h"
#include "kelwww_out.h"
#include "kelwww_ses.h"

namespace {

constexpr size_t kFolderMax = 60;
constexpr size_t kServerMax = 254;
constexpr size_t kUserMax = 20;
constexpr size_t kPathMax = KELWWW_PATH_SIZE - 1;
constexpr size_t kSectionMax = 4094;

// Shows one message with text inserts; returns 1, the result of a failed step.
int Message(CONFIG* c, SESSION* s, bool version, unsigned row, std::initializer_list<const char*> inserts) {
    CsvMsgData data[ZABMSGS_MAX_INSERTS] = {};
    int n = 0;
    for (const char* t : inserts) {
        if (n == ZABMSGS_MAX_INSERTS) break;
        data[n].pData = const_cast<char*>(t != nullptr ? t : "");
        data[n].Type = CSV_STRING;
        ++n;
    }
    CmGuiIssueMessage(c, s, version ? TRUE : FALSE, row, 0, data, n);
    return 1;
}

int NotDecimal(CONFIG* c, SESSION* s, const char* name) {
    return Message(c, s, false, ZabMSGS_Row<2169>, {name});
}

int NotSpecified(CONFIG* c, SESSION* s, const char* name) {
    return Message(c, s, true, ZabMSGS_Row<2171>, {name});
}

// A value longer than its field: message 2116 naming the parameter; a password is not shown.
int TooLong(CONFIG* c, SESSION* s, const char* name, const char* value, size_t max) {
    const std::string m = std::to_string(max);
    return Message(c, s, true, ZabMSGS_Row<2116>, {value, name, m.c_str()});
}

int NotAllowed(CONFIG* c, SESSION* s, const char* server) {
    return Message(c, s, false, ZabMSGS_Row<142>, {server});
}

// Strict decimal: digits only, not empty, at most max.
bool Decimal(std::string_view v, uint64_t max, uint64_t& out) {
    if (v.empty()) return false;
    uint64_t n = 0;
    for (char ch : v) {
        if (ch < '0' || ch > '9') return false;
        const unsigned d = static_cast<unsigned>(ch - '0');
        if (d > max || n > (max - d) / 10) return false;
        n = n * 10 + d;
    }
    out = n;
    return true;
}

std::string IniKey(const CONFIG* c, const char* section, const char* key) {
    std::vector<char> buf(ZABPROF_LINE_SIZE);
    ZabPROF_BufferGetPrivateProfileString(section, key, "", buf.data(), buf.size(), c->pIniFileBuf);
    return std::string(buf.data());
}

bool SectionExists(const CONFIG* c, const char* section) {
    char buf[4] = "";
    ZabPROF_BufferGetPrivateProfileString(section, nullptr, "0", buf, sizeof buf, c->pIniFileBuf);
    return strcmp(buf, "1") == 0;
}

// True when the comma-separated list holds value exactly.
bool InList(std::string_view list, std::string_view value) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        if (list.substr(start, comma - start) == value) return true;
        start = comma + 1;
    }
    return false;
}

bool Flag(const std::string& v) {
    return v[0] != '0';
}

bool Contains(const std::string& v, const char* what) {
    return ZabOS_stristr(v.c_str(), what) != nullptr;
}

// The URL-decoded form of a pair name ('+' a blank, %XY one byte).
std::string DecodedName(std::string_view n) {
    std::string s(n);
    remove_escape(s.data());
    s.resize(strlen(s.c_str()));
    return s;
}

// Walks the pairs of a request string or cookie text ('&' and ';' separate, blanks after a ';'
// skipped) and blanks the value of every pair for which mask(decoded name) holds. A value of the
// HuxQS cookie runs to the next ';' (it is a request string of its own).
template <typename F>
bool MaskPairs(char* text, F&& mask) {
    if (text == nullptr) return false;
    bool found = false;
    char* p = text;
    while (*p != '\0') {
        while (*p == ' ' || *p == '\t') ++p;
        char* name = p;
        while (*p != '\0' && *p != '=' && *p != '&' && *p != ';') ++p;
        if (*p != '=') {
            if (*p != '\0') ++p;
            continue;
        }
        const std::string decoded = DecodedName(std::string_view(name, static_cast<size_t>(p - name)));
        ++p;
        const bool whole = decoded == "HuxQS";
        const bool hit = whole || mask(decoded);
        while (*p != '\0' && *p != ';' && (whole || *p != '&')) {
            if (hit) *p = ' ';
            ++p;
        }
        found = found || hit;
        if (*p != '\0') ++p;
    }
    return found;
}

bool IsSecretName(const std::string& name) {
    if (name == "_p" || name == "_np") return true;
    std::string lower(name);
    for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return lower.find("password") != std::string::npos;
}

// Names of the browser and platform bits of the candidate sections.
const char* TypeName(int32_t type) {
    return (type & 1) != 0 ? "IE" : (type & 2) != 0 ? "Netscape" : "Unknown";
}

const char* PlatformName(int32_t platform) {
    return (platform & 1) != 0   ? "Win95"
           : (platform & 2) != 0 ? "Win98"
           : (platform & 4) != 0 ? "WinNT"
                                 : "Unix";
}

// Whether the template named by the request stays inside the template directory: a relative name
// of components made of [A-Za-z0-9._-] (the last one may be empty when a '*' stood there), none
// of them "." or "..", whose deepest existing part resolves below the directory (so a symbolic
// link cannot lead out).
bool TemplateAllowed(const CONFIG* c, std::string_view tag, bool starred, const std::string& page) {
    if (tag.empty()) return true;
    if (tag.front() == '/') return false;
    size_t start = 0;
    while (true) {
        size_t slash = tag.find('/', start);
        const bool last = slash == std::string_view::npos;
        if (last) slash = tag.size();
        const std::string_view comp = tag.substr(start, slash - start);
        if (comp.empty() && !(last && starred)) return false;
        if (comp == "." || comp == "..") return false;
        for (char ch : comp)
            if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                  ch == '.' || ch == '_' || ch == '-'))
                return false;
        if (last) break;
        start = slash + 1;
    }
    char base[PATH_MAX];
    if (realpath(c->szTemplateDir, base) == nullptr) return false;
    std::string path = std::string(c->szTemplateDir) + '/' + page;
    // The deepest part of the path that exists must resolve inside the directory.
    while (true) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) != nullptr) {
            const size_t n = strlen(base);
            return strcmp(resolved, base) == 0 ||
                   (strncmp(resolved, base, n) == 0 && (resolved[n] == '/' || strcmp(base, "/") == 0));
        }
        while (!path.empty() && path.back() == '/') path.pop_back();
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) return false;
        path.resize(slash);
    }
}

// Page name of a command for a template name ending in '*'.
const char* CommandPage(const char* fn) {
    static constexpr struct {
        const char* name;
        const char* letter;
        const char* page;
    } kPages[] = {
        {"logon", "l", "logon.html"},
        {"logoff", "f", "logoff.html"},
        {"chgpassword", "c", "chgpassword.html"},
        {"searchcrit", "s", "searchcrit.html"},
        {"dochitlist", "d", "dochitlist.html"},
        {"retrieve", "r", "retrieve.html"},
        {"getsegment", "g", "getsegment.html"},
        {"updatedoc", "u", "updatedoc.html"},
        {"printdocs", "p", "printdocs.html"},
        {"getnotes", "n", "getnotes.html"},
        {"addnote", "a", "addnote.html"},
    };
    for (const auto& row : kPages)
        if (strcmp(fn, row.name) == 0 || strcmp(fn, row.letter) == 0) return row.page;
    return "";
}

char* Dup(const char* v) {
    return v != nullptr ? strdup(v) : nullptr;
}

class Setup {
  public:
    Setup(CONFIG* c, SESSION* s) : c_(c), s_(s) {}
    int Run(const char* query, const char* script, const char* agent, const char* cookies);

  private:
    void Trace(const char* format, const char* value) {
        if (c_->bLog) log_message(c_, format, value != nullptr ? value : "");
    }
    void TraceNum(const char* format, long long value) {
        if (c_->bLog) log_message(c_, format, value);
    }
    // The request's value under the short name, else the long one.
    const char* Req(const char* shortName, const char* longName) {
        return s_->pQueryList->getItemNNoCopy(shortName, longName);
    }
    // The request's value, else the HuxQS list's.
    const char* ReqOrCookie(const char* shortName, const char* longName) {
        const char* v = Req(shortName, longName);
        if (v == nullptr && s_->pHuxCookieQueryList != nullptr)
            v = s_->pHuxCookieQueryList->getItemNNoCopy(shortName, longName);
        return v;
    }
    // A 0/1 flag parameter: absent leaves out as it is; any other value than 0 or 1 is refused.
    int Flag01(const char* name, CsvBool& out) {
        const char* v = Req(name, nullptr);
        if (v == nullptr) return 0;
        uint64_t n = 0;
        if (!Decimal(v, 1, n)) return NotDecimal(c_, s_, name);
        out = n == 1 ? TRUE : FALSE;
        return 0;
    }
    int ScriptName(const char* script);
    void Browser(const char* agent);
    void Cookies(const char* cookies);
    int HtmlPage();
    int Server();
    int ServerSection();

    CONFIG* c_;
    SESSION* s_;
    std::string server_name_;
};

int Setup::ScriptName(const char* script) {
    // A script path from the request counts only when [security] ScriptPaths lists it: it is
    // written into every link and form of the reply.
    const char* req = Req("_c", "_cgibin");
    if (req != nullptr) {
        if (InList(IniKey(c_, "security", "ScriptPaths"), req)) {
            s_->cgi.SCRIPT_NAME = req;
        } else {
            Trace("KelWWW_InitSession: script path '%s' is not listed, ignored", req);
        }
    }
    if (s_->cgi.SCRIPT_NAME == nullptr) s_->cgi.SCRIPT_NAME = script;
    if (s_->cgi.SCRIPT_NAME == nullptr) return Message(c_, s_, true, ZabMSGS_Row<2175>, {"SCRIPT_NAME"});
    Trace("KelWWW_InitSession: SCRIPT_NAME = '%s'", s_->cgi.SCRIPT_NAME);
    return 0;
}

void Setup::Browser(const char* agent) {
    Trace("KelWWW_InitSession: HTTP_USER_AGENT = '%s'", agent);
    if (agent == nullptr) return;
    _BROWSER& b = s_->browser;
    KelWWWP_ParseUserAgent(agent, &b.iType, &b.iVersion, b.szLevel, &b.iPlatform);
    const char* type = TypeName(b.iType);
    char names[5][kSectionMax + 1];
    snprintf(names[0], sizeof names[0], "%s", agent);
    snprintf(names[1], sizeof names[1], "%s %d.%s/%s", type, b.iVersion, b.szLevel,
             PlatformName(b.iPlatform));
    snprintf(names[2], sizeof names[2], "%s %d.%s", type, b.iVersion, b.szLevel);
    snprintf(names[3], sizeof names[3], "%s %d", type, b.iVersion);
    snprintf(names[4], sizeof names[4], "%s", type);
    const char* sec = nullptr;
    for (const auto& n : names)
        if (SectionExists(c_, n)) {
            sec = n;
            break;
        }
    if (sec == nullptr) return;
    Trace("KelWWW_InitSession: browser section = '%s'", sec);
    auto bit = [&](const char* key, int32_t mask) {
        const std::string v = IniKey(c_, sec, key);
        if (v.empty()) return;
        s_->iActions = Flag(v) ? (s_->iActions | mask) : (s_->iActions & ~mask);
    };
    bit("ServerPrint", 4);
    bit("ViewNotes", 1);
    bit("AddNotes", 2);
    if (const std::string v = IniKey(c_, sec, "AfpViewing"); !v.empty())
        s_->iAfpViewOpt = Contains(v, "ascii")    ? 1
                          : Contains(v, "html")   ? 2
                          : Contains(v, "native") ? 4
                          : Contains(v, "pdf")    ? 32
                                                  : 8;
    if (const std::string v = IniKey(c_, sec, "LineViewing"); !v.empty())
        s_->iLineViewOpt = Contains(v, "ascii")    ? 1
                           : Contains(v, "native") ? 4
                           : Contains(v, "plugin") ? 8
                                                   : 16;
    if (const std::string v = IniKey(c_, sec, "EmailViewing"); !v.empty())
        s_->iEmailViewOpt = Contains(v, "native") ? 4 : 2;
    auto flag = [&](const char* key, CsvBool& out) {
        const std::string v = IniKey(c_, sec, key);
        if (!v.empty()) out = Flag(v) ? TRUE : FALSE;
    };
    flag("AutoDocRetrieval", s_->bAutoDocRetrieval);
    if (const std::string v = IniKey(c_, sec, "MaxHits"); !v.empty()) {
        uint64_t n = 0;
        if (Decimal(v, UINT32_MAX, n)) s_->ulMaxHits = static_cast<uint32_t>(n);
    }
    flag("NoLinks", s_->bNoLinks);
    flag("AddExtension", s_->bAddExtension);
    flag("AddFieldsToDocid", s_->bAddFieldsToDocid);
    flag("ShowDocLocation", s_->bShowDocLocation);
}

void Setup::Cookies(const char* cookies) {
    s_->lLogID = -1;
    if (cookies == nullptr) return;
    if (c_->bLog) {
        std::string copy(cookies);
        KelWWW_MaskForTrace(copy.data());
        Trace("KelWWW_InitSession: HTTP_COOKIE = '%s'", copy.c_str());
    }
    // HuxQS names a server-side logon session; a live one gives the fallback values, anything else
    // is no cookie.
    char* v = nullptr;
    if (Util_GetCookie(cookies, "HuxQS", &v) != nullptr) {
        s_->pHuxCookieQueryList = KelWWW_SesRestore(c_, s_, v);
        Trace("KelWWW_InitSession: logon session %s",
              s_->pHuxCookieQueryList != nullptr ? "found" : "refused");
        free(v);
        v = nullptr;
    }
    if (Util_GetCookie(cookies, "HuxLOGID", &v) != nullptr) {
        // A log id that is not a plain number in range is no log id.
        uint64_t n = 0;
        if (Decimal(v, INT32_MAX, n)) {
            s_->lLogID = static_cast<int32_t>(n);
            s_->bSendLogidCookie = FALSE;
        }
        free(v);
        v = nullptr;
    }
    if (Util_GetCookie(cookies, "HuxIE", &v) != nullptr) {
        s_->pIECookieQueryList = new Parse(c_, v);
        free(v);
    }
}

int Setup::HtmlPage() {
    const char* tag = Req("_h", "_html");
    if (tag == nullptr) {
        Trace("KelWWW_InitSession: html_page = '%s'", "");
        return 0;
    }
    if (strlen(tag) > kPathMax) return TooLong(c_, s_, "_html", tag, kPathMax);
    s_->pszHtmlTag = Dup(tag);
    std::string_view base(tag);
    std::string page(tag);
    const bool starred = !base.empty() && base.back() == '*';
    if (starred) {
        base.remove_suffix(1);
        page.pop_back();
        page += CommandPage(s_->pszFunction);
    }
    if (page.size() > kPathMax) return TooLong(c_, s_, "_html", tag, kPathMax);
    if (!TemplateAllowed(c_, base, starred, page)) {
        Trace("KelWWW_InitSession: template '%s' refused", tag);
        return Message(c_, s_, true, ZabMSGS_Row<2111>, {});
    }
    memcpy(s_->szHtmlPage, page.c_str(), page.size() + 1);
    Trace("KelWWW_InitSession: html_page = '%s'", s_->szHtmlPage);
    return 0;
}

int Setup::ServerSection() {
    s_->iPort = c_->iPort;
    s_->cConnectType = c_->cConnectType;
    const std::string sec = "@SRV@_" + server_name_;
    std::string host = server_name_;
    if (SectionExists(c_, sec.c_str())) {
        if (std::string v = IniKey(c_, sec.c_str(), "HOST"); !v.empty()) host = v;
        if (const std::string v = IniKey(c_, sec.c_str(), "PROTOCOL"); !v.empty()) {
            uint64_t n = 0;
            if (!Decimal(v, INT32_MAX, n)) return NotDecimal(c_, s_, "PROTOCOL");
            s_->cConnectType = n == 1 ? 'L' : n == 4 ? 'S' : 'T';
        }
        if (const std::string v = IniKey(c_, sec.c_str(), "PORT"); !v.empty()) {
            uint64_t n = 0;
            if (!Decimal(v, 65535, n)) return NotDecimal(c_, s_, "PORT");
            s_->iPort = static_cast<int32_t>(n);
        }
        if (const std::string v = IniKey(c_, sec.c_str(), "DIRECTORY"); !v.empty()) {
            if (v.size() > kPathMax) return TooLong(c_, s_, "DIRECTORY", v.c_str(), kPathMax);
            memcpy(s_->szLocalDir, v.c_str(), v.size() + 1);
        }
    }
    if (host.size() > kServerMax) host.resize(kServerMax);
    memcpy(s_->szServer, host.c_str(), host.size() + 1);
    Trace("KelWWW_InitSession: server = '%s'", s_->szServer);
    return 0;
}

int Setup::Server() {
    const char* name = Req("_s", "_server");
    if (name != nullptr) {
        // The request names its server: port, directory, code page, user and password come from
        // the request alone.
        delete s_->pHuxCookieQueryList;
        s_->pHuxCookieQueryList = nullptr;
    } else if (s_->pHuxCookieQueryList != nullptr) {
        name = s_->pHuxCookieQueryList->getItemNNoCopy("_s", "_server");
    }
    if (name == nullptr || name[0] == '\0') return NotSpecified(c_, s_, "_server");
    server_name_.assign(name, strnlen(name, kServerMax));

    if (c_->szServerAccessList[0] != '\0' && !InList(c_->szServerAccessList, server_name_))
        return NotAllowed(c_, s_, server_name_.c_str());

    if (ServerSection() != 0) return 1;

    // A port from the request counts only when [security] RequestPorts allows it; the port that the
    // configuration already chose may always be repeated (the logon cookie carries it).
    if (const char* v = ReqOrCookie("_pt", "_port"); v != nullptr) {
        uint64_t n = 0;
        if (!Decimal(v, 65535, n) || n == 0) return NotDecimal(c_, s_, "_port");
        const std::string allow = IniKey(c_, "security", "RequestPorts");
        if (static_cast<int32_t>(n) != s_->iPort && (allow.empty() || !Flag(allow)))
            return NotAllowed(c_, s_, server_name_.c_str());
        s_->iPort = static_cast<int32_t>(n);
    }
    TraceNum("KelWWW_InitSession: port = '%lld'", s_->iPort);

    // A local directory from the request must be the configured one or listed in [security]
    // LocalDirectories: it is opened as an archive.
    if (const char* v = ReqOrCookie("_local", nullptr); v != nullptr) {
        if (strlen(v) > kPathMax) return TooLong(c_, s_, "_local", v, kPathMax);
        if (strcmp(v, s_->szLocalDir) != 0 && !InList(IniKey(c_, "security", "LocalDirectories"), v))
            return NotAllowed(c_, s_, server_name_.c_str());
        memmove(s_->szLocalDir, v, strlen(v) + 1);
        s_->cConnectType = 'L';
    }

    s_->iCodepage = c_->iCodepage;
    if (const char* v = ReqOrCookie("_cp", "_codepage"); v != nullptr) {
        uint64_t n = 0;
        if (!Decimal(v, 65535, n) || n == 0) return NotDecimal(c_, s_, "_codepage");
        s_->iCodepage = static_cast<int32_t>(n);
    }
    TraceNum("KelWWW_InitSession: codepage = '%lld'", s_->iCodepage);
    return 0;
}

int Setup::Run(const char* query, const char* script, const char* agent, const char* cookies) {
    // 1. Cookie flags and the request's pairs.
    s_->bSendLogidCookie = TRUE;
    s_->bSendPWCookie = TRUE;
    s_->lLogID = -1;
    s_->iCodepage = c_->iCodepage;
    s_->pQueryList = new Parse(c_, query);

    // 2-3. Script path and the reply form.
    if (ScriptName(script) != 0) return 1;
    if (Flag01("_nohtml", s_->bNoHTML) != 0) return 1;
    Trace("KelWWW_InitSession: nohtml = '%s'", s_->bNoHTML ? "1" : "0");
    s_->bDebugSpecified = FALSE;
    s_->bOrSearchCriteria = FALSE;
    if (Flag01("_or", s_->bOrSearchCriteria) != 0) return 1;

    // 4-5. Viewing defaults, then the browser's section.
    s_->iAfpViewOpt = c_->iAfpViewOpt;
    s_->iLineViewOpt = c_->iLineViewOpt;
    s_->iEmailViewOpt = c_->iEmailViewOpt;
    s_->iActions = c_->iActions;
    s_->bAutoDocRetrieval = c_->bAutoDocRetrieval;
    s_->bNoLinks = c_->bNoLinks;
    s_->ulMaxHits = c_->ulMaxHits;
    s_->bAddExtension = c_->bAddExtension;
    s_->bAddFieldsToDocid = c_->bAddFieldsToDocid;
    s_->bShowDocLocation = c_->bShowDocLocation;
    Browser(agent);

    // 6. Cookies.
    Cookies(cookies);

    // 7-10. Command, template, frame, date format, text form.
    s_->pszFunction = s_->pQueryList->getItemN("_a", "_function");
    if (s_->pszFunction == nullptr) return NotSpecified(c_, s_, "_function");
    Trace("KelWWW_InitSession: function = '%s'", s_->pszFunction);
    if (HtmlPage() != 0) return 1;
    s_->pszFrame = s_->pQueryList->getItemN("_frm", "_frame");
    Trace("KelWWW_InitSession: frame = '%s'", s_->pszFrame);
    s_->pszDateFmt = s_->pQueryList->getItemN("_dfmt", "_dateformat");
    Trace("KelWWW_InitSession: datefmt = '%s'", s_->pszDateFmt);
    if (Flag01("_ascii", s_->bAscii) != 0) return 1;
    if (s_->bAscii && c_->bLog) log_message(c_, "KelWWW_InitSession: output in ascii format");

    // 11. Folder, from the request or the HuxIE cookie.
    const char* folder = Req("_f", "_folder");
    if (folder == nullptr && s_->pIECookieQueryList != nullptr)
        folder = s_->pIECookieQueryList->getItemNNoCopy("_f", "_folder");
    if (folder != nullptr) {
        if (strlen(folder) > kFolderMax) return TooLong(c_, s_, "_folder", folder, kFolderMax);
        memcpy(s_->szFolder, folder, strlen(folder) + 1);
    }
    Trace("KelWWW_InitSession: folder = '%s'", s_->szFolder);

    // 12-17. Server, access, its section, port, local directory, code page.
    if (Server() != 0) return 1;

    // 18-19. User and password.
    const char* user = ReqOrCookie("_u", "_user");
    if (user == nullptr || user[0] == '\0') return NotSpecified(c_, s_, "_user");
    if (strlen(user) > kUserMax) return TooLong(c_, s_, "_user", user, kUserMax);
    memcpy(s_->szUser, user, strlen(user) + 1);
    Trace("KelWWW_InitSession: user = '%s'", s_->szUser);
    const char* password = Req("_p", "_password");
    if (password == nullptr) {
        if (s_->pHuxCookieQueryList == nullptr) return NotSpecified(c_, s_, "_password");
        password = s_->pHuxCookieQueryList->getItemNNoCopy("_p", "_password");
        if (password == nullptr) return NotSpecified(c_, s_, "_password");
        s_->bSendPWCookie = FALSE;
    }
    if (strlen(password) > kUserMax) return TooLong(c_, s_, "_password", "", kUserMax);
    memcpy(s_->szPassword, password, strlen(password) + 1);

    // 20. Hit limit.
    if (const char* v = Req("_mh", "_max_hits"); v != nullptr) {
        uint64_t n = 0;
        if (!Decimal(v, UINT32_MAX, n)) return NotDecimal(c_, s_, "_max_hits");
        s_->ulMaxHits = static_cast<uint32_t>(n);
    }
    TraceNum("KelWWW_InitSession: MaxHits = '%lld'", s_->ulMaxHits);

    // 21. Viewing choices of the request.
    if (const char* v = Req("_afp", nullptr); v != nullptr) {
        const std::string t(v);
        if (Contains(t, "ascii"))
            s_->iAfpViewOpt = 1;
        else if (Contains(t, "html"))
            s_->iAfpViewOpt = 2;
        else if (Contains(t, "native"))
            s_->iAfpViewOpt = 4;
        else if (Contains(t, "pdf"))
            s_->iAfpViewOpt = 32;
        else if (Contains(t, "plugin"))
            s_->iAfpViewOpt = 8;
    }
    if (const char* v = Req("_line", nullptr); v != nullptr) {
        const std::string t(v);
        if (Contains(t, "ascii"))
            s_->iLineViewOpt = 1;
        else if (Contains(t, "applet"))
            s_->iLineViewOpt = 16;
        else if (Contains(t, "native"))
            s_->iLineViewOpt = 4;
        else if (Contains(t, "plugin"))
            s_->iLineViewOpt = 8;
    }
    if (const char* v = Req("_email", nullptr); v != nullptr) {
        const std::string t(v);
        if (Contains(t, "native"))
            s_->iEmailViewOpt = 4;
        else if (Contains(t, "html"))
            s_->iEmailViewOpt = 2;
    }
    TraceNum("KelWWW_InitSession: ViewAfp = '%lld'", s_->iAfpViewOpt);
    TraceNum("KelWWW_InitSession: ViewLine = '%lld'", s_->iLineViewOpt);
    TraceNum("KelWWW_InitSession: ViewEmail = '%lld'", s_->iEmailViewOpt);
    return 0;
}

}  // namespace

int KelWWW_InitSession(CONFIG* pConfig, SESSION* pSession, const char* pszQueryString,
                       const char* pszScriptName, const char* pszHttpUserAgent, const char* pszHttpCookie) {
    try {
        return Setup(pConfig, pSession).Run(pszQueryString, pszScriptName, pszHttpUserAgent, pszHttpCookie);
    } catch (...) {
        // Only a failed allocation throws here.
        try {
            Message(pConfig, pSession, true, ZabMSGS_Row<1109>, {"kelwww_req", "1"});
        } catch (...) {
        }
        return 1;
    }
}

void KelWWWP_ParseUserAgent(const char* pUserAgent, int32_t* piType, int32_t* piVersion, char* szLevel,
                            int32_t* piPlatform) {
    const char* ua = pUserAgent != nullptr ? pUserAgent : "";
    const size_t len = strlen(ua);
    const char* version = "3.0";
    if (strstr(ua, "MSIE") != nullptr || strstr(ua, "contype") != nullptr) {
        *piType = 1;
        *piPlatform = strstr(ua, "Windows 95")   ? 1
                      : strstr(ua, "Windows 98") ? 2
                      : strstr(ua, "Windows NT") ? 4
                                                 : 16;
        if (const char* m = strstr(ua, "MSIE"); m != nullptr)
            version = static_cast<size_t>(m - ua) + 5 <= len ? m + 5 : ua + len;
    } else {
        *piType = 2;
        *piPlatform = strstr(ua, "Win95") ? 1 : strstr(ua, "Win98") ? 2 : strstr(ua, "WinNT") ? 4 : 16;
        if (const char* m = strstr(ua, "Mozilla/"); m != nullptr) version = m + 8;
    }
    int32_t v = 0;
    for (const char* p = version; *p >= '0' && *p <= '9'; ++p) {
        if (v > (INT32_MAX - 9) / 10) break;
        v = v * 10 + (*p - '0');
    }
    *piVersion = v;
    szLevel[0] = '\0';
    if (const char* dot = strchr(version, '.'); dot != nullptr) {
        size_t n = 0;
        for (const char* p = dot + 1; n < 9 && *p >= '0' && *p <= '9'; ++p) szLevel[n++] = *p;
        szLevel[n] = '\0';
    }
}

char* Util_GetCookie(const char* cookies, const char* name, char** value) {
    *value = nullptr;
    if (cookies == nullptr || name == nullptr || name[0] == '\0') return nullptr;
    const size_t nlen = strlen(name);
    const char* p = cookies;
    while (*p != '\0') {
        while (*p == ' ' || *p == '\t') ++p;
        const char* item = p;
        // The item runs to the next ';', double-byte characters taken whole.
        while (*p != '\0' && *p != ';') p = ZabOS_NextChar(p);
        const char* end = p;
        if (*p == ';') ++p;
        if (static_cast<size_t>(end - item) > nlen && strncmp(item, name, nlen) == 0 && item[nlen] == '=') {
            const char* v = item + nlen + 1;
            if (v == end) return nullptr;
            *value = strndup(v, static_cast<size_t>(end - v));
            return *value;
        }
    }
    return nullptr;
}

bool Util_MaskVarInQueryString(char* pQS, const char* pVar) {
    if (pQS == nullptr || pVar == nullptr) return false;
    const std::string var(pVar);
    try {
        return MaskPairs(pQS, [&](const std::string& n) { return n == var; });
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void KelWWW_MaskForTrace(char* text) {
    try {
        MaskPairs(text, IsSecretName);
    } catch (const std::bad_alloc&) {
        // Nothing may be traced unmasked: blank the whole text.
        if (text != nullptr) memset(text, ' ', strlen(text));
    }
}

int KelWWW_MaxBodySize(CONFIG* pConfig, SESSION* pSession, uint64_t* pMax) {
    *pMax = KELWWW_MAX_BODY_DEFAULT;
    const std::string v = IniKey(pConfig, "security", "MaxBodySize");
    if (v.empty()) return 0;
    if (!Decimal(v, UINT32_MAX - 1, *pMax)) return NotDecimal(pConfig, pSession, "MaxBodySize");
    return 0;
}

int KelWWW_ReadCgiRequest(CONFIG* pConfig, SESSION* pSession, FILE* in, char** ppText) {
    *ppText = nullptr;
    CONFIG* c = pConfig;
    const char* method = getenv("REQUEST_METHOD");
    const char* https = getenv("HTTPS");
    pSession->bHttps = https != nullptr && strcasecmp(https, "on") == 0 ? TRUE : FALSE;
    if (method != nullptr && strlen(method) < sizeof pSession->szMethod)
        memcpy(pSession->szMethod, method, strlen(method) + 1);
    if (c->bLog) {
        log_message(c, "main: called from webserver");
        log_message(c, "main: REQUEST_METHOD = '%s'", method != nullptr ? method : "");
    }
    auto none = [&] { return Message(c, pSession, true, ZabMSGS_Row<2170>, {}); };
    if (method != nullptr && strcmp(method, "POST") == 0) {
        const char* len = getenv("CONTENT_LENGTH");
        if (c->bLog) log_message(c, "main: CONTENT_LENGTH = '%s'", len != nullptr ? len : "");
        if (len == nullptr) return none();
        uint64_t max = 0;
        if (KelWWW_MaxBodySize(c, pSession, &max) != 0) return 1;
        // Plain digits up to the limit: no sign, no blank, nothing that wraps.
        uint64_t n = 0;
        if (!Decimal(len, max, n)) return NotDecimal(c, pSession, "CONTENT_LENGTH");
        char* text = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
        if (text == nullptr) return Message(c, pSession, true, ZabMSGS_Row<1109>, {"ferrogate", "203"});
        size_t got = 0;
        while (got < n) {
            const size_t r = fread(text + got, 1, static_cast<size_t>(n) - got, in);
            if (r == 0) break;
            got += r;
        }
        if (got < n) {
            // A body shorter than announced is a broken request: nothing of it is used.
            free(text);
            if (c->bLog) log_message(c, "main: body shorter than CONTENT_LENGTH (%zu bytes)", got);
            return none();
        }
        text[n] = '\0';
        *ppText = text;
        return 0;
    }
    if (method != nullptr && strcmp(method, "GET") == 0) {
        const char* qs = getenv("QUERY_STRING");
        if (qs == nullptr) return none();
        *ppText = strdup(qs);
        if (*ppText == nullptr) return Message(c, pSession, true, ZabMSGS_Row<1109>, {"ferrogate", "203"});
        return 0;
    }
    return none();
}
