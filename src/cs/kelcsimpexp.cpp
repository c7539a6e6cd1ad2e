// Segment migration: an exported table's data file loaded into the "System Migration" group by the
// installation's load tool (in chunks that a generic index file describes), and the chunks read
// back in sequence into a data file for the database.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kelcfg.h"
#include "kelcsdoc.h"
#include "kelcsget.h"
#include "kelcsmaintp.h"
#include "kelcsp.h"
#include "kelcsreq.h"
#include "kelmsgs.h"
#include "kelpriv.h"

// Export cuts the data file into chunks of at most ZABCS_MIGR_CHUNK bytes, describes them in a
// side file named after it with ".ind" added, and runs the load tool as a child process until it
// ends or the request is cancelled. Import finds the migration group with raised rights, collects
// the chunk rows of one table, sorts and checks their sequence numbers, and appends their data to
// a new file. The two directions meet in the fields obj_name, sequence, agid and appl_id, so a
// change to what is written must be matched in the condition that reads it. Query callbacks
// receive their state through srvr->pri_cb, which is saved before each call and put back after it.
extern char** environ;

namespace {

constexpr const char* kModule = "kelcsimpexp";

constexpr unsigned int kRowOpenFailed = ZabMSGS_Row<114>;
constexpr unsigned int kRowStatFailed = ZabMSGS_Row<116>;
constexpr unsigned int kRowWriteFailed = ZabMSGS_Row<119>;
constexpr unsigned int kRowCloseFailed = ZabMSGS_Row<122>;
constexpr unsigned int kRowMigrFailed = ZabMSGS_Row<169>;
constexpr unsigned int kRowCommandFailed = ZabMSGS_Row<190>;
constexpr unsigned int kRowUnknownSeg = ZabMSGS_Row<191>;
constexpr unsigned int kRowCreateFailed = ZabMSGS_Row<192>;
constexpr unsigned int kRowNoMigrGroup = ZabMSGS_Row<193>;

constexpr ZabUsrAdmin kSystemAdmin = 0x0004;
constexpr uint32_t kDocsGrow = 100;
// Pasted together at compile time, so the group name must stay a string literal, and an apostrophe
// in it would end the SQL text early.
constexpr const char kMigrFilter[] = "= '" ZABCS_MIGR_GROUP "'";
constexpr const char kMigrEnv[] = "KELSYSMIGR=1";

void FileMsg(ZabServer* srvr, unsigned int row, const char* file, int err, int line) {
    ZabCS_Msg(srvr, row, 'S', file, 'I', static_cast<long>(err), 'S', kModule, 'I', line, 'V');
}

// ---- Index file ----

// Writes the index file of data_file (size bytes) for table of group agid. 0, or the errno of the
// failed write.
int WriteIndex(FILE* f, const char* table, ZabAgid agid, const char* data_file, uint64_t size) {
    // The names fix the order in which each entry below gives its field values.
    if (std::fputs("FIELD NAMES BEGIN:\nobj_name\nsequence\nagid\nappl_id\nFIELD NAMES END:\n", f) < 0)
        return errno;
    uint32_t seq = 0;
    // A file of two full chunks and 10 bytes gives sequences 1, 2 and 3 with lengths
    // ZABCS_MIGR_CHUNK, ZABCS_MIGR_CHUNK and 10. An empty file gives no entry. Counting must start
    // at 1, because the import demands it.
    for (uint64_t off = 0; off < size; off += ZABCS_MIGR_CHUNK) {
        const uint64_t len = size - off < ZABCS_MIGR_CHUNK ? size - off : ZABCS_MIGR_CHUNK;
        ++seq;
        // Four field values, then the data file, offset and length. The fixed D is the appl_id,
        // which the import compares with the alias of the group's first application. EIO replaces
        // an errno of 0 on failure, since 0 would read as success.
        if (std::fprintf(f, "%s\n%" PRIu32 "\n%ld\nD\n%s\n%" PRIu64 "\n%" PRIu64 "\n", table, seq,
                         static_cast<long>(agid), data_file, off, len) < 0)
            return errno != 0 ? errno : EIO;
    }
    return 0;
}

// ---- Load tool ----

// The process environment for the load tool: the caller's, with KELSYSMIGR=1 in place of any value
// of its own. Built per run, so the process's own environment is never written.
std::vector<char*> ToolEnvironment() {
    std::vector<char*> env;
    // Eleven characters cover the name and its equals sign, so a variable such as KELSYSMIGR2 is
    // kept. The pointers are borrowed from environ, not copied.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp(*e, "KELSYSMIGR=", 11) != 0) env.push_back(*e);
    env.push_back(const_cast<char*>(kMigrEnv));
    env.push_back(nullptr);
    return env;
}

// Serves the failure message alone: nothing is quoted, and an empty argument shows up as two
// blanks in a row.
std::string Joined(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& a : args) {
        if (!out.empty()) out += ' ';
        out += a;
    }
    return out;
}

