// Server print and the bulk text search on a local server: the caller's documents are written
// into print files in the print directories (an AFP file with its resource group in front, and
// consecutive AFP documents of one group sharing a file), fetched through the bulk engine in the
// order cheapest for the stores and put back into the caller's order here; large objects grow into
// their further segments. Print mode then cuts pages, writes the fax cover data, converts PDF to
// PostScript where asked and hands each file to the print command; search mode lets the DOCSRCH
// exit look for the text in each file.
//
// Helper programs run without a shell from an argument vector, each waited for within
// KEL_SERVER_PRINT_TIMEOUT seconds, killed on cancel and always reaped; every file made here is
// new (O_EXCL, mode 0600), so no request can overwrite a job a spooler has not yet taken.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kelcfg.h"
#include "kelcsbulk.h"
#include "kelcsdoc.h"
#include "kelcsfolp.h"
#include "kelcsget.h"
#include "kelcslo.h"
#include "kelcsmsg.h"
#include "kelcsp.h"
#include "kelcssm_prtp.h"
#include "kelexits.h"
#include "kelmsgs.h"
#include "kelos.h"
#include "kelparms.h"
#include "kelpriv.h"
#include "kelprof.h"
#include "kelutil.h"

// Handed to posix_spawn, so the helper programs inherit this process's environment.
extern char** environ;

namespace {

constexpr const char* kModule = "kelcssm_prt.cpp";
constexpr unsigned int kRowOpen = ZabMSGS_Row<114>;
constexpr unsigned int kRowRead = ZabMSGS_Row<118>;
constexpr unsigned int kRowWrite = ZabMSGS_Row<119>;
constexpr unsigned int kRowClose = ZabMSGS_Row<122>;
constexpr unsigned int kRowExec = ZabMSGS_Row<139>;
constexpr unsigned int kRowPerms = ZabMSGS_Row<175>;
constexpr unsigned int kRowSystem = ZabMSGS_Row<178>;
constexpr unsigned int kRowPrintTime = ZabMSGS_Row<91>;
constexpr unsigned int kRowSearchTime = ZabMSGS_Row<212>;

// Rights tested by Request::Resources against the group's doc_perms: a search needs the first,
// printing the second.
constexpr ZabDataPerms kDocView = 0x1;
constexpr ZabDataPerms kDocPrint = 0x10;
// One try with the plain name and up to 15 more with a further random part.
constexpr int kNameTries = 16;

// ---- Settings ----

long CfgNumber(ZabServer* srvr, const char* key, const char* def) {
    char buf[32] = "";
    // Only a local connection has the yb_cfg member of the union, so for other types null is
    // passed as the file.
    const char* cfg = srvr->con_info.type == ZAB_CONNECT_TYPE_LOCAL ? srvr->con_info.u.local.yb_cfg : nullptr;
    ZabPROF_BufferGetPrivateProfileString("CFG", key, def, buf, sizeof buf, cfg);
    // Text that is not a number becomes 0. For KEL_SERVER_PRINT_TIMEOUT a 0 or negative value
    // means no time limit, because RunChild tests for timeout > 0.
    return std::strtol(buf, nullptr, 10);
}

// The print command: KEL_PRINT_COMMAND when set, else the installation's tool.
std::string PrintCommand() {
    const char* env = std::getenv("KEL_PRINT_COMMAND");
    if (env != nullptr && *env != '\0') return env;
    char path[4096] = "";
    // An empty result means that there is no command; PrintOne reports that as ENOENT without
    // starting anything.
    if (ZabCSP_GetPorts().command_path(KELYB_KELPRT, path, sizeof path) <= 0) return std::string();
    return path;
}

// ---- Files ----

// A new file of this request alone; -1 with errno.
int CreateNew(const char* path) {
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Returns ZABCS_FAILED whatever the row, so that callers can report and set their result in one
// statement. errno has to be passed in as err, since calls made in between could change it.
ZabCS FileMsg(ZabServer* srvr, unsigned int row, const char* file, int err, int line) {
    ZabCS_Msg(srvr, row, 'S', file, 'I', err, 'S', kModule, 'I', line, 'V');
    return ZABCS_FAILED;
}

// Repeats until all n bytes are written. A write may take only part: of 100 bytes, 60 may go first
// and the loop then sends the remaining 40. An interrupted write is repeated, and a write of 0
// bytes counts as EIO so that the loop cannot spin.
bool WriteAll(int fd, const char* p, size_t n, int* err) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            *err = w < 0 ? errno : EIO;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Writes text into the new file path (messages 114, 119, 122 on failure).
ZabCS WriteNewFile(ZabServer* srvr, const std::string& path, const char* text, size_t len) {
    const int fd = CreateNew(path.c_str());
    if (fd < 0) return FileMsg(srvr, kRowOpen, path.c_str(), errno, __LINE__);
    int err = 0;
    ZabCS rc = ZABCS_OKAY;
    if (!WriteAll(fd, text, len, &err)) rc = FileMsg(srvr, kRowWrite, path.c_str(), err, __LINE__);
    // Closing can report a write error that came late, so it counts as a failure, but only when no
    // earlier one was reported.
    if (close(fd) != 0 && rc == ZABCS_OKAY) rc = FileMsg(srvr, kRowClose, path.c_str(), errno, __LINE__);
    return rc;
}

// Makes the print file of entry number entry in print directory dir: the request's random number
// and the entry number make the name; a name already taken (another request of the same thread in
// the same second, or a leftover) draws a further random part until a free one is found.
ZabCS NewPrintFile(ZabServer* srvr, char* out, size_t size, int dir, int rnd, size_t entry,
                   const char* what = nullptr) {
    char extra2[32];
    if (what != nullptr)
        std::snprintf(extra2, sizeof extra2, "%s", what);
    else
        std::snprintf(extra2, sizeof extra2, "%ld", static_cast<long>(entry));
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        char extra1[48];
        if (attempt == 0)
            std::snprintf(extra1, sizeof extra1, "%d", rnd);
        else
            std::snprintf(extra1, sizeof extra1, "%d-%d", rnd, ZabOS_RandomNumber());
        if (ZabPRIV_CreatePrintFileName(out, size, dir, extra1, extra2) == nullptr)
            return FileMsg(srvr, kRowOpen, out, ENOENT, __LINE__);
        const int fd = CreateNew(out);
        // The empty file stays in place and reserves the name; later steps open it without O_CREAT
        // to fill it.
        if (fd >= 0) {
            close(fd);
            return ZABCS_OKAY;
        }
        // Only a taken name is worth another try. Other errors, such as a missing directory, would
        // come back for every name.
        if (errno != EEXIST) return FileMsg(srvr, kRowOpen, out, errno, __LINE__);
    }
    return FileMsg(srvr, kRowOpen, out, EEXIST, __LINE__);
}

void Remove(const char* path) {
    // An emptied filename marks a file that is gone or was not made for this request, so there is
    // nothing to unlink.
    if (path != nullptr && *path != '\0') unlink(path);
}

// ---- Helper programs ----

// Runs argv (argv[0] the program's path) without a shell, standard output and errors into out
// (empty: inherited), and waits for it: polled so that a cancel kills it at once, and killed when
// it outlives timeout seconds. *status receives its wait status. 0; 1 cancelled; 15 timed out; -1
// when it could not be started (*spawn_err the error).
ZabCS RunChild(ZabServer* srvr, const std::vector<std::string>& args, const std::string& out, long timeout,
               int* status, int* spawn_err) {
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until posix_spawn
    // returns. The null after them ends the vector.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!out.empty()) {
        // The file must exist already, since O_CREAT is not given. Standard error then shares this
        // descriptor, so both streams are appended in the order in which they are written.
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = -1;
    const int err = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (err != 0) {
        *spawn_err = err;
        return static_cast<ZabCS>(-1);
    }
    ZabUtilTimeVal started{};
    ZabUTIL_StartTime(&started);
    ZabCS rc = ZABCS_OKAY;
    for (;;) {
        // WNOHANG returns 0 while the program runs. That case and an interrupted wait go on to the
        // cancel and time checks below, and then to a pause of 20 ms.
        const pid_t w = waitpid(pid, status, WNOHANG);
        if (w == pid) return ZABCS_OKAY;
        if (w < 0 && errno != EINTR) {
            *status = -1;  // gone without a status of its own: not a success
            return ZABCS_OKAY;
        }
        if (ZabCS_IsCancelled(srvr))
            rc = ZABCS_CANCEL;
        else if (timeout > 0 && ZabUTIL_StopTime(&started) > static_cast<double>(timeout))
            rc = ZABCS_TIMEOUT;
        if (rc != ZABCS_OKAY) break;
        const timespec tick{0, 20 * 1000 * 1000};
        nanosleep(&tick, nullptr);
    }
    kill(pid, SIGKILL);
    // After SIGKILL the wait may block, as the program is about to end; it collects the status so
    // that no zombie is left behind.
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
    return rc;
}

std::string Shown(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
    return s;
}

int ExitOf(int status) {
    // A normal end gives the exit code, a signal gives 128 plus its number, so SIGKILL (9) shows
    // as 137. The -1 that RunChild sets for a lost child passes through and stays nonzero.
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : status;
}

// ---- Messages with the conversion's output attached ----

}  // namespace

