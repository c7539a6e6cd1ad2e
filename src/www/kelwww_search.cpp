// The search form of a folder: one row per query criterion with its name, the label of its default
// operator and the input of its kind; in no-html mode the same criteria as description lines.
// Every value the page echoes goes through the escaper of its place.
#include "kelwww_search.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "keldate.h"
#include "kelmsgs.h"
#include "kelwww_cmd.h"
#include "kelwww_esc.h"
#include "kelwww_msg.h"
#include "kelwww_out.h"
#include "kelwww_searchp.h"
#include "kelwww_ses.h"

// Pairs each note colour letter with the message that names it. Offered shows these names for a
// criterion of type Z and sorts them, so the order here doesn't reach the form.
const KelWWWNoteColor NoteColorMap[7] = {
    {'W', ZabMSGS_Row<7393>}, {'B', ZabMSGS_Row<7394>}, {'R', ZabMSGS_Row<7395>}, {'L', ZabMSGS_Row<7396>},
    {'G', ZabMSGS_Row<7397>}, {'Y', ZabMSGS_Row<7398>}, {'0', ZabMSGS_Row<7401>},
};

namespace kelwww_search {

// The formats and qualifiers count when dated is true, that is, when the call returned 0. Check it
// before using them, as DefaultValue does.
DateFormats FormatsOf(CsvFolder* folder, int crit) {
    DateFormats f;
    f.dated = CsvGetCritDefaultAndDisplayFormats(folder, crit, f.def_fmt, &f.def_qual, f.dspl_fmt,
                                                 &f.dspl_qual) == 0;
    return f;
}

// Copies all three texts, because Util_ConvertDateTime takes writable pointers. A value that
// doesn't parse or format comes back unchanged, so the user sees the stored default rather than an
// empty field.
std::string Rewrite(const std::string& value, const char* from, const char* to, char qual) {
    std::string in = value;
    std::string from_fmt = from != nullptr ? from : "";
    std::string to_fmt = to != nullptr ? to : "";
    char out[KELWWW_DATE_RESULT_SIZE];
    if (Util_ConvertDateTime(in.data(), from_fmt.data(), to_fmt.data(), static_cast<unsigned char>(qual),
                             out) != 0)
        return value;
    return out;
}

// value_num 0 is the first value and 1 the second one of a range. The value is rewritten when the
// caller asks for it, the session has a date format and the criterion is dated; otherwise the
// stored text is returned.
std::string DefaultValue(SESSION* s, CsvFolder* folder, int crit, int value_num, bool rewrite) {
    const char* v = CsvGetCritDefaultValue(s->csv.pServer, folder, crit, value_num);
    std::string text = v != nullptr ? v : "";
    if (!rewrite || text.empty() || s->pszDateFmt == nullptr) return text;
    const DateFormats f = FormatsOf(folder, crit);
    return f.dated ? Rewrite(text, f.def_fmt, s->pszDateFmt, f.def_qual) : text;
}

// The text for "all" serves as both value and label of an option, so the form posts this message
// text itself, cut to what fits in 20 bytes.
std::string AllText() {
    char buf[20];
    CmGuiGetString(ZabMSGS_Row<2165>, buf, sizeof buf, nullptr);
    return buf;
}

std::string SegmentLine(CsvServer* server, CsvSegment* seg) {
    const char* t = CsvGetSegmentSelectionLineText(server, seg, 0);
    return t != nullptr ? t : "";
}

// Used with "&nbsp;" sequences on text that has already been escaped. The other order would escape
// the ampersands of the replacement and show them literally.
std::string ReplaceTabs(const std::string& text, const char* rep) {
    std::string out;
    for (char ch : text) {
        if (ch == '\t')
            out += rep;
        else
            out += ch;
    }
    return out;
}

std::string FolderParam(CONFIG* c, SESSION* s) {
    (void)c;
    std::string name = s->szFolder;
    char* utf8 = nullptr;
    size_t n = 0;
    if (Util_Convert(s->iCodepage, 1208, name.data(), name.size(), &utf8, &n) == 0 && utf8 != nullptr)
        name.assign(utf8, n);
    free(utf8);
    // Sized after the conversion, because the UTF-8 form can be longer than the name. Three
    // characters per byte and a terminator is the most URL encoding needs.
    std::vector<char> enc(3 * name.size() + 1);
    URLize(c, s, name.c_str(), enc.data(), 0);
    return enc.data();
}

// A null name becomes an empty text, since building a std::string from null is undefined.
std::string CritName(CsvFolder* folder, int crit) {
    const char* n = CsvGetCritName(folder, crit);
    return n != nullptr ? n : "";
}

std::string MsgText(unsigned row) {
    const char* t = ZabMSGS_GetMessageText(row);
    return t != nullptr ? t : "";
}

}  // namespace kelwww_search