// Runs the load tool over data_file; waits for it (killing it on cancel). 0 with *status its exit
// status (128 + signal for one killed by a signal); 1 cancelled; 6 when it cannot be started
// (*err the errno).
ZabCS RunTool(ZabServer* srvr, const std::vector<std::string>& args, int* status, int* err) {
    std::vector<char*> argv;
    // argv points into the strings of args, which must therefore stay unchanged until the spawn is
    // done.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> env = ToolEnvironment();
    char null_dev[64];
    KelYB_GetNullDir(null_dev, sizeof null_dev);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, null_dev, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, null_dev, O_WRONLY, 0);
    // Must follow the redirection of descriptor 1, or error output would go to the inherited
    // standard output instead of the null device.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    // Takes argv[0] as a path without searching PATH, and returns the error number itself instead
    // of setting errno.
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        *err = rc;
        return ZABCS_FAILED;
    }
    int wst = 0;
    bool cancelled = false;
    for (;;) {
        // Polls while the request is live so that a cancel is noticed. After the kill it blocks,
        // which reaps the child and leaves no zombie.
        const pid_t w = waitpid(pid, &wst, cancelled ? 0 : WNOHANG);
        if (w == pid) break;
        // An interrupted wait is simply repeated; any other error ends the loop.
        if (w < 0 && errno != EINTR) {
            *err = errno;
            return ZABCS_FAILED;
        }
        if (w == 0) {
            if (ZabCS_IsCancelled(srvr)) {
                kill(pid, SIGKILL);
                cancelled = true;
                continue;
            }
            // A pause of 20 milliseconds between polls bounds both the processor use and the delay
            // before a cancel is seen.
            const struct timespec tick = {0, 20 * 1000 * 1000};
            nanosleep(&tick, nullptr);
        }
    }
    // A cancel wins even if the tool ended by itself just before the signal, and *status is then
    // left unset. Otherwise a tool killed by signal 9 reports 137.
    if (cancelled) return ZABCS_CANCEL;
    *status = WIFEXITED(wst) ? WEXITSTATUS(wst) : 128 + (WIFSIGNALED(wst) ? WTERMSIG(wst) : 0);
    return ZABCS_OKAY;
}

// ---- Import ----

int SystemMigrationFunc(void* pri_cb, ZabApplGroup* row) {
    // ZABCS_ROW_KEPT is returned only when the pointer is stored, so the kept group belongs to
    // ZabCSIMPEXPP_SystemMigration from then on.
    auto** found = static_cast<ZabApplGroup**>(pri_cb);
    if (*found != nullptr) return 1;  // the first group of the name is the one
    *found = row;
    return ZABCS_ROW_KEPT;
}

}  // namespace

// Builds the condition that selects the chunks of one table. Apostrophes are doubled and a null
// text becomes an empty literal: table T'1, agid 7 and alias D give obj_name = 'T''1' AND agid = 7
// AND appl_id = 'D'. The buffer must have room for the doubled quotes too.
void ZabCSIMPEXPP_ChunkCondition(char* sql, size_t sql_size, const char* table_name, ZabAgid agid,
                                 const char* alias) {
    auto literal = [](const char* text) {
        std::string out = "'";
        for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
            if (*p == '\'') out += '\'';
            out += *p;
        }
        return out + "'";
    };
    std::snprintf(sql, sql_size, "obj_name = %s AND agid = %ld AND appl_id = %s", literal(table_name).c_str(),
                  static_cast<long>(agid), literal(alias).c_str());
}

