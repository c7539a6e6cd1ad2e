// Conversion of AFP documents to line data through the installation's viewer tool: the resources and
// the document go into a private temporary file, the tool runs on it as a child process (argument
// vector, no shell) and its standard output feeds the caller's pipeline.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kelcsmsg.h"
#include "kelcsp.h"
#include "kelcssm.h"
#include "kelparms.h"
#include "kelpriv.h"

// Gathers resources and document in one file, lets a child process read it, and pushes what the
// child prints through a DataProcess pipeline to the caller's function. ZabCSSMP_DocConvert drives
// the steps; during each fetch it points srvr->pri_cb at its DocConvertHandle, through which the
// callbacks reach the file and the pipeline. The handle's rc keeps the first failure: later work
// is skipped, but closing, ending the pipeline and removing the file still take place. The file
// must be complete and closed before Process starts the child.
extern char** environ;

namespace {

constexpr const char* kModule = "kelcssm_conv.cpp";
constexpr unsigned int kRowOpen = 94;
constexpr unsigned int kRowWrite = 99;
constexpr unsigned int kRowClose = 101;
constexpr unsigned int kRowSpawn = 84;
constexpr unsigned int kRowRead = 98;
constexpr unsigned int kRowWait = 85;
constexpr unsigned int kRowUnlink = 86;

// Lives on the stack of ZabCSSMP_DocConvert for one conversion. That function frees parms, ends
// hndl, closes fd and uses created to decide whether there is a file to remove.
struct DocConvertHandle {
    ZabCS rc = ZABCS_OKAY;
    char command[4096] = {};
    char* parms = nullptr;
    ZabServer* srvr = nullptr;
    DataProcessHandle* hndl = nullptr;
    // Descriptor bytes of a large object still to be passed to the pipeline; 0 for other
    // documents.
    unsigned long lo_bytes = 0;
    char filename[1024] = {};
    bool created = false;
    int fd = -1;
};

void Fail(DocConvertHandle* c, unsigned int row, const char* what, int err) {
    char e[16];
    std::snprintf(e, sizeof e, "%d", err);
    ZabCS_Msg(c->srvr, row, 'S', what, 'S', e, 'S', kModule, 'I', __LINE__, 'V');
    // Every failure gets its message, but only the first sets the status, so a failed clean-up
    // does not hide a cancel or an earlier error.
    if (c->rc == ZABCS_OKAY) c->rc = ZABCS_FAILED;
}

bool WriteAll(DocConvertHandle* c, const char* buf, size_t len) {
    while (len > 0) {
        // write may take only part of the data: if 4096 of 5000 bytes go out, the next round
        // writes the remaining 904. An interrupted call is simply repeated.
        ssize_t n = write(c->fd, buf, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Fail(c, kRowWrite, c->filename, errno);
            return false;
        }
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Resource bytes into the file.
int ResourceFunc(void* cb, char* buf, uint32_t len) {
    auto* c = static_cast<DocConvertHandle*>(cb);
    // The return value does not show a failed write; it stays in c->rc, and later pieces are
    // dropped.
    if (c->rc == ZABCS_OKAY && len > 0) WriteAll(c, buf, len);
    return 1;
}

// Document bytes: a large object's descriptor goes straight out, the rest into the file.
int DocConvertProcessFunc(void* cb, char* buf, uint32_t len) {
    auto* c = static_cast<DocConvertHandle*>(cb);
    if (c->rc != ZABCS_OKAY || len == 0) return 1;
    uint32_t skip = 0;
    if (c->lo_bytes > 0) {
        // The descriptor may be spread over several pieces. With 100 bytes due and pieces of 60
        // and 80, the first goes wholly to the pipeline, then 40 bytes of the second, and its last
        // 40 go into the file.
        skip = static_cast<uint32_t>(c->lo_bytes < len ? c->lo_bytes : len);
        ZabCSSMP_DataProcess(c->hndl, buf, skip);
        if (c->hndl->rc != ZABCS_OKAY) c->rc = c->hndl->rc;
        c->lo_bytes -= skip;
    }
    if (len > skip && c->rc == ZABCS_OKAY) WriteAll(c, buf + skip, len - skip);
    return 1;
}

// Splits the options into words at blanks and tabs.
std::vector<std::string> Words(const char* text) {
    std::vector<std::string> out;
    std::string cur;
    for (const char* p = text ? text : ""; *p; ++p) {
        // Runs of blanks yield no empty words. Quotes have no special meaning, so an option cannot
        // contain a blank.
        if (*p == ' ' || *p == '\t') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Runs the tool on the file and streams its output into the pipeline; the tool's failure, a read
// error or a cancel is a failure (a cancelled tool is killed).
void Process(DocConvertHandle* c) {
    // argv points into these strings, so they must stay unchanged until the child has been
    // started.
    std::vector<std::string> words = Words(c->parms);
    std::vector<char*> argv;
    argv.push_back(c->command);
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(c->filename);
    argv.push_back(nullptr);
    // This joined text serves the messages only; the child gets the separate words.
    std::string shown = std::string(c->command) + " " + (c->parms ? c->parms : "") + " " + c->filename;
    int fds[2];
    // Both pipe ends close on exec in the child; the copy made on its standard output does not
    // inherit that flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        Fail(c, kRowSpawn, shown.c_str(), errno);
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, and takes the command as a
    // path without searching PATH.
    int err = posix_spawn(&pid, c->command, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // While the parent held the write end open, read would never report the end of the output.
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        Fail(c, kRowSpawn, shown.c_str(), err);
        return;
    }
    char buf[4096];
    bool killed = false;
    for (;;) {
        if (ZabCS_IsCancelled(c->srvr)) {
            kill(pid, SIGKILL);
            // Remembers that the child was ended from here, so its death by signal is not reported
            // as a failure of its own.
            killed = true;
            if (c->rc == ZABCS_OKAY) c->rc = ZABCS_CANCEL;
            break;
        }
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Fail(c, kRowRead, shown.c_str(), errno);
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (n == 0) break;
        ZabCSSMP_DataProcess(c->hndl, buf, static_cast<uint32_t>(n));
        if (c->hndl->rc != ZABCS_OKAY) {
            c->rc = c->hndl->rc;
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
    }
    close(fds[0]);
    // The child is waited for on every path after a successful start, so it does not remain a
    // zombie. An exit status of 3 is reported as 3, an end by signal 11 as 128 + 11 = 139.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            Fail(c, kRowWait, shown.c_str(), errno);
            return;
        }
    }
    // The tool's own failure is a failure: its exit status (or 128 + its signal) goes into the message.
    if (!killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        Fail(c, kRowWait, shown.c_str(), WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

extern "C" ZabCS ZabCSSMP_DocConvert(ZabServer* srvr, ZabApplGroup* ag, ZabAppl* appl, ZabStorageNode* pri,
                                     ZabDoc* doc, char doc_type, char out_comp_type, ZabResHandle* res,
                                     ZabDataRetrieveFunc func) {
    // Both early returns come before anything has been acquired, so they need no clean-up.
    if (appl->doc_type != 'A' || doc_type != 'L') return ZABCS_FAILED;
    DocConvertHandle c;
    c.srvr = srvr;
    ZabDocHandle* h = doc->handle;
    if (ZabCSP_GetPorts().command_path(KELYB_KELVIEW, c.command, sizeof c.command) <= 0) return ZABCS_FAILED;
    c.parms = appl->fixed_view ? ParmsGetAfpToLineCommand(appl->fixed_view) : nullptr;
    // INIT and OPEN: a file of this process alone, made afresh and closed across exec.
    if (ZabPRIV_CreateTmpFileName(c.filename, sizeof c.filename, "CONVERT", nullptr) == nullptr) {
        c.rc = ZABCS_MEMORY;
    } else {
        // O_EXCL makes open fail if the name already exists. created is then left false, and the
        // final unlink does not touch that file.
        c.fd = open(c.filename, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (c.fd < 0)
            Fail(&c, kRowOpen, c.filename, errno);
        else
            c.created = true;
    }
    // Resources are fetched first so that they precede the document in the file; a rid of 0 means
    // there are none to fetch.
    if (c.rc == ZABCS_OKAY && res != nullptr && res->rid != 0) {
        void* saved = srvr->pri_cb;
        srvr->pri_cb = &c;
        ZabCS rc = ZabCSSM_ResGet(srvr, ag, pri, 'N', res, nullptr, ResourceFunc);
        srvr->pri_cb = saved;
        // A failure noted by the callback takes precedence over the status of the fetch.
        if (c.rc == ZABCS_OKAY) c.rc = rc;
    }
    // The pipeline has to exist before the document is fetched, because DocConvertProcessFunc may
    // already send descriptor bytes into it.
    if (c.rc == ZABCS_OKAY) c.rc = ZabCSSMP_DataProcessInit(srvr, 'N', out_comp_type, 0, 0, func, &c.hndl);
    if (c.rc == ZABCS_OKAY) {
        const size_t n = strnlen(h->name, sizeof h->name);
        // A name ending in $ marks a large object, whose first h->len bytes are the descriptor.
        const bool large = n > 0 && h->name[n - 1] == '$';
        c.lo_bytes = large ? h->len : 0;
        void* saved = srvr->pri_cb;
        srvr->pri_cb = &c;
        ZabCS rc = ZabCSSMP_DataGet(srvr, ag, pri, nullptr, doc, h->name, h->extra_info, 0, 0, h->comp_off,
                                    h->comp_len, static_cast<char>(h->comp_type), 'N', nullptr,
                                    ZabCSSMP_ObjectRetrieve, DocConvertProcessFunc);
        srvr->pri_cb = saved;
        if (c.rc == ZABCS_OKAY) c.rc = rc;
    }
    // Closing can still report a failed write, and in that case the child is not started on the
    // file.
    if (c.fd >= 0 && close(c.fd) != 0) Fail(&c, kRowClose, c.filename, errno);
    c.fd = -1;
    if (c.rc == ZABCS_OKAY) Process(&c);
    if (c.hndl != nullptr) {
        if (c.rc == ZABCS_OKAY) ZabCSSMP_DataProcess(c.hndl, nullptr, 0);
        // The status is read before the pipeline is ended, since the handle may not be used after
        // that. Ending it also happens after a failure.
        if (c.rc == ZABCS_OKAY) c.rc = c.hndl->rc;
        ZabCS trc = ZabCSSMP_DataProcessTerm(c.hndl);
        if (c.rc == ZABCS_OKAY) c.rc = trc;
    }
    if (c.created && unlink(c.filename) != 0) Fail(&c, kRowUnlink, c.filename, errno);
    free(c.parms);
    return c.rc;
}