// Hands the tool's output to the message call in pieces of at most sizeof m->buf bytes. The bytes
// stay in the MsgInfo and the next call overwrites them. A length of 0 stands for the end, for a
// read error and for a missing file.
extern "C" int ZabCSSMP_ConvertPDFtoPSMsgFunc(void* pri_cb, char** buf, uint32_t* len) {
    auto* m = static_cast<MsgInfo*>(pri_cb);
    *buf = m->buf;
    *len = 0;
    if (m->fd < 0) return ZABCS_STORE_LENT;
    for (;;) {
        const ssize_t n = read(m->fd, m->buf, sizeof m->buf);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) *len = static_cast<uint32_t>(n);
        break;
    }
    return ZABCS_STORE_LENT;
}

namespace {

// Turns the PDF print file into PostScript with the installation's tool: "-f <file> -o <file>.ps",
// its output and errors in "<file>.ps.msgs". On success the ".ps" file replaces the PDF; on
// failure 6 and message 178 with the messages attached.
ZabCS ZabCSSMP_ConvertPDFtoPS(ZabServer* srvr, PrintFile* pf, long timeout) {
    char tool[4096] = "";
    if (ZabCSP_GetPorts().command_path(KELYB_KELPPRNT, tool, sizeof tool) <= 0)
        return FileMsg(srvr, kRowExec, "kelpprnt", ENOENT, __LINE__);
    const std::string ps = std::string(pf->filename) + ".ps";
    MsgInfo m;
    std::snprintf(m.file, sizeof m.file, "%s.msgs", ps.c_str());
    // The suffix ".msgs" needs 5 characters and the end a zero, so a name that would have been cut
    // is refused before any file is made.
    if (std::strlen(ps.c_str()) + 5 >= sizeof m.file)
        return FileMsg(srvr, kRowOpen, ps.c_str(), ENAMETOOLONG, __LINE__);
    int fd = CreateNew(ps.c_str());
    if (fd < 0) return FileMsg(srvr, kRowOpen, ps.c_str(), errno, __LINE__);
    close(fd);
    fd = CreateNew(m.file);
    if (fd < 0) {
        // errno is saved first because unlink may change it.
        const int e = errno;
        unlink(ps.c_str());
        return FileMsg(srvr, kRowOpen, m.file, e, __LINE__);
    }
    close(fd);
    const std::vector<std::string> args = {tool, "-f", pf->filename, "-o", ps};
    int status = 0, spawn_err = 0;
    ZabCS rc = RunChild(srvr, args, m.file, timeout, &status, &spawn_err);
    const std::string shown = Shown(args);
    if (rc == static_cast<ZabCS>(-1)) {
        ZabCS_Msg(srvr, kRowExec, 'S', tool, 'I', spawn_err, 'S', kModule, 'I', __LINE__, 'V');
        rc = ZABCS_FAILED;
    } else if (rc == ZABCS_OKAY && ExitOf(status) != 0) {
        struct stat st {};
        // The output is attached only if the tool wrote something; otherwise the message goes out
        // without a callback.
        m.fd = stat(m.file, &st) == 0 && st.st_size > 0 ? open(m.file, O_RDONLY | O_CLOEXEC) : -1;
        void* saved = srvr->pri_cb;
        // The message callback finds m through pri_cb. The caller's value is put back right after
        // the message.
        srvr->pri_cb = &m;
        ZabCS_HandleMsg(srvr, kRowSystem, nullptr, 'N', m.fd >= 0 ? ZabCSSMP_ConvertPDFtoPSMsgFunc : nullptr,
                        'S', shown.c_str(), 'I', ExitOf(status), 'S', kModule, 'I', __LINE__, 'V');
        srvr->pri_cb = saved;
        if (m.fd >= 0) close(m.fd);
        rc = ZABCS_FAILED;
    }
    unlink(m.file);
    // Reached for a cancel and a timeout too: the half-made PostScript file goes, and pf keeps its
    // PDF and its name.
    if (rc != ZABCS_OKAY) {
        unlink(ps.c_str());
        return rc;
    }
    unlink(pf->filename);
    // From here on pf stands for the new file, so printing, the control file and the cleanup all
    // use the ".ps" name.
    std::snprintf(pf->filename, sizeof pf->filename, "%s", ps.c_str());
    return ZABCS_OKAY;
}

// ---- The request ----

// Whether the server print options ask for PostScript: "DATATYPE=" then "PS", in any case.
bool WantsPostScript(const char* options) {
    if (options == nullptr) return false;
    static constexpr char kKey[] = "DATATYPE=";
    for (const char* p = options; *p != '\0'; ++p)
        if (strncasecmp(p, kKey, sizeof kKey - 1) == 0 && strncasecmp(p + sizeof kKey - 1, "PS", 2) == 0)
            return true;
    return false;
}

struct Request {
    ZabServer* srvr = nullptr;
    int free_data = 0;
    ZabPrinter* prt = nullptr;
    const char* options = nullptr;
    const char* notes = nullptr;
    ZabTextSearch* text_search = nullptr;
    ZabDocPrinterFunc doc_prt_func = nullptr;
    ZabDocSearchFunc doc_search_func = nullptr;
    ZabDocSearchFoundFunc doc_search_found_func = nullptr;

    bool search = false;
    long control_file = 0;
    long resources = 1;
    long timeout = 300;
    int dirs = 0;
    int rnd = 0;
    // Every PrintFile's usr_opts points into this string, so it must not change once Collect has
    // started.
    std::string opt_lines;
    std::string pages;
    ZabPrintParms parms;
    // List of print files in the caller's order, linked through next. The entries in
    // parms.files_array point to these nodes, so the nodes must outlive the array.
    PrintFile* head = nullptr;
    PrintFile* tail = nullptr;
    BulkLogHandle* log = nullptr;
    ZabUtilTimeVal started{};
    std::vector<ZabApplGroup*> groups;  // distinct records handed to us (released with free_data)
    std::vector<ZabAppl*> appls;

