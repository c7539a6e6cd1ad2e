// Document retrieval: the command "retrieve" and the automatic retrieval of the hit list.
#include "kelwww_retr.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kelbuild.h"
#include "kelmsgs.h"
#include "kelprof.h"
#include "kelwww_cmd.h"
#include "kelwww_conv.h"
#include "kelwww_email.h"
#include "kelwww_msg.h"
#include "kelwww_out.h"
#include "kelwww_plugin.h"
#include "kelwww_retrp.h"
#include "kelwww_ses.h"

using kelwww_retr::Cmd;
using kelwww_retr::Plain;
using kelwww_retr::Trace;

namespace {

// The heap buffers of one retrieval, released whatever way the command ends.
struct Buffers {
    // Borrowed, not owned. The destructor writes through it, so the session has to outlive this
    // object.
    SESSION* s;
    char* indexes = nullptr;  // e-mail index text, NUL-terminated
    unsigned long idxSize = 0;
    explicit Buffers(SESSION* ss) : s(ss) {}
    // The session lives on after the command, so pointers and sizes are cleared along with the
    // frees. A pointer left set would be freed a second time at the top of the next Retrieve.
    ~Buffers() {
        free(indexes);
        free(s->pDocData);
        s->pDocData = nullptr;
        s->DocDataSize = 0;
        free(s->pResData);
        s->pResData = nullptr;
        s->ResourceDataSize = 0;
    }
    // Gives up the document alone. Restored resources stay in the session and remain usable while
    // the document is fetched again.
    void DropDoc() {
        free(s->pDocData);
        s->pDocData = nullptr;
        s->DocDataSize = 0;
    }
};

// "TRUE" (any case) in the key UseApplet of the hit's application in the AFP-to-HTML converter's
// configuration file, or of its section "default".
bool UseAfpApplet(Cmd& m) {
    char cfg[KELWWW_PATH_SIZE];
    ZabPROF_BufferGetPrivateProfileString("afp2html", "ConfigFile", "", cfg, sizeof cfg, m.c->pIniFileBuf);
    // A name that begins with '/' is taken as a full path. Any other is appended to szCgiDir as it
    // stands, with no separator put between the two.
    std::string path = cfg[0] == '/' ? std::string(cfg) : std::string(m.c->szCgiDir) + cfg;
    char* group = nullptr;
    char* appl = nullptr;
    CsvGetApplGroupAndApplNames(m.hit, &group, &appl);
    // The section is the two names joined by a hyphen. A name that is null adds nothing, so two
    // nulls give "-".
    const std::string section =
        std::string(group != nullptr ? group : "") + "-" + (appl != nullptr ? appl : "");
    char v[256];
    // The default "z" marks a missing key: only the first character is tested, and a 'z' there
    // sends the lookup on to section "default". When that section lacks the key too, the answer is
    // TRUE.
    ZabPROF_GetPrivateProfileString(section.c_str(), "UseApplet", "z", v, sizeof v, path.c_str());
    if (v[0] == 'z')
        ZabPROF_GetPrivateProfileString("default", "UseApplet", "TRUE", v, sizeof v, path.c_str());
    return strcasecmp(v, "TRUE") == 0;
}

// The page that starts an applet in place of the document.
int AppletStart(Cmd& m, bool afp) {
    m.s->pQueryList->addToList(strdup("_d"), strdup(m.id.c_str()));
    // The state is saved while the folder is still open, because CS_SaveState takes it. Closing
    // the folder and logging off have to follow.
    CS_SaveState(m.c, m.s, m.restore, m.folder);
    setCookies(m.c, m.s, m.s->iCodepage, CsvGetLogId(m.s->csv.pServer));
    CsvCloseFolder(m.s->csv.pServer, m.folder, TRUE);
    m.folder = nullptr;
    CsvLogoff(m.s->csv.pServer, TRUE);
    m.s->csv.pServer = nullptr;
    return afp ? ZabWWWP_ShowAfp2HtmlFrameset(m.c, m.s) : ZabWWWP_ShowApplet(m.c, m.s, KELWWW_LINE_APPLET);
}

// The content type of the open document and whether the plug-in stream carries it.
std::string ContentType(Cmd& m, const char* ext, bool* plugin) {
    // The extension is looked up for type 'U' alone and stays null for the rest, which free
    // accepts. It is freed only after ContentTypeOf has returned its own string.
    char* docExt = m.doc->Type == 'U' ? CsvGetExtensionForDoc(m.doc) : nullptr;
    std::string t = kelwww_retr::ContentTypeOf(m.c, m.s, static_cast<char>(m.doc->Type), ext, docExt, plugin);
    free(docExt);
    return t;
}

// A decimal request value (offset or length of an e-mail part): 0 when absent, -1 when it is not a
// number, which no part lies at.
long PartNumber(SESSION* s, const char* name) {
    const char* v = s->pQueryList->getItemNNoCopy(name, nullptr);
    if (v == nullptr) return 0;
    // The limit of 12 characters keeps the number within a 64-bit long. For example, an absent
    // value gives 0, "250" gives 250, and an empty value, "abc" or a 13-digit number gives -1.
    if (*v == '\0' || !numeric(v) || strlen(v) > 12) return -1;
    return strtol(v, nullptr, 10);
}

// Runs the whole command in numbered steps. The form of the data is tracked by docComp and
// resComp, which must name the compression of the bytes at each hand-over to the cache, the
// plug-in or a converter. Early returns need no cleanup of the session's data, because the Buffers
// object does it.
int Retrieve(Cmd& m) {
    CONFIG* c = m.c;
    SESSION* s = m.s;
    OutputDriver* o = s->pOutDrv;
    Buffers b(s);
    // Data left in the session by an earlier command are dropped first, so that a null pointer
    // after the cache step reliably means that nothing was restored.
    free(s->pDocData);
    free(s->pResData);
    s->pDocData = s->pResData = nullptr;
    s->DocDataSize = s->ResourceDataSize = 0;

    // 1. Applet mode, 2. the session, 3. and 4. the hit, 5. its type.
    Trace(m, "entering");
    m.applet = kelwww_retr::AppletMode(s);
    if (m.applet) {
        // Applet replies are text without HTML. These two flags later select the applet framing
        // instead of the "<pre>" page, and bAscii also turns off the compressed fetch.
        s->bNoHTML = TRUE;
        s->bAscii = TRUE;
        Trace(m, "output in applet format");
    }
    if (KelWWW_CmdEstablish(c, s, "retrieve", &m.folder, &m.restore) != 0) return 1;
    if (kelwww_retr::FindHit(m) != 0) return 1;
    // This is the type known from the hit, before any document is open. Steps after the fetch or
    // restore mostly look at m.doc->Type instead.
    m.type = static_cast<char>(CsvGetDocTypeForHit(m.hit));

    // 6. Applet pages in place of the document.
    if (!m.applet) {
        // The converter's bit 2 alone does not start the applet: the configuration must ask for it
        // as well. Otherwise the document goes on to Util_ConvertAfp2Html in step 19. Applet
        // requests are kept out of this block, or a request for the data would be answered with
        // the start page again.
        if (m.type == 'A' && (s->iAfpViewOpt & 2) && UseAfpApplet(m)) return AppletStart(m, true);
        if (m.type == 'L' && (s->iLineViewOpt & 16)) return AppletStart(m, false);
    }

    // 7. Text mode by type.
    kelwww_retr::SetAsciiByType(s, m.type, true);
    // The same value goes to CS_RestoreCsvDocument and CS_SaveCsvDocument, so a cached document
    // object is read back the way it was written.
    const bool large = CsvIsHitForLargeObjectDoc(m.hit) != FALSE;

    // 8. The cache.
    char docComp = 'N', resComp = 'N';
    bool docRestored = false, resRestored = false, resCacheable = true;
    CS_RestoreCacheFiles(c, s, m.cache.c_str(), s->csv.pServer, m.hit, &s->pDocData, &s->DocDataSize,
                         &docComp, &s->pResData, &s->ResourceDataSize, &resComp);
    if (s->pDocData != nullptr) {
        if (m.type == 'E') {
            CS_RestoreEmailIndexes(c, s, m.cache.c_str(), &b.indexes, &b.idxSize);
            // The HTML view of an e-mail is built from its indexes, so a cached e-mail without
            // them is dropped and fetched again. Text output sends the data alone and can do
            // without them.
            if (b.indexes != nullptr || s->bAscii) {
                docRestored = true;
                Trace(m, "restored email document and indexes");
            } else {
                b.DropDoc();
            }
        } else {
            docRestored = true;
            Trace(m, "restored document");
        }
        // Text is packed as 'O' before it is cached, whatever the document's own compression type.
        // This must agree with the assignment made after a fetch, or the restored text would be
        // unpacked by the wrong method.
        if (docRestored && s->bAscii) docComp = 'O';
    }
    if (s->pResData != nullptr) {
        resRestored = true;
        Trace(m, "restored resources");
    }
    // 9. The view checks, before anything of the document, cached or not, goes out.
    if (kelwww_retr::CheckView(m) != 0) return 1;
    if (docRestored) {
        Trace(m, "restoring internal document object");
        // The later steps read type, segments and resource needs from the document object. Cached
        // data without that object are therefore useless, and the command falls back to the fetch.
        if (!CS_RestoreCsvDocument(c, s, large, m.cache.c_str(), m.folder, m.hit, &m.doc)) {
            m.doc = nullptr;
            b.DropDoc();
            docRestored = false;
        }
    }

    // 10. The fetch.
    bool cacheable = true;
    bool plugin = false;
    if (!docRestored) {
        b.DropDoc();
        // Text has to be converted from plain data, so it is never requested compressed. Large
        // objects are not either; they are packed further down.
        const bool compressed = !large && !s->bAscii;
        if (compressed) {
            Trace(m, "retrieve data compressed");
            // The option belongs to the server connection, not to this one call. It is switched
            // off again right after the fetch, before the result is checked, so a failure cannot
            // leave it on.
            CsvSetDataRetrievalOptions(s->csv.pServer, CSV_DATA_OPTION_COMPRESSED, TRUE);
        }
        // Hands the session to the data callback. It is set only for the duration of the call.
        m.folder->pUserData = s;
        const CsvRtn r = CsvOpenDoc(s->csv.pServer, m.folder, m.hit, &m.doc, FALSE,
                                    m.type == 'E' ? FALSE : s->bAscii, DataCallback, nullptr);
        m.folder->pUserData = nullptr;
        if (compressed) CsvSetDataRetrievalOptions(s->csv.pServer, CSV_DATA_OPTION_COMPRESSED, FALSE);
        // A return code that merely carries a message still counts as success.
        if (r.RC != CSV_RC_OKAY && r.RC != CSV_RC_OKAY_WITH_MESSAGE) {
            m.doc = nullptr;
            return kelwww_retr::FailRtn(m, r);
        }
        if (m.doc->LogView.Overstrike == 'F') m.doc->LogView.Overstrike = 'M';
        unsigned char rc = 0, dc = 0;
        CsvGetCompressionTypes(m.doc, &rc, &dc);
        // From here docComp names the form wanted for the cache and the plug-in, while arrived,
        // below, names the form the bytes are really in. The steps that follow bring the two
        // together, or lower docComp to arrived at the end.
        docComp = static_cast<char>(dc);
        Trace(m, "document compress is '%c'", docComp);
        // What arrived: the stored form under the compressed option on the local road; the network
        // road's transport expands what it carries.
        char arrived = compressed && kelwww_retr::StoredFormArrives(s) ? docComp : 'N';
        if (s->bAscii) docComp = 'O';
        // The reply's content type, known here so the data are packed only for those who keep them.
        ContentType(m, s->pQueryList->getItemNNoCopy("_ext", nullptr), &plugin);

        // 11. Conversions into the form that is cached and sent.
        if (m.doc->Type == 'L' && s->bAscii) {
            // The converter writes into a new buffer, which replaces the fetched one only on
            // success. The input is plain here, since text is fetched without the compressed
            // option.
            char* text = nullptr;
            uint32_t len = 0;
            if (!Util_ConvertLineToAscii(c, m.doc, s->pDocData, s->DocDataSize, &text, &len))
                return kelwww_retr::FailWith(m, TRUE, ZabMSGS_Row<2162>);
            free(s->pDocData);
            s->pDocData = text;
            s->DocDataSize = len;
        }
        if ((large && !Plain(docComp)) || s->bAscii) {
            if (s->bAscii) {
                Trace(m, "converting object data to utf-8");
                // Recoding to UTF-8 (code page 1208) has to come before the packing below, because
                // it works on characters and not on compressed bytes.
                kelwww_retr::Recode(&s->pDocData, &s->DocDataSize, kelwww_retr::CodePage(m), 1208);
            }
            Trace(m, "compressing object data");
            if (kelwww_retr::Recompress(&s->pDocData, &s->DocDataSize, arrived, docComp)) {
                arrived = docComp;
            } else {
                // Sent as they are, and not kept: the cache holds only what its type says.
                cacheable = false;
            }
        }
        if (m.doc->Type == 'E') {
            // The index program needs the plain e-mail, so the data are unpacked, indexed and
            // packed again. If the last step fails, arrived stays 'N' and the check after this
            // block keeps the e-mail out of the cache.
            if (kelwww_retr::Recompress(&s->pDocData, &s->DocDataSize, arrived, 'N')) {
                arrived = 'N';
                if (!s->bAscii) {
                    b.indexes = Util_RunKelemail(c, s, &b.idxSize);
                    if (b.indexes == nullptr) {
                        char path[KELWWW_PATH_SIZE];
                        snprintf(path, sizeof path, "%s%s", KEL_INSTALL_ROOT, KELWWW_KELEMAIL_NAME);
                        char err[16];
                        snprintf(err, sizeof err, "%d", errno);
                        CsvMsgData d[2] = {{path, CSV_STRING}, {err, CSV_STRING}};
                        CmGuiIssueMessage(c, s, TRUE, ZabMSGS_Row<2209>, 0, d, 2);
                        return kelwww_retr::Fail(m);
                    }
                }
                if (kelwww_retr::Recompress(&s->pDocData, &s->DocDataSize, 'N', docComp)) arrived = docComp;
            }
        }
        // The cache and the plug-in take the stored form, whichever road the data came.
        if (arrived != docComp && !s->bAscii && m.type != 'E' && (plugin || c->bDocCaching) &&
            kelwww_retr::Recompress(&s->pDocData, &s->DocDataSize, arrived, docComp))
            arrived = docComp;
        // Example: a stored type that Plain rejects comes over the network road, so arrived is
        // 'N'. With neither plug-in nor caching nothing repacks it; cacheable becomes false and
        // docComp becomes 'N', so step 17 does not try to unpack plain bytes.
        if (arrived != docComp) {
            // Sent as they are; kept only when they were meant to stay plain.
            if (!Plain(docComp)) cacheable = false;
            docComp = arrived;
        }
    }

    // 12. The content type.
    Trace(m, "document type is '%c'", m.doc->Type);
    const char* ext = s->pQueryList->getItemNNoCopy("_ext", nullptr);
    // Worked out again because the earlier call ran only after a fetch. A document restored from
    // the cache gets its plugin flag here.
    const std::string mime = ContentType(m, ext, &plugin);

    // 13. Resources of AFP.
    if (m.doc->Type == 'A' && !s->bAscii && m.doc->RequiresResGrp && m.doc->pResGrp == nullptr &&
        !resRestored) {
        // Reached only for AFP that needs a resource group which neither the document object nor
        // the cache supplied. The option is set and taken back around the call, as for the
        // document.
        CsvSetDataRetrievalOptions(s->csv.pServer, CSV_DATA_OPTION_COMPRESSED, TRUE);
        m.folder->pUserData = s;
        const CsvRtn r = CsvGetResGrp(m.doc, ResourceDataCallback, nullptr);
        m.folder->pUserData = nullptr;
        CsvSetDataRetrievalOptions(s->csv.pServer, CSV_DATA_OPTION_COMPRESSED, FALSE);
        if (r.RC != CSV_RC_OKAY && r.RC != CSV_RC_OKAY_WITH_MESSAGE) return kelwww_retr::FailRtn(m, r);
        unsigned char rc = 0, dc = 0;
        CsvGetCompressionTypes(m.doc, &rc, &dc);
        resComp = static_cast<char>(rc);
        // On the network road the resources arrive plain although resComp names the stored type.
        // They are packed to match when the plug-in or the cache will take them; otherwise the
        // label is changed to 'N' and they are not kept, so label and bytes never disagree.
        if (!kelwww_retr::StoredFormArrives(s) && !Plain(resComp)) {
            if (!((plugin || c->bDocCaching) &&
                  kelwww_retr::Recompress(&s->pResData, &s->ResourceDataSize, 'N', resComp))) {
                resComp = 'N';
                resCacheable = false;
            }
        }
    }

    // 14. and 15. The next-segment address and the plug-in headers.
    std::string next;
    // Only AFP and line data stored in other than one segment get an address. In the remaining
    // cases next stays empty and the headers receive null.
    if (m.doc->NumSegments != 1 && (m.doc->Type == 'A' || m.doc->Type == 'L'))
        next = kelwww_retr::NextSegmentUrl(m);
    _DataHeader dh{};
    _FirstSegmentHeader fsh{};
    _LineData ld{};
    // Stays null unless the plug-in headers are filled, so the free calls on the shared paths
    // below do nothing for other replies.
    char* toc = nullptr;
    if (plugin) {
        // The headers record the sizes and compression of the data as they will be sent, so
        // nothing may change the buffers between here and the plug-in branch of step 19.
        if (KelWWW_FillPluginHeaders(c, m.doc, next.empty() ? nullptr : next.data(), resComp,
                                     s->pResData != nullptr ? s->ResourceDataSize : 0, docComp, &dh, &fsh,
                                     &ld, &toc) != 0)
            return kelwww_retr::FailWith(m, TRUE, ZabMSGS_Row<2162>);
    }

    // 16. The cache: data whose compression failed are sent but not kept.
    CS_SaveCacheFiles(c, s, m.cache.c_str(), m.hit, docRestored || !cacheable ? nullptr : s->pDocData,
                      s->DocDataSize, resRestored || !resCacheable ? nullptr : s->pResData,
                      s->ResourceDataSize);
    // Indexes and document object are kept under the same condition as the data, since a later
    // restore that misses one of them may have to discard the data. Saving comes before step 17,
    // which would replace the packed form that the cache holds.
    if (!docRestored && cacheable) {
        if (m.type == 'E' && b.indexes != nullptr)
            CS_SaveEmailIndexes(c, s, m.cache.c_str(), b.indexes, static_cast<uint32_t>(b.idxSize));
        CS_SaveCsvDocument(c, s, large, m.cache.c_str(), m.doc);
    }

    // 17. Plain data for every reply but the plug-in's.
    if (!plugin) {
        // The applet is given the document still packed, except when an AFP converter has to read
        // it first. Resources are unpacked for the applet too.
        const bool afpConv = m.doc->Type == 'A' && (s->iAfpViewOpt & (2 | 32));
        if (!Plain(docComp) && (!m.applet || afpConv)) {
            Trace(m, "uncompress document data");
            if (!kelwww_retr::Recompress(&s->pDocData, &s->DocDataSize, docComp, 'N')) {
                free(toc);
                return kelwww_retr::FailWith(m, TRUE, ZabMSGS_Row<2162>);
            }
            docComp = 'N';
        }
        if (s->pResData != nullptr && !Plain(resComp)) {
            Trace(m, "uncompress resource data");
            if (!kelwww_retr::Recompress(&s->pResData, &s->ResourceDataSize, resComp, 'N'))
                return kelwww_retr::FailWith(m, TRUE, ZabMSGS_Row<2162>);
            resComp = 'N';
        }
    }

    // 18. Framing.
    kelwww_retr::SetReplyType(m, mime);
    // AFP turned into HTML counts as text for the framing, but without bNoHTML only real text is
    // wrapped in "<pre>".
    const bool textish = s->bAscii || (m.doc->Type == 'A' && (s->iAfpViewOpt & 2));
    bool pre = false;
    if (textish && s->bNoHTML) {
        KelWWW_AppletBeginLine(c, s);
        if (m.applet && KelWWW_AppletFirstReplyLines(c, s, s->csv.pServer, m.doc) != 0) {
            free(toc);
            return kelwww_retr::FailWith(m, TRUE, ZabMSGS_Row<1109>);
        }
    } else if (s->bAscii) {
        if (s->szHtmlPage[0] != '\0') read_html_header(c, s);
        o->addHTMLHeader("<pre>");
        // Remembers that the element is open: the body must then go through AddPreText, and step
        // 20 must close it.
        pre = true;
    }

    // 19. The body.
    int result = 0;
    const char t = static_cast<char>(m.doc->Type);
    // The stream has a fixed order: data header, first-segment header, line data for type 'L'
    // only, table from toc, resources, document. The lengths in the headers describe the parts
    // behind them, so a part may not be moved or left out alone.
    if (plugin) {
        unsigned char bytes[KELWWW_FIRST_SEGMENT_HEADER_LEN];
        WriteDataHeaderToBuf(&dh, bytes);
        o->addData(reinterpret_cast<char*>(bytes), KELWWW_DATA_HEADER_LEN);
        WriteFirstSegmentHeaderToBuf(&fsh, bytes);
        o->addData(reinterpret_cast<char*>(bytes), KELWWW_FIRST_SEGMENT_HEADER_LEN);
        if (t == 'L') {
            unsigned char lbytes[KELWWW_LINE_DATA_LEN];
            WriteLineDataToBuf(&ld, lbytes);
            o->addData(reinterpret_cast<char*>(lbytes), KELWWW_LINE_DATA_LEN);
        }
        if (toc != nullptr) o->addData(toc, fsh.toc_len);
        free(toc);
        if (s->pResData != nullptr) o->addData(s->pResData, s->ResourceDataSize);
        o->addData(s->pDocData, s->DocDataSize);
    } else if (t == 'A' && (s->iAfpViewOpt & 2)) {
        const int rc = Util_ConvertAfp2Html(c, s, m.hit, s->pResData, s->ResourceDataSize, s->pDocData,
                                            s->DocDataSize, m.doc, 0);
        // The converter has taken over both buffers. The pointers are cleared without a free,
        // because Buffers would otherwise release them a second time.
        s->pResData = s->pDocData = nullptr;
        s->ResourceDataSize = s->DocDataSize = 0;
        Trace(m, "return from afp2html: %d", rc);
    } else if (t == 'A' && (s->iAfpViewOpt & 32)) {
        const int rc = Util_ConvertAfp2Pdf(c, s, m.hit, s->pResData, s->ResourceDataSize, s->pDocData,
                                           s->DocDataSize, m.doc);
        s->pResData = s->pDocData = nullptr;
        s->ResourceDataSize = s->DocDataSize = 0;
        Trace(m, "return from afp2pdf: %d", rc);
    } else if (t == 'O' && ext == nullptr) {
        // Only the whole compound document is turned into HTML. With _ext given, the data fall
        // through to the last branch and go out unchanged.
        Util_ConvertYBDoc2Html(c, s, s->csv.pServer, m.folder, m.hit, s->pDocData, s->DocDataSize);
    } else if (t == 'E' && s->bAscii) {
        // Tested before _ext is looked at, so in text mode the whole e-mail is sent even when a
        // part was named.
        kelwww_retr::AddPreText(m, s->pDocData, s->DocDataSize);
    } else if (t == 'E' && ext == nullptr) {
        Util_ConvertEmail2Html(c, s, s->csv.pServer, m.folder, m.hit, m.doc,
                               b.indexes != nullptr ? b.indexes : nullptr, s->pDocData, s->DocDataSize);
    } else if (t == 'E') {
        // A part outside the e-mail's data has its message in the reply; the request then fails.
        result = Util_GetEmailAttachment(c, s, PartNumber(s, "_eoff"), PartNumber(s, "_elen"));
    } else {
        // Resources go ahead of the document, the same order as in the plug-in stream.
        if (s->pResData != nullptr) o->addData(s->pResData, s->ResourceDataSize);
        if (m.applet) {
            KelWWW_AppletDataBlock(s, s->pDocData, s->DocDataSize);
        } else if (pre) {
            kelwww_retr::AddPreText(m, s->pDocData, s->DocDataSize);
        } else {
            o->addData(s->pDocData, s->DocDataSize);
        }
    }

    // 20. The end.
    if (m.restore != 0) {
        Trace(m, "saving state");
        CS_SaveState(c, s, m.restore, m.folder);
    }
    if (pre && !s->bNoHTML) {
        // The element is closed before the page's own footer, mirroring the header order of step
        // 18.
        o->addHTMLFooter("</pre>\n");
        if (s->szHtmlPage[0] != '\0') read_html_footer(c, s);
    }
    // Document, folder and connection are released from the inside out, and each handle is cleared
    // so that nothing uses it later.
    CsvCloseDoc(m.doc);
    m.doc = nullptr;
    CsvCloseFolder(s->csv.pServer, m.folder, TRUE);
    m.folder = nullptr;
    CsvLogoff(s->csv.pServer, TRUE);
    s->csv.pServer = nullptr;
    Trace(m, "exiting");
    // Nonzero only when the e-mail part could not be delivered.
    return result;
}

}  // namespace