namespace {

using namespace kelwww_search;

struct OpLabel {
    CsvOp op;
    unsigned row;
};
constexpr OpLabel kOpLabels[] = {
    {CSV_OP_EQUAL, ZabMSGS_Row<2001>},     {CSV_OP_NOT_EQUAL, ZabMSGS_Row<2002>},
    {CSV_OP_LESS_THAN, ZabMSGS_Row<2003>}, {CSV_OP_LESS_THAN_EQUAL, ZabMSGS_Row<2004>},
    {CSV_OP_GRTR_THAN, ZabMSGS_Row<2005>}, {CSV_OP_GRTR_THAN_EQUAL, ZabMSGS_Row<2006>},
    {CSV_OP_IN, ZabMSGS_Row<2009>},        {CSV_OP_NOT_IN, ZabMSGS_Row<2010>},
    {CSV_OP_LIKE, ZabMSGS_Row<2011>},      {CSV_OP_NOT_LIKE, ZabMSGS_Row<2012>},
    {CSV_OP_BETWEEN, ZabMSGS_Row<2007>},   {CSV_OP_NOT_BETWEEN, ZabMSGS_Row<2008>},
};

// Tests bits rather than equality, so a value that combines a range operator with others also
// counts as a range.
bool IsRange(CsvOp op) {
    return (op & (CSV_OP_BETWEEN | CSV_OP_NOT_BETWEEN)) != 0;
}

// The return copies the local buffer into a string before it goes out of scope. An operator
// without a label gives an empty text.
std::string OpText(CsvOp op) {
    char buf[50];
    return GetSearchOperatorText(op, buf, sizeof buf);
}

std::string Html(const std::string& t) {
    return KelWWW_HtmlText(t);
}
std::string Attr(const std::string& t) {
    return KelWWW_HtmlAttr(t);
}

// Escapes the value but not the name, so pass fixed names here and no text from a request or
// folder.
void Hidden(std::string& out, const char* name, const char* value) {
    out += "<input type=hidden name=";
    out += name;
    out += " value=\"";
    KelWWW_AppendHtmlAttr(out, value != nullptr ? value : "");
    out += "\">\n";
}

// The sorted offered values of a choice or colour criterion.
std::vector<std::string> Offered(const CsvCrit& crit) {
    std::vector<std::string> list;
    if (crit.Type == 'C') {
        for (CsvNum k = 0; k < crit.NumChoices && crit.ppChoices != nullptr; ++k)
            list.push_back(crit.ppChoices[k] != nullptr ? crit.ppChoices[k] : "");
    } else {
        for (const KelWWWNoteColor& c : NoteColorMap) list.push_back(MsgText(c.uRow));
    }
    // Byte order, as string_cmp sorts an array of texts.
    std::vector<const char*> ptrs;
    // These pointers refer to the strings in list, which must not change until the sorted copy has
    // been made.
    for (const std::string& v : list) ptrs.push_back(v.c_str());
    qsort(ptrs.data(), ptrs.size(), sizeof(const char*), string_cmp);
    std::vector<std::string> sorted;
    for (const char* p : ptrs) sorted.push_back(p);
    return sorted;
}

// Writes the cells that follow the name and operator cells of a row. Types it doesn't know add no
// cell, so such a row has a label and no input.
void InputCells(SESSION* s, CsvFolder* folder, int cn, std::string& out) {
    CsvCrit& crit = folder->Crit[cn];
    CsvServer* server = s->csv.pServer;
    switch (crit.Type) {
        case 'N':
        case 'A':
        case 'T': {
            const std::string v1 = DefaultValue(s, folder, cn, 0, true);
            // A fixed default is shown in bold and posted through a hidden input, so the request
            // carries it although the user has no field to edit.
            const char* type = crit.FixedDefault ? "hidden" : "text";
            if (crit.FixedDefault) out += "<TD NOWRAP><b>" + Html(v1) + "</b></td>\n";
            out += std::string("<TD NOWRAP><input type=") + type + " name=\"" + Attr(CritName(folder, cn)) +
                   "\" value=\"" + Attr(v1) + "\"";
            // For in and not in the field gets no maxlength, because MaxEntryChars would otherwise
            // cap the whole list of values.
            if ((crit.DefSearchOperator & (CSV_OP_IN | CSV_OP_NOT_IN)) != 0)
                out += "></td>\n";
            else
                out += " maxlength=" + std::to_string(crit.MaxEntryChars) + "></td>\n";
            if (IsRange(crit.DefSearchOperator)) {
                out +=
                    "<TD NOWRAP><FONT SIZE=2><i>" + Html(MsgText(ZabMSGS_Row<2208>)) + "</i></FONT></td>\n";
                const std::string v2 = DefaultValue(s, folder, cn, 1, true);
                if (crit.FixedDefault) out += "<TD NOWRAP><b>" + Html(v2) + "</b></td>\n";
                // The second bound is posted under the criterion's name with a "2" added: "Date"
                // and "Date2". Code that reads the form has to use the same rule.
                out += std::string("<TD NOWRAP><input type=") + type + " name=\"" +
                       Attr(CritName(folder, cn)) + "2\" value=\"" + Attr(v2) +
                       "\" maxlength=" + std::to_string(crit.MaxEntryChars) + "></td>";
            }
            break;
        }
        case 'C':
        case 'Z': {
            // Taken without date rewriting, because it is compared with the offered values below
            // and has to match them byte for byte.
            const std::string d = DefaultValue(s, folder, cn, 0, false);
            if (crit.FixedDefault) {
                out += "<TD NOWRAP><b>" + Html(d) + "</b></td>\n";
                out += "<TD NOWRAP><input type=hidden name=\"" + Attr(CritName(folder, cn)) + "\" value=\"" +
                       Attr(d) + "\"></td>\n";
                break;
            }
            const std::string all = AllText();
            out += "<TD NOWRAP><select name=\"" + Attr(CritName(folder, cn)) + "\" size=1>\n";
            // The preselected entry comes first and isn't repeated. With default B and choices A,
            // B, C the list reads B, A, C, all; with no default it reads all, A, B, C.
            const std::string& sel = d.empty() ? all : d;
            out += "<option selected value=\"" + Attr(sel) + "\">" + Html(sel) + "\n";
            for (const std::string& v : Offered(crit))
                if (d.empty() || v != d) out += "<option value=\"" + Attr(v) + "\">" + Html(v) + "\n";
            if (!d.empty()) out += "<option value=\"" + Attr(all) + "\">" + Html(all) + "\n";
            out += "</select></td>\n";
            break;
        }
        // The first segment is preselected and the entry for all of them follows at the end. The
        // options have no value attribute, so the browser posts the label text itself.
        case 'S': {
            out += "<TD NOWRAP><select name=\"" + Attr(CritName(folder, cn)) + "\" size=1>\n";
            // A criterion without segments offers only the entry that means all of them.
            for (CsvNum k = 0; k < crit.NumSegments && crit.pSegments != nullptr; ++k)
                out += std::string(k == 0 ? "<option selected>" : "<option>") +
                       ReplaceTabs(Html(SegmentLine(server, &crit.pSegments[k])), "&nbsp;&nbsp;&nbsp;") +
                       "\n";
            out +=
                std::string(crit.NumSegments > 0 ? "<option>" : "<option selected>") + Html(AllText()) + "\n";
            out += "</select></td>\n";
            break;
        }
        default:
            break;
    }
}

// Collects the form in one string between the configured header and footer. Session settings such
// as date format, text mode and view options travel as hidden fields, so the request that follows
// the form sees them again.
void HtmlForm(CONFIG* c, SESSION* s, CsvFolder* folder) {
    OutputDriver* o = s->pOutDrv;
    read_html_header(c, s);
    std::string t = "<center><h3>" + Html(s->szFolder) + "</h3></center>\n";
    t += "<form METHOD=\"POST\" action=\"" + Attr(s->cgi.SCRIPT_NAME != nullptr ? s->cgi.SCRIPT_NAME : "") +
         "\"";
    if (s->pszFrame != nullptr) t += " target=\"" + Attr(s->pszFrame) + "\"";
    t += ">\n";
    t += KelWWW_SesCsrfField(s);  // the hit list it posts to may offer state changes
    if (s->pszDateFmt != nullptr) Hidden(t, "_dfmt", s->pszDateFmt);
    if (s->bAscii) t += "<input type=hidden name=_ascii value=1>\n";
    if (s->pszHtmlTag != nullptr) Hidden(t, "_h", s->pszHtmlTag);
    // View options are passed on when the request had them; a missing one stays missing, so its
    // default still applies.
    for (const char* n : {"_afp", "_line", "_email"})
        if (const char* v = s->pQueryList->getItemNNoCopy(n, nullptr); v != nullptr) Hidden(t, n, v);
    Hidden(t, "_f", s->szFolder);
    t += "<input type=hidden name=_a value=d>\n";
    t += "<TABLE BORDER=0 CELLSPACING=3 CELLPADDING=3>\n";
    for (CsvNum q = 0; q < folder->NumQueryCrit && q < CSV_MAX_CRITS; ++q) {
        const int cn = folder->QueryOrder[q];
        // The index comes from the folder definition and is checked before it selects an entry of
        // Crit; an entry out of range loses its row, not the whole form.
        if (cn < 0 || cn >= folder->NumCrit) continue;
        t += "<TR>\n";
        t += "<TD NOWRAP><FONT SIZE=3><b>" + Html(CritName(folder, cn)) + "</b></FONT></td>\n";
        t += "<TD NOWRAP><FONT SIZE=2><i>" + Html(OpText(folder->Crit[cn].DefSearchOperator)) +
             "</i></FONT></td>\n";
        InputCells(s, folder, cn, t);
    }
    t += "</TABLE><br>\n";
    t += "<input type=submit value=\"" + Attr(MsgText(ZabMSGS_Row<2188>)) + "\">\n";
    t += "<input type=reset value=\"" + Attr(MsgText(ZabMSGS_Row<2189>)) + "\">\n";
    t += "</form>\n";
    // Handed over by size, not as a format as with addItem, so a percent sign in a name or value
    // stays as it is.
    o->addItemBySize(t.data(), t.size());
}

// A value of a description line: CR and LF as blanks, an empty one as "".
std::string Val(const std::string& v) {
    // An empty value is written as two quotation marks, so the reader of the line still finds
    // something in its place.
    return v.empty() ? "\"\"" : KelWWW_NoHtmlValue(v);
}

// Writes the criteria as lines nested with the configured delimiters. With [ ] and a comma, a type
// N criterion Acct that permits operators 1 and 2, defaults to 1 and has an empty default value
// gives ROW=[Acct,[[1,2],1],[N,[""]]]. Programs parse these lines, so each opening delimiter needs
// its closing one in the same place.
void Description(CONFIG* c, SESSION* s, CsvFolder* folder) {
    OutputDriver* o = s->pOutDrv;
    const char B = c->OutputDelims.cBegin, E = c->OutputDelims.cEnd, S = c->OutputDelims.cSeparator;
    CsvServer* server = s->csv.pServer;
    o->addHTMLHeader("%cBEGIN%c", B, E);
    std::vector<char> enc(3 * strlen(s->szFolder) + 1);
    URLize(c, s, s->szFolder, enc.data(), 0);
    std::string t = "ACTION=" + KelWWW_NoHtmlValue(s->cgi.SCRIPT_NAME != nullptr ? s->cgi.SCRIPT_NAME : "") +
                    "?_a=d&_f=" + enc.data() + "\n";
    t += "NUMROWS=" + std::to_string(folder->NumQueryCrit) + "\n";
    t += std::string("DISPLAY_ORDER=") + B;
    for (CsvNum k = 0, n = 0; k < folder->NumDisplayCrit && k < CSV_MAX_CRITS; ++k) {
        const int cn = folder->DisplayOrder[k];
        if (cn < 0 || cn >= folder->NumCrit) continue;
        // Counts the names written, not the loop index, so a skipped entry leaves no stray
        // separator at the front.
        if (n++ > 0) t += S;
        t += KelWWW_NoHtmlValue(CritName(folder, cn));
    }
    t += std::string(1, E) + "\n";
    for (CsvNum q = 0; q < folder->NumQueryCrit && q < CSV_MAX_CRITS; ++q) {
        const int cn = folder->QueryOrder[q];
        if (cn < 0 || cn >= folder->NumCrit) continue;
        CsvCrit& crit = folder->Crit[cn];
        t += std::string("ROW=") + B + KelWWW_NoHtmlValue(CritName(folder, cn)) + S + B + B;
        bool first = true;
        // Walks the twelve operator bits from 0x1 to 0x800 and lists each permitted one in
        // decimal: a mask of 0x5 gives 1 and 4.
        for (CsvOp bit = 0x1; bit <= 0x800; bit <<= 1) {
            if ((crit.PermittedSearchOperators & bit) == 0) continue;
            if (!first) t += S;
            first = false;
            t += std::to_string(bit);
        }
        t += std::string(1, E) + S + std::to_string(crit.DefSearchOperator) + E + S;
        t += std::string(1, B) + static_cast<char>(crit.Type) + S;
        // Types other than N, C and S add nothing here, so their part ends after the type letter
        // and the separator.
        switch (crit.Type) {
            case 'N':
                t += B + Val(DefaultValue(s, folder, cn, 0, true));
                if (IsRange(crit.DefSearchOperator)) t += S + Val(DefaultValue(s, folder, cn, 1, true));
                t += E;
                break;
            case 'C':
                t += std::string(1, B) + B;
                // Choices keep the folder's order here, whereas the form sorts them through
                // Offered.
                for (CsvNum k = 0; k < crit.NumChoices && crit.ppChoices != nullptr; ++k) {
                    if (k > 0) t += S;
                    t += KelWWW_NoHtmlValue(crit.ppChoices[k] != nullptr ? crit.ppChoices[k] : "");
                }
                t += std::string(1, E) + S + "\"\"" + E;
                break;
            case 'S':
                t += B;
                for (CsvNum k = 0; k < crit.NumSegments && crit.pSegments != nullptr; ++k) {
                    if (k > 0) t += S;
                    t += KelWWW_NoHtmlValue(SegmentLine(server, &crit.pSegments[k]));
                }
                t += std::string(1, E) + "\"\"";
                break;
            default:
                break;
        }
        t += std::string(1, E) + E + "\n";
    }
    o->addItemBySize(t.data(), t.size());
}

}  // namespace

