// Segments of large documents: the command "getsegment" and its data callback.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kelmsgs.h"
#include "kelwww_cmd.h"
#include "kelwww_conv.h"
#include "kelwww_msg.h"
#include "kelwww_out.h"
#include "kelwww_plugin.h"
#include "kelwww_retr.h"
#include "kelwww_retrp.h"

using kelwww_retr::Cmd;
using kelwww_retr::Plain;
using kelwww_retr::Trace;

// Answers a request for one segment of a document with plug-in bytes, plain text, a text page or
// converted AFP. GetSegment finds the hit, takes document and segment from the cache or the
// server, brings the data into the form the reply needs, writes it and closes down. Server data
// arrives in callbacks that reach the session through the folder's pUserData, so that field is set
// just before such a call and cleared after it. The data sits in malloc buffers of the session,
// which Buffers releases on the way out.
CsvBool SegCallback(CsvFolder* pFolder, char* pData, long DataLen) {
    SESSION* s = pFolder != nullptr ? static_cast<SESSION*>(pFolder->pUserData) : nullptr;
    if (s == nullptr) return FALSE;
    return KelWWW_AppendData(&s->pSegData, &s->SegDataSize, pData, DataLen) ? TRUE : FALSE;
}

namespace {

// The segment, document and resource buffers of one request, released at its end.
struct Buffers {
    SESSION* s;
    // Starting with empty buffers lets the null tests on pSegData and pResData tell whether this
    // request has loaded anything yet.
    explicit Buffers(SESSION* ss) : s(ss) { Drop(); }
    ~Buffers() { Drop(); }
    void Drop() {
        DropSeg();
        DropDoc();
        free(s->pResData);
        s->pResData = nullptr;
        s->ResourceDataSize = 0;
    }
    void DropSeg() {
        free(s->pSegData);
        s->pSegData = nullptr;
        s->SegDataSize = 0;
    }
    void DropDoc() {
        free(s->pDocData);
        s->pDocData = nullptr;
        s->DocDataSize = 0;
    }
};

// The segment number of the request: decimal digits only, at most nine of them after leading
// zeros (no document has that many segments); -1 for anything else.
long SegmentNumber(const char* text) {
    if (text == nullptr || *text == '\0' || !numeric(text)) return -1;
    const char* p = text;
    while (*p == '0' && p[1] != '\0') ++p;
    // The loop leaves the last digit, so "000" gives 0 and "0012" gives 12. Nine digits make at
    // most 999999999, which fits a 32-bit long.
    if (strlen(p) > 9) return -1;
    return strtol(p, nullptr, 10);
}

// The segment in its text form: line data rendered, UTF-8, compressed with 'O'. False after 2162.
bool SegmentAsText(Cmd& m, char* comp) {
    // Expects uncompressed data in pSegData. *comp is set only on success.
    SESSION* s = m.s;
    if (m.doc->Type == 'L') {
        char* text = nullptr;
        uint32_t len = 0;
        if (!Util_ConvertLineToAscii(m.c, m.doc, s->pSegData, s->SegDataSize, &text, &len)) return false;
        // The rendered text is a new buffer; the old one goes only after the conversion succeeded,
        // so on failure the session still owns it.
        free(s->pSegData);
        s->pSegData = text;
        s->SegDataSize = len;
    }
    Trace(m, "converting object data to UTF8");
    // Recoding works on plain characters, so it must come before the compression.
    kelwww_retr::Recode(&s->pSegData, &s->SegDataSize, kelwww_retr::CodePage(m), 1208);
    if (!kelwww_retr::Recompress(&s->pSegData, &s->SegDataSize, 'N', 'O')) return false;
    *comp = 'O';
    return true;
}

// The order of the steps matters: the view check precedes the cache, and the save precedes the
// expansion, because the cache keeps the compressed form.
int GetSegment(Cmd& m) {
    CONFIG* c = m.c;
    SESSION* s = m.s;
    OutputDriver* o = s->pOutDrv;
    Buffers b(s);
    bool cacheable = true;  // false when the segment is not in the form its cache name promises

    // 1. Applet mode; 2. the segment number, checked before any name is made of it.
    Trace(m, "entering");
    m.applet = kelwww_retr::AppletMode(s);
    if (m.applet) {
        s->bNoHTML = TRUE;
        s->bAscii = TRUE;
        Trace(m, "output in applet format");
    }
    const char* segText = s->pQueryList->getItemNNoCopy("_seg", "_segment");
    if (segText == nullptr) {
        CsvMsgData data{const_cast<char*>("_segment"), CSV_STRING};
        CmGuiIssueMessage(c, s, TRUE, ZabMSGS_Row<2171>, 0, &data, 1);
        return 1;
    }
    const std::string seg = segText;
    const long n = SegmentNumber(seg.c_str());
    if (n < 0) {
        CmGuiIssueMessage(c, s, TRUE, ZabMSGS_Row<2155>, 0, nullptr, 0);
        return 1;
    }

    // 3. The session; 4. and 5. the hit.
    if (KelWWW_CmdEstablish(c, s, "getsegment", &m.folder, &m.restore) != 0) return 1;
    const bool fromId = kelwww_retr::RequestId(m);
    if (kelwww_retr::FindHit(m) != 0) return 1;
    // Segment 0 shares the document's own cache name, since its data comes with the opening of the
    // document. Segment 3 of a document cached as "abc" uses "abc_3".
    const std::string segCache = n == 0 ? m.cache : m.cache + "_" + seg;
    char resComp = 'N', segComp = 'N';
    CsvGetCompressionTypesForHit(s->csv.pServer, m.hit, &resComp, &segComp);
    m.type = static_cast<char>(CsvGetDocTypeForHit(m.hit));
    kelwww_retr::SetAsciiByType(s, m.type, false);

    // The checks of a retrieval come before anything is served, the cache included.
    if (kelwww_retr::CheckView(m) != 0) return 1;
    if ((m.type != 'A' && m.type != 'L') || (m.type == 'A' && (s->iAfpViewOpt & 32)))
        return kelwww_retr::FailWith(m, TRUE, ZabMSGS_Row<2155>);

    const bool large = CsvIsHitForLargeObjectDoc(m.hit) != FALSE;
    bool segRestored = false, resRestored = false, docRestored = false;
    if (fromId) {
        char dc = 0, rc = 0;
        CS_RestoreCacheFiles(c, s, segCache.c_str(), s->csv.pServer, m.hit, &s->pSegData, &s->SegDataSize,
                             &dc, &s->pResData, &s->ResourceDataSize, &rc);
        if (s->pSegData != nullptr) {
            segRestored = true;
            // SegmentAsText leaves its result in 'O', so a cached text segment has that form;
            // otherwise the code reported by the cache counts.
            segComp = s->bAscii ? 'O' : dc;
        }
        if (s->pResData != nullptr) {
            resRestored = true;
            resComp = rc;
            Trace(m, "restored resources");
        }
        docRestored = CS_RestoreCsvDocument(c, s, large, m.cache.c_str(), m.folder, m.hit, &m.doc);
        // A segment is of use only with its document, which supplies the type and the number of
        // segments. Without it both are fetched again, while restored resources stay.
        if (!docRestored) {
            m.doc = nullptr;
            b.DropSeg();
            segRestored = false;
        }
    }

    // 6. The document, when its image or segment 0 is not at hand.
    if (!docRestored || (n == 0 && !segRestored)) {
        // For segment 3 with a restored document this block is skipped and step 9 fetches the
        // segment. For segment 0 without cached data, a restored document is closed and opened
        // again, because the opening delivers that data.
        if (m.doc != nullptr) CsvCloseDoc(m.doc);
        m.doc = nullptr;
        b.DropDoc();
        m.folder->pUserData = s;
        const CsvRtn r =
            CsvOpenDoc(s->csv.pServer, m.folder, m.hit, &m.doc, FALSE, s->bAscii, DataCallback, nullptr);
        m.folder->pUserData = nullptr;
        if (r.RC != CSV_RC_OKAY && r.RC != CSV_RC_OKAY_WITH_MESSAGE) {
            m.doc = nullptr;
            return kelwww_retr::FailRtn(m, r);
        }
        if (m.doc->LogView.Overstrike == 'F') m.doc->LogView.Overstrike = 'M';
        if (n > 0) {
            // The opening delivered the first segment, but another was asked for, so only the open
            // document is kept.
            b.DropDoc();
        } else if (!segRestored) {
            // Ownership moves to pSegData. If pDocData were not cleared, Buffers would free the
            // same block twice.
            s->pSegData = s->pDocData;
            s->SegDataSize = s->DocDataSize;
            s->pDocData = nullptr;
            s->DocDataSize = 0;
            if (s->bAscii) {
                if (!SegmentAsText(m, &segComp)) return kelwww_retr::FailWith(m, TRUE, ZabMSGS_Row<2162>);
            } else {
                unsigned char rc = 0, dc = 0;
                CsvGetCompressionTypes(m.doc, &rc, &dc);
                segComp = static_cast<char>(dc);
                // The data is uncompressed here, while the cache name stands for the stored form.
                // If compressing fails, the reply goes on with data marked 'N' and nothing is
                // saved.
                if (!Plain(segComp) &&
                    !kelwww_retr::Recompress(&s->pSegData, &s->SegDataSize, 'N', segComp)) {
                    segComp = 'N';
                    cacheable = false;
                }
            }
        }
    }

    // 7. The content type by the open document's type.
    const char* text = s->bNoHTML ? "text/plain" : "text/html";
    bool plugin = false;
    std::string mime;
    const bool afpHtml = m.doc->Type == 'A' && (s->iAfpViewOpt & 2);
    // For AFP, text output and the HTML conversion (bit 2) win over bit 4; the plug-in form is
    // what remains when none of them applies.
    if (m.doc->Type == 'A') {
        if (s->bAscii || afpHtml)
            mime = text;
        else if (s->iAfpViewOpt & 4)
            mime = kelwww_retr::MimeType(c, "AFP", "application/afp");
        else {
            plugin = true;
            mime = "application/afp";
        }
    } else if (m.doc->Type == 'L') {
        if (s->bAscii)
            mime = text;
        else {
            plugin = true;
            mime = "application/afp";
        }
    } else {
        return kelwww_retr::FailWith(m, TRUE, ZabMSGS_Row<2155>);
    }

    // 8. Only a document of several segments has further ones, and only below their number.
    if (m.doc->NumSegments <= 1 || n >= m.doc->NumSegments)
        return kelwww_retr::FailWith(m, TRUE, ZabMSGS_Row<2155>);

    // 9. The segment from the server.
    _DataHeader dh{};
    if (s->pSegData == nullptr) {
        const CsvDataOption opt = s->bAscii ? CSV_DATA_OPTION_SEG_LINEDATA : CSV_DATA_OPTION_COMPRESSED;
        CsvSetDataRetrievalOptions(s->csv.pServer, opt, TRUE);
        m.folder->pUserData = s;
        const CsvRtn r = CsvGetDocSegment(m.doc, static_cast<CsvSegNum>(n), SegCallback, nullptr);
        m.folder->pUserData = nullptr;
        // Switched off before the result is examined, so a failed call does not leave the option
        // on for later retrievals.
        CsvSetDataRetrievalOptions(s->csv.pServer, opt, FALSE);
        if (r.RC != CSV_RC_OKAY && r.RC != CSV_RC_OKAY_WITH_MESSAGE) return kelwww_retr::FailRtn(m, r);
        if (s->bAscii) {
            if (!SegmentAsText(m, &segComp)) return kelwww_retr::FailWith(m, TRUE, ZabMSGS_Row<2162>);
        } else {
            unsigned char rc = 0, dc = 0;
            CsvGetCompressionTypes(m.doc, &rc, &dc);
            segComp = static_cast<char>(dc);
            // The network road's transport expands what it carries: the plug-in and the cache take
            // the stored form again.
            if (!kelwww_retr::StoredFormArrives(s) && !Plain(segComp) &&
                !((plugin || c->bDocCaching) &&
                  kelwww_retr::Recompress(&s->pSegData, &s->SegDataSize, 'N', segComp))) {
                // Compressing was wanted but failed, so the data must not be saved as the stored
                // form. With neither plug-in nor caching there was no attempt, and 'N' simply
                // names what the buffer holds.
                if (plugin || c->bDocCaching) cacheable = false;
                segComp = 'N';
            }
        }
    }
    // 10.
    KelWWW_FillDataHeader(&dh, static_cast<int32_t>(n));

    // 11. The cache.
    if (!segRestored && cacheable) {
        // Comes after the range check of step 8, so no segment beyond the document's number is
        // saved. Resources are not part of this save, hence the null and 0.
        CS_SaveCacheFiles(c, s, segCache.c_str(), m.hit, s->pSegData, s->SegDataSize, nullptr, 0);
        CS_SaveCsvDocument(c, s, large, m.cache.c_str(), m.doc);
    }

    // 12. Plain data for every reply but the plug-in's.
    if (!plugin && !Plain(segComp) && (!m.applet || afpHtml)) {
        // An applet gets its text still compressed and skips this step, unless the AFP conversion
        // has to read the data.
        Trace(m, "uncompress document data");
        if (!kelwww_retr::Recompress(&s->pSegData, &s->SegDataSize, segComp, 'N'))
            return kelwww_retr::FailWith(m, TRUE, ZabMSGS_Row<2162>);
        segComp = 'N';
    }

    // 13. and 14. Content type and framing.
    kelwww_retr::SetReplyType(m, mime);
    bool pre = false;
    if ((s->bAscii || afpHtml) && s->bNoHTML) {
        KelWWW_AppletBeginLine(c, s);
        // This is the size as sent, which for an applet is the length of the compressed text.
        if (m.applet && m.doc->Type == 'L') o->addHTMLHeader("DATA=%u", s->SegDataSize);
    } else if (s->bAscii) {
        if (s->szHtmlPage[0] != '\0') read_html_header(c, s);
        o->addHTMLHeader("<pre>");
        pre = true;
    }

    // 15. The body.
    if (plugin) {
        unsigned char bytes[KELWWW_DATA_HEADER_LEN];
        WriteDataHeaderToBuf(&dh, bytes);
        o->addData(reinterpret_cast<char*>(bytes), KELWWW_DATA_HEADER_LEN);
        o->addData(s->pSegData, s->SegDataSize);
    } else if (afpHtml) {
        if (m.doc->RequiresResGrp && m.doc->pResGrp == nullptr) {
            // Restored resources already have their code in resComp; fetched ones take it from the
            // open document. The conversion gets them expanded either way.
            if (!resRestored) {
                m.folder->pUserData = s;
                const CsvRtn r = CsvGetResGrp(m.doc, ResourceDataCallback, nullptr);
                m.folder->pUserData = nullptr;
                if (r.RC != CSV_RC_OKAY && r.RC != CSV_RC_OKAY_WITH_MESSAGE)
                    return kelwww_retr::FailRtn(m, r);
                unsigned char rc = 0, dc = 0;
                CsvGetCompressionTypes(m.doc, &rc, &dc);
                resComp = static_cast<char>(rc);
            }
            if (s->pResData != nullptr && !Plain(resComp)) {
                Trace(m, "uncompress resource data");
                if (!kelwww_retr::Recompress(&s->pResData, &s->ResourceDataSize, resComp, 'N'))
                    return kelwww_retr::FailWith(m, TRUE, ZabMSGS_Row<2162>);
            }
        }
        Util_ConvertAfp2Html(c, s, m.hit, s->pResData, s->ResourceDataSize, s->pSegData, s->SegDataSize,
                             m.doc, static_cast<int32_t>(n));
        // Cleared without a free, so the buffers count as handed over to the conversion and
        // Buffers does not release them.
        s->pResData = s->pSegData = nullptr;
        s->ResourceDataSize = s->SegDataSize = 0;
    } else if (pre) {
        kelwww_retr::AddPreText(m, s->pSegData, s->SegDataSize);
    } else {
        o->addData(s->pSegData, s->SegDataSize);
    }

    // 16. The end.
    if (m.restore != 0) CS_SaveState(c, s, m.restore, m.folder);
    if (pre && !s->bNoHTML) {
        o->addHTMLFooter("</pre>\n");
        if (s->szHtmlPage[0] != '\0') read_html_footer(c, s);
    }
    // Closed from the inside out: the document, its folder, then the logon both depend on.
    CsvCloseDoc(m.doc);
    m.doc = nullptr;
    CsvCloseFolder(s->csv.pServer, m.folder, TRUE);
    m.folder = nullptr;
    CsvLogoff(s->csv.pServer, TRUE);
    s->csv.pServer = nullptr;
    Trace(m, "exiting");
    return 0;
}

}  // namespace

int getsegment(CONFIG* pConfig, SESSION* pSession) {
    Cmd m;
    m.c = pConfig;
    m.s = pSession;
    m.name = "getsegment";
    return GetSegment(m);
}