// On success the caller owns both results, and *sset stays null when the group has no storage set
// id. On failure both are null.
ZabCS ZabCSIMPEXPP_SystemMigration(ZabServer* srvr, ZabApplGroup** appl_grp, ZabStorageSet** sset) {
    *appl_grp = nullptr;
    *sset = nullptr;
    // The lookup runs as a system administrator on a record of its own: the caller's security
    // record is never changed, whatever happens on the way.
    ZabSecId trusted{};
    ZabSecId* own = srvr->sec_id;
    // Without a caller record the copy stays zeroed and carries just the administrator bit.
    if (own != nullptr) trusted = *own;
    trusted.admin = static_cast<ZabUsrAdmin>(trusted.admin | kSystemAdmin);
    ZabApplGroup* found = nullptr;
    // This points at a local variable, so the caller's pointer must be back in place before any
    // return.
    srvr->sec_id = &trusted;
    void* saved = srvr->pri_cb;
    srvr->pri_cb = &found;
    ZabCS rc = ZabCS_ApplGroupQuery(srvr, 1, nullptr, kMigrFilter, 0, SystemMigrationFunc);
    srvr->pri_cb = saved;
    // last_used is the one field carried back from the copy; the raised admin bits are not.
    if (own != nullptr) own->last_used = trusted.last_used;
    srvr->sec_id = own;
    // A query that succeeds without delivering a row would otherwise pass a null group on as
    // success.
    if (rc == ZABCS_OKAY && found == nullptr) rc = ZABCS_NOT_EXIST;
    if (rc != ZABCS_OKAY) {
        // The query can fail after the callback has already kept a row.
        ZabCS_ApplGroupFree(found);
        ZabCS_Msg(srvr, kRowNoMigrGroup, 'I', static_cast<long>(rc), 'S', kModule, 'I', __LINE__, 'V');
        return rc;
    }
    if (found->sid != 0) {
        saved = srvr->pri_cb;
        // This callback is given the server itself as its state, unlike the lookup above.
        srvr->pri_cb = srvr;
        rc = ZabCS_StorageSetGetInfo(srvr, found->sid, ZabPRIV_SSetGetInfoFunc, sset);
        srvr->pri_cb = saved;
        if (rc != ZABCS_OKAY) {
            ZabCS_ApplGroupFree(found);
            *sset = nullptr;
            return rc;
        }
    }
    *appl_grp = found;
    return ZABCS_OKAY;
}

// Orders chunks by their sequence number in flds[2], whose integer type the import checks before
// it queries. Comparing instead of subtracting avoids overflow between values far apart.
int ZabCSIMPEXPP_DocsCompare(const void* a, const void* b) {
    const ZabDoc* x = static_cast<const ZabImportDocInfo*>(a)->doc;
    const ZabDoc* y = static_cast<const ZabImportDocInfo*>(b)->doc;
    const int32_t sx = x->flds[2].i, sy = y->flds[2].i;
    return sx < sy ? -1 : sx > sy ? 1 : 0;
}

// Collects the rows and takes ownership of each one it stores. A failure is left in docs->rc,
// which the import reads after the query, and later rows are then declined.
int ZabCSIMPEXPP_DocQueryFunc(void* pri_cb, ZabDoc* doc) {
    auto* docs = static_cast<ZabImportDocs*>(pri_cb);
    if (docs->rc != ZABCS_OKAY) return 1;
    if (docs->num == docs->alloc_num) {
        // Keeps the addition below from wrapping to a small size.
        if (docs->alloc_num > UINT32_MAX - kDocsGrow) {
            docs->rc = ZABCS_MEMORY;
            return 1;
        }
        const uint32_t more = docs->alloc_num + kDocsGrow;
        // The result goes into its own pointer, so when growth fails the old array is still there
        // for ZabCSIMPEXPP_DocsFree.
        void* grown = std::realloc(docs->info, sizeof(ZabImportDocInfo) * more);
        if (grown == nullptr) {
            docs->rc = ZABCS_MEMORY;
            return 1;
        }
        docs->info = static_cast<ZabImportDocInfo*>(grown);
        docs->alloc_num = more;
    }
    docs->info[docs->num++].doc = doc;
    return ZABCS_ROW_KEPT;
}

// Appends one piece of a chunk to the output file. The first write error sticks and later pieces
// are dropped, but the return value stays 1, so the caller has to look at err.
int ZabCSIMPEXPP_DocData(void* pri_cb, char* buf, uint32_t len) {
    auto* d = static_cast<ZabImportDocData*>(pri_cb);
    if (d->err != 0 || buf == nullptr || len == 0) return 1;
    if (std::fwrite(buf, 1, len, d->fd) != len) d->err = errno != 0 ? errno : EIO;
    return 1;
}

// Needs the group still alive to free its documents, so it runs before the group is freed. The
// record is left empty, and a second call would find nothing to free.
void ZabCSIMPEXPP_DocsFree(ZabApplGroup* appl_grp, ZabImportDocs* docs) {
    for (uint32_t i = 0; i < docs->num; ++i) ZabCS_DocFree(appl_grp, docs->info[i].doc);
    std::free(docs->info);
    docs->info = nullptr;
    docs->num = docs->alloc_num = 0;
}

