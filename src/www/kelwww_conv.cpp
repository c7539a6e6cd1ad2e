// Conversions of fetched documents: line data to text through the line-data viewer, and AFP to
// HTML or PDF through the outside converters. The converters are loaded or run only from the
// configured directory or the program's own, never from a directory the request could name.
#include "kelwww_conv.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "../../tools/afpconv/afpconv.h"
#include "kelmsgs.h"
#include "kelprof.h"
#include "kelwww_msg.h"
#include "kelwww_out.h"
#include "kelwww_plugin.h"

extern char** environ;

namespace {

// The format must hold exactly one %s, which text fills.
void Trace(CONFIG* c, const char* format, const char* text) {
    if (c != nullptr && c->bLog) log_message(c, format, text);
}

// The insert is passed as a single string argument, and a null insert sends the message with an
// argument count of 0. The const_cast is there because CsvMsgData takes a non-const pointer.
void IssueText(CONFIG* c, SESSION* s, unsigned row, const char* insert) {
    CsvMsgData data{const_cast<char*>(insert), CSV_STRING};
    CmGuiIssueMessage(c, s, TRUE, row, 0, &data, insert != nullptr ? 1 : 0);
}

// The conversion yielded nothing: a clear failure rather than an empty reply.
int Nothing(CONFIG* c, SESSION* s) {
    // The return value is 1 so that a converter can end with this call and hand its result
    // straight to the caller.
    CmGuiIssueMessage(c, s, TRUE, ZabMSGS_Row<2162>, 0, nullptr, 0);
    return 1;
}

// A temporary file of the cache directory made exclusively (mode 0600); -1 when none can be had.
int TempFile(CONFIG* c, const char* prefix, std::string* path) {
    // With cache directory "/cache" and prefix "lin" the template becomes "/cache/linXXXXXX", and
    // mkstemp replaces the six X in place. An empty directory setting means the current directory.
    std::string tmpl = std::string(c->szCacheDir);
    if (tmpl.empty()) tmpl = ".";
    if (tmpl.back() != '/') tmpl += '/';
    tmpl += prefix;
    tmpl += "XXXXXX";
    const int fd = mkstemp(tmpl.data());
    // On failure *path is left untouched. PdfByProgram relies on this, as an empty path tells it
    // there is no file to remove.
    if (fd < 0) return -1;
    fchmod(fd, 0600);
    *path = tmpl;
    return fd;
}

// Repeats write until the whole block is out, because one call may take just a part: if 4 of 10
// bytes are accepted, p moves on by 4 and 6 remain. An interrupted call is repeated, while another
// error ends with false and errno still set for the caller's log line.
bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Directory, configuration file and per-application keys of one converter.
struct Settings {
    std::string dir;      // ends with '/'
    std::string config;   // the converter configuration file
    std::string section;  // "<application group>-<application>"
    const char* name;     // "afp2html" or "afp2pdf"

