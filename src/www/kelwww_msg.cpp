// Messages and page frames: the message map of client-services results, insert rendering, the
// error output in its three forms (standard error, no-html lines, HTML page) and the template
// header and footer.
#include "kelwww_msg.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <string_view>

#include "kelmsgs.h"
#include "kelwww_esc.h"
#include "kelwww_out.h"

// Turns message numbers, client-services results and finished texts into error output, and cuts
// page frames out of a template file. DisplayMsg picks the server's own text or a mapped row,
// CmGuiIssueMessage fills in the row's inserts, and display_html_error_text chooses the output
// form and writes it. Formatting runs twice, once to measure and once to write, so a message shown
// this way has no fixed size limit; only the caller-supplied buffers of CmGuiFormatString cut it.
// Header and footer each read the template anew and share no state. Running out of memory while
// building a text yields an empty one instead of an exception.
const char CharForDecimalPoint = '.';

// clang-format off
const CsvToGUIMsgID CsvToGUIMsgIDs[82] = {
    {CSV_MSG_NOT_ENOUGH_MEMORY, ZabMSGS_Row<2083>},
    {CSV_MSG_INCOMPAT_CLIENT_SERVER, ZabMSGS_Row<2084>},
    {CSV_MSG_SERVER_CANNOT_INIT, ZabMSGS_Row<2085>},
    {CSV_MSG_SERVER_CANNOT_CONNECT, ZabMSGS_Row<2086>},
    {CSV_MSG_SERVER_DLL_NOT_FOUND, ZabMSGS_Row<2087>},
    {CSV_MSG_SERVER_TIMEOUT, ZabMSGS_Row<2088>},
    {CSV_MSG_SERVER_DATA_CHANGED, ZabMSGS_Row<2089>},
    {CSV_MSG_SERVER_FAILED_SEARCH, ZabMSGS_Row<2090>},
    {CSV_MSG_SERVER_FAILED_LOGON, ZabMSGS_Row<2163>},
    {CSV_MSG_SERVER_FAILED_FOLDER, ZabMSGS_Row<2091>},
    {CSV_MSG_SERVER_FAILED_NQ_RET, ZabMSGS_Row<2092>},
    {CSV_MSG_SERVER_FAILED_NQ_UPD, ZabMSGS_Row<2093>},
    {CSV_MSG_SERVER_FAILED_DOC_RET, ZabMSGS_Row<2094>},
    {CSV_MSG_SERVER_FAILED_DOC_UPD, ZabMSGS_Row<2095>},
    {CSV_MSG_SERVER_FAILED_DOC_STO, ZabMSGS_Row<2096>},
    {CSV_MSG_SERVER_FAILED_DOC_DEL, ZabMSGS_Row<2097>},
    {CSV_MSG_SERVER_FAILED_RES_RET, ZabMSGS_Row<2098>},
    {CSV_MSG_SERVER_FAILED_STOSET, ZabMSGS_Row<2099>},
    {CSV_MSG_SERVER_FAILED_USER, ZabMSGS_Row<2100>},
    {CSV_MSG_SERVER_FAILED_NOTE_RET, ZabMSGS_Row<2101>},
    {CSV_MSG_SERVER_FAILED_NOTE_STO, ZabMSGS_Row<2102>},
    {CSV_MSG_SERVER_FAILED_NOTE_DEL, ZabMSGS_Row<2103>},
    {CSV_MSG_SERVER_FAILED_APPL, ZabMSGS_Row<2104>},
    {CSV_MSG_SERVER_FAILED_QPRT, ZabMSGS_Row<2105>},
    {CSV_MSG_SERVER_FAILED_PRT, ZabMSGS_Row<2106>},
    {CSV_MSG_INVALID_USER_OR_PASS, ZabMSGS_Row<2107>},
    {CSV_MSG_PASSWORD_TOO_SHORT, ZabMSGS_Row<2108>},
    {CSV_MSG_PASSWORD_EXIT_ERROR, ZabMSGS_Row<2160>},
    {CSV_MSG_NEW_PASSWORD_MISMATCH, ZabMSGS_Row<2109>},
    {CSV_MSG_INCORRECT_OLD_PASSWORD, ZabMSGS_Row<2110>},
    {CSV_MSG_OPERATION_IN_PROGRESS, ZabMSGS_Row<2161>},
    {CSV_MSG_DATA_CONVERSION_ERROR, ZabMSGS_Row<2162>},
    {CSV_MSG_NO_PERMISSION, ZabMSGS_Row<2111>},
    {CSV_MSG_READ_ONLY, ZabMSGS_Row<2112>},
    {CSV_MSG_NO_APPL_GROUPS, ZabMSGS_Row<2113>},
    {CSV_MSG_NO_VALUES_SPECIFIED, ZabMSGS_Row<2114>},
    {CSV_MSG_VALUE_NOT_SPECIFIED, ZabMSGS_Row<2115>},
    {CSV_MSG_TOO_MANY_VALUE_CHARS, ZabMSGS_Row<2116>},
    {CSV_MSG_ONLY_ONE_VALUE_GIVEN, ZabMSGS_Row<2117>},
    {CSV_MSG_INVALID_INTEGER, ZabMSGS_Row<2118>},
    {CSV_MSG_INVALID_DECIMAL, ZabMSGS_Row<2119>},
    {CSV_MSG_INVALID_DATE, ZabMSGS_Row<2120>},
    {CSV_MSG_INVALID_RANGE, ZabMSGS_Row<2121>},
    {CSV_MSG_INCOMPATIBLE_VALUES, ZabMSGS_Row<2122>},
    {CSV_MSG_LATEST_CANNOT_BE_USED, ZabMSGS_Row<2123>},
    {CSV_MSG_TOO_MANY_HITS, ZabMSGS_Row<2124>},
    {CSV_MSG_DOC_UNAVAILABLE, ZabMSGS_Row<2125>},
    {CSV_MSG_MISC_UNAVAILABLE, ZabMSGS_Row<2164>},
    {CSV_MSG_DEF_LOGVIEW_DELETED, ZabMSGS_Row<2126>},
    {CSV_MSG_TOO_MANY_LOGVIEWS, ZabMSGS_Row<2127>},
    {CSV_MSG_CDROM_VERSION, ZabMSGS_Row<2128>},
    {CSV_MSG_CDROM_PROC_ADDRESS, ZabMSGS_Row<2129>},
    {CSV_MSG_CDROM_FOLDER_EXISTS, ZabMSGS_Row<2130>},
    {CSV_MSG_CDROM_STAGING_DRIVE, ZabMSGS_Row<2131>},
    {CSV_MSG_CDROM_CLEAN, ZabMSGS_Row<2132>},
    {CSV_MSG_CDROM_SETUP, ZabMSGS_Row<2133>},
    {CSV_MSG_CDROM_DATA, ZabMSGS_Row<2134>},
    {CSV_MSG_CDROM_RESOURCE, ZabMSGS_Row<2135>},
    {CSV_MSG_CDROM_INDEX_OPEN, ZabMSGS_Row<2136>},
    {CSV_MSG_CDROM_INDEX_VERSION, ZabMSGS_Row<2137>},
    {CSV_MSG_CDROM_INDEX_UPDATE, ZabMSGS_Row<2138>},
    {CSV_MSG_CDROM_UNKNOWN_FIELD, ZabMSGS_Row<2139>},
    {CSV_MSG_CDROM_ANNOTATION, ZabMSGS_Row<2140>},
    {CSV_MSG_CDROM_KEL_LAYOUT, ZabMSGS_Row<2141>},
    {CSV_MSG_CDROM_FLD_LAYOUT, ZabMSGS_Row<2142>},
    {CSV_MSG_CDROM_SOFTWARE, ZabMSGS_Row<2143>},
    {CSV_MSG_CDROM_VOLUME, ZabMSGS_Row<2144>},
    {CSV_MSG_CDROM_MANIFEST_OPEN, ZabMSGS_Row<2145>},
    {CSV_MSG_CDROM_ORIGINAL_OPEN, ZabMSGS_Row<2146>},
    {CSV_MSG_CDROM_DESTINATION_OPEN, ZabMSGS_Row<2147>},
    {CSV_MSG_CDROM_FILE_COPY_READ, ZabMSGS_Row<2148>},
    {CSV_MSG_CDROM_INVALID_FOLDER, ZabMSGS_Row<2149>},
    {CSV_MSG_EXT_SERVER_ERROR, ZabMSGS_Row<2150>},
    {CSV_MSG_EXT_SERVER_RC_ERROR, ZabMSGS_Row<2151>},
    {CSV_MSG_INVALID_FOLDER_NAME, ZabMSGS_Row<2152>},
    {CSV_MSG_INVALID_OPERATOR, ZabMSGS_Row<2153>},
    {CSV_MSG_INVALID_CHOICE, ZabMSGS_Row<2154>},
    {CSV_MSG_INVALID_SEGMENT_NUM, ZabMSGS_Row<2155>},
    {CSV_MSG_INVALID_CDROM_FOLDER, ZabMSGS_Row<2156>},
    {CSV_MSG_INVALID_LOGVIEW_OPR, ZabMSGS_Row<2157>},
    {CSV_MSG_INVALID_NQ_OPERATION, ZabMSGS_Row<2158>},
    {CSV_MSG_INVALID_PRTOPT, ZabMSGS_Row<2159>},
};
// clang-format on