    ZabCS Collect();
    ZabCS Resources();
    ZabCS Retrieve(size_t from);
    ZabCS Search();
    ZabCS GrowLargeObjects(size_t* from);
    ZabCS PrintAll(ZabCS failure);
    ZabCS PrintOne(PrintFile* pf);
    ZabCS ControlFile();
    void Log(ZabCS rc);
    void Release();
};

// Asks the caller for documents until it gets a null one, adds one entry to files_array for each
// and opens a new print file unless the document can join the last one. A null group or
// application means the same as before. With free_data set, a document refused here is freed at
// once; accepted ones are left to Release.
ZabCS Request::Collect() {
    ZabApplGroup* prev_ag = nullptr;
    ZabAppl* prev_appl = nullptr;
    bool prev_lo = false;
    int dir = 1;
    for (;;) {
        ZabApplGroup* ag = nullptr;
        ZabAppl* appl = nullptr;
        ZabDoc* doc = nullptr;
        uint32_t id = 0;
        const int stop = search ? doc_search_func(srvr->pri_cb, &ag, &appl, &doc, &id)
                                : doc_prt_func(srvr->pri_cb, &ag, &appl, &doc);
        if (stop != 0) return ZABCS_CANCEL;
        if (free_data) {
            // Every record handed over is ours to release, once.
            bool seen = false;
            for (ZabApplGroup* g : groups) seen = seen || g == ag;
            if (ag != nullptr && !seen) groups.push_back(ag);
            seen = false;
            for (ZabAppl* a : appls) seen = seen || a == appl;
            if (appl != nullptr && !seen) appls.push_back(appl);
        }
        if (doc == nullptr) return ZABCS_OKAY;
        // Neither a group nor an application was handed over, so this document continues the
        // previous one. Only such a document may share its print file.
        const bool bare = ag == nullptr && appl == nullptr;
        if (ag == nullptr) ag = prev_ag;
        if (ag == nullptr || ag->appl_num == 0 || ag->appls == nullptr || doc->handle == nullptr) {
            if (free_data) ZabCS_DocFree(ag, doc);
            return ZABCS_FAILED;
        }
        if (appl == nullptr && prev_appl != nullptr && prev_ag != nullptr && ag->agid != prev_ag->agid) {
            // A new group without an application: the client sends an application only when its id
            // changes, so it is the new group's application of the previous id.
            for (ZabIndex a = 0; a < ag->appl_num && appl == nullptr; ++a)
                if (ag->appls[a].aid == prev_appl->aid) appl = &ag->appls[a];
            if (appl == nullptr) {
                if (free_data) ZabCS_DocFree(ag, doc);
                return ZABCS_FAILED;
            }
        }
        // Without an application of its own, the document takes the previous one. For the first
        // document there is none, and the request fails.
        if (appl == nullptr) appl = prev_appl;
        if (appl == nullptr) {
            if (free_data) ZabCS_DocFree(ag, doc);
            return ZABCS_FAILED;
        }
        const bool is_lo = ZabCS_DocIsLargeObject(doc->handle) != 0;
        // Joining also needs the same resource id, type 'A', no large object on either side, print
        // mode and resources switched on. Search always gets one file per document, because a find
        // is reported by the id kept in the PrintFile.
        const bool joins = bare && tail != nullptr && doc->handle->rid == tail->rid && prev_appl != nullptr &&
                           appl->doc_type == prev_appl->doc_type && appl->doc_type == 'A' && !is_lo &&
                           !prev_lo && prt != nullptr && resources != 0;
        File entry;
        entry.doc = doc;
        if (!joins) {
            auto* pf = new (std::nothrow) PrintFile;
            if (pf == nullptr) {
                if (free_data) ZabCS_DocFree(ag, doc);
                return ZABCS_MEMORY;
            }
            if (tail != nullptr)
                tail->next = pf;
            else
                head = pf;
            tail = pf;
            pf->appl_grp = ag;
            pf->appl = appl;
            pf->rid = doc->handle->rid;
            pf->options =
                appl->fixed_view != nullptr ? ParmsGetServerQEBPrintOptions(appl->fixed_view) : nullptr;
            std::snprintf(pf->copies, sizeof pf->copies, "%d", ParmsGetPrtOptionsCopies(options));
            // Borrowed from the request, as are the notes below; only pf->options is freed with
            // the print file.
            pf->usr_opts = opt_lines.c_str();
            pf->usr_opts_size = opt_lines.size();
            pf->usr_notes = notes;
            pf->usr_notes_size = notes != nullptr ? std::strlen(notes) : 0;
            pf->is_lo = is_lo ? 1 : 0;
            pf->id = id;
            pf->first = parms.files_array.size();
            // The first entry of a file may write at once. Entries that join it later wait in
            // memory until PassTurn reaches them.
            entry.expected = 1;
            entry.prt_file = pf;
            // The file is made now, so its name stays this request's until the end.
            const ZabCS rc =
                NewPrintFile(srvr, pf->filename, sizeof pf->filename, dir, rnd, parms.files_array.size());
            if (rc != ZABCS_OKAY) {
                // The name may belong to another request's file. Emptying it keeps Release from
                // deleting that file.
                pf->filename[0] = '\0';
                if (free_data) ZabCS_DocFree(ag, doc);
                return rc;
            }
            // Spreads the files over the print directories in turn: with three directories 1, 2,
            // 3, 1 and so on.
            dir = dir >= dirs ? 1 : dir + 1;
        } else {
            entry.prt_file = tail;
        }
        ++entry.prt_file->num_of_docs;
        try {
            parms.files_array.push_back(std::move(entry));
        } catch (const std::bad_alloc&) {
            if (free_data) ZabCS_DocFree(ag, doc);
            return ZABCS_MEMORY;
        }
        prev_ag = ag;
        prev_appl = appl;
        prev_lo = is_lo;
    }
}

}  // namespace

// Receives resource bytes and appends them to p->fd. The first write error is kept in p->err, and
// later pieces are then dropped. The return value is 1 in every case, so the caller has to look at
// p->err after the transfer.
extern "C" int ZabCSSMP_ResGetFunc(void* pri_cb, char* buf, uint32_t len) {
    auto* p = static_cast<ZabResGetFuncParms*>(pri_cb);
    if (p->err == 0 && buf != nullptr && len > 0) WriteAll(p->fd, buf, len, &p->err);
    return 1;
}

namespace {

// Copies the file from (its resources) into the new file to, in blocks of 4096 bytes.
ZabCS ZabCSSMP_ResCopy(ZabServer* srvr, const char* from, const char* to) {
    const int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return FileMsg(srvr, kRowOpen, from, errno, __LINE__);
    // Without O_CREAT this opens only the file that NewPrintFile reserved; O_NOFOLLOW refuses a
    // link in its place.
    const int out = open(to, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (out < 0) {
        const int e = errno;
        close(in);
        return FileMsg(srvr, kRowOpen, to, e, __LINE__);
    }
    ZabResGetFuncParms p;
    p.fd = out;
    char buf[4096];
    ZabCS rc = ZABCS_OKAY;
    for (;;) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            rc = FileMsg(srvr, kRowRead, from, errno, __LINE__);
            break;
        }
        // The source ends with the resources, since no document has been fetched when
        // Request::Resources runs. Copying it to its end therefore copies no document data.
        if (n == 0) break;
        ZabCSSMP_ResGetFunc(&p, buf, static_cast<uint32_t>(n));
        if (p.err != 0) {
            rc = FileMsg(srvr, kRowWrite, to, p.err, __LINE__);
            break;
        }
    }
    close(in);
    if (close(out) != 0 && rc == ZABCS_OKAY) rc = FileMsg(srvr, kRowClose, to, errno, __LINE__);
    return rc;
}