    // Looks a key up in two steps: first in the section of the application, then in the section
    // "default", and last falls back to def. The "z" passed as default in the first lookup is the
    // mark for "not set here". For example, ScaleFactor absent from both sections comes back as
    // "1.0".
    std::string Key(const char* key, const char* def, size_t size) const {
        // One byte more than size leaves room for the terminating null.
        std::string buf(size + 1, '\0');
        ZabPROF_GetPrivateProfileString(section.c_str(), key, "z", buf.data(), buf.size(), config.c_str());
        if (buf[0] == 'z')
            ZabPROF_GetPrivateProfileString("default", key, def, buf.data(), buf.size(), config.c_str());
        // Cuts the string back to the text found, since the buffer was created at full length and
        // its size would otherwise count the null bytes after the value.
        buf.resize(strlen(buf.c_str()));
        return buf;
    }
    // Only the word TRUE, in upper or lower case, switches a flag on. Other values such as "1" or
    // "yes" read as off, even where the default is "TRUE".
    bool Flag(const char* key, const char* def) const {
        return ZabOS_stricmp(Key(key, def, 255).c_str(), "TRUE") == 0;
    }
};

// Collects what both AFP conversions need before they touch a converter. The section name is kept
// as a pointer, so it must outlive the returned Settings; the callers pass string literals.
Settings ReadSettings(CONFIG* c, CsvHit* hit, const char* sectionName) {
    Settings s;
    s.name = sectionName;
    char buf[4096];
    ZabPROF_BufferGetPrivateProfileString(sectionName, "InstallDir", "", buf, sizeof buf, c->pIniFileBuf);
    // A configured directory wins over the program's own. Both branches end with a slash, as the
    // dir field promises.
    if (buf[0] != '\0') {
        s.dir = buf;
        if (s.dir.back() != '/') s.dir += '/';
    } else {
        s.dir = c->szCgiDir;  // the program's own directory
        if (s.dir.empty() || s.dir.back() != '/') s.dir += '/';
    }
    ZabPROF_BufferGetPrivateProfileString(sectionName, "ConfigFile", "", buf, sizeof buf, c->pIniFileBuf);
    // An absolute path is taken as it stands, and anything else is appended to the program's
    // directory.
    s.config = buf[0] == '/' ? std::string(buf) : std::string(c->szCgiDir) + buf;
    char* group = nullptr;
    char* appl = nullptr;
    // Without a hit both names stay null and the section becomes "-", so the lookups then normally
    // end in "default".
    if (hit != nullptr) CsvGetApplGroupAndApplNames(hit, &group, &appl);
    s.section = std::string(group != nullptr ? group : "") + "-" + (appl != nullptr ? appl : "");
    const bool html = strcmp(sectionName, "afp2html") == 0;
    if (c->bLog) {
        log_message(c, html ? "afp2html: afptohtml directory = '%s'" : "afp2pdf: afptopdf directory = '%s'",
                    s.dir.c_str());
        log_message(c, html ? "afp2html: afptohtml config = '%s'" : "afp2pdf: afptopdf config = '%s'",
                    s.config.c_str());
    }
    return s;
}

// Maps the rotation code of the document to degrees. The codes are characters and not in numeric
// order: '1' gives 180 and '2' gives 90. An unlisted code, including the '0' used when there is no
// document, means no rotation.
int32_t Rotation(unsigned char r) {
    switch (r) {
        case '1':
            return 180;
        case '2':
            return 90;
        case '9':
            return 270;
        default:
            return 0;
    }
}

// An unlisted code gives an empty name rather than null, so the result can go straight into Copy.
// That covers the 0 used when there is no document.
const char* ShadeColor(unsigned char color) {
    switch (color) {
        case 'W':
            return "white";
        case 'R':
            return "red";
        case 'L':
            return "blue";
        case 'G':
            return "green";
        case 'Y':
            return "yellow";
        case 'M':
            return "maroon";
        case 'C':
            return "cyan";
        default:
            return "";
    }
}

// Fills a fixed field of the converter options. Text that is too long is cut to size - 1
// characters, and the field is terminated in either case.
void Copy(char* dst, size_t size, const std::string& src) {
    snprintf(dst, size, "%s", src.c_str());
}

// The converter's input: the resources followed by the document; the caller's buffers are released.
char* JoinInput(char* pRes, uint32_t ResSize, char* pDoc, uint32_t DocSize, size_t* pLen) {
    // The cast widens the sum before the addition, so on a 64-bit system two large 32-bit sizes do
    // not wrap around. The callers then refuse a length above INT32_MAX.
    const size_t len = static_cast<size_t>(ResSize) + DocSize;
    // An empty input still asks for one byte, because malloc(0) may return null and would look
    // like a lack of memory.
    char* in = static_cast<char*>(malloc(len != 0 ? len : 1));
    if (in != nullptr) {
        if (ResSize != 0) memcpy(in, pRes, ResSize);
        if (DocSize != 0) memcpy(in + ResSize, pDoc, DocSize);
    }
    // Both buffers are released even when the allocation failed, so after this call the caller
    // must not use or free them again. The returned block, which may be null, is the caller's to
    // free.
    free(pRes);
    free(pDoc);
    *pLen = len;
    return in;
}

}  // namespace

/* ---- Line data to text ---- */