namespace {

// Shown for a client-services id that has no pair in the map, so an unknown id still produces a
// message.
constexpr unsigned kUnknownIdRow = ZabMSGS_Row<2076>;

// printf into a new string; empty when the format cannot be rendered or memory runs out.
std::string VFormat(const char* format, va_list ap) {
    std::string s;
    // The measuring call uses up ap, so the writing call needs its own copy, taken before the
    // first call.
    va_list again;
    va_copy(again, ap);
    // The count leaves out the NUL and is negative on a format error. Zero and negative results
    // both skip the writing and give the empty string.
    const int n = vsnprintf(nullptr, 0, format, ap);
    if (n > 0) {
        try {
            s.resize(static_cast<size_t>(n));
            // The extra byte is the string's own terminator, which vsnprintf overwrites with
            // another NUL. For "%d" and 1234, n is 4 and 5 bytes are written.
            vsnprintf(s.data(), s.size() + 1, format, again);
        } catch (const std::bad_alloc&) {
            s.clear();
        }
    }
    // Reached after a failed allocation too, because the exception is caught above; each va_copy
    // needs its va_end.
    va_end(again);
    return s;
}

// Declared separately to carry the attribute, which lets the compiler check the arguments against
// the format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string s = VFormat(format, ap);
    va_end(ap);
    return s;
}

