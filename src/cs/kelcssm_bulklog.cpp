// The bulk log: a temporary text file with one row per document a bulk retrieval delivered (or one
// row per group that logs no documents), paged for printing, in UTF-8 when the converter opens. It
// is read back as the attachment of the run's system-log message and removed at the end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kelcsbulk.h"
#include "kelcsmsg.h"
#include "kelmsgs.h"
#include "kelpriv.h"

namespace {

// Keeps a log file alive across a retrieval by stepping one handle through BulkLogProcess:
// LOG_INIT, LOG_OPEN, many LOG_WRITE, LOG_FLUSH, LOG_READ until done, LOG_CLOSE and LOG_TERM.
// BulkLogPrint lays out pages and rows and hands each fragment to BulkLogWrite, which formats it
// and runs LOG_WRITE. After LOG_FLUSH has rewound the stream, BulkLogFunc serves the same file
// back one buffer at a time. The steps share the handle's rc: once it holds a failure, writing and
// reading stop, while closing and terminating still run.
constexpr const char* kModule = "kelcssm_bulklog.cpp";
constexpr unsigned int kRowNoConverter = ZabMSGS_Row<1122>;
constexpr unsigned int kRowOpen = ZabMSGS_Row<114>;
constexpr unsigned int kRowSeek = ZabMSGS_Row<115>;
constexpr unsigned int kRowRead = ZabMSGS_Row<118>;
constexpr unsigned int kRowWrite = ZabMSGS_Row<119>;
constexpr unsigned int kRowClose = ZabMSGS_Row<122>;
constexpr unsigned int kRowUnlink = ZabMSGS_Row<106>;
constexpr ZabIconvCP kUtf8 = 1208;
constexpr size_t kNameMax = 1024;

// Callers pass errno as an argument, so it is captured before the message call can change it. The
// status stays in log->rc and blocks later steps. The row must take a name, an error number, the
// module and the line; the seek failure in LOG_FLUSH has two more numbers and therefore builds its
// own message.
ZabCS Fail(BulkLogHandle* log, unsigned int row, int err) {
    ZabCS_Msg(log->srvr, row, 'S', log->filename != nullptr ? log->filename : "", 'I', err, 'S', kModule, 'I',
              __LINE__, 'V');
    log->rc = ZABCS_FAILED;
    return log->rc;
}

ZabCS WriteRaw(BulkLogHandle* log, const char* text, size_t len) {
    if (len > 0 && fwrite(text, 1, len, log->fd) != len) return Fail(log, kRowWrite, errno);
    return ZABCS_OKAY;
}

// The column titles: "Application Group" at column 1, "Agid" at 62, "Flds->Handle" at 75.
std::string TitleLine() {
    // Offsets here count from 0 and must match the row format in BulkLogPrint: 60 for the name
    // plus a blank puts the next column at 61, and 12 more plus a blank puts the last at 74. The
    // width is 74 + 12 = 86, the same as the dashes.
    std::string t(86, ' ');
    t.replace(0, 17, "Application Group");
    t.replace(61, 4, "Agid");
    t.replace(74, 12, "Flds->Handle");
    return t;
}

}  // namespace