CsvBool FileRequestCallback(CsvDoc* pCsvDoc, unsigned char Request, long Value, long* pReturnValue,
                            char* pBuffer) {
    // The file travels in pUserData, which Util_ConvertLineToAscii sets for the time the viewer is
    // open. Without it each request is refused.
    FILE* fp = static_cast<FILE*>(pCsvDoc->pUserData);
    if (fp == nullptr) return FALSE;
    switch (Request) {
        case 'R': {
            if (Value < 0) return FALSE;
            const size_t n = fread(pBuffer, 1, static_cast<size_t>(Value), fp);
            *pReturnValue = static_cast<long>(n);
            // A short read at the end of the file still succeeds, and *pReturnValue tells how much
            // came: asking for 100 bytes with 30 left gives TRUE and 30. A short read with the
            // error flag set fails.
            return (n == static_cast<size_t>(Value) || !ferror(fp)) ? TRUE : FALSE;
        }
        case 'S':
            return ZabOS_fseek(fp, Value, SEEK_SET) == 0 ? TRUE : FALSE;
        case 'G': {
            const int64_t pos = ZabOS_ftell(fp);
            *pReturnValue = static_cast<long>(pos);
            return pos != -1 ? TRUE : FALSE;
        }
        // Requests other than read, seek and position are accepted without doing anything.
        default:
            return TRUE;
    }
}

// Supplies no code page entries and leaves both out parameters unset, so FALSE is the whole
// answer.
CsvBool GetCodepageCallback(CsvNum, ClvCodepageEntry**, CsvNum*) {
    return FALSE;
}

// Deliberately empty body: a conversion error reported here is neither logged nor recorded.
void IconvErrorCallback(CsvDoc*, int) {}

int Util_ConvertLineToAscii(CONFIG* pConfig, CsvDoc* pCsvDoc, const char* pDocData, uint32_t DocDataSize,
                            char** pOutput, uint32_t* pOutputSize) {
    *pOutput = nullptr;
    *pOutputSize = 0;
    std::string path;
    const int fd = TempFile(pConfig, "lin", &path);
    if (fd < 0) return FALSE;
    // From here on the stream owns the descriptor and fclose closes it. If fdopen fails, the
    // descriptor still has to be closed by hand.
    FILE* fp = fdopen(fd, "w+b");
    if (fp == nullptr) {
        close(fd);
        unlink(path.c_str());
        return FALSE;
    }
    // The flush and the seek are both part of the check. They bring out late write errors, and C
    // requires such a step between writing to a stream and reading from it. The viewer then starts
    // at the first byte.
    bool ok = (DocDataSize == 0 || fwrite(pDocData, 1, DocDataSize, fp) == DocDataSize) && fflush(fp) == 0 &&
              ZabOS_fseek(fp, 0, SEEK_SET) == 0;
    std::string text;
    if (ok) {
        // The document belongs to the caller and may carry its own pUserData, so the old value is
        // put back before the file is closed. Otherwise the document would keep a pointer to a
        // closed stream.
        void* const saved = pCsvDoc->pUserData;
        pCsvDoc->pUserData = fp;
        ClvHandle viewer = nullptr;
        // Reset so that success now means the viewer opened the document. A failure of ClvInit or
        // ClvInitDoc leaves it false.
        ok = false;
        if (ClvInit(&viewer, FileRequestCallback, GetCodepageCallback, IconvErrorCallback, nullptr, 0, 22,
                    pConfig->iCodepage, TRUE, pWWWIconvStartupHandle)) {
            if (ClvDoc* doc = ClvInitDoc(viewer, pCsvDoc, 0); doc != nullptr) {
                ok = true;
                for (CsvPageNum page = 0; page < doc->NumPages; ++page) {
                    // A page that cannot be set is passed over and adds neither lines nor a form
                    // feed. The remaining pages are still rendered.
                    if (!ClvSetPage(doc, page)) continue;
                    for (long i = 0;; ++i) {
                        const char* line = ClvGetLine(doc, i, 0, 0, 0, FALSE, FALSE);
                        // The number of lines is not asked for beforehand; a null line ends the
                        // page.
                        if (line == nullptr) break;
                        text += line;
                        text += '\n';
                    }
                    // Two pages holding "a" and "b" give a, newline, form feed, b, newline, form
                    // feed, which is 6 bytes.
                    text += '\x0C';
                }
                // Needs the open viewer document, so it has to come before ClvTermDoc.
                ClvSetFixedViewBufferForAscii(doc);
                ClvTermDoc(doc);
            }
            ClvTerm(viewer);
        }
        pCsvDoc->pUserData = saved;
    }
    fclose(fp);
    unlink(path.c_str());
    // The length is returned in 32 bits, so a longer text is refused instead of being reported
    // with a cut-off size.
    if (!ok || text.size() > UINT32_MAX) {
        if (pConfig->bLog) log_message(pConfig, "retrieve: the line-data viewer could not read the document");
        return FALSE;
    }
    // The extra byte holds a terminating null that is not counted in *pOutputSize: 6 bytes of text
    // take a block of 7 and report 6.
    char* out = static_cast<char*>(malloc(text.size() + 1));
    if (out == nullptr) return FALSE;
    memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    *pOutput = out;
    *pOutputSize = static_cast<uint32_t>(text.size());
    return TRUE;
}