// The text and number of a row; a row out of range or an unused one (number 0) gives "" and 0.
const char* RowText(unsigned row, int* number) {
    ZabMessage msg{};
    // The result is never null: an unusable row gives an empty literal, so callers can measure or
    // format it without a test.
    if (ZabMSGS_GetMessage(row, &msg) != 0 || msg.num == 0 || msg.text == nullptr) {
        if (number != nullptr) *number = 0;
        return "";
    }
    if (number != nullptr) *number = msg.num;
    return msg.text;
}

// One insert rendered by its type. A string insert is the caller's own text and is not copied.
const char* RenderInsert(const CsvMsgData& d, int num_dec_points, std::string& own) {
    // The result points either into the caller's data or into own, so both must stay alive and
    // unchanged for as long as it is used.
    const void* p = d.pData;
    // For a constant or a resource id the pointer itself holds the number, so null is simply the
    // value 0 there. For the other types it means a missing value and renders as empty.
    if (p == nullptr && d.Type != CSV_CONSTANT && d.Type != CSV_RESOURCE_ID) return "";
    switch (d.Type) {
        case CSV_STRING:
            return static_cast<const char*>(p);
        case CSV_CHAR:
            own.assign(1, *static_cast<const char*>(p));
            break;
        case CSV_INT:
            own = Format("%d", *static_cast<const int*>(p));
            break;
        case CSV_UINT:
            own = Format("%u", *static_cast<const unsigned*>(p));
            break;
        // Read as exactly 16 bits, so the caller's variable must have that width.
        case CSV_SHORT:
            own = Format("%hd", *static_cast<const int16_t*>(p));
            break;
        case CSV_USHORT:
            own = Format("%hu", *static_cast<const uint16_t*>(p));
            break;
        case CSV_LONG:
            own = Format("%ld", *static_cast<const long*>(p));
            break;
        case CSV_ULONG:
            own = Format("%lu", *static_cast<const unsigned long*>(p));
            break;
        case CSV_DOUBLE: {
            // A precision beyond the message buffer could only produce text that is cut anyway.
            const int prec = num_dec_points > KELWWW_MSG_SIZE ? KELWWW_MSG_SIZE : num_dec_points;
            // A precision of 9000 is lowered to 5000 by the line above. A negative one passes
            // through, and printf then treats it as not given and uses 6 digits.
            own = Format("%.*f", prec, *static_cast<const double*>(p));
            // Only a '.' is replaced. If the C locale prints another decimal sign, the search
            // finds nothing and the text stays as it is.
            const size_t dot = own.find('.');
            if (dot != std::string::npos) own[dot] = CharForDecimalPoint;
            break;
        }
        case CSV_CONSTANT:
            // The value is taken from the pointer's bits and nothing is dereferenced: a pointer
            // made from 42 prints as "42".
            own = Format("%ld", static_cast<long>(reinterpret_cast<intptr_t>(p)));
            break;
        case CSV_RESOURCE_ID: {
            // Here the pointer's bits are a row number. The text of that row goes in as it stands,
            // so inserts of its own are not filled.
            const char* text = RowText(static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)), nullptr);
            try {
                // Limits the length while copying, so a longer row text is cut to
                // KELWWW_RESOURCE_INSERT_MAX characters.
                own.assign(text, strnlen(text, KELWWW_RESOURCE_INSERT_MAX));
            } catch (const std::bad_alloc&) {
                own.clear();
            }
            break;
        }
        case CSV_BIGINT:
            own = Format("%lld", static_cast<long long>(*static_cast<const int64_t*>(p)));
            break;
        // An unknown type leaves its insert empty rather than reading the data with a guessed
        // width.
        default:
            return "";
    }
    return own.c_str();
}

