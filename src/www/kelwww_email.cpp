/* E-mail documents of the gateway: the run of the e-mail splitter over a stored e-mail, the page that
 * shows its body and one link per attachment, one attachment sent alone, the link to a part (shared
 * with compound documents) and the line cutter.
 *
 * The splitter gets an argument vector, never a shell line, and its three files are made here with
 * mkstemp (0600) before it starts, so no other process can put a file in their place. An e-mail is
 * outside input: every text of it lands on the page HTML-escaped, and every offset and length of the
 * index text or of the request is checked against the converted data before a byte is read. */
#include "kelwww_email.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "kelbuild.h"
#include "kelcsv.h"
#include "kelmsgs.h"
#include "kelprof.h"
#include "kelwww_esc.h"
#include "kelwww_emailp.h"
#include "kelwww_msg.h"
#include "kelwww_out.h"

// Turns a stored e-mail into a web page, or sends a single part of it. Util_RunKelemail writes the
// session's document to a temporary file, runs the splitter on it, swaps the converted data into
// pDocData and returns the index text. Util_ConvertEmail2Html reads that index text, whose offsets
// count from the start of the converted data, so both must come from the same run. The links it
// writes carry _eoff and _elen, the kind of range that Util_GetEmailAttachment checks against
// pDocData before it sends the bytes. getLine cuts both the index text and the body into lines.
extern char** environ;