/* ---- AFP to HTML ---- */

int Util_ConvertAfp2Html(CONFIG* pConfig, SESSION* pSession, CsvHit* pCsvHit, char* pResData,
                         uint32_t ResSize, char* pDocData, uint32_t DocSize, CsvDoc* pCsvDoc,
                         int32_t segment) {
    A2WCvtOpts opts;
    memset(&opts, 0, sizeof opts);
    const Settings s = ReadSettings(pConfig, pCsvHit, "afp2html");
    const unsigned char color = pCsvDoc != nullptr ? pCsvDoc->LogView.ImageColor : 0;
    opts.fCreateGIF = s.Flag("CreateGIF", "TRUE") ? 1 : 0;
    opts.fShadeFlag = s.Flag("ShadeFlag", "FALSE") ? 1 : 0;
    Copy(opts.szImageMapFile, sizeof opts.szImageMapFile, s.Key("ImageMapFile", "", 4095));
    if (opts.fShadeFlag) Copy(opts.szDefShadeColor, sizeof opts.szDefShadeColor, ShadeColor(color));
    // Color code 'N' overrides the configuration, so this block must follow the reading of the
    // settings. It turns off images and shading and drops the image map file.
    if (color == 'N') {
        opts.fCreateGIF = 0;
        opts.fShadeFlag = 0;
        opts.szImageMapFile[0] = '\0';
    }
    opts.fSuppressFonts = s.Flag("SuppressFonts", "FALSE") ? 1 : 0;
    if (opts.fSuppressFonts)
        Copy(opts.szFontMapFile, sizeof opts.szFontMapFile, s.Key("FontMapFile", "", 4095));
    opts.iRotation = Rotation(pCsvDoc != nullptr ? pCsvDoc->Rotation : '0');
    Copy(opts.szScale, sizeof opts.szScale, s.Key("ScaleFactor", "1.0", 10));
    const bool applet = s.Flag("UseApplet", "TRUE");
    int32_t htmlLen = 0, imgLen = 0;
    unsigned char* html = nullptr;
    unsigned char* img = nullptr;
    // The converter returns its results through these pointers to local variables, so opts must
    // not be used after this function ends.
    opts.ppHtmlOutBuf = &html;
    opts.piHtmlOutLen = &htmlLen;
    opts.ppImgOutBuf = &img;
    opts.piImgOutLen = &imgLen;
    if (pConfig->bLog) {
        log_message(pConfig, "afp2html: fCreateGIF = %d", opts.fCreateGIF);
        log_message(pConfig, "afp2html: fShadeFlag = %d", opts.fShadeFlag);
        log_message(pConfig, "afp2html: szDefShadeColor = '%s'", opts.szDefShadeColor);
        log_message(pConfig, "afp2html: fSuppressFonts = %d", opts.fSuppressFonts);
        log_message(pConfig, "afp2html: szFontMapFile = '%s'", opts.szFontMapFile);
        log_message(pConfig, "afp2html: iRotation = %d", opts.iRotation);
        log_message(pConfig, "afp2html: szScale = '%s'", opts.szScale);
        log_message(pConfig, "afp2html: szImageMapFile = '%s'", opts.szImageMapFile);
    }

    const std::string lib = s.dir + '/' + KELWWW_AFP2HTML_LIB;
    ZabLLibHandle h = ZabOS_LoadLibrary(lib.c_str());
    if (h == nullptr) {
        Trace(pConfig, "afp2html: failed to load library: '%s'", lib.c_str());
        // JoinInput has not taken the buffers yet, so each early return has to release them
        // itself.
        free(pResData);
        free(pDocData);
        IssueText(pConfig, pSession, ZabMSGS_Row<2087>, KELWWW_AFP2HTML_LIB);
        return 1;
    }
    auto getFunc = reinterpret_cast<A2WGetFuncPtrFunc>(ZabOS_GetProcAddress(h, "A2WGetFuncPtr", nullptr));
    A2WDocStartFunc start = nullptr;
    A2WGetPageCountFunc count = nullptr;
    A2WXFormPageFunc page = nullptr;
    A2WXFormDocFunc whole = nullptr;
    A2WDocEndFunc end = nullptr;
    if (getFunc != nullptr) {
        start = reinterpret_cast<A2WDocStartFunc>(getFunc("A2WDocStart"));
        count = reinterpret_cast<A2WGetPageCountFunc>(getFunc("A2WGetPageCount"));
        page = reinterpret_cast<A2WXFormPageFunc>(getFunc("A2WXFormPage"));
        whole = reinterpret_cast<A2WXFormDocFunc>(getFunc("A2WXFormDoc"));
        end = reinterpret_cast<A2WDocEndFunc>(getFunc("A2WDocEnd"));
    }
    // One missing entry point rejects the whole library, including those that the chosen mode
    // would not call.
    if (start == nullptr || count == nullptr || page == nullptr || whole == nullptr || end == nullptr) {
        if (pConfig->bLog) log_message(pConfig, "afp2html: failed to get function pointer");
        free(pResData);
        free(pDocData);
        ZabOS_FreeLibrary(h);
        return Nothing(pConfig, pSession);
    }
    size_t len = 0;
    char* input = JoinInput(pResData, ResSize, pDocData, DocSize, &len);
    bool wrote = false;
    // The converter takes the length as a signed 32-bit number, so larger input is not started and
    // ends in message 2162.
    if (input != nullptr && len <= INT32_MAX) {
        if (A2WHandle doc =
                start(reinterpret_cast<unsigned char*>(input), static_cast<int32_t>(len), s.dir.c_str());
            doc != nullptr) {
            OutputDriver* out = pSession->pOutDrv;
            if (applet) {
                const int32_t pages = count(doc);
                // Pages count from 1 within the fetched segment but are numbered across the
                // document. With segment 2 and 10 pages per segment, first is 20 and the first
                // page goes out as 21.
                const int32_t first = segment * (pCsvDoc != nullptr ? pCsvDoc->NumPagesInSegment : 0);
                // One random number serves the whole conversion, so the image names of a reply
                // share it and differ by page number.
                const int random = ZabOS_RandomNumber();
                for (int32_t i = 1; i <= pages; ++i) {
                    const int32_t number = first + i;
                    opts.iPageNumber = i;
                    // The converter receives this name as the image reference, and the same name
                    // labels the image data sent below, which ties the two together.
                    snprintf(opts.szImageRef, sizeof opts.szImageRef, "YBA2HI%d_%d", random, number);
                    // The results are cleared before each page. A page that yields nothing would
                    // otherwise show the pointer and length of the page before, whose HTML is
                    // already freed.
                    html = nullptr;
                    img = nullptr;
                    htmlLen = imgLen = 0;
                    page(doc, &opts);
                    if (html != nullptr && htmlLen > 0) {
                        char* packed = nullptr;
                        uint32_t packedLen = 0;
                        const char* body = reinterpret_cast<char*>(html);
                        uint32_t bodyLen = static_cast<uint32_t>(htmlLen);
                        // When compression fails, the page goes out as it is. CS_CompressData
                        // leaves packed null in that case, so the free below does nothing.
                        if (CS_CompressData(body, bodyLen, 'N', 'O', &packed, &packedLen)) {
                            body = packed;
                            bodyLen = packedLen;
                        }
                        // The length announced is that of the bytes that follow, after compression
                        // if that succeeded.
                        out->addFormatData("YBA2HP_%d=%u", number, bodyLen);
                        out->addData(body, bodyLen);
                        out->addData("\n", 1);
                        free(packed);
                        wrote = true;
                    }
                    free(html);
                    html = nullptr;
                    if (img != nullptr && imgLen > 0) {
                        out->addFormatData("%s=%d", opts.szImageRef, imgLen);
                        out->addData(reinterpret_cast<char*>(img), static_cast<size_t>(imgLen));
                        out->addData("\n", 1);
                    }
                }
            } else {
                html = nullptr;
                htmlLen = 0;
                whole(doc, &opts);
                if (html != nullptr && htmlLen > 0) {
                    // The content type is set once there is HTML to send, so a conversion without
                    // a result leaves it unchanged for the error message.
                    out->setContentType("text/html");
                    out->addData(reinterpret_cast<char*>(html), static_cast<size_t>(htmlLen));
                    wrote = true;
                }
                free(html);
                html = nullptr;
            }
            end(doc, &opts);
        } else if (pConfig->bLog) {
            log_message(pConfig, "afp2html: the document could not be started");
        }
    }
    free(input);
    // Unloading comes after the last call into the library, since the function pointers are
    // invalid from then on.
    ZabOS_FreeLibrary(h);
    return wrote ? 0 : Nothing(pConfig, pSession);
}