// Fills the inserts of format from the caller's values into text: exact, no size limit.
std::string FormatMessage(const char* format, int num_dec_points, const CsvMsgData* pMsgData,
                          int numMsgData) {
    // One string per insert keeps each rendered value in place until both formatting passes are
    // done, since the inserts array only points into them.
    std::string own[ZABMSGS_MAX_INSERTS];
    const char* inserts[ZABMSGS_MAX_INSERTS] = {};
    // The format decides how many inserts are rendered, not the caller. Surplus values are
    // ignored, and the count is limited to the size of the two arrays.
    int n = ZabMSGS_GetNumberOfFormatInserts(format);
    if (n > ZABMSGS_MAX_INSERTS) n = ZABMSGS_MAX_INSERTS;
    // A missing array or a negative count is treated as no values, so every insert becomes empty.
    if (pMsgData == nullptr || numMsgData < 0) numMsgData = 0;
    // For a format with three inserts and two values, the third points to an empty text, so the
    // formatter gets no null pointer for an insert it expects.
    for (int i = 0; i < n; ++i)
        inserts[i] = i < numMsgData ? RenderInsert(pMsgData[i], num_dec_points, own[i]) : "";
    std::string text;
    // The first call has no buffer and only returns the length; the second writes into a string of
    // exactly that size plus its terminator.
    const int len = ZabMSGS_FormatString(nullptr, 0, format, inserts);
    if (len > 0) {
        try {
            text.resize(static_cast<size_t>(len));
            ZabMSGS_FormatString(text.data(), text.size() + 1, format, inserts);
        } catch (const std::bad_alloc&) {
            text.clear();
        }
    }
    return text;
}

}  // namespace

unsigned KelWWW_MsgRowOfCsvId(CsvMsgID id) {
    // A linear search in which the first matching pair wins, so the order of the table would
    // matter if an id were listed twice.
    for (const CsvToGUIMsgID& pair : CsvToGUIMsgIDs)
        if (pair.CsvId == id) return pair.Row;
    return kUnknownIdRow;
}

