// The pieces retrieve and getsegment share: the hit of the request, the view checks, content
// types and the headers of archived data, and the next-segment address.
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "kelcsv.h"
#include "kelmsgs.h"
#include "kelprof.h"
#include "kelwww_esc.h"
#include "kelwww_msg.h"
#include "kelwww_out.h"
#include "kelwww_plugin.h"
#include "kelwww_retrp.h"
#include "kelwww_ses.h"

namespace kelwww_retr {

// Returns before any formatting when logging is off. Text beyond 2047 characters is cut by
// vsnprintf, and the command name is put in front afterwards, so it doesn't count against that
// limit.
void Trace(Cmd& m, const char* format, ...) {
    if (!m.c->bLog) return;
    char text[2048];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_message(m.c, "%s: %s", m.name, text);
}

// Compares text rather than converting to a number, so a long digit string cannot overflow.
// Leading zeros are skipped first: "001" is true, while "0" shrinks to an empty text and is false,
// as is "10".
bool AppletMode(SESSION* s) {
    const char* v = s->pQueryList != nullptr ? s->pQueryList->getItemNNoCopy("_applet", nullptr) : nullptr;
    if (v == nullptr || *v == '\0' || !numeric(v)) return false;
    while (*v == '0') ++v;
    return strcmp(v, "1") == 0;
}

// Without an id, m stays untouched and FindHit turns to a search. An id with no 0x01 gives find
// the value npos, so the whole id becomes the cache name; "12", 0x01, "ab" gives "12".
bool RequestId(Cmd& m) {
    const char* v = m.s->pQueryList != nullptr ? m.s->pQueryList->getItemNNoCopy("_d", "_docid") : nullptr;
    if (v == nullptr) return false;
    m.id = v;
    m.cache = m.id.substr(0, m.id.find('\x01'));
    return true;
}

// Closes from the inside out: document, folder, then the logon, because closing the folder still
// needs the server. Each pointer is nulled once it is dealt with and tested before use, so the
// function can be called at whatever stage the command had reached. It returns 1 so that callers
// can write "return Fail(m)".
int Fail(Cmd& m) {
    if (m.doc != nullptr) CsvCloseDoc(m.doc);
    m.doc = nullptr;
    if (m.folder != nullptr && m.s->csv.pServer != nullptr) CsvCloseFolder(m.s->csv.pServer, m.folder, TRUE);
    m.folder = nullptr;
    m.hit = nullptr;
    if (m.s->csv.pServer != nullptr) CsvLogoff(m.s->csv.pServer, FALSE);
    m.s->csv.pServer = nullptr;
    return 1;
}

// A null insert means a message without inserts, so both the data pointer and the count go out as
// none. The message is issued before Fail, while the session still has its server.
int FailWith(Cmd& m, CsvBool bVersion, unsigned row, const char* insert) {
    CsvMsgData data{const_cast<char*>(insert != nullptr ? insert : ""), CSV_STRING};
    CmGuiIssueMessage(m.c, m.s, bVersion, row, 0, insert != nullptr ? &data : nullptr,
                      insert != nullptr ? 1 : 0);
    return Fail(m);
}

// A result that carries neither an override text nor a message id would give the user nothing to
// read, so message 2134 stands in for it.
int FailRtn(Cmd& m, const CsvRtn& rtn) {
    const CsvMsg& g = rtn.Msg;
    if ((g.pOverrideText != nullptr && g.pOverrideText[0] != '\0') || g.ID != CSV_MSG_NO_MESSAGE)
        DisplayMsg(m.c, m.s, &rtn);
    else
        CmGuiIssueMessage(m.c, m.s, FALSE, ZabMSGS_Row<2134>, 0, nullptr, 0);
    return Fail(m);
}

namespace {

// The id text of a hit, with the hit's values when the session asks for them.
bool IdOfHit(Cmd& m, CsvHit* hit, std::string& out) {
    CsvServer* sv = m.s->csv.pServer;
    // The first call passes no buffer and yields the length, the second one fills the text. Both
    // must pass the same bAddFieldsToDocid, or the length would belong to a different text.
    const CsvNum n =
        CsvSaveHitInBuffer(sv, m.folder, hit, nullptr, 0, 0, 0, 0, nullptr, m.s->bAddFieldsToDocid);
    if (n <= 0) return false;
    std::string text(static_cast<size_t>(n) + 1, '\0');
    if (CsvSaveHitInBuffer(sv, m.folder, hit, nullptr, 0, 0, 0, 0, text.data(), m.s->bAddFieldsToDocid) <= 0)
        return false;
    // Cuts at the terminator, so the spare byte doesn't become part of the id.
    text.resize(strlen(text.c_str()));
    out = std::move(text);
    return true;
}

// The criteria keep raw pointers into m.values. The vector is therefore sized before the loop and
// must not grow afterwards: a reallocation would move the strings and leave pSearchValue dangling.
// The values live in m, not in a local, because the folder holds those pointers beyond this
// function.
int SearchFirstHit(Cmd& m) {
    CsvFolder* f = m.folder;
    m.values.assign(static_cast<size_t>(f->NumQueryCrit > 0 ? f->NumQueryCrit : 0), std::string());
    for (CsvNum q = 0; q < f->NumQueryCrit && q < CSV_MAX_CRITS; ++q) {
        const CsvNum n = f->QueryOrder[q];
        if (n < 0 || n >= f->NumCrit || n >= CSV_MAX_CRITS) continue;
        CsvCrit& crit = f->Crit[n];
        crit.SearchOperator = crit.DefSearchOperator;
        // One request value is set per criterion, in pSearchValue[0], so a range operator would
        // lack its second bound; it is searched as equal.
        if (crit.SearchOperator == CSV_OP_BETWEEN || crit.SearchOperator == CSV_OP_NOT_BETWEEN)
            crit.SearchOperator = CSV_OP_EQUAL;
        const char* v = m.s->pQueryList->getItemNNoCopy(CsvGetCritName(f, n), nullptr);
        // A criterion missing from the request is searched with an empty text, not a null pointer.
        m.values[static_cast<size_t>(q)] = v != nullptr ? v : "";
        crit.pSearchValue[0] = m.values[static_cast<size_t>(q)].data();
    }
    CsvInvlSearchInfo invalid{};
    const CsvRtn r = CsvSearchFolder(m.s->csv.pServer, f, m.s->bOrSearchCriteria, FALSE, nullptr, nullptr,
                                     nullptr, &invalid);
    if (r.RC != CSV_RC_OKAY && r.RC != CSV_RC_OKAY_WITH_MESSAGE) return FailRtn(m, r);
    if (CsvGetNumHits(m.s->csv.pServer, f) == 0) return FailWith(m, FALSE, ZabMSGS_Row<2167>);
    m.hit = CsvGetFirstHit(m.s->csv.pServer, f);
    // The hit's id text is built here so that later steps such as NextSegmentUrl can use m.id just
    // as if the request had sent it.
    if (m.hit == nullptr || !IdOfHit(m, m.hit, m.id)) return FailWith(m, TRUE, ZabMSGS_Row<2134>);
    m.cache = m.id.substr(0, m.id.find('\x01'));
    return 0;
}

}  // namespace

int FindHit(Cmd& m) {
    if (!RequestId(m)) return SearchFirstHit(m);
    // The request parser has decoded the value once; a second decoding would turn the '%' and '+'
    // of an id into other bytes.
    std::string text = m.id;
    // Works on a copy, because the call takes a writable buffer and m.id is still needed unchanged
    // for the next-segment address.
    m.hit = CsvRestoreHitFromBuffer(m.s->csv.pServer, m.folder, text.data(), m.s->bAddFieldsToDocid);
    if (m.hit != nullptr) return 0;
    // The status is read before FailWith, which logs off and clears the server pointer it is read
    // from.
    const CsvDocIdStatus st = CsvGetDocIdStatus(m.s->csv.pServer);
    Trace(m, "document id refused (%d)", static_cast<int>(st));
    if (st == CSV_DOCID_MALFORMED || st == CSV_DOCID_FORGED || st == CSV_DOCID_NO_KEY)
        return FailWith(m, TRUE, ZabMSGS_Row<2111>);
    return FailWith(m, TRUE, ZabMSGS_Row<2134>);
}

// Bits are tested in order, so for type A bit 1 beats 2 and 32: option 3 switches text mode on.
// Where no tested bit is set, A, L and E with bEmail keep the bAscii the session already had; the
// remaining cases switch it off.
void SetAsciiByType(SESSION* s, char type, bool bEmail) {
    switch (type) {
        case 'A':
            if (s->iAfpViewOpt & 1)
                s->bAscii = TRUE;
            else if (s->iAfpViewOpt & (2 | 32))
                s->bAscii = FALSE;
            break;
        case 'L':
            if (s->iLineViewOpt & 1) s->bAscii = TRUE;
            break;
        case 'E':
            if (bEmail) {
                if (s->iEmailViewOpt & 4) s->bAscii = TRUE;
                break;
            }
            s->bAscii = FALSE;
            break;
        default:
            s->bAscii = FALSE;
            break;
    }
}

// The missing right is reported before the type: a hit of type N that the user may not view gives
// 2166, not 2168. Unlike Fail, this path logs off with TRUE, so the user can go on with other
// documents.
int CheckView(Cmd& m) {
    const bool may = CsvPermToViewHit(m.hit) != FALSE;
    if (may && m.type != 'N') return 0;
    char name[513] = "";
    // The name has to be fetched before the folder is closed below, since the lookup needs both
    // the folder and the hit.
    CsvGetDocNameForHit(m.s->csv.pServer, m.folder, m.hit, name, sizeof name);
    CsvMsgData data{name, CSV_STRING};
    CmGuiIssueMessage(m.c, m.s, FALSE, may ? ZabMSGS_Row<2168> : ZabMSGS_Row<2166>, 0, &data, 1);
    // The logon stays; only this request's hold on the server ends.
    if (m.doc != nullptr) CsvCloseDoc(m.doc);
    m.doc = nullptr;
    CsvCloseFolder(m.s->csv.pServer, m.folder, TRUE);
    m.folder = nullptr;
    CsvLogoff(m.s->csv.pServer, TRUE);
    m.s->csv.pServer = nullptr;
    return 1;
}

// An empty key skips the lookup, so a document without an extension gets def.
std::string MimeType(CONFIG* c, const std::string& key, const char* def) {
    if (key.empty()) return def;
    char buf[256];
    ZabPROF_BufferGetPrivateProfileString("mimetypes", key.c_str(), def, buf, sizeof buf, c->pIniFileBuf);
    return buf;
}

// The order of the tests decides when several option bits are set: for type A, option 6 gives
// text, because bit 2 is checked before bit 4. The plug-in flag becomes true in two cases: type A
// outside text mode with none of bits 2, 4 and 32, and type L outside text mode without bit 4.
std::string ContentTypeOf(CONFIG* c, SESSION* s, char type, const char* ext, const char* docExt,
                          bool* plugin) {
    const char* text = s->bNoHTML ? "text/plain" : "text/html";
    *plugin = false;
    // Converts a to z by hand, so the key doesn't depend on the locale: "tif" looks up "TIF". A
    // null extension becomes an empty key, for which MimeType returns its default.
    auto upper = [](const char* k) {
        std::string u = k != nullptr ? k : "";
        for (char& ch : u)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        return u;
    };
    switch (type) {
        case 'A':
            if (s->bAscii || (s->iAfpViewOpt & 2)) return text;
            if (s->iAfpViewOpt & 4) return MimeType(c, "AFP", "application/afp");
            if (s->iAfpViewOpt & 32) return MimeType(c, "PDF", "application/pdf");
            *plugin = true;
            return "application/afp";
        case 'P':
            return MimeType(c, "PDF", "application/pdf");
        case 'L':
            if (s->bAscii) return text;
            if (s->iLineViewOpt & 4) return MimeType(c, "LINE", "application/line");
            *plugin = true;
            return MimeType(c, "AFP", "application/afp");
        case 'T':
            return MimeType(c, "TIFF", "image/tiff");
        case 'B':
            return MimeType(c, "BMP", "image/bmp");
        case 'G':
            return MimeType(c, "GIF", "image/gif");
        case 'X':
            return MimeType(c, "PCX", "image/pcx");
        case 'F':
            return MimeType(c, "JPEG", "image/jpeg");
        case 'U':
            return MimeType(c, upper(docExt), "application/unknown");
        case 'E':
            if (s->bAscii) return text;
            if (ext == nullptr) return MimeType(c, "EMAIL", "text/html");
            return MimeType(c, upper(ext), "application/unknown");
        case 'O':
            if (ext == nullptr) return MimeType(c, "YBDOC", "text/html");
            return MimeType(c, upper(ext), "application/unknown");
        default:
            return "text/plain";
    }
}

namespace {

// The media type of a content-type text, lower case, without parameters or blanks.
std::string MediaType(const std::string& mime) {
    // Reduces the type to a form that can be compared: "Text/HTML; charset=utf-8" becomes
    // "text/html". Without this, a configured type with parameters or capitals would miss the
    // sandbox check.
    std::string t;
    for (char ch : mime) {
        if (ch == ';') break;
        if (ch == ' ' || ch == '\t') continue;
        t += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    }
    return t;
}

}  // namespace

void SetReplyType(Cmd& m, const std::string& mime) {
    OutputDriver* o = m.s->pOutDrv;
    // The header choice below works on the type that is really sent. In no-html mode that is
    // text/plain, whatever mime says, so no sandbox header is added.
    const std::string sent = m.s->bNoHTML ? std::string("text/plain") : mime;
    o->setContentType(sent.c_str());
    setCookies(m.c, m.s, m.s->iCodepage, m.s->csv.pServer != nullptr ? CsvGetLogId(m.s->csv.pServer) : 0);
    o->addHTTPHeader("X-Content-Type-Options", "nosniff");
    const std::string t = MediaType(sent);
    // These are types a browser may render as a page with script. The sandbox policy makes it open
    // them in an origin of their own with scripts off; nosniff keeps it from treating another type
    // as one of these.
    if (t == "text/html" || t == "image/svg+xml" || t == "application/xhtml+xml" || t == "text/xml" ||
        t == "application/xml")
        o->addHTTPHeader("Content-Security-Policy", "sandbox");
}

std::string UrlValue(Cmd& m, const std::string& text) {
    char* out = nullptr;
    size_t n = 0;
    std::string utf8 = text;
    // On failure the unconverted bytes are encoded, so an address is still produced.
    if (Util_Convert(CodePage(m), 1208, text.data(), text.size(), &out, &n) == 0 && out != nullptr)
        utf8.assign(out, n);
    free(out);
    // A NUL written by the converter is not part of the text.
    utf8.resize(strnlen(utf8.c_str(), utf8.size()));
    // Room for each byte as %XX plus the terminator: 10 bytes of text need at most 31.
    std::string buf(3 * utf8.size() + 1, '\0');
    URLize(m.c, m.s, utf8.c_str(), buf.data(), 0);
    buf.resize(strlen(buf.c_str()));
    return buf;
}

// Reads m.doc->Type, so the document must be open. The segment number is left to the caller, which
// is why "_seg=" comes last. With bAddExtension, a type A document and option 4, the address
// starts with SCRIPT_NAME followed by "/.afp"; option 32 without 4 or 8 gives "/.pdf".
std::string NextSegmentUrl(Cmd& m) {
    std::string u = m.s->cgi.SCRIPT_NAME != nullptr ? m.s->cgi.SCRIPT_NAME : "";
    if (m.s->bAddExtension && m.doc->Type == 'A') {
        if (m.s->iAfpViewOpt & (4 | 8))
            u += "/.afp";
        else if (m.s->iAfpViewOpt & 32)
            u += "/.pdf";
    }
    u += "?_f=" + UrlValue(m, m.s->szFolder);
    if (m.s->pszHtmlTag != nullptr) u += "&_h=" + UrlValue(m, m.s->pszHtmlTag);
    u += "&_d=" + UrlValue(m, m.id);
    u += "&_a=g&";
    if (m.s->bDebugSpecified) u += "_debug=1&";
    u += "_seg=";
    return u;
}

// The plain letters N, D and 0 are interchangeable, so N to D returns true without touching the
// buffer. The buffer must come from malloc, as it is freed and replaced on success.
bool Recompress(char** ppData, uint32_t* pSize, char from, char to) {
    if (from == to || (Plain(from) && Plain(to))) return true;
    char* out = nullptr;
    uint32_t n = 0;
    if (!CS_CompressData(*ppData != nullptr ? *ppData : "", *pSize, from, to, &out, &n)) {
        free(out);
        return false;
    }
    // The old buffer is released after the conversion has succeeded, so a failed call leaves the
    // caller's pointer and size valid.
    free(*ppData);
    *ppData = out;
    *pSize = n;
    return true;
}

// An empty buffer counts as converted and is left alone. A result above UINT32_MAX is refused,
// since the size is handed back in 32 bits and would be truncated. As in Recompress, ownership of
// the new buffer passes to the caller.
bool Recode(char** ppData, uint32_t* pSize, int from, int to) {
    if (from == to || *pSize == 0) return true;
    char* out = nullptr;
    size_t n = 0;
    if (Util_Convert(from, to, *ppData, *pSize, &out, &n) != 0 || out == nullptr || n > UINT32_MAX) {
        free(out);
        return false;
    }
    free(*ppData);
    *ppData = out;
    *pSize = static_cast<uint32_t>(n);
    return true;
}

// In no-html mode the bytes go out as they are, because the reply is text/plain. Otherwise they
// are escaped first; the extra eighth of room (900 for 800 bytes) merely saves reallocations and
// is no limit.
void AddPreText(Cmd& m, const char* data, uint32_t size) {
    if (m.s->bNoHTML) {
        m.s->pOutDrv->addData(data, size);
        return;
    }
    std::string t;
    t.reserve(size + size / 8);
    KelWWW_AppendHtmlText(t, std::string_view(data, size));
    m.s->pOutDrv->addData(t.data(), t.size());
}

}  // namespace kelwww_retr