/* ---- AFP to PDF ---- */

namespace {

// The library road; true when PDF was written.
bool PdfByLibrary(CONFIG* c, SESSION* s, const Settings& set, const std::string& imageMap,
                  const std::string& options, int32_t rotation, char* input, size_t len, bool* loaded) {
    A2PCvtOpts opts;
    memset(&opts, 0, sizeof opts);
    int32_t pdfLen = 0;
    unsigned char* pdf = nullptr;
    opts.ppPdfOutBuf = &pdf;
    opts.piPdfOutLen = &pdfLen;
    Copy(opts.szImageMapFile, sizeof opts.szImageMapFile, imageMap);
    Copy(opts.szOptionsFile, sizeof opts.szOptionsFile, options);
    opts.iRotation = rotation;
    if (c->bLog) {
        log_message(c, "afp2pdf: iRotation = %d", opts.iRotation);
        log_message(c, "afp2pdf: szImageMapFile = '%s'", opts.szImageMapFile);
    }
    const std::string lib = set.dir + '/' + KELWWW_AFP2PDF_LIB;
    ZabLLibHandle h = ZabOS_LoadLibrary(lib.c_str());
    *loaded = h != nullptr;
    if (h == nullptr) {
        Trace(c, "afp2pdf: failed to load library: '%s'", lib.c_str());
        return false;
    }
    auto getFunc = reinterpret_cast<A2PGetFuncPtrFunc>(ZabOS_GetProcAddress(h, "A2PGetFuncPtr", nullptr));
    A2PDocStartFunc start = nullptr;
    A2PXFormDocFunc xform = nullptr;
    A2PDocEndFunc end = nullptr;
    if (getFunc != nullptr) {
        start = reinterpret_cast<A2PDocStartFunc>(getFunc("A2PDocStart"));
        xform = reinterpret_cast<A2PXFormDocFunc>(getFunc("A2PXFormDoc"));
        end = reinterpret_cast<A2PDocEndFunc>(getFunc("A2PDocEnd"));
    }
    bool wrote = false;
    if (start == nullptr || xform == nullptr || end == nullptr) {
        if (c->bLog) log_message(c, "afp2pdf: failed to get function pointer");
    } else if (input != nullptr && len <= INT32_MAX) {
        if (A2PHandle doc =
                start(reinterpret_cast<unsigned char*>(input), static_cast<int32_t>(len), set.dir.c_str());
            doc != nullptr) {
            xform(doc, &opts);
            // Success is judged by the returned buffer and length, not by a return code of the
            // conversion. The bytes go to the reply before the document is ended.
            if (pdf != nullptr && pdfLen > 0) {
                s->pOutDrv->setContentType("application/pdf");
                s->pOutDrv->addData(reinterpret_cast<char*>(pdf), static_cast<size_t>(pdfLen));
                wrote = true;
            }
            end(doc, &opts);
        }
    }
    ZabOS_FreeLibrary(h);
    return wrote;
}

// The program road: the document and the resources in files of their own, the program run without
// a shell, the PDF read back from its output file; every file removed.
bool PdfByProgram(CONFIG* c, SESSION* s, const Settings& set, const char* pRes, uint32_t ResSize,
                  const char* pDoc, uint32_t DocSize) {
    std::string in, res, out;
    // Each file is attempted only if the one before it succeeded, so a valid fdOut means that all
    // three exist.
    int fdIn = TempFile(c, "a2p", &in);
    int fdRes = fdIn >= 0 ? TempFile(c, "a2p", &res) : -1;
    int fdOut = fdRes >= 0 ? TempFile(c, "a2p", &out) : -1;
    bool wrote = false;
    if (fdOut >= 0) {
        const bool okIn = WriteAll(fdIn, pDoc, DocSize);
        const bool okRes = WriteAll(fdRes, pRes, ResSize);
        if (!okIn || !okRes) {
            if (c->bLog)
                log_message(c, "afp2pdf: unable to open '%s', errno = %d", (okIn ? res : in).c_str(), errno);
        } else {
            const std::string exe = set.dir + '/' + KELWWW_AFP2PDF_EXE;
            if (c->bLog) {
                // This line is built for the log alone. The program gets its arguments from argv
                // below, so spaces or shell characters in a path have no special meaning.
                const std::string line = exe + " -o " + out + " -r " + res + " " + in;
                log_message(c, "afp2pdf: invoking command '%s'", line.c_str());
            }
            const char* argv[] = {exe.c_str(), "-o", out.c_str(), "-r", res.c_str(), in.c_str(), nullptr};
            pid_t pid = 0;
            // If waitpid fails for a reason other than an interruption, this start value remains.
            // It does not read as a normal exit, so the run counts as failed.
            int status = -1;
            const int rc =
                posix_spawn(&pid, exe.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ);
            // posix_spawn returns the error number instead of setting errno, which is why the log
            // line below prints rc as errno.
            if (rc == 0) {
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }
            if (rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                struct stat st {};
                FILE* fp = fopen(out.c_str(), "rb");
                // The output file already exists, created empty by TempFile, so its presence
                // proves nothing. A size above zero shows that the program wrote something.
                if (fp != nullptr && fstat(fileno(fp), &st) == 0 && st.st_size > 0 &&
                    st.st_size <= INT32_MAX) {
                    std::string pdf(static_cast<size_t>(st.st_size), '\0');
                    const size_t n = fread(pdf.data(), 1, pdf.size(), fp);
                    if (n > 0) {
                        s->pOutDrv->setContentType("application/pdf");
                        // Sends the n bytes actually read, which may be fewer than the size found
                        // by fstat.
                        s->pOutDrv->addData(pdf.data(), n);
                        wrote = true;
                    }
                }
                if (fp != nullptr) fclose(fp);
            } else if (c->bLog) {
                log_message(c, "afp2pdf: unable to invoke exe, rc = %d, errno = %d",
                            rc == 0 ? (WIFEXITED(status) ? WEXITSTATUS(status) : -1) : -1, rc);
            }
        }
    }
    for (int fd : {fdIn, fdRes, fdOut})
        if (fd >= 0) close(fd);
    // An empty name marks a file that was never created. The others are removed on success and
    // failure alike.
    for (const std::string* p : {&in, &res, &out})
        if (!p->empty()) unlink(p->c_str());
    return wrote;
}

}  // namespace