bool CmGuiGetString(unsigned id, char* pFormat, size_t Len, int* pId) {
    const char* text = RowText(id, pId);
    // The length must be tested first, because Len - 1 would wrap around to a huge value for 0.
    if (pFormat != nullptr && Len > 0) {
        // With Len 10 and a text of 12 characters, 9 are copied and the NUL goes into the tenth
        // byte. The cut counts bytes, not characters of a multibyte encoding.
        const size_t n = strnlen(text, Len - 1);
        memcpy(pFormat, text, n);
        pFormat[n] = '\0';
    }
    return true;
}

int CmGuiFormatString(unsigned id, int num_dec_points, const CsvMsgData* pMsgData, int numMsgData,
                      char* pFormat, char* pString, int* pExtId) {
    // Both buffers are required. Without either one nothing is written and the length is 0.
    if (pFormat == nullptr || pString == nullptr) return 0;
    // With id 0 the caller's own format is kept and *pExtId stays untouched, so the caller must
    // have set both.
    if (id != 0) CmGuiGetString(id, pFormat, KELWWW_MSG_SIZE, pExtId);
    const std::string text = FormatMessage(pFormat, num_dec_points, pMsgData, numMsgData);
    // A message of 4999 bytes fits whole. One of 6000 is cut to 4999 bytes plus the NUL.
    const size_t n = text.size() < KELWWW_MSG_SIZE ? text.size() : KELWWW_MSG_SIZE - 1;
    memcpy(pString, text.data(), n);
    pString[n] = '\0';
    // Returns the full length, not the copied one, so a result of KELWWW_MSG_SIZE or more tells
    // the caller that pString was cut.
    return static_cast<int>(text.size());
}

int CmGuiIssueMessage(CONFIG* pConfig, SESSION* pSession, CsvBool bShowVersion, unsigned id,
                      int num_dec_points, const void* pMsgData, int numMsgData) {
    // With id 0 the text bypasses the formatter, so insert marks or percent signs in a server's
    // text appear unchanged.
    if (id == 0) {
        const char* text = static_cast<const char*>(pMsgData);
        return display_html_error_text(pConfig, pSession, bShowVersion, 0, text != nullptr ? text : "");
    }
    int number = 0;
    // A row without text still leads to output, with an empty message and number 0.
    const char* format = RowText(id, &number);
    const std::string text =
        FormatMessage(format, num_dec_points, static_cast<const CsvMsgData*>(pMsgData), numMsgData);
    return display_html_error_text(pConfig, pSession, bShowVersion, number, text.c_str());
}

int DisplayMsg(CONFIG* pConfig, SESSION* pSession, const CsvRtn* pCsvRtn) {
    if (pCsvRtn == nullptr) return 0;
    const CsvMsg& m = pCsvRtn->Msg;
    // The server's own text is tested before the id, so it is shown even when the result carries
    // no message id.
    if (m.pOverrideText != nullptr && m.pOverrideText[0] != '\0')
        return CmGuiIssueMessage(pConfig, pSession, FALSE, 0, 0, m.pOverrideText, 0);
    // Nothing is written in this case, although the return value is the same 0 as after a shown
    // message.
    if (m.ID == CSV_MSG_NO_MESSAGE) return 0;
    // The full substitution count is passed whenever there is an array, so it must have
    // CSV_MSG_SUBS entries. FormatMessage reads only as many as the format uses.
    return CmGuiIssueMessage(pConfig, pSession, FALSE, KelWWW_MsgRowOfCsvId(m.ID), m.NumDecPoints, m.pMsgData,
                             m.pMsgData != nullptr ? CSV_MSG_SUBS : 0);
}

int display_html_error(CONFIG* pConfig, SESSION* pSession, CsvBool bShowVersion, int ExtId,
                       const char* format, ...) {
    // Stays empty for a null format, which still produces the error output, just without a text.
    std::string text;
    if (format != nullptr) {
        va_list ap;
        va_start(ap, format);
        text = VFormat(format, ap);
        va_end(ap);
    }
    return display_html_error_text(pConfig, pSession, bShowVersion, ExtId, text.c_str());
}