int retrieve(CONFIG* pConfig, SESSION* pSession) {
    Cmd m;
    m.c = pConfig;
    m.s = pSession;
    m.name = "retrieve";
    return Retrieve(m);
}

int KelWWW_RetrieveHit(CONFIG* pConfig, SESSION* pSession, CsvFolder* pFolder, CsvHit* pHit, int restore) {
    CsvServer* sv = pSession->csv.pServer;
    // The first call has no buffer and only yields the length n; the second fills the text. For n
    // = 20 the string gets 21 bytes, one more for the closing NUL. When n is 0 or less the second
    // call is skipped and the error page is issued.
    const CsvNum n =
        CsvSaveHitInBuffer(sv, pFolder, pHit, nullptr, 0, 0, 0, 0, nullptr, pSession->bAddFieldsToDocid);
    std::string id(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
    if (n <= 0 || CsvSaveHitInBuffer(sv, pFolder, pHit, nullptr, 0, 0, 0, 0, id.data(),
                                     pSession->bAddFieldsToDocid) <= 0) {
        CmGuiIssueMessage(pConfig, pSession, TRUE, ZabMSGS_Row<2134>, 0, nullptr, 0);
        CsvCloseFolder(sv, pFolder, TRUE);
        CsvLogoff(sv, FALSE);
        pSession->csv.pServer = nullptr;
        return 1;
    }
    // The raw id: the links made from the request list encode it once, and retrieve reads it as
    // the parser would have decoded it.
    pSession->pQueryList->addToList(strdup("_d"), strdup(id.c_str()));
    // The state must be saved while folder and connection still exist. Retrieve then establishes
    // its own session, so the present connection is dropped before it is called.
    CS_SaveState(pConfig, pSession, restore, pFolder);
    CsvLogoff(sv, TRUE);
    pSession->csv.pServer = nullptr;
    return retrieve(pConfig, pSession);
}
