// The hit list: the folder search with the request's criterion values (or, where configuration
// allows it, an SQL text bounded by the folder's fixed criteria), then one row per hit. Values from
// the request, the folder and the server go through the escaper of the place they land in; the
// document id goes into links URL-encoded once and into the script as a JavaScript string.
#include "kelwww_hitlist.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <string>
#include <vector>

#include "kelmsgs.h"
#include "kelprof.h"
#include "kelwww_cmd.h"
#include "kelwww_esc.h"
#include "kelwww_msg.h"
#include "kelwww_out.h"
#include "kelwww_retr.h"
#include "kelwww_search.h"
#include "kelwww_searchp.h"
#include "kelwww_ses.h"

using namespace kelwww_search;

namespace {

constexpr const char* kCmd = "dochitlist";

// Passes both strings whatever the format holds, so a format may have none, one or two %s but no
// other conversion; numbers are logged through log_message directly, as the hit count in
// dochitlist is.
void Trace(CONFIG* c, const char* fmt, const std::string& a = "", const std::string& b = "") {
    if (c->bLog) log_message(c, fmt, a.c_str(), b.c_str());
}

// Writes the message page for one message row, with one text insert or, when insert is null, none.
// It returns 1, the command's own error result, so that a caller can end with "return Issue(...)".
int Issue(CONFIG* c, SESSION* s, unsigned row, const char* insert) {
    CsvMsgData d{const_cast<char*>(insert), CSV_STRING};
    CmGuiIssueMessage(c, s, FALSE, row, 0, insert != nullptr ? &d : nullptr, insert != nullptr ? 1 : 0);
    return 1;
}

// The common way out when the command fails after the folder was opened. The folder is closed
// before the logoff because the close still needs the server; afterwards neither pointer may be
// used, and pServer is cleared to show that the session has none.
void EndOnError(SESSION* s, CsvFolder* folder) {
    CsvCloseFolder(s->csv.pServer, folder, TRUE);
    CsvLogoff(s->csv.pServer, FALSE);
    s->csv.pServer = nullptr;
}

// Operators are bit values, so one mask test covers both range forms. A range takes two values,
// the other operators one.
bool IsRange(CsvOp op) {
    return (op & (CSV_OP_BETWEEN | CSV_OP_NOT_BETWEEN)) != 0;
}

// The result is null when the request has no query list, so callers check it before use. The
// second name is an alternative spelling of the same parameter, such as "_df" and
// "_display_fields".
const char* Req(SESSION* s, const char* a, const char* b = nullptr) {
    return s->pQueryList != nullptr ? s->pQueryList->getItemNNoCopy(a, b) : nullptr;
}

// SQL searches from the request are off unless [security] SqlSearch is set.
bool SqlAllowed(CONFIG* c) {
    // Just the first character of the setting decides: "1" or "yes" allows the search, while "0",
    // "01" and an empty value refuse it. A missing key reads as the default "0".
    char buf[16] = "";
    ZabPROF_BufferGetPrivateProfileString("security", "SqlSearch", "0", buf, sizeof buf, c->pIniFileBuf);
    return buf[0] != '\0' && buf[0] != '0';
}

// One output column. The index points into folder->Crit and is range-checked before a Column is
// made, so the row loop uses it without another check.
struct Column {
    std::string name;
    int crit;
};

// The segment of a criterion whose selection line (as line_form makes it) equals value, else the
// last one; null when the criterion has no segments.
CsvSegment* PickSegment(CsvServer* server, CsvCrit& crit, const std::string& value, bool shown_form) {
    // A null result leaves the criterion without a segment, the same state that the "all" text
    // produces.
    if (crit.NumSegments <= 0 || crit.pSegments == nullptr) return nullptr;
    for (CsvNum k = 0; k < crit.NumSegments; ++k) {
        const std::string line = SegmentLine(server, &crit.pSegments[k]);
        // Defaults come straight from the folder and are compared with the plain line. Request
        // values went through the form and a browser, so they are compared with the line's tabs
        // replaced.
        if (!shown_form) {
            if (line == value) return &crit.pSegments[k];
            continue;
        }
        // As the form writes it, and as a browser sends that option back (no-break spaces).
        if (ReplaceTabs(line, "&nbsp;&nbsp;&nbsp;") == value || ReplaceTabs(line, "\xA0\xA0\xA0") == value ||
            ReplaceTabs(line, "\xC2\xA0\xC2\xA0\xC2\xA0") == value)
            return &crit.pSegments[k];
    }
    // A value that matches no line still limits the search to one segment: with three segments
    // this is index 2. Returning null instead would drop the restriction.
    return &crit.pSegments[crit.NumSegments - 1];
}

// Value storage of one search: the criteria point into it until the command ends.
struct Values {
    // Two texts per criterion: the single or first value, and the second value of a range. The
    // outer index is the position in the folder's query order, not the criterion number.
    std::array<std::array<std::string, 2>, CSV_MAX_CRITS> v;
};

// Fills the search fields of the criteria in the folder's query order, from the request where it
// names the criterion and otherwise from the defaults. A criterion "Date" reads the parameters
// "Date", "DateOP" for the operator and "Date2" for the end of a range. The folder then points
// into store, so store must outlive the search and must not be moved or changed before it.
void SetCriteria(CONFIG* c, SESSION* s, CsvFolder* folder, Values& store) {
    CsvServer* server = s->csv.pServer;
    // The text that stands for "no restriction". Where it is recognised below, the criterion is
    // left without a segment or value.
    const std::string all = AllText();
    for (CsvNum q = 0; q < folder->NumQueryCrit && q < CSV_MAX_CRITS; ++q) {
        const int cn = folder->QueryOrder[q];
        // The query order holds criterion numbers; one outside the folder's range is skipped
        // before it can index Crit.
        if (cn < 0 || cn >= folder->NumCrit) continue;
        CsvCrit& crit = folder->Crit[cn];
        const std::string name = CritName(folder, cn);
        const DateFormats f = FormatsOf(folder, cn);
        std::array<std::string, 2>& val = store.v[static_cast<size_t>(q)];
        val[0].clear();
        val[1].clear();
        // Several branches below set no segment, so one left from earlier use of the folder would
        // otherwise stay in the search.
        crit.pSearchSegment = nullptr;
        Trace(c, "dochitlist: looking for '%s' in query_string", name);
        const char* given = Req(s, name.c_str());
        // A fixed default holds whatever the request sends: the form says it cannot be changed.
        if (crit.FixedDefault) given = nullptr;
        // A parameter sent with an empty value counts as given, so the default is not put in its
        // place; only a missing one or a fixed default leads to the else branch.
        if (given != nullptr) {
            Trace(c, "dochitlist: found '%s' in query_string", name);
            Trace(c, "dochitlist:    value is '%s'", given);
            std::string value = given;
            // The user types dates in the session's format while the search takes the criterion's
            // default format, so the value is converted before it is compared or stored. Without a
            // session format it is used as sent.
            if (f.dated && s->pszDateFmt != nullptr) {
                value = Rewrite(value, s->pszDateFmt, f.def_fmt, f.def_qual);
                Trace(c, "dochitlist: date field now '%s'", value);
            }
            // The folder's operator is set first and stays in force when the "OP" parameter is
            // missing, empty or not a number.
            crit.SearchOperator = crit.DefSearchOperator;
            const std::string opname = name + "OP";
            if (const char* op = Req(s, opname.c_str()); op != nullptr && op[0] != '\0' && numeric(op))
                crit.SearchOperator = static_cast<CsvOp>(strtoul(op, nullptr, 10));
            if (crit.Type == 'S') {
                // Segment criteria search by pointer to a segment, not by text, so both search
                // values stay empty for them.
                crit.pSearchSegment = value == all ? nullptr : PickSegment(server, crit, value, true);
            } else if (IsRange(crit.DefSearchOperator) || IsRange(crit.SearchOperator)) {
                // It is enough that either the folder's operator or the requested one is a range.
                // A missing second value leaves val[1] empty.
                val[0] = value;
                const std::string n2 = name + "2";
                if (const char* v2 = Req(s, n2.c_str()); v2 != nullptr) {
                    val[1] = v2;
                    if (f.dated && s->pszDateFmt != nullptr)
                        val[1] = Rewrite(val[1], s->pszDateFmt, f.def_fmt, f.def_qual);
                }
            } else if (value != all) {
                val[0] = value;
            }
        } else {
            const std::string d = DefaultValue(s, folder, cn, 0, false);
            crit.SearchOperator = crit.DefSearchOperator;
            if (!d.empty()) {
                if (crit.Type == 'S') {
                    // The default did not pass through the form, so it is matched against the
                    // plain segment line.
                    crit.pSearchSegment = d == all ? nullptr : PickSegment(server, crit, d, false);
                } else {
                    val[0] = d;
                    // The request sent no operator that counts here, so the folder's own operator
                    // alone decides whether the second default, index 1, is needed.
                    if (IsRange(crit.DefSearchOperator)) val[1] = DefaultValue(s, folder, cn, 1, false);
                }
            }
        }
        // The pointers are taken last because assigning to a string can move its buffer. Short
        // texts may lie inside the string object itself, which is why store has to stay in place.
        crit.pSearchValue[0] = val[0].data();
        crit.pSearchValue[1] = val[1].data();
    }
}

std::string StripTrailingBlanks(std::string v) {
    // For "AB  " the last non-blank is at index 1, so erasing starts at 2. For a text of blanks
    // alone the search yields npos, npos + 1 wraps to 0, and the whole text goes. Tabs are kept.
    v.erase(v.find_last_not_of(' ') + 1);
    return v;
}

// Gives the extension without its dot; the link code adds "/." and "&_ext=." around it. An empty
// result means that the link carries no extension.
std::string Extension(SESSION* s, CsvHit* hit, CsvDocType type) {
    if (!s->bAddExtension) return "";
    switch (type) {
        case 'A':
            // Bit 32 is tested first and wins over 4 and 8: a view option of 36 (32 + 4) gives
            // "pdf", 4 alone gives "afp".
            if (s->iAfpViewOpt & 32) return "pdf";
            if (s->iAfpViewOpt & (4 | 8)) return "afp";
            return "";
        case 'P':
            return "pdf";
        case 'B':
            return "bmp";
        case 'F':
            return "jpg";
        case 'G':
            return "gif";
        case 'X':
            return "pcx";
        case 'T':
            return "tif";
        case 'U': {
            // The returned text belongs to this function, so it is copied and then freed; free
            // accepts the null of a hit without an extension.
            char* e = CsvGetExtensionForHit(hit);
            std::string ext = e != nullptr ? e : "";
            free(e);
            return ext;
        }
        default:
            return "";
    }
}

// The id text of a hit as the client services write it (empty when none can be written).
std::string DocId(SESSION* s, CsvFolder* folder, CsvHit* hit) {
    CsvServer* server = s->csv.pServer;
    // The first call has no buffer and returns the size needed; the second writes the id. Both
    // must get the same arguments, bAddFieldsToDocid above all, or the size would not fit the
    // text. The extra byte keeps the buffer zero-terminated.
    const CsvNum n =
        CsvSaveHitInBuffer(server, folder, hit, nullptr, 0, 0, 0, 0, nullptr, s->bAddFieldsToDocid);
    if (n <= 0) return "";
    std::vector<char> buf(static_cast<size_t>(n) + 1, '\0');
    if (CsvSaveHitInBuffer(server, folder, hit, nullptr, 0, 0, 0, 0, buf.data(), s->bAddFieldsToDocid) <= 0)
        return "";
    return buf.data();
}

// Converts from the session's code page to UTF-8 (1208). When the conversion fails the text comes
// back unchanged, so a link is still written.
std::string ToUtf8(SESSION* s, const std::string& text) {
    char* out = nullptr;
    size_t n = 0;
    std::string r = text;
    if (Util_Convert(s->iCodepage, 1208, text.data(), text.size(), &out, &n) == 0 && out != nullptr)
        r.assign(out, n);
    free(out);
    return r;
}

bool PrintablePrinter(const CsvPrinter* p) {
    return p->Type == 'P' || p->Type == 'I';
}

// The page's script; every text in it is a JavaScript string.
std::string Script(CONFIG* c, SESSION* s, const std::vector<std::string>* ids) {
    // Builds the script from the same iActions bits and bNoLinks flag that decide which icons and
    // boxes the rows get, so a function exists wherever a row calls it. With a null ids no array
    // is written.
    CsvServer* server = s->csv.pServer;
    const int32_t cp = s->iCodepage;
    // Adds the quotes as well as the escaping, so its result is a complete literal and must not be
    // quoted again.
    auto js = [&](const std::string& t) { return "\"" + KelWWW_JsString(t, cp) + "\""; };
    std::string t = "<SCRIPT LANGUAGE=\"Javascript\">\n";
    if (ids != nullptr) {
        // The index is the row number that the icons pass to the functions, so ids must hold one
        // entry per listed row in row order.
        t += "ids = new Array();\n";
        for (size_t i = 0; i < ids->size(); ++i)
            t += "ids[" + std::to_string(i) + "] = " + js((*ids)[i]) + ";\n";
    }
    // Writes a function that puts the row's id and the command letter into the hidden fields of
    // YBForm and submits it. The form is declared with method GET, so the script switches it to
    // POST first.
    auto submit = [&](const char* fn, const char* letter) {
        t += std::string("function ") + fn +
             "(index) {\n"
             "  var f = document.YBForm;\n"
             "  f._docid.value = ids[index];\n"
             "  f._function.value = \"" +
             letter +
             "\";\n"
             "  f.method = \"POST\";\n"
             "  f.submit();\n"
             "}\n";
    };
    if (s->bNoLinks) submit("view_doc", "r");
    if (s->iActions & 1) submit("view_notes", "n");
    if (s->iActions & 2) {
        // The note window's page, made here with every text HTML-escaped; the script writes it
        // as one JavaScript string and sets the document id through the page's form afterwards.
        std::string w = "<html><body><form method=\"POST\" action=\"" +
                        KelWWW_HtmlAttr(s->cgi.SCRIPT_NAME != nullptr ? s->cgi.SCRIPT_NAME : "") + "\">\n";
        w += "<input type=hidden name=_function value=a>\n";
        w += "<input type=hidden name=_folder value=\"" + KelWWW_HtmlAttr(s->szFolder) + "\">\n";
        w += "<input type=hidden name=_docid value=\"\">\n";
        // The note window has a form of its own, so the session token of the main page's form does
        // not reach it and is written here again.
        w += KelWWW_SesCsrfField(s);
        w += "<textarea name=_text rows=5 cols=50></textarea><br>\n";
        w += "<input type=radio name=_perm value=0 checked>" + KelWWW_HtmlText(MsgText(ZabMSGS_Row<2181>)) +
             "<br>\n";
        if (CsvServerSupport(server, CSV_SERVER_SUPPORT_PRIVATE_NOTES))
            w += "<input type=radio name=_perm value=1>" + KelWWW_HtmlText(MsgText(ZabMSGS_Row<2196>)) +
                 "<br>\n";
        // The group choice appears only if the server supports it and the count call succeeds with
        // more than zero groups; otherwise groups is never used as a size.
        CsvNum groups = 0;
        if (CsvServerSupport(server, CSV_SERVER_SUPPORT_GROUP_ANNOTATIONS) &&
            CsvGetNumGroupsForUser(server, &groups).RC == CSV_RC_OKAY && groups > 0) {
            // The name call gets no length, so the array must be sized from the count just read.
            std::vector<CsvGroupName> names(static_cast<size_t>(groups));
            CsvGetGroupNamesForUser(server, names.data());
            w += "<input type=radio name=_perm value=2>" + KelWWW_HtmlText(MsgText(ZabMSGS_Row<2197>)) + "\n";
            w += "<select name=_group>\n";
            for (CsvNum g = 0; g < groups; ++g) {
                const char* n =
                    names[static_cast<size_t>(g)].pName != nullptr ? names[static_cast<size_t>(g)].pName : "";
                w += std::string(g == 0 ? "<option selected value=\"" : "<option value=\"") +
                     KelWWW_HtmlAttr(n) + "\">" + KelWWW_HtmlText(n) + "\n";
            }
            w += "</select><br>\n";
        }
        if (CsvServerSupport(server, CSV_SERVER_SUPPORT_EXTERNAL_NOTES))
            w += "<input type=checkbox name=_copy>" + KelWWW_HtmlText(MsgText(ZabMSGS_Row<2198>)) + "<br>\n";
        w += "<input type=submit value=\"" + KelWWW_HtmlAttr(MsgText(ZabMSGS_Row<2199>)) + "\">\n";
        w += "<input type=button value=\"" + KelWWW_HtmlAttr(MsgText(ZabMSGS_Row<2200>)) +
             "\" onClick=\"self.close();\">\n";
        w += "</form></body></html>\n";
        // The page text is the same for every row, which is why _docid is empty in it and is set
        // from ids[index] once the document has been written and closed.
        t += "function add_note(index) {\n"
             "  var w = window.open(\"\", \"addnote\", \"scrollbars,resizable,width=625,height=300\");\n"
             "  w.document.open();\n"
             "  w.document.write(" +
             js(w) +
             ");\n"
             "  w.document.close();\n"
             "  w.document.forms[0]._docid.value = ids[index];\n"
             "}\n";
    }
    if (s->iActions & 4) {
        // Joins the ids of the ticked rows with the character of code 3: ticking rows 0 and 2
        // gives ids[0], that character, ids[2]. A page with one row yields a single element
        // instead of a list, hence the wrapping in an array. Rows that cannot be printed carry a
        // hidden input of the same name, so that box i and ids[i] stay the same row; the type test
        // skips them.
        t += "function server_print() {\n"
             "  var f = document.YBForm;\n"
             "  var boxes = f.prtlist;\n"
             "  var list = \"\";\n"
             "  var n = 0;\n"
             "  if (boxes) {\n"
             "    if (boxes.length === undefined) boxes = [boxes];\n"
             "    for (var i = 0; i < boxes.length; i++) {\n"
             "      if (boxes[i].type == \"checkbox\" && boxes[i].checked) {\n"
             "        if (n > 0) list += \"\\003\";\n"
             "        list += ids[i];\n"
             "        n++;\n"
             "        boxes[i].checked = false;\n"
             "      }\n"
             "    }\n"
             "  }\n"
             "  if (n == 0) {\n"
             "    alert(" +
             js(MsgText(ZabMSGS_Row<2201>)) +
             ");\n"
             "    return;\n"
             "  }\n"
             "  f._docids.value = list;\n"
             "  f._function.value = \"p\";\n"
             "  f.method = \"POST\";\n"
             "  f.submit();\n"
             "}\n";
    }
    t += "</SCRIPT>\n";
    (void)c;
    return t;
}

}  // namespace