int Util_ConvertAfp2Pdf(CONFIG* pConfig, SESSION* pSession, CsvHit* pCsvHit, char* pResData, uint32_t ResSize,
                        char* pDocData, uint32_t DocSize, CsvDoc* pCsvDoc) {
    const Settings s = ReadSettings(pConfig, pCsvHit, "afp2pdf");
    const std::string imageMap = s.Key("ImageMapFile", "", 4095);
    const std::string options = s.Key("OptionsFile", "", 4095);
    char exe[4096];
    ZabPROF_BufferGetPrivateProfileString("afp2pdf", "UseExecutable", "0", exe, sizeof exe,
                                          pConfig->pIniFileBuf);
    bool wrote = false;
    // Only the first character is looked at. A missing key gives "0" and takes the library; a
    // value that starts with anything else runs the program.
    if (exe[0] == '0') {
        size_t len = 0;
        char* input = JoinInput(pResData, ResSize, pDocData, DocSize, &len);
        bool loaded = false;
        wrote = PdfByLibrary(pConfig, pSession, s, imageMap, options,
                             Rotation(pCsvDoc != nullptr ? pCsvDoc->Rotation : '0'), input, len, &loaded);
        free(input);
        // Message 2087 is issued here and the function returns at once, so that message 2162 does
        // not follow it.
        if (!loaded) {
            IssueText(pConfig, pSession, ZabMSGS_Row<2087>, KELWWW_AFP2PDF_LIB);
            return 1;
        }
    } else {
        wrote = PdfByProgram(pConfig, pSession, s, pResData, ResSize, pDocData, DocSize);
        // PdfByProgram only reads the two buffers, so they are released here. In the other branch
        // JoinInput has already done it.
        free(pResData);
        free(pDocData);
    }
    return wrote ? 0 : Nothing(pConfig, pSession);
}