int display_html_error_text(CONFIG* pConfig, SESSION* pSession, CsvBool bShowVersion, int ExtId,
                            const char* text) {
    if (text == nullptr) text = "";
    // Command-line mode is checked before the session, so no reply is collected even if an output
    // driver exists. The text is written without a line end.
    if (pConfig != nullptr && pConfig->bCommandLine) {
        fprintf(stderr, "%s", text);
        return 0;
    }
    OutputDriver* out = pSession != nullptr ? pSession->pOutDrv : nullptr;
    // The line form also serves as the fallback when there is no session or no driver, since an
    // HTML page needs both.
    if (pSession == nullptr || pSession->bNoHTML || out == nullptr) {
        // Square brackets stand in for the configured delimiters when there is no configuration,
        // giving [ERROR] as the first line.
        const char begin = pConfig != nullptr ? pConfig->OutputDelims.cBegin : '[';
        const char end = pConfig != nullptr ? pConfig->OutputDelims.cEnd : ']';
        // The text has to stay on one line, because a line break in it would look like a further
        // line of the reply.
        const std::string value = KelWWW_NoHtmlValue(text);
        if (out == nullptr) {
            // Nowhere to collect a reply: the lines still reach the web server's error log.
            fprintf(stderr, "%cERROR%c\nID=%d\nMSG=%s\n", begin, end, ExtId, value.c_str());
            return 0;
        }
        out->setContentType("text/plain");
        out->addItem("%cERROR%c\n", begin, end);
        out->addItem("ID=%d\n", ExtId);
        out->addItem("MSG=%s\n", value.c_str());
        return 0;
    }
    out->setContentType("text/html");
    // The header goes first and the footer last, so the message is framed by the same template as
    // a normal page.
    read_html_header(pConfig, pSession);
    if (bShowVersion)
        out->addItem(
            "<h3>Brillow Version %s.</h3>\n",
            KelWWW_HtmlText(pConfig != nullptr && pConfig->pszVersion != nullptr ? pConfig->pszVersion : "")
                .c_str());
    // The text may contain request values or server text, so it is escaped here, at the point of
    // output; callers pass it unescaped.
    out->addItem("<h4>%s</h4><br>\n", KelWWW_HtmlText(text).c_str());
    out->addItem("<form>\n");
    // The button's label is itself a table row, escaped for an attribute because it stands between
    // quotes.
    out->addItem("<input type=button value=\"%s\" onClick=\"history.back();\">\n",
                 KelWWW_HtmlAttr(RowText(ZabMSGS_Row<2206>, nullptr)).c_str());
    out->addItem("</form>\n");
    read_html_footer(pConfig, pSession);
    return 0;
}

// ---- Templates ----

namespace {

// The template's path, or "" when the request names none or names one outside the template
// directory (an absolute name or a ".." component): the page then gets the default frame.
std::string TemplatePath(CONFIG* pConfig, SESSION* pSession, const char* who) {
    if (pConfig == nullptr || pSession == nullptr || pSession->szHtmlPage[0] == '\0' ||
        pConfig->szTemplateDir[0] == '\0')
        return "";
    // The length is bounded by the array, so the view ends inside it even if no NUL is found.
    const std::string_view page(pSession->szHtmlPage,
                                strnlen(pSession->szHtmlPage, sizeof pSession->szHtmlPage));
    // Reading the first character is valid because an empty page name has already been turned away
    // above.
    bool inside = page.front() != '/';
    // Compares whole components between slashes: "a/../b" is refused at its second one, while
    // "a..b" is a plain name and passes. The <= also lets the empty piece after a trailing slash
    // be examined, after which start lies past the end and the loop stops.
    for (size_t start = 0; inside && start <= page.size();) {
        size_t slash = page.find('/', start);
        if (slash == std::string_view::npos) slash = page.size();
        if (page.substr(start, slash - start) == "..") inside = false;
        start = slash + 1;
    }
    if (!inside) {
        if (pConfig->bLog) log_message(pConfig, "%s: template outside the template directory refused", who);
        return "";
    }
    try {
        return std::string(pConfig->szTemplateDir) + '/' + std::string(page);
    } catch (const std::bad_alloc&) {
        return "";
    }
}

// Reads the template line by line (any length, line ends kept) and hands each line to f until f
// returns false. False when the file cannot be opened.
template <typename F>
bool ForEachLine(const std::string& path, F&& f) {
    // An empty path is how TemplatePath says that there is no template; it is reported like a file
    // that cannot be opened.
    if (path.empty()) return false;
    FILE* fp = fopen(path.c_str(), "rb");
    if (fp == nullptr) return false;
    // getline allocates this buffer and enlarges it as needed, reusing it for each line. The view
    // given to f is therefore valid only during that call, and the buffer is freed once at the
    // end.
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n;
    // The byte count comes from getline, so a NUL inside a line does not shorten it. End of file
    // and a read error both return -1 and end the loop.
    while ((n = getline(&line, &cap, fp)) > 0)
        if (!f(std::string_view(line, static_cast<size_t>(n)))) break;
    free(line);
    fclose(fp);
    // True means only that the file was opened. An empty file or an early stop by f counts too, so
    // neither brings in the default frame.
    return true;
}

}  // namespace