// The session's document rights on group agid, from the catalog.
ZabCS DocRights(ZabServer* srvr, ZabAgid agid, ZabDataPerms* perms) {
    *perms = 0;
    if (srvr->sec_id == nullptr) return ZABCS_PERMISSIONS;
    return ZabCSP_DBStep(srvr, [&] {
        ZabIdApplGroup row{};
        const ZabCS rc = ZabCSP_ApplGroupPermsCheck(srvr, agid, 0, srvr->sec_id->ids, &row);
        std::free(row.q_restrict);
        // A missing or refused right is not an error of the step: it succeeds with *perms at 0,
        // and the caller then issues the permission message.
        if (rc == ZABCS_NOT_EXIST || rc == ZABCS_PERMISSIONS) return ZABCS_OKAY;
        if (rc == ZABCS_OKAY) *perms = row.doc_perms;
        return rc;
    });
}

// Checks the rights on all groups, then puts the resource group at the front of every print file
// that has one. It must run before Retrieve, because document data is appended behind whatever the
// file already holds.
ZabCS Request::Resources() {
    // Every group's right first: a refused group prints nothing at all.
    std::vector<ZabAgid> checked;
    const ZabDataPerms need = search ? kDocView : kDocPrint;
    for (PrintFile* pf = head; pf != nullptr; pf = pf->next) {
        bool known = false;
        for (ZabAgid a : checked) known = known || a == pf->appl_grp->agid;
        // One catalog check per group is enough, however many files belong to it.
        if (known) continue;
        ZabDataPerms perms = 0;
        const ZabCS rc = DocRights(srvr, pf->appl_grp->agid, &perms);
        if (rc != ZABCS_OKAY) return rc;
        if ((perms & need) == 0) {
            ZabCS_Msg(srvr, kRowPerms, 'S', srvr->msg_info.userid, 'S', kModule, 'I', __LINE__, 'V');
            return ZABCS_PERMISSIONS;
        }
        checked.push_back(pf->appl_grp->agid);
    }
    // A search looks only at the documents themselves, so no resources are fetched for it.
    if (search || resources == 0) return ZABCS_OKAY;
    PrintFile* prev = nullptr;
    ZabServer* lib = ZabCS_GetLibraryServer(srvr);
    for (PrintFile* pf = head; pf != nullptr; pf = pf->next) {
        if (pf->rid == 0) continue;
        ZabCS rc = ZABCS_OKAY;
        // Only the last file that received resources is compared. For one group and resource ids
        // 5, 5, 7, 5 the files are fetched, copied, fetched and fetched again.
        if (prev != nullptr && prev->appl_grp->agid == pf->appl_grp->agid && prev->rid == pf->rid) {
            rc = ZabCSSMP_ResCopy(srvr, prev->filename, pf->filename);
        } else {
            ZabResHandle* h = nullptr;
            rc = ZabCS_ResHandleGetInfo(lib, pf->appl_grp->agid, pf->rid, &h);
            ZabStorageSet* sset = nullptr;
            if (rc == ZABCS_OKAY && pf->appl_grp->sid != 0) {
                void* saved = lib->pri_cb;
                // The storage set callback gets this server through the library server's pri_cb;
                // the old value is restored right after the call.
                lib->pri_cb = srvr;
                rc = ZabCS_StorageSetGetInfo(lib, pf->appl_grp->sid, ZabPRIV_SSetGetInfoFunc, &sset);
                lib->pri_cb = saved;
            }
            if (rc == ZABCS_OKAY) {
                ZabResGetFuncParms p;
                p.fd = open(pf->filename, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
                if (p.fd < 0) {
                    rc = FileMsg(srvr, kRowOpen, pf->filename, errno, __LINE__);
                } else {
                    void* saved = srvr->pri_cb;
                    srvr->pri_cb = &p;
                    rc = ZabCS_ResGet(srvr, pf->appl_grp, sset, 'N', h, ZabCSSMP_ResGetFunc);
                    srvr->pri_cb = saved;
                    // The transfer may report success although a write failed, so the error kept
                    // by ZabCSSMP_ResGetFunc is turned into a failure here.
                    if (p.err != 0) {
                        FileMsg(srvr, kRowWrite, pf->filename, p.err, __LINE__);
                        if (rc == ZABCS_OKAY) rc = ZABCS_FAILED;
                    }
                    if (close(p.fd) != 0 && rc == ZABCS_OKAY)
                        rc = FileMsg(srvr, kRowClose, pf->filename, errno, __LINE__);
                }
            }
            // Reached on success and failure alike; sset and h stay null when their lookup did not
            // deliver anything.
            ZabCS_StorageSetFree(sset);
            ZabCS_ResHandleFree(h);
        }
        if (rc != ZABCS_OKAY) return rc;
        pf->has_res = 1;
        prev = pf;
        if (ZabCS_IsCancelled(srvr)) return ZABCS_CANCEL;
    }
    return ZABCS_OKAY;
}

}  // namespace

// ---- The engine's callbacks ----

extern "C" int ZabCSSMP_PrintDocFunc(void* pri_cb, ZabApplGroup** appl_grp, ZabDoc** doc, uint32_t* id) {
    // Feeds the bulk engine from files_array, one entry per call. A null document marks the end,
    // and a null group says that the entry belongs to the same print file as the one before. The
    // array index serves as the document's id, which is how its data finds the way back to its
    // entry.
    auto* p = static_cast<ZabPrintParms*>(pri_cb);
    *appl_grp = nullptr;
    *doc = nullptr;
    *id = 0;
    if (p->index >= p->files_array.size()) return 0;
    File& f = p->files_array[p->index];
    if (f.prt_file != p->last_print_file) *appl_grp = f.prt_file->appl_grp;
    p->last_print_file = f.prt_file;
    *doc = f.doc;
    *id = static_cast<uint32_t>(p->index);
    ++p->index;
    return 0;
}

// Records the order in which the engine is going to deliver documents, which may differ from the
// order in which they were asked for. A length of 0 means that the length is not known, and an
// empty data call will then end the document.
extern "C" void ZabCSSMP_PrintHandleFunc(void* pri_cb, uint32_t, uint32_t len, ZabAnnType, uint32_t id) {
    auto* p = static_cast<ZabPrintParms*>(pri_cb);
    try {
        ID e;
        e.id = id;
        e.len = len;
        e.announced = len != 0 ? 1 : 0;
        p->ids.push_back(e);
    } catch (const std::bad_alloc&) {
        // No exception may leave this callback; Retrieve turns the stored error into a failure.
        p->err = ENOMEM;
    }
}