CsvBool SearchFolderCallback(CsvFolder* pCsvFolder, CsvHit* /*pCsvHit*/, long NumTotalHits,
                             long /*NumAppendedHits*/, long /*HitNum*/) {
    // pUserData carries the number itself, not an address. With a limit of 200 a total of 199 goes
    // on and 200 stops; a limit of zero or less stops at the first call.
    const auto limit = static_cast<int32_t>(reinterpret_cast<uintptr_t>(pCsvFolder->pUserData));
    return static_cast<int32_t>(NumTotalHits) < limit ? TRUE : FALSE;
}

// Works in fixed stages: open the folder, choose columns and sort order, search, then build the
// page in one string and write it. The error exits lie before the content type and cookies are
// set, so an error page never follows a half-written list.
int dochitlist(CONFIG* pConfig, SESSION* pSession) {
    CONFIG* c = pConfig;
    SESSION* s = pSession;
    Trace(c, "dochitlist: entering");
    CsvFolder* folder = nullptr;
    int restore = 0;
    if (KelWWW_CmdEstablish(c, s, kCmd, &folder, &restore) != 0) return 1;
    CsvServer* server = s->csv.pServer;
    const char B = c->OutputDelims.cBegin, E = c->OutputDelims.cEnd, S = c->OutputDelims.cSeparator;

    // Columns.
    const char* df = Req(s, "_df", "_display_fields");
    const char* sf = Req(s, "_sf", "_sort_field");
    const char* so = Req(s, "_so", "_sort_order");
    Trace(c, "dochitlist: display_fields = '%s'", df != nullptr ? df : "");
    Trace(c, "dochitlist: sort_field = '%s'", sf != nullptr ? sf : "");
    Trace(c, "dochitlist: sort_order = '%s'", so != nullptr ? so : "");
    // Compares names exactly and returns the first match, or -1. Both the column list and the sort
    // field rely on -1 to report an unknown name.
    auto find = [&](const std::string& n) {
        for (CsvNum k = 0; k < folder->NumCrit && k < CSV_MAX_CRITS; ++k)
            if (CritName(folder, k) == n) return static_cast<int>(k);
        return -1;
    };
    std::vector<Column> cols;
    if (df != nullptr) {
        const std::string list = df;
        size_t pos = 0;
        // The loop also runs at pos == size so that the last piece is read. "A,,B" gives "A", an
        // empty piece that is skipped, and "B"; then pos is 5, past the size of 4, and the loop
        // ends.
        while (pos <= list.size()) {
            size_t comma = list.find(',', pos);
            if (comma == std::string::npos) comma = list.size();
            const std::string piece = list.substr(pos, comma - pos);
            pos = comma + 1;
            if (piece.empty()) continue;
            const int cn = find(piece);
            // One unknown name fails the whole command. The message insert is a local copy, so it
            // is still valid after the folder is closed.
            if (cn < 0) {
                EndOnError(s, folder);
                return Issue(c, s, ZabMSGS_Row<2173>, piece.c_str());
            }
            // Names past the maximum are dropped without a message, though they are still checked
            // for existence above.
            if (cols.size() < CSV_MAX_CRITS) cols.push_back({piece, cn});
        }
    }
    // No names at all (only commas, or none given): the folder's display order.
    if (cols.empty())
        for (CsvNum k = 0; k < folder->NumDisplayCrit && k < CSV_MAX_CRITS; ++k) {
            const int cn = folder->DisplayOrder[k];
            if (cn >= 0 && cn < folder->NumCrit) cols.push_back({CritName(folder, cn), cn});
        }

    // Sort.
    if (sf != nullptr) {
        const int cn = find(sf);
        if (cn < 0) {
            EndOnError(s, folder);
            return Issue(c, s, ZabMSGS_Row<2173>, sf);
        }
        // The request's field replaces the folder's sort criteria altogether: it becomes entry 0
        // and the count becomes 1.
        folder->SortOrder[0].CritNum = cn;
        // A missing order means ascending, as does a value that starts with a capital 'A';
        // anything else, an empty value included, means descending.
        folder->SortOrder[0].Ascending = so == nullptr || so[0] == 'A' ? TRUE : FALSE;
        folder->NumSortCrit = 1;
    }

    // Criteria and search.
    const char* sql = Req(s, "_sql");
    // A refused SQL text does not fail the request: with sql set to null the normal search by
    // criteria runs below.
    if (sql != nullptr && !SqlAllowed(c)) {
        Trace(c, "dochitlist: an SQL search is not allowed, '_sql' ignored");
        sql = nullptr;
    }
    // Declared outside the branch because the folder keeps pointers into it through the search and
    // until the state is saved.
    Values store;
    if (sql == nullptr) SetCriteria(c, s, folder, store);
    // Hands the hit limit to SearchFolderCallback, which casts it back. It is not a real address,
    // so the field is cleared again right after the search.
    folder->pUserData = reinterpret_cast<void*>(static_cast<uintptr_t>(s->ulMaxHits));
    CsvRtn rtn;
    if (sql == nullptr) {
        CsvInvlSearchInfo invalid{};
        rtn = CsvSearchFolder(server, folder, s->bOrSearchCriteria, FALSE, nullptr, SearchFolderCallback,
                              nullptr, &invalid);
    } else {
        // The search call takes writable char pointers, so the request's texts are copied first. A
        // date that was not sent is passed as an empty text, not as null.
        std::string text = sql;
        std::string d1 = Req(s, "_date1") != nullptr ? Req(s, "_date1") : "";
        std::string d2 = Req(s, "_date2") != nullptr ? Req(s, "_date2") : "";
        rtn = CsvSearchFolderWithSQL(server, folder, text.data(), d1.data(), d2.data(), nullptr, FALSE,
                                     SearchFolderCallback, nullptr);
    }
    folder->pUserData = nullptr;
    const unsigned long num_hits = CsvGetNumHits(server, folder);
    if (c->bLog)
        log_message(c, "dochitlist: done searching folder, num_hits = '%d'", static_cast<int>(num_hits));
    bool limited = false;
    // A search that ended normally without hits is reported as a message and closes the folder
    // like an error.
    if (rtn.RC == CSV_RC_OKAY && num_hits == 0) {
        EndOnError(s, folder);
        CmGuiIssueMessage(c, s, FALSE, ZabMSGS_Row<2167>, 0, nullptr, 0);
        return 1;
    } else if (rtn.RC == CSV_RC_CANCEL) {
        // The callback's FALSE ends the search with this code. It is not treated as a failure: the
        // hits found so far are listed under a note that gives their number.
        limited = true;
    } else if (rtn.RC != CSV_RC_OKAY) {
        DisplayMsg(c, s, &rtn);
        EndOnError(s, folder);
        return 1;
    }

    // Automatic retrieval: the one hit of an HTML request goes to the retrieval command.
    if (!s->bNoHTML && num_hits == 1 && s->bAutoDocRetrieval)
        return KelWWW_RetrieveHit(c, s, folder, CsvGetFirstHit(server, folder), restore);

    // Page start.
    OutputDriver* o = s->pOutDrv;
    o->setContentType(s->bNoHTML ? "text/plain" : "text/html");
    setCookies(c, s, s->iCodepage, CsvGetLogId(server));
    std::string limit_text;
    if (limited) {
        // The message insert is passed by address as an unsigned long, so the count needs a
        // variable of exactly that type.
        unsigned long n = num_hits;
        CsvMsgData d{&n, CSV_ULONG};
        char fmt[KELWWW_MSG_SIZE], text[KELWWW_MSG_SIZE];
        CmGuiFormatString(ZabMSGS_Row<2124>, 0, &d, 1, fmt, text, nullptr);
        limit_text = text;
    }
    const std::string folder_param = FolderParam(c, s);
    std::string prefix;  // what comes before the parameters of a link
    std::string params;  // "?...&": the parameter part
    std::string page;
    if (s->bNoHTML) {
        o->addHTMLHeader("%cBEGIN%c", B, E);
        if (limited) page += "MSG=" + KelWWW_NoHtmlValue(limit_text) + "\n";
        prefix = s->cgi.SCRIPT_NAME != nullptr ? s->cgi.SCRIPT_NAME : "";
        params = "?_f=" + folder_param + "&";
    } else {
        read_html_header(c, s);
        page += "<center><h3>" + KelWWW_HtmlText(s->szFolder) + "</h3></center>\n";
        if (limited) page += "<center><h5><i>" + KelWWW_HtmlText(limit_text) + "</i></h5></center>\n";
        prefix = s->cgi.SCRIPT_NAME != nullptr ? s->cgi.SCRIPT_NAME : "";
        params = "?_h=" + KelWWW_UrlComponent(s->pszHtmlTag != nullptr ? s->pszHtmlTag : "") + "&";
        // For these browsers the folder travels in a cookie instead of in the links; the hidden
        // _folder field further down is left out on the same condition, and the two tests must
        // stay alike.
        if (s->browser.iType & 1)
            o->addHTTPHeader("Set-Cookie", "%s=%s=%s", "HuxIE", "_f", folder_param.c_str());
        else
            params += "_f=" + folder_param + "&";
        if (s->pszDateFmt != nullptr) params += "_dfmt=" + KelWWW_UrlComponent(s->pszDateFmt) + "&";
        if (s->bAscii) params += "_ascii=1&";
        for (const char* n : {"_afp", "_line", "_email"})
            if (const char* v = Req(s, n); v != nullptr)
                params += std::string(n) + "=" + KelWWW_UrlComponent(v) + "&";
    }
    // Blanks become '+' so that the link has none. This happens before the document id is
    // appended; the id is URL-encoded separately for each row.
    for (char& ch : params)
        if (ch == ' ') ch = '+';
    const std::string action = "_a=r&";

    // Form and table heading.
    bool actions_col = s->bNoLinks || (s->iActions & (1 | 2)) != 0;
    const bool print_hitlist = CsvServerSupport(server, CSV_SERVER_SUPPORT_PRINT_HITLIST) != FALSE;
    std::vector<CsvPrinter*> printers;
    if (!s->bNoHTML) {
        page += "<form name=YBForm method=GET action=\"" +
                KelWWW_HtmlAttr(s->cgi.SCRIPT_NAME != nullptr ? s->cgi.SCRIPT_NAME : "") + "\"";
        if (s->pszFrame != nullptr) page += " target=\"" + KelWWW_HtmlAttr(s->pszFrame) + "\"";
        page += ">\n";
        // A null value is written as an empty one, so a field named here is always present in the
        // form.
        auto hidden = [&](const char* n, const char* v) {
            page += std::string("<input type=hidden name=") + n + " value=\"" +
                    KelWWW_HtmlAttr(v != nullptr ? v : "") + "\">\n";
        };
        hidden("_html", s->pszHtmlTag);
        if (!(s->browser.iType & 1)) hidden("_folder", s->szFolder);
        if (s->pszDateFmt != nullptr) hidden("_dateformat", s->pszDateFmt);
        if (s->bAscii) page += "<input type=hidden name=_ascii value=1>\n";
        for (const char* n : {"_afp", "_line", "_email"})
            if (const char* v = Req(s, n); v != nullptr) hidden(n, v);
        // Written empty on purpose: the script fills _docid for one document or _docids for
        // printing, and _function with the command letter, just before it submits.
        for (const char* n : {"_function", "_docids", "_docid"})
            page += std::string("<input type=hidden name=") + n + " value=>\n";
        if ((s->iActions & 4) && print_hitlist)
            for (const char* n : {"_recv_name", "_recv_comp", "_recv_fax", "_send_name", "_send_comp",
                                  "_send_tel", "_send_fax", "_send_cover", "_notes", "_subject"})
                page += std::string("<input type=hidden name=") + n + " value=>\n";
        // The script posts this form to the state-changing commands: it carries the session's token.
        page += KelWWW_SesCsrfField(s);
        page += "<CENTER><TABLE BORDER=2 CELLSPACING=3 CELLPADDING=3>\n<TR>";
        if (s->iActions & 4) {
            // The print bit is taken away and given back only when at least one suitable printer
            // is found. The print column, the script function and the button all test this bit, so
            // they appear together or not at all.
            s->iActions &= ~4;
            if (print_hitlist && CsvRetrievePrinters(server).RC == CSV_RC_OKAY) {
                for (CsvPrinter* p = CsvGetFirstPrinter(server); p != nullptr; p = CsvGetNextPrinter(p))
                    if (PrintablePrinter(p)) printers.push_back(p);
                if (!printers.empty()) {
                    s->iActions |= 4;
                    page +=
                        "<TH align=center><i>" + KelWWW_HtmlText(MsgText(ZabMSGS_Row<2190>)) + "</i></TH>\n";
                }
            }
        }
        if (actions_col)
            page += "<TH align=center><i>" + KelWWW_HtmlText(MsgText(ZabMSGS_Row<2191>)) + "</i></TH>\n";
        for (const Column& col : cols) page += "<TH ALIGN=center>" + KelWWW_HtmlText(col.name) + "</TH>\n";
        page += "</TR>\n";
    }
    actions_col = s->bNoLinks || (s->iActions & (1 | 2)) != 0;

    // Rows.
    const bool want_ids = s->bNoLinks || (s->iActions & (1 | 2 | 4)) != 0;
    // Gets an entry for each row, also for documents that cannot be opened or printed, because the
    // script finds an id by row number.
    std::vector<std::string> ids;
    const bool show_loc = CsvDocLocationShouldBeShown(folder) && s->bShowDocLocation;
    const std::string img = KelWWW_HtmlAttr(c->szImageDir);
    unsigned long row = 0;
    // Stops at the end of the hit chain or after num_hits rows, whichever comes first.
    for (CsvHit* hit = CsvGetFirstHit(server, folder); hit != nullptr && row < num_hits;
         hit = CsvGetNextHit(hit), ++row) {
        const CsvDocType type = CsvGetDocTypeForHit(hit);
        const int i = static_cast<int>(row);
        if (!s->bNoHTML) {
            page += "<TR>\n";
            if (s->iActions & 4)
                page += std::string("<TD align=center><input name=prtlist type=") +
                        (CsvPermToPrintHit(hit) && type != 'N' ? "checkbox" : "hidden") + "></TD>\n";
            if (actions_col) {
                page += "<TD>\n";
                // Writes a linked icon when the action is possible and otherwise the second image
                // without a link. Row 3 gives onClick="view_doc(3);return false;", where "return
                // false" keeps the browser from following the empty href.
                auto icon = [&](bool on, const char* fn, const char* gif, const char* off_gif,
                                unsigned alt_row) {
                    const std::string alt = KelWWW_HtmlAttr(MsgText(alt_row));
                    if (on)
                        page += "<a href=\"\" onClick=\"" + std::string(fn) + "(" + std::to_string(i) +
                                ");return false;\">\n<img border=none src=\"" + img + gif + "\" alt=\"" +
                                alt + "\"></a>\n";
                    else
                        page += "<img border=none src=\"" + img + off_gif + "\" alt=\"" + alt + "\">\n";
                };
                if (s->bNoLinks)
                    icon(type != 'N', "view_doc", "ruvo_vd.gif", "ruvo_vdd.gif", ZabMSGS_Row<2192>);
                if (s->iActions & 1)
                    icon(CsvPermToViewNotesForHit(hit) && type != 'N', "view_notes", "ruvo_va.gif",
                         "ruvo_vad.gif", ZabMSGS_Row<2193>);
                if (s->iActions & 2)
                    icon(CsvPermToAddNotesForHit(hit) && type != 'N', "add_note", "ruvo_aa.gif",
                         "ruvo_aad.gif", ZabMSGS_Row<2194>);
                page += "</TD>\n";
            }
        } else {
            // Starts the hit's line: the begin delimiter, the column values each followed by the
            // separator, then the link, the type letter, the location if shown, and the end
            // delimiter.
            page += std::string("DOC=") + B;
        }
        const std::string id = DocId(s, folder, hit);
        if (want_ids) ids.push_back(id);
        // The id is converted to UTF-8 before the encoding, since the encoder works on single
        // bytes. The script's ids keep the session's code page instead, so the two forms must not
        // be exchanged.
        const std::string id_part = "_d=" + KelWWW_UrlComponent(ToUtf8(s, id));
        const std::string ext = Extension(s, hit, type);
        for (const Column& col : cols) {
            // Hit values arrive in the display format, not in the default format that the search
            // values use, so this conversion starts from dspl_fmt.
            const DateFormats f = FormatsOf(folder, col.crit);
            const char* hv = CsvGetHitValue(server, folder, hit, col.crit);
            std::string value = hv != nullptr ? hv : "";
            if (f.dated && s->pszDateFmt != nullptr)
                value = Rewrite(value, f.dspl_fmt, s->pszDateFmt, f.dspl_qual);
            // Done before the tests for an empty value, so that a value of blanks alone counts as
            // empty: it gets no link and is shown as a placeholder.
            value = StripTrailingBlanks(value);
            Trace(c, "dochitlist: hit value '%s'", value);
            if (!s->bNoHTML) {
                page += "<TD ALIGN=center>\n";
                const bool link = type != 'N' && !value.empty() && !s->bNoLinks;
                if (link) {
                    // With the extension "pdf" the link is the script name, "/.pdf", the
                    // parameters, the action and the id, then "&_ext=.pdf". It is assembled raw
                    // and HTML-escaped once as a whole when the href is written; escaping the
                    // parts earlier would double the references.
                    std::string href = prefix;
                    if (!ext.empty()) href += "/." + ext;
                    href += params + action + id_part;
                    if (!ext.empty()) href += "&_ext=." + ext;
                    page += "<a ";
                    if (s->pszFrame != nullptr) page += "target=\"" + KelWWW_HtmlAttr(s->pszFrame) + "\" ";
                    page += "href=\"" + KelWWW_HtmlAttr(href) + "\">";
                }
                page += value.empty() ? "&nbsp;" : KelWWW_HtmlText(value);
                if (link) page += "</a>";
                page += "</TD>\n";
            } else {
                // An empty value becomes two quote characters, so that each column keeps its place
                // between the separators.
                page += (value.empty() ? "\"\"" : KelWWW_NoHtmlValue(value)) + S;
            }
        }
        if (c->bLog) {
            Trace(c, "dochitlist: href = '%s'", prefix);
            Trace(c, "dochitlist: cgi parms = '%s%s'", params, action);
        }
        if (!s->bNoHTML) {
            page += "</TR>\n";
        } else {
            page += KelWWW_NoHtmlValue(prefix) + params + action + id_part + S + static_cast<char>(type);
            if (show_loc) page += S + std::to_string(static_cast<int>(CsvGetHitDocLocation(hit)));
            page += std::string(1, E) + "\n";
        }
    }
    if (!s->bNoHTML) {
        page += "</TABLE><br>\n";
        if (s->iActions & 4) {
            page += "<input type=button value=\"" + KelWWW_HtmlAttr(MsgText(ZabMSGS_Row<2195>)) +
                    "\" onClick=\"server_print();return false\">\n<select name=_printer>\n";
            // The list was collected while the heading was built, so its pointers are used here
            // long after; the printers must not be fetched again in between.
            for (CsvPrinter* p : printers)
                page += "<option>" + KelWWW_HtmlText(p->pName != nullptr ? p->pName : "") + "\n";
            page += "</select>\n";
        }
        page += "</form>\n";
        // Written after the rows because the ids are complete only then. The functions look up
        // YBForm when they are called, so their place on the page does not matter to them.
        page += Script(c, s, want_ids ? &ids : nullptr);
        page += "</CENTER>\n";
    }
    o->addItemBySize(page.data(), page.size());

    // The state is saved while the folder and the server connection still exist, so this has to
    // come before the logoff.
    if (restore != 0) {
        Trace(c, "dochitlist: saving state");
        CS_SaveState(c, s, restore, folder);
    }
    if (s->bNoHTML)
        o->addHTMLFooter("%cEND%c", B, E);
    else
        read_html_footer(c, s);
    CsvLogoff(server, TRUE);
    // Cleared so that code which runs later with this session does not use the connection that was
    // just ended.
    s->csv.pServer = nullptr;
    Trace(c, "dochitlist: exiting");
    return 0;
}