// Looks for an exact operator, not for bits, so a combination of several gives an empty text. The
// buffer is emptied first, so a caller with a usable buffer gets a terminated string even without
// a match.
char* GetSearchOperatorText(unsigned int SearchOperator, char* buf, int buf_len) {
    if (buf == nullptr || buf_len <= 0) return buf;
    buf[0] = '\0';
    for (const OpLabel& l : kOpLabels)
        if (l.op == SearchOperator) CmGuiGetString(l.row, buf, static_cast<size_t>(buf_len), nullptr);
    return buf;
}

int Util_ConvertDateTime(char* olddatestr, char* oldformat, char* newformat, unsigned char qual,
                         char* presult) {
    if (olddatestr == nullptr || presult == nullptr) return -1;
    ZabDateType lo = 0, hi = 0;
    // Parsing yields a lower and an upper value; the lower one alone is formatted below. The same
    // qualifier is used in both directions.
    if (ZabDate_StringToDate(olddatestr, oldformat, static_cast<ZabDateQual>(qual), &lo, &hi) != 0) return -1;
    // The formatter writes at most ZABDATE_STRING_SIZE bytes and fails on a longer result.
    static_assert(ZABDATE_STRING_SIZE <= KELWWW_DATE_RESULT_SIZE);
    return ZabDate_DateToString(presult, lo, newformat, static_cast<ZabDateQual>(qual)) != nullptr ? 0 : -1;
}