namespace {

// Appends to the print file of an expected entry.
bool AppendToFile(ZabPrintParms* p, PrintFile* pf, const char* buf, size_t len) {
    if (len == 0) return true;
    // The file is opened for each piece, so a request with many print files does not hold many
    // descriptors. O_APPEND keeps the resources and earlier documents in front.
    const int fd = open(pf->filename, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        p->err = errno;
        FileMsg(p->srvr, kRowOpen, pf->filename, p->err, __LINE__);
        return false;
    }
    int err = 0;
    bool ok = WriteAll(fd, buf, len, &err);
    if (!ok) {
        // A set p->err makes ZabCSSMP_PrintDocDataFunc ignore all further data.
        p->err = err;
        FileMsg(p->srvr, kRowWrite, pf->filename, err, __LINE__);
    }
    if (close(fd) != 0) {
        if (p->err == 0) p->err = errno;
        pf->docs_err = 1;
        FileMsg(p->srvr, kRowClose, pf->filename, errno, __LINE__);
        ok = false;
    }
    if (!ok) pf->docs_err = 1;
    return ok;
}

// The entry k is complete: the turn passes to the entries after it in the same file.
void PassTurn(ZabPrintParms* p, size_t k) {
    PrintFile* pf = p->files_array[k].prt_file;
    // Entries of one file stand next to each other in files_array, so the first entry of another
    // file ends the walk.
    for (size_t j = k + 1; j < p->files_array.size() && p->files_array[j].prt_file == pf; ++j) {
        File& next = p->files_array[j];
        if (!next.done) {
            next.expected = 1;
            if (!next.buf.empty()) {
                // Bytes that arrived before the turn came: they go first.
                if (!AppendToFile(p, pf, next.buf.data(), next.buf.size())) return;
                std::string().swap(next.buf);
            }
            // This document is still arriving. It now writes directly to the file and passes the
            // turn on when it is complete.
            return;
        }
        // This entry was complete before its turn, so its bytes are written and the walk goes on.
        // If entries 1 and 2 of a file arrive before entry 0, finishing entry 0 writes 1 and then
        // 2.
        if (!AppendToFile(p, pf, next.buf.data(), next.buf.size())) return;
        std::string().swap(next.buf);
    }
}

}  // namespace

// Splits the engine's data stream into documents by following the queue in ids, and sends the
// bytes to the print file or to a waiting buffer. Errors are left in p->err. The return value is 1
// even then, so the engine is not stopped from here.
extern "C" int ZabCSSMP_PrintDocDataFunc(void* pri_cb, char* buf, uint32_t len) {
    auto* p = static_cast<ZabPrintParms*>(pri_cb);
    const bool end_call = buf == nullptr || len == 0;
    size_t at = 0;
    // One call may carry several documents. With queued lengths 100 and 50, a call of 120 bytes
    // completes the first and gives 20 to the second, which then still expects 30.
    while (p->err == 0 && p->ids_index < p->ids.size() && (at < len || end_call)) {
        ID& cur = p->ids[p->ids_index];
        File& f = p->files_array[cur.id];
        PrintFile* pf = f.prt_file;
        if (end_call) {
            // An empty call ends only a document whose length was not announced.
            if (cur.announced || cur.done) break;
        } else {
            // 1. A large object's descriptor comes first; it is read, not printed.
            if (pf->is_lo == 1 && f.doc->handle != nullptr && cur.lo_bytes < f.doc->handle->len) {
                // The descriptor is as long as the document handle says and may be spread over
                // several calls. lo_bytes counts what has been read of it; these bytes are not
                // taken off cur.len.
                const size_t want = f.doc->handle->len - cur.lo_bytes;
                const size_t n = len - at < want ? len - at : want;
                ZabCS rc = ZabCS_DocGetLargeObject(p->srvr->iconv_startup_hndl, buf + at, n,
                                                   cur.lo_bytes == 0, &f.lo);
                cur.lo_bytes += n;
                at += n;
                if (rc == ZABCS_OKAY && cur.lo_bytes == f.doc->handle->len)
                    rc = ZabCS_DocEndLargeObject(&f.lo);
                if (rc != ZABCS_OKAY) {
                    p->err = ENOMEM;
                    break;
                }
                // Nothing follows the descriptor in this call, so the document stays open and the
                // next call goes on with it.
                if (at == len) break;
            }
            // 2. and 3. At most the bytes still expected.
            size_t n = len - at;
            if (cur.announced && n > cur.len) n = cur.len;
            if (f.expected) {
                if (!AppendToFile(p, pf, buf + at, n)) break;
            } else {
                try {
                    // An earlier document of the same file is not complete yet. Writing now would
                    // put the documents out of the caller's order.
                    f.buf.append(buf + at, n);
                } catch (const std::bad_alloc&) {
                    p->err = ENOMEM;
                    break;
                }
            }
            at += n;
            // Without an announced length the document runs until the empty call.
            if (!cur.announced) break;
            cur.len -= n;
            // Bytes are still missing, and this call has none left to give.
            if (cur.len != 0) break;
        }
        cur.done = 1;
        f.done = 1;
        ++pf->docs_retr;
        // Copied before the queue is emptied below, because cur refers to an element of it.
        const size_t k = cur.id;
        // Once all announced documents are done the queue starts afresh, so it does not grow over
        // the whole request.
        if (++p->ids_index >= p->ids.size()) {
            p->ids.clear();
            p->ids_index = 0;
        }
        if (f.expected) PassTurn(p, k);
        if (end_call) break;
    }
    return 1;
}

