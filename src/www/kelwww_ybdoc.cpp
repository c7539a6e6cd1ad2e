/* Compound documents of the gateway: the page of a document's text form, its body as text and one
 * link per embedded document. The text is read within its own size (it need not end with a NUL) and
 * every text of it lands on the page HTML-escaped. */
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "kelwww_email.h"
#include "kelwww_emailp.h"
#include "kelwww_esc.h"
#include "kelwww_msg.h"
#include "kelwww_out.h"

namespace {

// Finds the marker anywhere in the line, not just at its start. No marker used below is contained
// in another, so the order of the tests does not decide between them.
bool Has(const char* line, const char* marker) {
    return line != nullptr && strstr(line, marker) != nullptr;
}

// Gives 0 for a missing value, one without leading digits, or one above UINT32_MAX. strtoull
// accepts a minus sign and wraps the value, hence the separate search for '-'.
unsigned long Number(const char* v) {
    if (v == nullptr) return 0;
    char* end = nullptr;
    const unsigned long long n = strtoull(v, &end, 10);
    return n > UINT32_MAX || strchr(v, '-') != nullptr ? 0 : static_cast<unsigned long>(n);
}

// One embedded document as its group lines give it.
struct Embedded {
    std::string file;
    std::string object;
    // Tells a group without an object line from one whose object name is empty.
    bool have_object = false;
    unsigned long off = 0, len = 0, comp_off = 0, comp_len = 0;
};

}  // namespace

// Returns 0 only when the end marker was reached, else 1. Header and footer are written either
// way, and what was put on the page before a stop remains there.
int Util_ConvertYBDoc2Html(CONFIG* pConfig, SESSION* pSession, CsvServer* pCsvServer, CsvFolder* pCsvFolder,
                           CsvHit* pCsvHit, char* pDocData, uint32_t DocSize) {
    OutputDriver* out = pSession->pOutDrv;
    out->setInputCP(1208);
    out->setOutputCP(1208);
    read_html_header(pConfig, pSession);
    int result = 1;
    try {
        // Working on a copy leaves the caller's data uncut and puts a NUL behind DocSize bytes.
        std::string text(pDocData != nullptr ? pDocData : "", pDocData != nullptr ? DocSize : 0);
        char* line = text.data();
        bool begun = false;
        bool stop = false;
        // The next line of the text, cut at its first '='; null at the end.
        auto next_line = [&](char** value) -> char* {
            // Once the last line is taken, line stays null and further calls keep returning null.
            if (line == nullptr) return nullptr;
            char *name = nullptr, *next = nullptr;
            *value = nullptr;
            char* l = getLine(line, '=', &name, value, &next);
            line = next;
            return l;
        };
        while (!stop) {
            char* value = nullptr;
            char* l = next_line(&value);
            if (l == nullptr) break;
            if (Has(l, "YB-Doc-Bgn")) {
                begun = true;
            } else if (!begun) {
                // The first line must hold the begin marker; otherwise nothing of the text is
                // shown and the result stays 1.
                stop = true;
            } else if (Has(l, "YB-Doc-Bdy-Bgn")) {
                // Inside the body only its end marker is looked for, so a line with another marker
                // is shown as text. If the text ends first, the outer loop finds no line either
                // and the result stays 1.
                for (;;) {
                    char* v = nullptr;
                    char* b = next_line(&v);
                    if (b == nullptr || Has(b, "YB-Doc-Bdy-End")) break;
                    out->addItem("%s<br>\n", KelWWW_HtmlText(b).c_str());
                }
            } else if (Has(l, "YB-Doc-Emb-Doc-Name")) {
                Embedded e;
                e.file = value != nullptr ? value : "";
                // Reads at most five lines, one for each field. The first four may come in any
                // order, but the CompLen line closes the group at once; a field line after it
                // would reach the outer loop and end the document there. An unknown line is
                // skipped but uses up one of the five.
                for (int i = 0; i < 5; ++i) {
                    char* v = nullptr;
                    char* g = next_line(&v);
                    if (g == nullptr) break;
                    if (Has(g, "YB-Doc-Emb-Doc-Obj-Name")) {
                        e.object = v != nullptr ? v : "";
                        e.have_object = true;
                    } else if (Has(g, "YB-Doc-Emb-Doc-Obj-Off")) {
                        e.off = Number(v);
                    } else if (Has(g, "YB-Doc-Emb-Doc-Obj-Len")) {
                        e.len = Number(v);
                    } else if (Has(g, "YB-Doc-Emb-Doc-Obj-CompOff")) {
                        e.comp_off = Number(v);
                    } else if (Has(g, "YB-Doc-Emb-Doc-Obj-CompLen")) {
                        e.comp_len = Number(v);
                        break;
                    }
                }
                // The object name goes into the hit's id, so without one there is nothing to link
                // to. The document ends here with result 1.
                if (!e.have_object) {
                    if (pConfig->bLog)
                        log_message(pConfig, "ybdoc: embedded document without an object name");
                    stop = true;
                    continue;
                }
                // The id may come back null; the link is then built with an empty id. Both id and
                // link are freed here.
                char* id = KelWWWP_HitIdText(pSession, pCsvServer, pCsvFolder, pCsvHit, e.object.data(),
                                             e.off, e.len, e.comp_off, e.comp_len);
                std::string name, ext;
                KelWWWP_SplitFileName(e.file.c_str(), &name, &ext);
                char* link = Util_BuildDocLink(pConfig, pSession, pCsvHit, pSession->szFolder,
                                               id != nullptr ? id : "", pSession->cgi.SCRIPT_NAME,
                                               e.file.c_str(), name.c_str(), ext.c_str(), 0, 0, "r");
                free(id);
                // Without a link this embedded document is left out and reading goes on with the
                // next line.
                if (link != nullptr) {
                    KelWWWP_WritePartLink(pSession, link, pConfig->szImageDir, "ruvo_att.gif",
                                          e.file.c_str());
                    free(link);
                }
            } else if (Has(l, "YB-Doc-End")) {
                // The one place that reports success; lines after the end marker are not read.
                result = 0;
                stop = true;
            } else {
                if (pConfig->bLog) log_message(pConfig, "ybdoc: a line that is no marker ends the document");
                stop = true;
            }
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory does not leave the function as an exception, so the footer below
        // still closes the page that the header began.
        result = 1;
    }
    read_html_footer(pConfig, pSession);
    return result;
}