int read_html_header(CONFIG* pConfig, SESSION* pSession) {
    OutputDriver* out = pSession != nullptr ? pSession->pOutDrv : nullptr;
    // Without a reply collector there is nothing to fill, so the template is not even looked up.
    if (out == nullptr) return 0;
    const std::string path = TemplatePath(pConfig, pSession, "read_html_header");
    const bool opened = ForEachLine(path, [&](std::string_view line) {
        const size_t mark = line.find(KELWWW_TEMPLATE_MARKER);
        if (mark == std::string_view::npos) {
            // Passed with its length, because a template line is raw data and not a format string.
            out->addHTMLHeaderBySize(line.data(), line.size());
            return true;
        }
        // The text before the marker, without the opening of a comment around it, ends the header.
        std::string_view before = line.substr(0, mark);
        // For "<p><!-- Hux# Marker -->" the text before the marker is "<p><!-- ", the last '!' is
        // at index 4 with '<' before it, and "<p>" remains. A '!' without a '<' directly before it
        // is ordinary text and is kept.
        const size_t bang = before.rfind('!');
        if (bang != std::string_view::npos && bang > 0 && before[bang - 1] == '<')
            before = before.substr(0, bang - 1);
        out->addHTMLHeaderBySize(before.data(), before.size());
        // The line end was cut off together with the marker, so it is put back here.
        out->addHTMLHeaderBySize("\n", 1);
        // Stops the reading, since what follows the marker belongs to the footer.
        return false;
    });
    // The fixed frame is used only when no file was opened, so it does not mix with template text.
    // It leaves the body open for read_html_footer to close.
    if (!opened) {
        out->addHTMLHeader("<HTML>");
        out->addHTMLHeader("<CENTER>");
        out->addHTMLHeader("<TITLE>Vellwick Brillow</TITLE>");
        out->addHTMLHeader("</CENTER>");
        out->addHTMLHeader("<BODY>");
        out->addHTMLHeader("<br>");
    }
    return 0;
}

int read_html_footer(CONFIG* pConfig, SESSION* pSession) {
    OutputDriver* out = pSession != nullptr ? pSession->pOutDrv : nullptr;
    if (out == nullptr) return 0;
    const std::string path = TemplatePath(pConfig, pSession, "read_html_footer");
    // Set at the marker line and kept between calls of the lambda, it separates the skipped part
    // of the template from the copied one.
    bool found = false;
    const bool opened = ForEachLine(path, [&](std::string_view line) {
        // Tested before the marker search, so a second marker further down is copied as ordinary
        // text.
        if (found) {
            out->addHTMLFooterBySize(line.data(), line.size());
            return true;
        }
        const size_t mark = line.find(KELWWW_TEMPLATE_MARKER);
        // Lines before the marker were already sent as the header; returning true skips them and
        // reads on.
        if (mark == std::string_view::npos) return true;
        found = true;
        // The footer begins after the '>' that closes the marker's comment.
        const size_t gt = line.find('>', mark);
        if (gt != std::string_view::npos)
            out->addHTMLFooterBySize(line.data() + gt + 1, line.size() - gt - 1);
        return true;
    });
    // Matches the fixed frame of the header, because both functions look up the same path. A
    // template that opens but has no marker gets no footer text here.
    if (!opened) {
        out->addHTMLFooter("</BODY>");
        out->addHTMLFooter("</HTML>");
    }
    return 0;
}