// Log on and open the folder, write the page, save the state, log off. The cookies need the log id
// and the form needs folder and server, so both must come before the logoff. If the first step
// fails, the function returns 1 without writing a page of its own.
int searchcrit(CONFIG* pConfig, SESSION* pSession) {
    CsvFolder* folder = nullptr;
    int restore = 0;
    if (KelWWW_CmdEstablish(pConfig, pSession, nullptr, &folder, &restore) != 0) return 1;
    CsvServer* server = pSession->csv.pServer;
    OutputDriver* o = pSession->pOutDrv;
    o->setContentType(pSession->bNoHTML ? "text/plain" : "text/html");
    setCookies(pConfig, pSession, pSession->iCodepage, CsvGetLogId(server));
    if (pSession->bNoHTML)
        Description(pConfig, pSession, folder);
    else
        HtmlForm(pConfig, pSession, folder);
    // The state is saved while folder and server are still in use, so it has to stay ahead of the
    // logoff.
    if (restore != 0) CS_SaveState(pConfig, pSession, restore, folder);
    if (pSession->bNoHTML)
        o->addHTMLFooter("%cEND%c", pConfig->OutputDelims.cBegin, pConfig->OutputDelims.cEnd);
    else
        read_html_footer(pConfig, pSession);
    // The local copy of the pointer is logged off and the session's own is cleared right after, so
    // later code doesn't take the server for a live one. TRUE is the variant CheckView uses to
    // keep the logon.
    CsvLogoff(server, TRUE);
    pSession->csv.pServer = nullptr;
    return 0;
}