namespace {

// Runs the bulk engine over the entries from index from to the end: once for all documents, and a
// second time for the further segments of large objects. The queue is cleared first, since ids
// left from an earlier run would send data to the wrong entries.
ZabCS Request::Retrieve(size_t from) {
    parms.index = from;
    parms.last_print_file = nullptr;
    parms.ids.clear();
    parms.ids_index = 0;
    void* saved = srvr->pri_cb;
    // The engine's callbacks work on parms, while the caller's own callbacks need the old pri_cb,
    // so it is put back before anything else is called.
    srvr->pri_cb = &parms;
    ZabCS rc = ZabCSSM_DocBulkProcess(srvr, 0, 0, nullptr, ZabCSSMP_PrintDocFunc, ZabCSSMP_PrintHandleFunc,
                                      nullptr, ZabCSSMP_PrintDocDataFunc);
    srvr->pri_cb = saved;
    // A failed write or allocation in a callback is not visible to the engine. It must not pass as
    // success or as a mere cancel.
    if (parms.err != 0 && (rc == ZABCS_OKAY || rc == ZABCS_CANCEL)) rc = ZABCS_FAILED;
    return rc;
}

// Looks for the text in the file of pf; a find is reported once.
ZabCS SearchFile(Request& q, PrintFile* pf, int* found) {
    *found = 0;
    const ZabCS rc = ZabCSX_DocSearch(q.srvr, pf->appl_grp, pf->appl, q.text_search, pf->filename, found);
    if (rc == ZABCS_OKAY && *found != 0 && q.doc_search_found_func != nullptr)
        q.doc_search_found_func(q.srvr->pri_cb, static_cast<uint32_t>(pf->id), *found);
    return rc;
}

// Searches what the first retrieval fetched and decides which large objects need more. Ordinary
// files and those with a find get is_lo -1 and are deleted; a large object without a find keeps
// its 1 and its file until its segments have been appended.
ZabCS Request::Search() {
    for (PrintFile* pf = head; pf != nullptr; pf = pf->next) {
        int found = 0;
        const ZabCS rc = SearchFile(*this, pf, &found);
        if (rc != ZABCS_OKAY) return rc;
        if (found != 0)
            pf->is_lo = -1;  // a large object found in its first segment needs no more
        else if (pf->is_lo == 0)
            pf->is_lo = -1;
        if (pf->is_lo < 1) {
            Remove(pf->filename);
            pf->filename[0] = '\0';
        }
        if (ZabCS_IsCancelled(srvr)) return ZABCS_CANCEL;
    }
    return ZABCS_OKAY;
}

// Adds one entry per further segment of each pending large object, in segment order; *from
// receives the first new entry.
ZabCS Request::GrowLargeObjects(size_t* from) {
    // The end is fixed before the loop, because the loop itself appends entries.
    const size_t n = parms.files_array.size();
    *from = n;
    for (size_t k = 0; k < n; ++k) {
        PrintFile* pf = parms.files_array[k].prt_file;
        if (pf->is_lo != 1) continue;
        // Entries are reached by index each time, since push_back below may move the array; the
        // document and group pointers stay valid.
        ZabLargeObject* lo = parms.files_array[k].lo;
        if (lo == nullptr || lo->misc != nullptr) return ZABCS_FAILED;  // its descriptor never arrived whole
        ZabDoc* base = parms.files_array[k].doc;
        ZabApplGroup* ag = pf->appl_grp;
        // The object is no longer pending. From now on data for this file is treated as plain
        // document bytes, without a descriptor.
        pf->is_lo = 0;
        pf->docs_retr = 0;
        pf->print_me = 0;
        // The counters now cover only the further segments, so PrintAll can tell whether all of
        // those have arrived.
        pf->num_of_docs = 0;
        pf->first = parms.files_array.size();
        // Segment 0 came with the first retrieval. An object of 4 segments gets 3 new entries, for
        // segments 1 to 3, which are appended to the same file.
        for (uint32_t s = 1; s < lo->segs_num; ++s) {
            ZabDoc* copy = base;
            ZabCS rc = ZabCS_DocAllocate(ag, &copy, 0, ZAB_DOC_ALLOC_METHOD_DUPLICATE);
            if (rc != ZABCS_OKAY) return rc;
            ZabDocHandle seg{};
            rc = ZabCS_DocHandleSegmentInfo(lo, static_cast<int32_t>(s), base->handle, &seg);
            if (rc != ZABCS_OKAY) {
                ZabCS_DocFree(ag, copy);
                return rc;
            }
            // The copy keeps its own extra_info.
            seg.extra_info = copy->handle->extra_info;
            *copy->handle = seg;
            File entry;
            entry.doc = copy;
            // These documents were made here, so Release frees them even when the caller keeps its
            // own.
            entry.made_doc = 1;
            entry.prt_file = pf;
            // Only segment 1 may write at once; the later ones wait for their turn, which keeps
            // the segments in order in the file.
            entry.expected = s == 1 ? 1 : 0;
            try {
                parms.files_array.push_back(std::move(entry));
            } catch (const std::bad_alloc&) {
                ZabCS_DocFree(ag, copy);
                return ZABCS_MEMORY;
            }
            ++pf->num_of_docs;
        }
    }
    return ZABCS_OKAY;
}

// Prepares one file and hands it to the print command. Each preparing step may replace
// pf->filename, so their order counts: pages are cut before the PDF is converted. printed becomes
// 1 only when the command ends with 0, and the side files are removed here only on failure.
ZabCS Request::PrintOne(PrintFile* pf) {
    std::string opts_file, notes_file;
    ZabCS rc = ZABCS_OKAY;
    // 1. The chosen pages replace the file.
    if (!pages.empty()) {
        const std::string out = std::string(pf->filename) + ".pages";
        const int fd = CreateNew(out.c_str());
        if (fd < 0) return FileMsg(srvr, kRowOpen, out.c_str(), errno, __LINE__);
        close(fd);
        rc = ZabCSX_DocExtract(srvr, pf->appl_grp, pf->appl, pages.c_str(), pf->filename, out.c_str());
        if (rc != ZABCS_OKAY) {
            unlink(out.c_str());
            return rc;
        }
        unlink(pf->filename);
        // The extract takes the place of the fetched file, and the names of the side files are
        // built from it.
        std::snprintf(pf->filename, sizeof pf->filename, "%s", out.c_str());
    }
    // 2. The cover data of a fax; the address lines of type 'I'.
    const ZabPrinterType type = prt->type;
    if ((type == 'F' || type == 'I') && pf->usr_opts_size > 0) {
        opts_file = std::string(pf->filename) + ".opts";
        rc = WriteNewFile(srvr, opts_file, pf->usr_opts, pf->usr_opts_size);
        if (rc != ZABCS_OKAY) opts_file.clear();
    }
    if (rc == ZABCS_OKAY && type == 'F' && pf->usr_notes_size > 0) {
        notes_file = std::string(pf->filename) + ".notes";
        rc = WriteNewFile(srvr, notes_file, pf->usr_notes, pf->usr_notes_size);
        if (rc != ZABCS_OKAY) notes_file.clear();
    }
    // 3. PDF to PostScript where the printer wants it.
    if (rc == ZABCS_OKAY && pf->appl->doc_type == 'R' && WantsPostScript(pf->options))
        rc = ZabCSSMP_ConvertPDFtoPS(srvr, pf, timeout);
    // 4. The print command with its seven arguments.
    if (rc == ZABCS_OKAY) {
        const std::string cmd = PrintCommand();
        const std::vector<std::string> args = {cmd,
                                               prt->queue,
                                               pf->copies,
                                               srvr->msg_info.userid,
                                               pf->appl_grp->name,
                                               pf->appl->name,
                                               pf->options != nullptr ? pf->options : "",
                                               pf->filename};
        int status = 0, spawn_err = 0;
        // With no command configured nothing is started; -1 leads to the same message as a failed
        // start, with ENOENT.
        rc = cmd.empty() ? static_cast<ZabCS>(-1)
                         : RunChild(srvr, args, std::string(), timeout, &status, &spawn_err);
        if (cmd.empty()) spawn_err = ENOENT;
        if (rc == static_cast<ZabCS>(-1)) {
            ZabCS_Msg(srvr, kRowExec, 'S', cmd.c_str(), 'I', spawn_err, 'S', kModule, 'I', __LINE__, 'V');
            pf->printed = -1;
            rc = ZABCS_FAILED;
        } else if (rc == ZABCS_OKAY && ExitOf(status) != 0) {
            ZabCS_Msg(srvr, kRowSystem, 'S', Shown(args).c_str(), 'I', ExitOf(status), 'S', kModule, 'I',
                      __LINE__, 'V');
            pf->printed = -1;
            rc = ZABCS_FAILED;
        } else if (rc == ZABCS_OKAY) {
            pf->printed = 1;
        } else {
            // Cancelled or timed out: the command was killed.
            if (rc == ZABCS_TIMEOUT)
                ZabCS_Msg(srvr, kRowSystem, 'S', Shown(args).c_str(), 'I', ETIMEDOUT, 'S', kModule, 'I',
                          __LINE__, 'V');
            // A print that did not succeed is marked here as in the branches above, and Release
            // then deletes its file.
            pf->printed = -1;
        }
    }
    if (rc != ZABCS_OKAY) {
        if (!opts_file.empty()) unlink(opts_file.c_str());
        if (!notes_file.empty()) unlink(notes_file.c_str());
    }
    return rc;
}

// Handles the files that are ready, also after an earlier failure. Without a failure all of them
// count; after one, only files whose documents all arrived without a write error and that are not
// a pending large object. It stops at the first file that fails.
ZabCS Request::PrintAll(ZabCS failure) {
    for (PrintFile* pf = head; pf != nullptr; pf = pf->next)
        pf->print_me = failure == ZABCS_OKAY || (pf->docs_retr == pf->num_of_docs && pf->num_of_docs > 0 &&
                                                 !pf->docs_err && pf->is_lo != 1);
    for (PrintFile* pf = head; pf != nullptr; pf = pf->next) {
        // Search mode has already emptied the names of files it dealt with, so they are not taken
        // a second time.
        if (!pf->print_me || pf->filename[0] == '\0') continue;
        if (!search) {
            const ZabCS rc = PrintOne(pf);
            if (rc != ZABCS_OKAY) return rc;
        } else if (pf->is_lo == 0) {
            int found = 0;
            const ZabCS rc = SearchFile(*this, pf, &found);
            Remove(pf->filename);
            pf->filename[0] = '\0';
            if (rc != ZABCS_OKAY) return rc;
            if (ZabCS_IsCancelled(srvr)) return ZABCS_CANCEL;
        }
    }
    return ZABCS_OKAY;
}

// One line of a field value in the control file.
std::string FieldText(const ZabFieldFixedInfo& fi, const ZabField& v) {
    char buf[64] = "";
    switch (fi.type) {
        case 'B':
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.b));
            return buf;
        case 'D':
            // Always two decimals, so 12.5 is written as "12.50".
            std::snprintf(buf, sizeof buf, "%.2f", v.d);
            return buf;
        case 'I':
            std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(v.i));
            return buf;
        case 'N':
            std::snprintf(buf, sizeof buf, "%hd", static_cast<short>(v.n));
            return buf;
        case 'S':
            return v.str != nullptr ? v.str : "";
        default:
            return std::string();
    }
}