extern "C" {

ZabCS BulkLogProcess(BulkLogHandle* log, BulkLogStatus status) {
    // A failed log ignores further work and repeats its first status. LOG_INIT passes because it
    // resets rc, LOG_CLOSE and LOG_TERM because the stream, buffers and file must be released even
    // after a failure.
    if (log->rc != ZABCS_OKAY && status != LOG_INIT && status != LOG_CLOSE && status != LOG_TERM)
        return log->rc;
    switch (status) {
        case LOG_INIT: {
            ZabServer* srvr = log->srvr;
            // Only the server pointer survives the reset, so the caller must set it beforehand.
            // Initialising a handle that has not been through LOG_TERM would lose its stream,
            // buffers and file name.
            memset(log, 0, sizeof *log);
            log->srvr = srvr;
            char name[kNameMax];
            if (ZabPRIV_CreateTmpFileName(name, sizeof name, "BULKLOG", nullptr) == nullptr ||
                (log->filename = strdup(name)) == nullptr)
                return log->rc = ZABCS_MEMORY;
            const ZabIconvCP cp = srvr->os_srvr.cp;
            if (ZabICONV_Init(srvr->iconv_startup_hndl, cp, kUtf8, &log->iconv_hndl) == ZABICONV_OKAY &&
                log->iconv_hndl != nullptr) {
                log->iconv_buf = static_cast<char*>(malloc(BULKLOG_ICONV_BUF_SIZE));
                if (log->iconv_buf == nullptr) return log->rc = ZABCS_MEMORY;
            } else {
                // A missing converter is reported but is no failure: rc stays okay, and LOG_WRITE
                // then puts out the pieces unconverted.
                log->iconv_hndl = nullptr;
                char from[16], to[16];
                snprintf(from, sizeof from, "%u", static_cast<unsigned>(cp));
                snprintf(to, sizeof to, "%u", static_cast<unsigned>(kUtf8));
                ZabCS_Msg(srvr, kRowNoConverter, 'S', from, 'S', to, 'S', kModule, 'I', __LINE__, 'V');
            }
            return ZABCS_OKAY;
        }
        case LOG_OPEN: {
            // A new file of our own: never one that someone placed under the name beforehand.
            const int fd = open(log->filename, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0) return Fail(log, kRowOpen, errno);
            // Set as soon as the file exists, so LOG_TERM also removes it when fdopen fails. When
            // open itself fails the flag stays 0, and a file already present under that name is
            // left alone.
            log->created = 1;
            log->fd = fdopen(fd, "w+");
            if (log->fd == nullptr) {
                // close may overwrite errno, so the reason for the fdopen failure is kept first.
                const int err = errno;
                close(fd);
                return Fail(log, kRowOpen, err);
            }
            return ZABCS_OKAY;
        }
        case LOG_READ: {
            if (log->fd == nullptr) return Fail(log, kRowRead, EBADF);
            log->buf_len = static_cast<uint32_t>(fread(log->buf, 1, sizeof log->buf, log->fd));
            // An empty read means either an error or the end of the file; only the end sets done,
            // which tells BulkLogFunc to stop reading.
            if (log->buf_len == 0) {
                if (ferror(log->fd)) return Fail(log, kRowRead, errno);
                log->done = 1;
            }
            return ZABCS_OKAY;
        }
        case LOG_WRITE: {
            if (log->fd == nullptr) return Fail(log, kRowWrite, EBADF);
            if (log->iconv_hndl != nullptr) {
                char* out = nullptr;
                size_t out_len = 0;
                // The length includes the terminating zero, so the converted text is terminated
                // too and strnlen can find its end without writing the zero to the file. If the
                // conversion fails, the original piece is written instead.
                if (ZabICONV_ConvertAndAlloc(log->iconv_hndl, log->piece, log->piece_len + 1, &out,
                                             &out_len) == ZABICONV_OKAY &&
                    out != nullptr) {
                    const size_t n = strnlen(out, out_len);
                    const ZabCS rc = WriteRaw(log, out, n);
                    free(out);
                    return rc;
                }
                free(out);
            }
            return WriteRaw(log, log->piece, log->piece_len);
        }
        case LOG_FLUSH: {
            if (log->fd == nullptr) return ZABCS_OKAY;
            // Flushing separately makes a failure to write buffered rows show up as a write error,
            // not a seek error. The rewind is also what lets the stream change from writing to
            // reading.
            if (fflush(log->fd) != 0) return Fail(log, kRowWrite, errno);
            if (fseek(log->fd, 0, SEEK_SET) != 0) {
                const int err = errno;
                ZabCS_Msg(log->srvr, kRowSeek, 'S', log->filename, 'I', 0, 'I', 0, 'I', err, 'S', kModule,
                          'I', __LINE__, 'V');
                return log->rc = ZABCS_FAILED;
            }
            return ZABCS_OKAY;
        }
        case LOG_CLOSE: {
            if (log->fd == nullptr) return ZABCS_OKAY;
            FILE* f = log->fd;
            // The pointer is cleared before fclose because the stream is unusable afterwards even
            // if fclose fails; LOG_TERM then cannot close it twice.
            log->fd = nullptr;
            if (fclose(f) != 0) return Fail(log, kRowClose, errno);
            return ZABCS_OKAY;
        }
        case LOG_TERM: {
            ZabCS rc = ZABCS_OKAY;
            if (log->fd != nullptr) {
                fclose(log->fd);
                log->fd = nullptr;
            }
            free(log->iconv_buf);
            log->iconv_buf = nullptr;
            ZabICONV_Term(log->iconv_hndl);
            log->iconv_hndl = nullptr;
            // The file name is still needed here for unlink and for the message, so it is freed
            // afterwards. Of the clean-up steps, only a failed removal changes the returned
            // status.
            if (log->created && unlink(log->filename) != 0) rc = Fail(log, kRowUnlink, errno);
            log->created = 0;
            free(log->filename);
            log->filename = nullptr;
            return rc;
        }
    }
    return ZABCS_FAILED;
}

ZabCS BulkLogWrite(BulkLogHandle* log, const char* format, ...) {
    if (log->rc != ZABCS_OKAY) return log->rc;
    // Every piece is formatted within the bound of the formatting buffer; a longer one is cut.
    std::string local;
    // The conversion buffer doubles as the formatting buffer. Without a converter there is none,
    // and a local string of the same size takes its place.
    char* buf = log->iconv_buf;
    if (buf == nullptr) {
        local.resize(BULKLOG_ICONV_BUF_SIZE);
        buf = local.data();
    }
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(buf, BULKLOG_ICONV_BUF_SIZE, format, ap);
    va_end(ap);
    if (n < 0) return log->rc = ZABCS_FAILED;
    log->piece = buf;
    // vsnprintf returns the length the full text would have had. With a bound of 100, a result of
    // 130 becomes 99, which keeps piece_len + 1 inside the buffer.
    log->piece_len =
        static_cast<size_t>(n) < BULKLOG_ICONV_BUF_SIZE ? static_cast<size_t>(n) : BULKLOG_ICONV_BUF_SIZE - 1;
    const ZabCS rc = BulkLogProcess(log, LOG_WRITE);
    // The piece may point into the local string, which ends with this call, so no pointer to it
    // may stay in the handle.
    log->piece = nullptr;
    log->piece_len = 0;
    return rc;
}

ZabCS BulkLogPrint(BulkLogHandle* log, ZabApplGroup* ag, ZabDoc* doc, int processed) {
    if (log == nullptr) return ZABCS_OKAY;
    if (log->rc != ZABCS_OKAY) return log->rc;
    ZabCS rc = ZABCS_OKAY;
    // Tested before the row is counted: row 0 gets the first title without a form feed, and each
    // later multiple of BULKLOG_PAGE_ROWS starts a new page with one.
    if (log->rows % BULKLOG_PAGE_ROWS == 0) {
        static const std::string title = TitleLine();
        const std::string dashes(86, '-');
        rc = BulkLogWrite(log, "%sBULK DOCUMENT RETRIEVAL\n\n%s\n%s\n", log->rows > 0 ? "\f" : "",
                          title.c_str(), dashes.c_str());
        // Forgetting the group makes the first row of every page show its name and number again.
        log->prev_appl_grp = nullptr;
    }
    if (rc != ZABCS_OKAY) return rc;
    char agid[24] = "";
    const char* name = "";
    // Groups are compared by pointer. Consecutive rows of one group leave both columns blank,
    // padded to the same width.
    if (ag != log->prev_appl_grp) {
        snprintf(agid, sizeof agid, "%ld", static_cast<long>(ag->agid));
        name = ag->name;
    }
    log->prev_appl_grp = ag;
    rc = BulkLogWrite(log, "%-*.*s %-12s ", 60, 60, name, agid);
    ++log->rows;
    if (rc != ZABCS_OKAY) return rc;
    // A row without a document stands for a group whose documents are not logged. It counts
    // towards the page as well as in rows_disabled, and ends here because the code below needs a
    // document.
    if (doc == nullptr) {
        ++log->rows_disabled;
        return BulkLogWrite(log, "--LOGGING DISABLED--\n");
    }
    if (!processed) rc = BulkLogWrite(log, "--NOT PROCESSED-- ");
    bool any = false;
    // Values are matched to the group's field definitions by index. A document without values
    // still gets its row, and the first failed write ends the loop.
    for (ZabIndex f = 0; rc == ZABCS_OKAY && doc->flds != nullptr && f < ag->flds_num; ++f) {
        if ((ag->flds[f].mask & 0x20u) == 0) continue;
        const char* sep = any ? "," : "";
        any = true;
        const ZabField& v = doc->flds[f];
        switch (ag->flds[f].type) {
            case 'B':
                rc = BulkLogWrite(log, "%s%lld", sep, static_cast<long long>(v.b));
                break;
            case 'D':
                rc = BulkLogWrite(log, "%s%.2f", sep, v.d);
                break;
            case 'I':
                rc = BulkLogWrite(log, "%s%ld", sep, static_cast<long>(v.i));
                break;
            case 'N':
                rc = BulkLogWrite(log, "%s%hd", sep, v.n);
                break;
            case 'S':
                rc = BulkLogWrite(log, "%s'%s'", sep, v.str != nullptr ? v.str : "");
                break;
            default:
                // An unknown type prints no value but keeps its place: 7, an unknown field and the
                // string x come out as 7,,'x'.
                rc = BulkLogWrite(log, "%s", sep);
                break;
        }
    }
    if (rc != ZABCS_OKAY) return rc;
    const ZabDocHandle* h = doc->handle;
    // The name is a fixed array that may fill up without a terminating zero, so its printed length
    // is bounded by the array size.
    return BulkLogWrite(log, "->%.*s,%ld,%ld,%ld,%ld,0x%02X,0x%02X,%ld,%hd,%hd\n",
                        static_cast<int>(strnlen(h->name, sizeof h->name)), h->name,
                        static_cast<long>(h->off), static_cast<long>(h->len), static_cast<long>(h->comp_off),
                        static_cast<long>(h->comp_len), static_cast<unsigned>(h->annot),
                        static_cast<unsigned>(h->comp_type), static_cast<long>(h->rid),
                        static_cast<short>(h->pri_nid), static_cast<short>(h->sec_nid));
}

// The result is the same in every case; a length of 0 marks both the end and a failure, and
// log->rc tells them apart. The bytes lie in the handle's own buffer and are overwritten by the
// next read.
int BulkLogFunc(void* pri_cb, char** buf, uint32_t* len) {
    auto* log = static_cast<BulkLogHandle*>(pri_cb);
    *buf = log->buf;
    *len = 0;
    if (log->rc != ZABCS_OKAY || log->done) return ZABCS_STORE_COPY;
    if (BulkLogProcess(log, LOG_READ) == ZABCS_OKAY && !log->done) *len = log->buf_len;
    return ZABCS_STORE_COPY;
}

}  // extern "C"