namespace {

constexpr char kKelemailPath[] = KEL_INSTALL_ROOT KELWWW_KELEMAIL_NAME;

// A temporary file of the cache directory, made exclusively (mkstemp, mode 0600) and removed when
// the holder goes, whatever path the run takes.
class TempFile {
  public:
    bool make(const char* dir) {
        // mkstemp replaces the six X in place, so path_ holds the pattern first and the real name
        // afterwards.
        path_ = std::string(dir) + "/emlXXXXXX";
        int fd = mkstemp(path_.data());
        if (fd < 0) {
            // An empty path_ tells the destructor that there is no file to unlink.
            path_.clear();
            return false;
        }
        fd_ = fd;
        return true;
    }
    ~TempFile() {
        closeFd();
        if (!path_.empty()) unlink(path_.c_str());
    }
    // May be called more than once: with fd_ at -1 the destructor does not close a number that may
    // by then belong to another file.
    void closeFd() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
};

// write may take fewer bytes than asked, so p and n move on by what was taken. With n = 0 nothing
// is written and p may be null; Util_RunKelemail relies on this for a session without a document.
bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The whole file into a new heap buffer with one NUL after it; null on failure or when it passes
// what a 32-bit size can hold.
char* ReadWhole(const std::string& path, size_t* pSize) {
    *pSize = 0;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Sizes from UINT32_MAX up are refused because the caller keeps the size in the 32-bit
    // DocDataSize; size + 1 for the NUL then cannot overflow either.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) >= UINT32_MAX) {
        close(fd);
        return nullptr;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    char* buf = static_cast<char*>(malloc(size + 1));
    if (buf == nullptr) {
        close(fd);
        return nullptr;
    }
    size_t got = 0;
    while (got < size) {
        ssize_t r = read(fd, buf + got, size - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    close(fd);
    // A read failed, or the file ended before the size fstat gave: a partial text is dropped, not
    // returned.
    if (got != size) {
        free(buf);
        return nullptr;
    }
    buf[size] = '\0';
    *pSize = size;
    return buf;
}

// Runs the splitter and waits for it; its exit status, or -1 with errno when it could not run.
int Spawn(CONFIG* c, const std::vector<std::string>& args) {
    // The pointers lead into the strings of args, which must stay unchanged until the child is
    // started. The null at the end closes the argument vector.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    if (posix_spawn_file_actions_init(&fa) != 0) return -1;
    // Standard output is the reply of a CGI request: the child writes nothing there.
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn gives its error as the return value, so it is copied to errno, where the
    // caller's log looks for it.
    if (err != 0) {
        errno = err;
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (c->bLog)
        log_message(c, "email: kelemail ended by signal %d", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    errno = 0;
    // The same form as a shell's status: a child ended by signal 9 gives 137. It is never 0, so
    // the caller takes it as a failure.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The extension of an attachment's image key: upper case, as the "attachment images" section
// lists them.
std::string Upper(std::string_view s) {
    std::string u(s);
    // Only a to z change, whatever the locale is: "pdf" gives "PDF", and bytes of other characters
    // stay.
    for (char& ch : u)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return u;
}

// A number of the index text: -1 when empty or not a decimal number that fits 32 bits unsigned.
long long IndexNumber(const char* v) {
    while (*v == ' ' || *v == '\t') ++v;
    if (*v == '\0') return -1;
    long long n = 0;
    for (; *v >= '0' && *v <= '9'; ++v) {
        n = n * 10 + (*v - '0');
        // Tested after each digit, so n cannot overflow however long the number is: 4294967295
        // passes, 4294967296 gives -1.
        if (n > static_cast<long long>(UINT32_MAX)) return -1;
    }
    while (*v == ' ' || *v == '\t') ++v;
    // Anything but blanks after the digits makes the number invalid: " 1208 " gives 1208, but
    // "12x" and "-5" give -1.
    return *v == '\0' ? n : -1;
}

// Takes half-filled nodes as well, since free accepts a null text. The next pointer is read before
// its node is freed.
void FreeAttachments(EMAIL_ATTACHMENT* a) {
    while (a != nullptr) {
        EMAIL_ATTACHMENT* next = a->pNext;
        free(a->pLinkName);
        free(a->pName);
        free(a->pExtension);
        free(a);
        a = next;
    }
}

// The id text of the hit (or of a part inside it) in a heap buffer; null when none can be made.
char* HitIdText(SESSION* s, CsvServer* server, CsvFolder* folder, CsvHit* hit, char* obj, unsigned long off,
                unsigned long len, unsigned long coff, unsigned long clen) {
    // The first call passes no buffer and its result sizes the one for the second call, with one
    // zeroed byte more for the NUL.
    const CsvNum n =
        CsvSaveHitInBuffer(server, folder, hit, obj, off, len, coff, clen, nullptr, s->bAddFieldsToDocid);
    if (n <= 0) return nullptr;
    char* buf = static_cast<char*>(calloc(static_cast<size_t>(n) + 1, 1));
    if (buf == nullptr) return nullptr;
    if (CsvSaveHitInBuffer(server, folder, hit, obj, off, len, coff, clen, buf, s->bAddFieldsToDocid) <= 0) {
        free(buf);
        return nullptr;
    }
    return buf;
}

// A text of the session's code page in UTF-8, unconverted when that fails.
std::string ToUtf8(SESSION* s, CONFIG* c, const char* text) {
    // The session's code page wins when it is above 0, else the configuration's counts. With
    // neither, the text is passed on as it is.
    const int cp = s->iCodepage > 0 ? s->iCodepage : c->iCodepage;
    char* out = nullptr;
    size_t n = 0;
    std::string r;
    if (cp > 0 && Util_Convert(cp, 1208, text, strlen(text), &out, &n) == 0 && out != nullptr)
        r.assign(out, strnlen(out, n));
    else
        r = text;
    free(out);
    return r;
}

// A query value as form data: URL-encoded, blanks as '+'.
void AppendQueryValue(std::string& out, std::string_view v) {
    size_t start = 0;
    // "a b" gives "a+b": the piece "a", a '+', then start is 2 and the piece "b" ends the loop. A
    // '+' in the value itself becomes %2B, so the two stay apart. After a trailing blank start
    // equals the size, which the <= still allows.
    while (start <= v.size()) {
        const size_t sp = v.find(' ', start);
        const size_t end = sp == std::string_view::npos ? v.size() : sp;
        KelWWW_AppendUrlComponent(out, v.substr(start, end - start));
        if (sp == std::string_view::npos) break;
        out.push_back('+');
        start = sp + 1;
    }
}

}  // namespace

/* ---- Shared with the compound documents (kelwww_emailp.h) ---- */

void KelWWWP_WritePartLink(SESSION* s, const char* link, const char* image_dir, const char* image,
                           const char* file_name) {
    OutputDriver* out = s->pOutDrv;
    out->addItem("<TABLE BORDER=0 WIDTH=25%%>\n");
    out->addItem("<TR><TD ALIGN=CENTER>\n");
    // The link goes in as an argument, not as the format, so a %20 inside it stays untouched,
    // while the literal 25%% above puts out one percent sign.
    out->addItem("<br><a href=\"%s\">\n", KelWWW_HtmlAttr(link).c_str());
    out->addItem("<img src=\"%s\"></a>\n", KelWWW_HtmlAttr(std::string(image_dir) + image).c_str());
    out->addItem("</TD></TR>\n");
    out->addItem("<TR>\n");
    out->addItem("<TD ALIGN=CENTER> <FONT SIZE=2>%s", KelWWW_HtmlText(file_name).c_str());
    out->addItem("</TD></TR></TABLE>\n");
}

void KelWWWP_SplitFileName(const char* file, std::string* name, std::string* ext) {
    // The last dot decides: "a.tar.gz" gives "a.tar" and "gz", "name." gives an empty ext and ".x"
    // an empty name.
    const char* dot = strrchr(file, '.');
    if (dot == nullptr) {
        *name = file;
        *ext = "---";
    } else {
        name->assign(file, static_cast<size_t>(dot - file));
        *ext = dot + 1;
    }
}

char* KelWWWP_HitIdText(SESSION* s, CsvServer* server, CsvFolder* folder, CsvHit* hit, char* obj,
                        unsigned long off, unsigned long len, unsigned long coff, unsigned long clen) {
    return HitIdText(s, server, folder, hit, obj, off, len, coff, clen);
}

/* ---- Line cutter ---- */

char* getLine(char* in, char separator, char** name, char** value, char** nextline) {
    if (nextline != nullptr) *nextline = nullptr;
    if (in == nullptr) return nullptr;
    char* nl = strchr(in, '\n');
    if (nl != nullptr) {
        // The test nl > in keeps nl[-1] inside the text when the line is empty.
        if (nl > in && nl[-1] == '\r') nl[-1] = '\0';
        *nl = '\0';
        // A line feed at the very end starts no further line, so a loop over *nextline ends
        // without an extra empty one.
        if (nextline != nullptr && nl[1] != '\0') *nextline = nl + 1;
    }
    if (separator != '\0') {
        // Searched after the line end is cut, so a separator in a later line is not found.
        // "CODEPAGE: 1208" with ':' gives "CODEPAGE" and " 1208", the blank included.
        char* sep = strchr(in, separator);
        if (sep != nullptr) {
            *sep = '\0';
            if (name != nullptr) *name = in;
            if (value != nullptr) *value = sep + 1;
        }
    }
    return in;
}

/* ---- Link to a part ---- */

char* Util_BuildDocLink(CONFIG* pConfig, SESSION* pSession, CsvHit* pCsvHit, const char* pszFolderName,
                        const char* pszDocHndl, const char* pszCgiPath, const char* pszLinkName,
                        const char* pszName, const char* pszExtension, long offset, long length,
                        const char* pszFunction) {
    (void)pCsvHit;
    (void)pszName;
    if (pConfig == nullptr || pSession == nullptr) return nullptr;
    try {
        // For link name "a b.pdf", function "r", offset 100 and length 20, the CGI path is
        // followed by /a%20b.pdf?_a=r and later by _eoff=100 and _elen=20: a blank is %20 in the
        // path but '+' in a query value. Each '&' is plain here, so a caller that puts the link
        // into HTML has to escape it.
        std::string l = pszCgiPath != nullptr ? pszCgiPath : "";
        if (pszLinkName != nullptr && *pszLinkName != '\0') {
            // A path segment, so that the browser sees the part's own file name.
            l += '/';
            KelWWW_AppendUrlComponent(l, pszLinkName);
        }
        l += "?_a=";
        AppendQueryValue(l, pszFunction != nullptr ? pszFunction : "");
        if (pSession->szHtmlPage[0] != '\0') {
            l += "&_h=";
            AppendQueryValue(l, pSession->szHtmlPage);
        }
        l += "&_eoff=" + std::to_string(offset);
        l += "&_elen=" + std::to_string(length);
        if ((pSession->browser.iType & 1) == 0) {
            l += "&_f=";
            AppendQueryValue(l, ToUtf8(pSession, pConfig, pszFolderName != nullptr ? pszFolderName : ""));
        }
        l += "&_d=";
        AppendQueryValue(l, ToUtf8(pSession, pConfig, pszDocHndl != nullptr ? pszDocHndl : ""));
        if (pszExtension != nullptr) {
            l += "&_ext=";
            AppendQueryValue(l, pszExtension);
        }
        char* r = static_cast<char*>(malloc(l.size() + 1));
        if (r != nullptr) memcpy(r, l.c_str(), l.size() + 1);
        return r;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

/* ---- The splitter ---- */

char* Util_RunKelemail(CONFIG* pConfig, SESSION* pSession, unsigned long* pulIdxSize) {
    if (pulIdxSize != nullptr) *pulIdxSize = 0;
    if (pConfig == nullptr || pSession == nullptr || pulIdxSize == nullptr) return nullptr;
    try {
        // The destructors remove the three files on each return below, success included, so both
        // results have to be in memory before that.
        TempFile mail, output, index;
        if (!mail.make(pConfig->szCacheDir) || !output.make(pConfig->szCacheDir) ||
            !index.make(pConfig->szCacheDir)) {
            if (pConfig->bLog)
                log_message(pConfig, "email: unable to open '%s/eml', errno = %d", pConfig->szCacheDir,
                            errno);
            return nullptr;
        }
        // Only the names of these two are needed from here on: the splitter gets them as paths and
        // ReadWhole opens them again.
        output.closeFd();
        index.closeFd();
        if (!WriteAll(mail.fd(), pSession->pDocData,
                      pSession->pDocData != nullptr ? pSession->DocDataSize : 0)) {
            if (pConfig->bLog)
                log_message(pConfig, "email: unable to open '%s', errno = %d", mail.path().c_str(), errno);
            return nullptr;
        }
        // Closed before the child starts, since mkstemp does not mark the descriptor close-on-exec
        // and the child would inherit it.
        mail.closeFd();
        const std::vector<std::string> args = {kKelemailPath, "-m", mail.path(), "-o",
                                               output.path(), "-i", index.path()};
        if (pConfig->bLog)
            log_message(pConfig, "email: invoking command '%s -m %s -o %s -i %s'", kKelemailPath,
                        mail.path().c_str(), output.path().c_str(), index.path().c_str());
        // Cleared so that a plain non-zero exit status is not logged with an errno left from an
        // earlier call.
        errno = 0;
        const int rc = Spawn(pConfig, args);
        if (rc != 0) {
            const int e = errno;
            if (pConfig->bLog)
                log_message(pConfig, "email: unable to invoke kelemail, rc = %d, errno = %d", rc, e);
            errno = e;
            return nullptr;
        }
        size_t data_size = 0, idx_size = 0;
        char* data = ReadWhole(output.path(), &data_size);
        // Read only when the data came in, so the one null test on idx covers both files.
        char* idx = data != nullptr ? ReadWhole(index.path(), &idx_size) : nullptr;
        if (idx == nullptr) {
            const int e = errno;
            free(data);
            if (pConfig->bLog)
                log_message(pConfig, "email: unable to read the converted e-mail, errno = %d", e);
            errno = e;
            return nullptr;
        }
        // The old document is freed only now that both files are in memory. It has to be a heap
        // buffer, and pointers into it are invalid from here on.
        free(pSession->pDocData);
        pSession->pDocData = data;
        pSession->DocDataSize = static_cast<uint32_t>(data_size);
        *pulIdxSize = idx_size;
        return idx;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

/* ---- The e-mail page ---- */

int Util_ConvertEmail2Html(CONFIG* pConfig, SESSION* pSession, CsvServer* pCsvServer, CsvFolder* pCsvFolder,
                           CsvHit* pCsvHit, CsvDoc* pCsvDoc, char* pIndexes, char* pDocData,
                           uint32_t DocSize) {
    (void)pCsvDoc;
    OutputDriver* out = pSession->pOutDrv;
    out->setInputCP(1208);
    out->setOutputCP(1208);
    read_html_header(pConfig, pSession);

    int result = 0;
    // -1 marks a range whose line is missing or unreadable; the body is then left out.
    long long codepage = 0, body_off = -1, body_len = -1;
    EMAIL_ATTACHMENT* first = nullptr;
    EMAIL_ATTACHMENT** tail = &first;
    try {
        // The index text is cut in place: work on a copy, so a cached text stays as it came.
        std::string text = pIndexes != nullptr ? pIndexes : "";
        std::string att_name;
        bool have_name = false;
        long long att_off = -1;
        // The order fixes the case numbers of the switch below. The keys keep their ':' while
        // getLine cuts it from name, so name is searched inside the key instead of compared with
        // it.
        static constexpr const char* kKeys[] = {
            "CODEPAGE:",          "GROUP_OFFSET:",        "GROUP_LENGTH:",
            "EMBEDDED_DOC_NAME:", "EMBEDDED_DOC_OFFSET:", "EMBEDDED_DOC_LENGTH:"};
        char* line = text.data();
        while (line != nullptr) {
            char *name = nullptr, *value = nullptr, *next = nullptr;
            getLine(line, ':', &name, &value, &next);
            line = next;
            // A line without ':' leaves name null and is skipped. Past this point value is set as
            // well, since getLine sets the two together.
            if (name == nullptr) continue;
            int key = -1;
            for (int k = 0; k < 6 && key < 0; ++k)
                if (strstr(kKeys[k], name) != nullptr) key = k;
            switch (key) {
                case 0: {
                    const long long n = IndexNumber(value);
                    codepage = n < 0 ? 0 : n;
                    break;
                }
                case 1:
                    body_off = IndexNumber(value);
                    break;
                case 2:
                    body_len = IndexNumber(value);
                    break;
                case 3:
                    att_name = value;
                    have_name = true;
                    break;
                case 4:
                    att_off = IndexNumber(value);
                    break;
                case 5: {
                    const long long len = IndexNumber(value);
                    // The length line completes an entry, so name and offset must stand before it.
                    // A length of 0 counts as incomplete too. The parse goes on, but the page then
                    // gets neither body nor links.
                    if (!have_name || att_off < 0 || len <= 0) {
                        result = 1;
                        break;
                    }
                    EMAIL_ATTACHMENT* a = static_cast<EMAIL_ATTACHMENT*>(calloc(1, sizeof(EMAIL_ATTACHMENT)));
                    if (a == nullptr) throw std::bad_alloc();
                    *tail = a;
                    // The node is in the list before its texts are made: if one of them fails,
                    // FreeAttachments still finds it, and calloc has left the missing texts null.
                    tail = &a->pNext;
                    std::string base, ext;
                    KelWWWP_SplitFileName(att_name.c_str(), &base, &ext);
                    a->pLinkName = strdup(att_name.c_str());
                    a->pName = strdup(base.c_str());
                    a->pExtension = strdup(ext.c_str());
                    if (a->pLinkName == nullptr || a->pName == nullptr || a->pExtension == nullptr)
                        throw std::bad_alloc();
                    a->offset = static_cast<uint32_t>(att_off);
                    a->length = static_cast<uint32_t>(len);
                    break;
                }
                default:
                    break;
            }
        }

        if (result == 0) {
            // The body, when it lies within the converted data.
            if (body_off >= 0 && body_len >= 0 && pDocData != nullptr &&
                static_cast<unsigned long long>(body_off) + static_cast<unsigned long long>(body_len) <=
                    DocSize) {
                // Both numbers are at most UINT32_MAX, so their 64-bit sum in the test above
                // cannot wrap. With DocSize 500 and offset 100, length 400 passes and 401 does
                // not.
                std::string raw(pDocData + body_off, static_cast<size_t>(body_len));
                // The NUL is converted along with the text, so that strnlen finds the end of the
                // body in conv.
                raw.push_back('\0');
                char* conv = nullptr;
                size_t conv_size = 0;
                if (Util_Convert(static_cast<int>(codepage), 1208, raw.data(), raw.size(), &conv,
                                 &conv_size) == 0 &&
                    conv != nullptr) {
                    std::string body(conv, strnlen(conv, conv_size));
                    free(conv);
                    char* l = body.data();
                    // A body of "Hi", an empty line and "Bye" gives three output lines, each with
                    // its own break; an empty body still gives one.
                    while (l != nullptr) {
                        char* next = nullptr;
                        getLine(l, 0, nullptr, nullptr, &next);
                        out->addItem("%s<br>\n", KelWWW_HtmlText(l).c_str());
                        l = next;
                    }
                } else if (pConfig->bLog) {
                    free(conv);
                    log_message(pConfig, "email: unable to convert the body from code page %lld", codepage);
                }
            } else if (pConfig->bLog) {
                log_message(pConfig, "email: no body within the converted data");
            }

            // Made once, as all parts belong to the same hit. Without an id the links are still
            // written, with an empty _d.
            char* id = HitIdText(pSession, pCsvServer, pCsvFolder, pCsvHit, nullptr, 0, 0, 0, 0);
            std::vector<char> image(4096);
            for (EMAIL_ATTACHMENT* a = first; a != nullptr; a = a->pNext) {
                char* link =
                    Util_BuildDocLink(pConfig, pSession, pCsvHit, pSession->szFolder, id != nullptr ? id : "",
                                      pSession->cgi.SCRIPT_NAME, a->pLinkName, a->pName, a->pExtension,
                                      static_cast<long>(a->offset), static_cast<long>(a->length), "r");
                // A link that cannot be made costs only its own attachment; the loop goes on with
                // the next.
                if (link == nullptr) continue;
                // "Report.pdf" looks up PDF and a name without a dot looks up "---"; ruvo_att.gif
                // is the default for an extension that is not listed.
                ZabPROF_BufferGetPrivateProfileString("attachment images", Upper(a->pExtension).c_str(),
                                                      "ruvo_att.gif", image.data(), image.size(),
                                                      pConfig->pIniFileBuf);
                KelWWWP_WritePartLink(pSession, link, pConfig->szImageDir, image.data(), a->pLinkName);
                free(link);
            }
            free(id);
        }
    } catch (const std::bad_alloc&) {
        result = 1;
    }
    // Runs after a failure too, so the page that read_html_header began gets its end.
    read_html_footer(pConfig, pSession);
    FreeAttachments(first);
    return result;
}

/* ---- One attachment ---- */

int Util_GetEmailAttachment(CONFIG* pConfig, SESSION* pSession, long lOffset, long lLength) {
    OutputDriver* out = pSession->pOutDrv;
    // No buffer counts as size 0, so only offset 0 with length 0 passes then.
    const uint64_t size = pSession->pDocData != nullptr ? pSession->DocDataSize : 0;
    // The offset is tested first, so size minus offset cannot wrap, and no sum is formed that
    // could overflow. With 100 bytes, 90+10 passes and 90+11 is refused.
    if (lOffset < 0 || lLength < 0 || static_cast<uint64_t>(lOffset) > size ||
        static_cast<uint64_t>(lLength) > size - static_cast<uint64_t>(lOffset)) {
        if (pConfig->bLog)
            log_message(pConfig, "email: part %ld+%ld is not within the %llu bytes of the e-mail", lOffset,
                        lLength, static_cast<unsigned long long>(size));
        CmGuiIssueMessage(pConfig, pSession, FALSE, ZabMSGS_Row<2134>, 0, nullptr, 0);
        return 1;
    }
    out->setInputCP(1208);
    out->setOutputCP(1208);
    // Skipped for an empty range, where pDocData may be null.
    if (lLength > 0) out->addData(pSession->pDocData + lOffset, static_cast<size_t>(lLength));
    return 0;
}