// Writes one tab-separated line per entry of files_array, with the group, its fields, the
// document's place in the store and its print file. It must run after PrintAll, because
// "Submitted" comes from the printed mark. The text is built completely before the file is filled.
ZabCS Request::ControlFile() {
    char name[4096] = "";
    ZabCS rc = NewPrintFile(srvr, name, sizeof name, 1, rnd, 0, "cntl");
    if (rc != ZABCS_OKAY) return rc;
    std::string text;
    try {
        for (const File& f : parms.files_array) {
            const PrintFile* pf = f.prt_file;
            const ZabApplGroup* ag = pf->appl_grp;
            text += std::string("Application Group=") + ag->name + "\t";
            for (ZabIndex i = 0; ag->flds != nullptr && i < ag->flds_num; ++i)
                text += std::string(ag->flds[i].db_name) + "=" +
                        (f.doc->flds != nullptr ? FieldText(ag->flds[i], f.doc->flds[i]) : std::string()) +
                        "\t";
            const ZabDocHandle* h = f.doc->handle;
            char line[512];
            std::snprintf(
                line, sizeof line,
                "ObjName=%.*s\tOff=%ld\tLen=%ld\tCompOff=%ld\tCompLen=%ld\tAnnot=0x%02X\tCompType=0x%02X\t"
                "Rid=%ld\tPriNid=%hd\tSecNid=%hd",
                static_cast<int>(strnlen(h->name, sizeof h->name)), h->name, static_cast<long>(h->off),
                static_cast<long>(h->len), static_cast<long>(h->comp_off), static_cast<long>(h->comp_len),
                static_cast<unsigned>(h->annot), static_cast<unsigned>(h->comp_type),
                static_cast<long>(h->rid), static_cast<short>(h->pri_nid), static_cast<short>(h->sec_nid));
            text += line;
            text +=
                std::string("\tFile=") + pf->filename + "\tSubmitted=" + (pf->printed > 0 ? "1" : "0") + "\n";
        }
    } catch (const std::bad_alloc&) {
        unlink(name);
        return ZABCS_MEMORY;
    }
    const int fd = open(name, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return FileMsg(srvr, kRowOpen, name, errno, __LINE__);
    int err = 0;
    if (!WriteAll(fd, text.data(), text.size(), &err)) rc = FileMsg(srvr, kRowWrite, name, err, __LINE__);
    if (close(fd) != 0 && rc == ZABCS_OKAY) rc = FileMsg(srvr, kRowClose, name, errno, __LINE__);
    return rc;
}

// Adds a row per entry, issues the timing message with the rows attached and then closes and frees
// the log. Groups with bit 0x4 in log are logged by document; for the others the call gets no
// document.
void Request::Log(ZabCS rc) {
    if (log == nullptr) return;
    ZabCS wrc = ZABCS_OKAY;
    for (const File& f : parms.files_array) {
        if (wrc != ZABCS_OKAY) break;
        const PrintFile* pf = f.prt_file;
        if (pf->appl_grp->log & 0x4u)
            wrc = BulkLogPrint(log, pf->appl_grp, f.doc, !search && pf->printed > 0 ? 1 : 0);
        else
            wrc = BulkLogPrint(log, pf->appl_grp, nullptr, 0);
    }
    const ZabCS frc = BulkLogProcess(log, LOG_FLUSH);
    // If every row was disabled there is nothing to attach, and no message is issued.
    if (wrc == ZABCS_OKAY && frc == ZABCS_OKAY && log->rows != log->rows_disabled) {
        const double secs = ZabUTIL_StopTime(&started);
        // BulkLogFunc is called with the log as pri_cb, so the log keeps the caller's value, from
        // which it is restored afterwards.
        log->pri_cb = srvr->pri_cb;
        srvr->pri_cb = log;
        ZabCS_HandleMsg(srvr, search ? kRowSearchTime : kRowPrintTime, nullptr, 'N', BulkLogFunc, 'D', secs,
                        'S', kModule, 'I', __LINE__, 'V');
        srvr->pri_cb = log->pri_cb;
    }
    (void)rc;
    BulkLogProcess(log, LOG_CLOSE);
    BulkLogProcess(log, LOG_TERM);
    std::free(log);
    // Tells ZabCSSMP_DocBulkPrintSearch that the log is already gone; otherwise it would be freed
    // twice.
    log = nullptr;
}

// Order matters here: the documents go first, because freeing them needs the group reached through
// their print file, then the print files, and the groups last.
void Request::Release() {
    for (File& f : parms.files_array) {
        ZabCS_LargeObjectFree(f.lo, 1);
        f.lo = nullptr;
        if (f.made_doc || free_data) ZabCS_DocFree(f.prt_file->appl_grp, f.doc);
        f.doc = nullptr;
    }
    parms.files_array.clear();
    while (head != nullptr) {
        PrintFile* next = head->next;
        std::free(head->options);
        // A successfully submitted file stays on disk for the spooler; all others are deleted.
        if (head->printed <= 0) Remove(head->filename);
        delete head;
        head = next;
    }
    tail = nullptr;
    // Filled only with free_data set, and each record just once, however many documents used it.
    for (ZabAppl* a : appls) ZabCS_ApplFree(a);
    for (ZabApplGroup* g : groups) ZabCS_ApplGroupFree(g);
    appls.clear();
    groups.clear();
}

ZabCS Run(Request& q) {
    // 1. Settings, print directories, the request's random number, the option lines and pages.
    q.search = q.prt == nullptr;
    q.control_file = CfgNumber(q.srvr, "KEL_SERVER_PRINT_CONTROL_FILE", "0");
    q.resources = CfgNumber(q.srvr, "KEL_SERVER_PRINT_RESOURCES", "1");
    q.timeout = CfgNumber(q.srvr, "KEL_SERVER_PRINT_TIMEOUT", "300");
    char dir[4096];
    while (ZabPRIV_PrintDir(dir, sizeof dir, q.dirs + 1) != nullptr) ++q.dirs;
    // Files need at least directory number 1 even if none was reported, and the turn taking in
    // Collect counts from 1 to dirs.
    if (q.dirs == 0) q.dirs = 1;
    q.rnd = ZabOS_RandomNumber();
    // A negative number is replaced by the process id before it becomes part of the file names.
    if (q.rnd < 0) q.rnd = static_cast<int>(ZabOS_GetProcessID());
    q.parms.srvr = q.srvr;
    try {
        if (!q.search) {
            q.opt_lines = ZabCSSMP_InitPrintOptions(q.options, q.prt->type);
            q.pages = ZabCSSMP_InitPrintPages(q.options);
        }
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
    // A queue the print command could read as an option, or one with control characters, is
    // refused before any file is written.
    if (!q.search && !ZabCSSMP_QueueSound(q.prt->queue)) return ZABCS_FAILED;

    // 2. The documents.
    ZabCS rc = q.Collect();
    // 3. Rights and resources.
    ZabUTIL_StartTime(&q.started);
    if (rc == ZABCS_OKAY) rc = q.Resources();
    // 4. Retrieval.
    if (rc == ZABCS_OKAY && !q.parms.files_array.empty()) {
        // Zero-filled, so the pointers and counters in it start empty.
        q.log = static_cast<BulkLogHandle*>(std::calloc(1, sizeof(BulkLogHandle)));
        if (q.log == nullptr) {
            rc = ZABCS_MEMORY;
        } else {
            q.log->srvr = q.srvr;
            rc = BulkLogProcess(q.log, LOG_INIT);
            if (rc == ZABCS_OKAY) rc = BulkLogProcess(q.log, LOG_OPEN);
        }
        if (rc == ZABCS_OKAY) rc = q.Retrieve(0);
    }
    // 5. Search of what was fetched.
    if (rc == ZABCS_OKAY && q.search) rc = q.Search();
    // 6. Large objects: their further segments.
    bool pending = false;
    for (PrintFile* pf = q.head; pf != nullptr; pf = pf->next) pending = pending || pf->is_lo == 1;
    if (rc == ZABCS_OKAY && pending) {
        size_t from = 0;
        // Runs after the first retrieval, because only then are the descriptors with the segment
        // numbers complete.
        rc = q.GrowLargeObjects(&from);
        if (rc == ZABCS_OKAY && from < q.parms.files_array.size()) rc = q.Retrieve(from);
    }
    // 7. and 8. Print (or search) every printable file; a failure before stays the result.
    const ZabCS prc = q.PrintAll(rc);
    // The first failure stays the result of the request; later steps can only add one where there
    // was none.
    if (rc == ZABCS_OKAY) rc = prc;
    // 9. The control file.
    if (!q.search && q.control_file != 0 && !q.parms.files_array.empty()) {
        // Written after a failure too, so that the file shows which documents were submitted and
        // which were not.
        const ZabCS crc = q.ControlFile();
        if (rc == ZABCS_OKAY) rc = crc;
    }
    // 10. The log.
    q.Log(rc);
    return rc;
}

ZabCS ZabCSSMP_DocBulkPrintSearch(ZabServer* srvr, int free_data, ZabPrinter* prt, const char* options,
                                  const char* notes, ZabTextSearch* text_search,
                                  ZabDocPrinterFunc doc_prt_func, ZabDocSearchFunc doc_search_func,
                                  ZabDocSearchFoundFunc doc_search_found_func) {
    // The request lives only in this call. Run fills it, and whatever way Run ends, including by
    // running out of memory, the steps after it release everything.
    Request q;
    q.srvr = srvr;
    q.free_data = free_data;
    q.prt = prt;
    q.options = options;
    q.notes = notes;
    q.text_search = text_search;
    q.doc_prt_func = doc_prt_func;
    q.doc_search_func = doc_search_func;
    q.doc_search_found_func = doc_search_found_func;
    ZabCS rc;
    try {
        rc = Run(q);
    } catch (const std::bad_alloc&) {
        rc = ZABCS_MEMORY;
    }
    // 11. Release.
    if (q.log != nullptr) {
        BulkLogProcess(q.log, LOG_CLOSE);
        BulkLogProcess(q.log, LOG_TERM);
        std::free(q.log);
        q.log = nullptr;
    }
    q.Release();
    return rc;
}

// A value as one option line: CR and LF become blanks.
std::string OneLine(char* value) {
    // Takes over value and frees it after copying. A null value still gives an empty line, so the
    // lines after it keep their positions. "A\r\nB" becomes "A", two blanks and "B".
    std::string s = value != nullptr ? value : "";
    std::free(value);
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s + "\n";
}

}  // namespace

// The lines carry no keys, so their order and number are fixed: 9 for type 'F' and 12 for type
// 'I', with empty lines for values not set. Other printer types give an empty string, and PrintOne
// then writes no ".opts" file.
std::string ZabCSSMP_InitPrintOptions(const char* options, ZabPrinterType type) {
    std::string out;
    if (type == 'F') {
        out += OneLine(ParmsGetPrtOptionsSenderSubject(options));
        out += OneLine(ParmsGetPrtOptionsSenderCoverpage(options));
        out += OneLine(ParmsGetPrtOptionsSenderFrom(options));
        out += OneLine(ParmsGetPrtOptionsSenderCompany(options));
        out += OneLine(ParmsGetPrtOptionsSenderTelephone(options));
        out += OneLine(ParmsGetPrtOptionsSenderFax(options));
        out += OneLine(ParmsGetPrtOptionsRecipientAttn(options));
        out += OneLine(ParmsGetPrtOptionsRecipientFax(options));
        out += OneLine(ParmsGetPrtOptionsRecipientCompany(options));
    } else if (type == 'I') {
        for (int i = 0; i < 6; ++i) out += OneLine(ParmsGetPrtOptionsFrom(options, i));
        for (int i = 0; i < 6; ++i) out += OneLine(ParmsGetPrtOptionsTo(options, i));
    }
    return out;
}

std::string ZabCSSMP_InitPrintPages(const char* options) {
    std::string out;
    // Page ranges are read from number 1 until one has a zero bound. Ranges 1 to 3 and 7 to 9 give
    // "1-3,7-9"; without any range the result is empty, and PrintOne leaves the file whole.
    for (int group = 1;; ++group) {
        long begin = 0, end = 0;
        ParmsGetPrtOptionsPageRange(options, &begin, &end, group);
        if (begin == 0 || end == 0) break;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%ld-%ld", out.empty() ? "" : ",", begin, end);
        out += buf;
    }
    return out;
}

bool ZabCSSMP_QueueSound(const char* queue) {
    if (queue == nullptr || queue[0] == '\0' || queue[0] == '-') return false;
    // Read as unsigned, because bytes from 0x80 up would be negative in a signed char and be
    // refused as control characters. Accented letters in a queue name therefore pass.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(queue); *p != '\0'; ++p)
        if (*p < 0x20 || *p == 0x7F) return false;
    return true;
}

extern "C" {

ZabCS ZabCSSM_DocBulkPrint(ZabServer* srvr, int free_data, ZabPrinter* prt, const char* options,
                           const char* notes, ZabDocPrinterFunc doc_prt_func) {
    // The printer must be present: a null one would turn the request into a search in Run.
    if (srvr == nullptr || prt == nullptr || doc_prt_func == nullptr) return ZABCS_FAILED;
    return ZabCSSMP_DocBulkPrintSearch(srvr, free_data, prt, options, notes, nullptr, doc_prt_func, nullptr,
                                       nullptr);
}

ZabCS ZabCSSM_DocBulkSearch(ZabServer* srvr, int free_data, ZabTextSearch* text_search,
                            ZabDocSearchFunc doc_search_func, ZabDocSearchFoundFunc doc_search_found_func) {
    if (srvr == nullptr || doc_search_func == nullptr) return ZABCS_FAILED;
    // The null printer is what selects search mode, so options and notes are not needed.
    return ZabCSSMP_DocBulkPrintSearch(srvr, free_data, nullptr, nullptr, nullptr, text_search, nullptr,
                                       doc_search_func, doc_search_found_func);
}

}  // extern "C"