// Returns success only when the tool ran and exited with 0. The index file must be complete and
// closed before the tool starts.
ZabCS ZabCSIMPEXP_SegmentExport(ZabServer* srvr, ZabApplGroup* appl_grp, const char* table_name,
                                const char* seg_file) {
    if (appl_grp == nullptr || table_name == nullptr || seg_file == nullptr) return ZABCS_FAILED;
    struct stat st {};
    if (stat(seg_file, &st) != 0) {
        FileMsg(srvr, kRowStatFailed, seg_file, errno, __LINE__);
        return ZABCS_FAILED;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // Chunk numbers are 32-bit wherever they are read back.
    if (size / ZABCS_MIGR_CHUNK >= UINT32_MAX) return ZABCS_FAILED;
    const std::string ind = std::string(seg_file) + ".ind";
    // O_EXCL makes an index file that already exists an error and leaves it untouched, because the
    // unlink at the end is reached only after this call has created its own.
    const int fd = open(ind.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        FileMsg(srvr, kRowOpenFailed, ind.c_str(), errno, __LINE__);
        return ZABCS_FAILED;
    }
    ZabCS rc = ZABCS_OKAY;
    FILE* f = fdopen(fd, "w");
    int err = f == nullptr ? errno : WriteIndex(f, table_name, appl_grp->agid, seg_file, size);
    if (f == nullptr) {
        // Without a stream the descriptor has to be closed by hand. In the other branch fclose
        // stands first in the test, so the file is closed even when a write error is already
        // recorded.
        close(fd);
    } else if (std::fclose(f) != 0 && err == 0) {
        // Buffered data may reach the disk only on closing, so a full disk can show up here first.
        // An earlier error is kept.
        err = errno;
    }
    if (err != 0) {
        FileMsg(srvr, kRowWriteFailed, ind.c_str(), err, __LINE__);
        rc = ZABCS_FAILED;
    }
    if (rc == ZABCS_OKAY) {
        char tool[ZABPRIV_PATH_SIZE];
        ZabCSP_GetPorts().command_path(KELYB_KELLOAD, tool, sizeof tool);
        // One byte longer than the source and zeroed, so the text is terminated even if the user
        // id fills its whole field.
        char userid[sizeof srvr->msg_info.userid + 1] = {};
        std::memcpy(userid, srvr->msg_info.userid, sizeof srvr->msg_info.userid);
        // Only the data file is named here; the index lies beside it under the same name plus
        // ".ind".
        const std::vector<std::string> args = {tool,
                                               "-h",
                                               srvr->instance_name,
                                               "-f",
                                               "-n",
                                               "-v",
                                               "-a",
                                               ZABCS_MIGR_APPL,
                                               "-g",
                                               ZABCS_MIGR_GROUP,
                                               "-u",
                                               userid,
                                               "-p",
                                               "",
                                               "-P",
                                               std::to_string(srvr->msg_info.log_id),
                                               seg_file};
        int status = 0;
        int spawn_err = 0;
        rc = RunTool(srvr, args, &status, &spawn_err);
        // The tool could not be started or waited for. A cancel matches neither branch and is
        // returned without a message.
        if (rc == ZABCS_FAILED) {
            const std::string cmd = Joined(args);
            ZabCS_Msg(srvr, kRowCommandFailed, 'S', cmd.c_str(), 'I', static_cast<long>(spawn_err), 'S',
                      kModule, 'I', __LINE__, 'V');
        } else if (rc == ZABCS_OKAY && status != 0) {
            // The tool ran but exited with a nonzero status, which the message reports.
            ZabCS_Msg(srvr, kRowMigrFailed, 'S', appl_grp->name, 'I', static_cast<long>(appl_grp->agid), 'S',
                      table_name, 'I', static_cast<long>(status), 'S', kModule, 'I', __LINE__, 'V');
            rc = ZABCS_FAILED;
        }
    }
    // Reached after success, failure and cancel alike.
    unlink(ind.c_str());
    return rc;
}

// Rebuilds the file from its chunks. The output is created only after the whole sequence has been
// checked, and it is removed again if any later step fails.
ZabCS ZabCSIMPEXP_SegmentImport(ZabServer* srvr, ZabApplGroup* appl_grp, const char* table_name,
                                const char* seg_file) {
    if (appl_grp == nullptr || table_name == nullptr || seg_file == nullptr) return ZABCS_FAILED;
    ZabApplGroup* mg = nullptr;
    ZabStorageSet* sset = nullptr;
    ZabCS rc = ZabCSIMPEXPP_SystemMigration(srvr, &mg, &sset);
    if (rc != ZABCS_OKAY) return rc;
    ZabImportDocs docs{};
    // The first application and an integer in flds[2] are used below without further tests.
    if (mg->appl_num == 0 || mg->appls == nullptr || mg->flds_num < 3 ||
        mg->flds[2].type != ZAB_FIELD_TYPE_INTEGER)
        rc = ZABCS_FAILED;
    if (rc == ZABCS_OKAY) {
        char sql[512];
        ZabCSIMPEXPP_ChunkCondition(sql, sizeof sql, table_name, appl_grp->agid, mg->appls[0].alias.str);
        void* saved = srvr->pri_cb;
        srvr->pri_cb = &docs;
        rc = ZabCS_DocQuery(srvr, mg, sql, nullptr, nullptr, nullptr, 0, 'N', 0, ZabCSIMPEXPP_DocQueryFunc);
        srvr->pri_cb = saved;
        // The query can succeed although the callback ran out of memory, so its own result is
        // taken over here.
        if (rc == ZABCS_OKAY) rc = docs.rc;
    }
    if (rc == ZABCS_OKAY) {
        // With no rows the array is still null, which this test keeps away from qsort.
        if (docs.num > 1) std::qsort(docs.info, docs.num, sizeof(ZabImportDocInfo), ZabCSIMPEXPP_DocsCompare);
        // The chunks must run 1, 2, ... without a gap or a repeat, or the rebuilt file would be
        // silently wrong.
        bool whole = docs.num > 0;
        // Sequences 1, 2, 4 fail at i = 2 because 4 is not 3, and 1, 2, 2 fail there as well. The
        // 64-bit comparison keeps i + 1 from overflowing.
        for (uint32_t i = 0; whole && i < docs.num; ++i)
            whole = docs.info[i].doc->flds != nullptr &&
                    static_cast<int64_t>(docs.info[i].doc->flds[2].i) == static_cast<int64_t>(i) + 1;
        if (!whole) {
            ZabCS_Msg(srvr, kRowUnknownSeg, 'S', table_name, 'S', kModule, 'I', __LINE__, 'V');
            rc = ZABCS_FAILED;
        }
    }
    if (rc == ZABCS_OKAY) {
        // O_EXCL refuses a file that already exists, so the unlinks below remove only a file
        // created here.
        const int fd = open(seg_file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (f == nullptr) {
            // errno is read before close and unlink can change it.
            FileMsg(srvr, kRowCreateFailed, seg_file, errno, __LINE__);
            if (fd >= 0) {
                close(fd);
                unlink(seg_file);
            }
            rc = ZABCS_FAILED;
        } else {
            ZabAppl* appl = &mg->appls[0];
            for (uint32_t i = 0; i < docs.num && rc == ZABCS_OKAY; ++i) {
                ZabImportDocData data{0, f};
                void* saved = srvr->pri_cb;
                srvr->pri_cb = &data;
                rc = ZabCS_DocGet(srvr, mg, appl, sset, docs.info[i].doc, nullptr,
                                  static_cast<char>(appl->doc_type), 'N', 'N', ZabCSIMPEXPP_DocData, nullptr,
                                  0);
                srvr->pri_cb = saved;
                // The callback does not stop ZabCS_DocGet on a write error, so rc may still be
                // okay here.
                if (data.err != 0) {
                    if (rc == ZABCS_OKAY) rc = ZABCS_FAILED;
                    FileMsg(srvr, kRowWriteFailed, seg_file, data.err, __LINE__);
                }
            }
            // Closed even after a failed chunk; a failure to flush counts as a failed import, but
            // an earlier error code is kept.
            if (std::fclose(f) != 0) {
                const int err = errno;
                if (rc == ZABCS_OKAY) rc = ZABCS_FAILED;
                FileMsg(srvr, kRowCloseFailed, seg_file, err, __LINE__);
            }
            if (rc != ZABCS_OKAY) unlink(seg_file);
        }
    }
    // Every path after the group lookup ends here. The documents go first, since freeing them uses
    // mg.
    ZabCSIMPEXPP_DocsFree(mg, &docs);
    ZabCS_ApplGroupFree(mg);
    ZabCS_StorageSetFree(sset);
    return rc;
}
