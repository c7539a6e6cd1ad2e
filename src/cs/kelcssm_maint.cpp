// Cache maintenance of a local server (expire, migrate to the archive store, validate, statistics)
// with its routing wrapper, and the fetch of a server file through the storage manager's pipeline.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

#include "kelcsmaintp.h"
#include "kelcsp.h"
#include "kelcssm.h"
#include "kelmsgs.h"
#include "kelpriv.h"

namespace {

constexpr const char* kModule = "kelcssm_maint";

// The message number is resolved to its table row when this is compiled, so ZabCS_Msg is handed
// only the row.
constexpr unsigned int kRowCacheExpire = ZabMSGS_Row<109>;
constexpr unsigned int kRowCacheMigrate = ZabMSGS_Row<110>;
constexpr unsigned int kRowMigrateFailed = ZabMSGS_Row<113>;
constexpr unsigned int kRowOpenFailed = ZabMSGS_Row<114>;
constexpr unsigned int kRowStatFailed = ZabMSGS_Row<116>;
constexpr unsigned int kRowReadFailed = ZabMSGS_Row<118>;
constexpr unsigned int kRowCloseFailed = ZabMSGS_Row<122>;
constexpr unsigned int kRowObjExpired = ZabMSGS_Row<196>;
constexpr unsigned int kRowObjMigrated = ZabMSGS_Row<197>;

// Number of entries added whenever the migration list is full, so its capacity goes 0, 100, 200
// and so on.
constexpr uint32_t kMigrateGrow = 100;

// Room for a group directory name and an object name as the cache store writes them.
constexpr size_t kGroupSize = 64;
constexpr size_t kObjSize = 64;

// A held file descriptor, closed at the end of its scope unless released.
struct Fd {
    // -1 means that nothing is held. The destructor closes only values from 0 up, so the result of
    // a failed open can be wrapped directly.
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    // Gives the descriptor up without closing it; the caller must close it or hand it on. The
    // reset to -1 keeps the destructor from closing a number that may by then belong to another
    // file.
    int Release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

// A file name without ".." components.
bool NoParentSteps(std::string_view file) {
    // Walks the components between slashes. "a/../b" gives "a" and then "..", which is refused,
    // while "a..b" is one component and passes. The last component has no slash after it and ends
    // the loop.
    size_t start = 0;
    for (;;) {
        const size_t slash = file.find('/', start);
        const std::string_view part =
            file.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// The resolved print directory (ending in '/') that holds the resolved path real, or "".
std::string PrintDirectoryOf(const std::string& real) {
    for (int n = 1;; ++n) {
        char dir[ZABPRIV_PATH_SIZE];
        // Print directories are numbered from 1 and a null result ends the list, so this is the
        // way out when no directory matches.
        if (ZabPRIV_PrintDir(dir, sizeof dir, n) == nullptr) return {};
        char resolved[PATH_MAX];
        // A directory that cannot be resolved is passed over, and the ones after it are still
        // tried.
        if (realpath(dir, resolved) == nullptr) continue;
        std::string base(resolved);
        // The trailing slash ties the match to a whole component: with base "/prt/" the path
        // "/prtx/a" does not match. The size test below also rules out the directory itself.
        if (base.back() != '/') base += '/';
        if (real.size() > base.size() && real.compare(0, base.size(), base) == 0) return base;
    }
}

// Opens the admitted file: each component below the print directory base is opened from its parent
// without following a link, so a link put in place after the check cannot lead elsewhere. -1 with
// errno on failure.
int OpenBeneath(const std::string& base, const std::string& real) {
    // base comes from realpath and is opened as it stands; O_NOFOLLOW applies to the components
    // below it.
    Fd dir(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return -1;
    std::string_view rest = std::string_view(real).substr(base.size());
    for (;;) {
        // With base "/prt/" and real "/prt/a/b", rest is "a/b": "a" is opened as a directory, then
        // "b", which has no slash after it, is opened as the file. That descriptor belongs to the
        // caller.
        const size_t slash = rest.find('/');
        const std::string part(rest.substr(0, slash));
        if (slash == std::string_view::npos)
            return openat(dir.fd, part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        Fd next(openat(dir.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0) return -1;
        // The parent can go once its child is open. Releasing both handles leaves the child's
        // number with one owner, so it is not closed when next leaves its scope.
        close(dir.Release());
        dir.fd = next.Release();
        rest = rest.substr(slash + 1);
    }
}

void FileMsg(ZabServer* srvr, unsigned int row, const char* file, int err, int line) {
    ZabCS_Msg(srvr, row, 'S', file, 'I', static_cast<long>(err), 'S', kModule, 'I', line, 'V');
}

// Cache maintenance's state of one request: its slot, its storage sets and its remembered group.
struct MaintRun {
    ZabServer* srvr;
    ZabSMInitHandle init{};
    // Storage sets looked up so far, kept for the whole run. The destructor frees them on every
    // way out, including a failed ZabCACHE_Init.
    SSetList* sets = nullptr;
    ZabApplGroupList* last = nullptr;
    ~MaintRun() { ZabCSSMP_StorageSetFree(sets); }
};

// Works in two passes: first it collects every object the cache names for migration, then
// ZabCSSMP_MigrateFiles copies the collected list. A failure while collecting returns before any
// file is copied.
ZabCS Migrate(MaintRun& run, ZabApplGroupList* ag_list, ZabDateType date) {
    ZabServer* srvr = run.srvr;
    ZabCS_Msg(srvr, kRowCacheMigrate, 'B', static_cast<int64_t>(date), 'S', srvr->name, 'S', kModule, 'I',
              __LINE__, 'V');
    std::vector<ZabMigrateList> list;
    ZabCS rc = ZABCS_OKAY;
    for (;;) {
        char group[kGroupSize] = {};
        char obj[kObjSize] = {};
        ZabNid pri = 0, sec = 0;
        ZabDateType when = 0;
        rc = ZabSM_ProcessSMRC(ZabCACHE_Migrate(srvr, &run.init, date, group, obj, &pri, &sec, &when));
        if (rc != ZABCS_OKAY) break;
        ZabApplGroup* grp = ZabCSSMP_MaintFindApplGroup(group, ag_list, &run.last);
        // An object whose group is not in the caller's list gets no commit call and is not
        // collected; the enumeration goes on with the next one.
        if (grp == nullptr) continue;
        // The last argument is 0 here, while the object is only being collected.
        // ZabCSSMP_MigrateFiles makes the same call with 1 after the object has been stored.
        rc = ZabSM_ProcessSMRC(ZabCACHE_MigrateCommit(srvr, &run.init, group, obj, pri, sec, when, 0));
        ZabStorageSet* sset = nullptr;
        if (rc == ZABCS_OKAY) rc = ZabCSSMP_StorageSetGet(srvr, grp->sid, &run.sets, &sset);
        if (rc != ZABCS_OKAY) break;
        ZabMigrateList e{};
        e.appl_grp = grp;
        e.sset = sset;
        e.pri_nid = pri;
        e.sec_nid = sec;
        // e starts zero-filled and at most size - 1 bytes are copied, so the name stays terminated
        // even when obj is longer than the field.
        std::strncpy(e.obj_name, obj, sizeof e.obj_name - 1);
        e.date = when;
        if (list.size() >= UINT32_MAX) {
            rc = ZABCS_MEMORY;
            break;
        }
        try {
            if (list.size() == list.capacity()) list.reserve(list.size() + kMigrateGrow);
            list.push_back(e);
        } catch (...) {
            rc = ZABCS_MEMORY;
            break;
        }
    }
    // ZABCS_NOT_EXIST is the normal end of the enumeration; any other result is handed back as a
    // failure.
    if (rc != ZABCS_NOT_EXIST) return rc;
    // m only borrows the vector's storage, so list must outlive the call below.
    ZabMigrate m{static_cast<uint32_t>(list.size()), static_cast<uint32_t>(list.capacity()), list.data()};
    return ZabCSSMP_MigrateFiles(srvr, &m, &run.init);
}

// Asks the cache for one object at a time and confirms it with ZabCACHE_ExpireCommit before asking
// for the next. Objects of groups outside ag_list are passed over without a commit, and running
// out of objects counts as success.
ZabCS Expire(MaintRun& run, ZabApplGroupList* ag_list, ZabDateType date, int min_percent, int max_percent) {
    ZabServer* srvr = run.srvr;
    ZabCS rc = ZABCS_OKAY;
    for (;;) {
        char group[kGroupSize] = {};
        char obj[kObjSize] = {};
        ZabDateType when = 0;
        rc = ZabSM_ProcessSMRC(
            ZabCACHE_Expire(srvr, &run.init, date, min_percent, max_percent, group, obj, &when));
        if (rc != ZABCS_OKAY) break;
        ZabApplGroup* grp = ZabCSSMP_MaintFindApplGroup(group, ag_list, &run.last);
        if (grp == nullptr) continue;
        ZabCS_Msg(srvr, kRowObjExpired, 'S', grp->name, 'I', static_cast<long>(grp->agid), 'S', obj, 'B',
                  static_cast<int64_t>(when), 'S', srvr->name, 'S', kModule, 'I', __LINE__, 'V');
        rc = ZabSM_ProcessSMRC(ZabCACHE_ExpireCommit(srvr, &run.init));
        if (rc != ZABCS_OKAY) break;
    }
    return rc == ZABCS_NOT_EXIST ? ZABCS_OKAY : rc;
}

ZabCS Validate(MaintRun& run, ZabApplGroupList* ag_list, int all_appl_grps) {
    ZabServer* srvr = run.srvr;
    ZabCS rc = ZABCS_OKAY;
    for (;;) {
        char group[kGroupSize] = {};
        rc = ZabSM_ProcessSMRC(ZabCACHE_Validate(srvr, &run.init, group));
        if (rc != ZABCS_OKAY) break;
        // A group missing from the list is reported as failed only when the caller says that the
        // list covers all groups. With a partial list its absence proves nothing, so the group is
        // passed over.
        if (all_appl_grps != 0 && ZabCSSMP_MaintFindApplGroup(group, ag_list, &run.last) == nullptr) {
            rc = ZabSM_ProcessSMRC(ZabCACHE_ValidateFailed(srvr, &run.init, group));
            if (rc != ZABCS_OKAY) break;
        }
    }
    return rc == ZABCS_NOT_EXIST ? ZABCS_OKAY : rc;
}

}  // namespace

// Finds a group by its agid_name, ignoring case. *last keeps the previous match and is tried
// first, which spares the list walk when consecutive cache entries belong to one group. Returns
// null for a null name or an unknown group, and leaves *last alone then.
ZabApplGroup* ZabCSSMP_MaintFindApplGroup(const char* group, ZabApplGroupList* ag_list,
                                          ZabApplGroupList** last) {
    if (group == nullptr) return nullptr;
    auto matches = [group](const ZabApplGroupList* e) {
        return e != nullptr && e->appl_grp != nullptr && strcasecmp(group, e->appl_grp->agid_name) == 0;
    };
    if (last != nullptr && matches(*last)) return (*last)->appl_grp;
    for (ZabApplGroupList* e = ag_list; e != nullptr; e = e->next)
        if (matches(e)) {
            if (last != nullptr) *last = e;
            return e->appl_grp;
        }
    return nullptr;
}

// Order for qsort: entries without a storage set first, then by primary and secondary node, so
// that objects for the same pair of nodes are handled one after the other. Nodes (1,2), (2,1),
// (1,1) become (1,1), (1,2), (2,1).
int ZabCSSMP_MigrateFileCmp(const void* a, const void* b) {
    const auto* x = static_cast<const ZabMigrateList*>(a);
    const auto* y = static_cast<const ZabMigrateList*>(b);
    const bool xs = x->sset != nullptr, ys = y->sset != nullptr;
    if (xs != ys) return xs ? 1 : -1;
    if (x->pri_nid != y->pri_nid) return x->pri_nid < y->pri_nid ? -1 : 1;
    if (x->sec_nid != y->sec_nid) return x->sec_nid < y->sec_nid ? -1 : 1;
    return 0;
}

// Copies the objects one by one from the cache to the primary and secondary stores, through
// memory. It stops at the first failure; objects before that one have already been stored and
// committed.
ZabCS ZabCSSMP_MigrateFiles(ZabServer* srvr, ZabMigrate* migrate, ZabSMInitHandle* init) {
    if (migrate == nullptr || migrate->num == 0) return ZABCS_OKAY;
    std::qsort(migrate->objs, migrate->num, sizeof(ZabMigrateList), ZabCSSMP_MigrateFileCmp);
    for (uint32_t i = 0; i < migrate->num; ++i) {
        ZabMigrateList& e = migrate->objs[i];
        InMemoryHandle mem{};
        void* saved = srvr->pri_cb;
        // The get and put callbacks reach mem through pri_cb, so it replaces the caller's value
        // for the two transfers. It must be put back before the messages below are issued.
        srvr->pri_cb = &mem;
        ZabCS rc = ZabCS_SMRetrieve(srvr, e.appl_grp, e.sset, ZABSM_MASK_CACHE, e.pri_nid, e.sec_nid,
                                    e.obj_name, 0, 0, InMemoryGetFunc);
        // The retrieval can succeed while the receiving callback failed; mem.rc carries that
        // failure and keeps an incomplete object from being stored.
        if (rc == ZABCS_OKAY) rc = mem.rc;
        if (rc == ZABCS_OKAY) {
            uint32_t stored = 0;
            rc =
                ZabCS_SMStore(srvr, e.appl_grp, e.sset, e.pri_nid, e.sec_nid, ZABSM_MASK_PRI | ZABSM_MASK_SEC,
                              e.obj_name, 'D', 'D', 0, &stored, InMemoryPutFunc);
        }
        srvr->pri_cb = saved;
        if (rc == ZABCS_OKAY) {
            // The commit with 1 comes only after a successful store, so a failed copy is not
            // reported to the cache as migrated.
            rc = ZabSM_ProcessSMRC(ZabCACHE_MigrateCommit(srvr, init, e.appl_grp->agid_name, e.obj_name,
                                                          e.pri_nid, e.sec_nid, e.date, 1));
            if (rc == ZABCS_OKAY)
                ZabCS_Msg(srvr, kRowObjMigrated, 'S', e.appl_grp->name, 'I',
                          static_cast<long>(e.appl_grp->agid), 'S', e.obj_name, 'B',
                          static_cast<int64_t>(e.date), 'S', srvr->name, 'S', kModule, 'I', __LINE__, 'V');
        }
        // The buffer is released on success and failure alike, before the early return below.
        std::free(mem.buf);
        if (rc != ZABCS_OKAY) {
            ZabCS_Msg(srvr, kRowMigrateFailed, 'S', e.appl_grp->name, 'I',
                      static_cast<long>(e.appl_grp->agid), 'S', e.obj_name, 'B', static_cast<int64_t>(e.date),
                      'S', srvr->name, 'S', kModule, 'I', __LINE__, 'V');
            return rc;
        }
    }
    return ZABCS_OKAY;
}

// Runs the steps chosen in mask between ZabCACHE_Init and ZabCACHE_Term, in the order migrate,
// expire, validate, statistics. A failed step makes the later of the first three be skipped, and
// the first error is the one returned. A server that is not local, or has no storage manager,
// gives ZABCS_FAILED.
ZabCS ZabCSSM_Maint(ZabServer* srvr, ZabApplGroupList* ag_list, int all_appl_grps, ZabSMMaintMask mask,
                    ZabDateType date, int min_percent, int max_percent, int max_threshold) {
    ZabSMHandle* sm = ZabCSP_IsLocal(srvr) ? srvr->con_info.u.local.pri_sm : nullptr;
    if (sm == nullptr) return ZABCS_FAILED;
    MaintRun run{srvr};
    ZabCS rc = ZabSM_ProcessSMRC(ZabCACHE_Init(srvr, &sm->startup, &run.init));
    if (rc != ZABCS_OKAY) return rc;
    if ((mask & ZABSM_MAINT_MIGRATE) != 0) rc = Migrate(run, ag_list, date);
    if ((mask & ZABSM_MAINT_EXPIRE) != 0) {
        ZabCS_Msg(srvr, kRowCacheExpire, 'B', static_cast<int64_t>(date), 'I', static_cast<long>(min_percent),
                  'I', static_cast<long>(max_percent), 'S', srvr->name, 'S', kModule, 'I', __LINE__, 'V');
        if (rc == ZABCS_OKAY) rc = Expire(run, ag_list, date, min_percent, max_percent);
    }
    if ((mask & ZABSM_MAINT_VALIDATE) != 0 && rc == ZABCS_OKAY) rc = Validate(run, ag_list, all_appl_grps);
    // Called whatever the mask and the result so far; the mask bit only sets the flag passed
    // along. Its own error counts only if nothing failed earlier.
    const ZabCS stats = ZabSM_ProcessSMRC(
        ZabCACHE_Statistics(srvr, &run.init, (mask & ZABSM_MAINT_STATS) != 0 ? 1 : 0, max_threshold));
    if (rc == ZABCS_OKAY) rc = stats;
    // Every successful ZabCACHE_Init is matched by this call, also after a failed step.
    const ZabCS term = ZabSM_ProcessSMRC(ZabCACHE_Term(srvr, &run.init));
    if (rc == ZABCS_OKAY) rc = term;
    return rc;
}

ZabCS ZabCSP_SMMaint(ZabServer* srvr, ZabApplGroupList* ag_list, int all_appl_grps, ZabSMMaintMask mask,
                     ZabDateType date, int min_percent, int max_percent, int max_threshold) {
    // A successful startup must be paired with ZabCS_Shutdown, which also receives the result.
    // That is why the branches below set rc and do not return.
    ZabCS rc = ZabCS_Startup(srvr);
    if (rc != ZABCS_OKAY) return rc;
    if (!ZabCSP_IsLocal(srvr)) {
        rc = ZabXPORT_ClientSMMaint(srvr, ag_list, all_appl_grps, mask, date,
                                    static_cast<uint32_t>(min_percent), static_cast<uint32_t>(max_percent),
                                    static_cast<uint32_t>(max_threshold));
    } else if (!ZabCSP_HasAdmin(srvr, ZABCSMAINTP_ADMIN)) {
        // Cache maintenance removes and moves stored objects of every group: administrators only.
        rc = ZABCS_PERMISSIONS;
    } else {
        rc = ZabCSSM_Maint(srvr, ag_list, all_appl_grps, mask, date, min_percent, max_percent, max_threshold);
    }
    return ZabCS_Shutdown(srvr, rc);
}

ZabCS ZabCS_SMMaint(ZabServer* srvr, ZabServer* obj_srvr, ZabApplGroupList* ag_list, int all_appl_grps,
                    ZabSMMaintMask mask, ZabDateType date, int min_percent, int max_percent,
                    int max_threshold) {
    if (obj_srvr == nullptr) obj_srvr = srvr;
    // A separate object server takes over the caller's session, callbacks and message handling, so
    // that it acts and reports on behalf of srvr. With a null or identical obj_srvr there is
    // nothing to copy.
    if (obj_srvr != srvr) {
        obj_srvr->msg_hndlr = srvr->msg_hndlr;
        obj_srvr->sec_id = srvr->sec_id;
        obj_srvr->pri_cb = srvr->pri_cb;
        obj_srvr->msg_func = srvr->msg_func;
        obj_srvr->pri_msg_cb = srvr->pri_msg_cb;
        ZabCSP_SetCurServer(srvr, obj_srvr);
        std::memcpy(srvr->failed_srvr_name, obj_srvr->name, sizeof srvr->failed_srvr_name);
    }
    return ZabCSP_SMMaint(obj_srvr, ag_list, all_appl_grps, mask, date, min_percent, max_percent,
                          max_threshold);
}

// ======== Server file fetch ========

ZabCS ZabCSSMP_GetFileFunc(ZabServer* srvr, ZabApplGroup*, ZabStorageNode*, ZabStorageNode*, ZabSMMask*,
                           ZabDoc*, const char* name, const char*, unsigned long, unsigned long,
                           ZabDataRetrieveFunc func) {
    char resolved[PATH_MAX];
    // The check works on the resolved path, so links and relative parts of the name are followed
    // before the file is compared with the print directories.
    if (realpath(name, resolved) == nullptr) {
        FileMsg(srvr, kRowStatFailed, name, errno, __LINE__);
        return ZABCS_FAILED;
    }
    const std::string real(resolved);
    const std::string base = PrintDirectoryOf(real);
    // A file outside every print directory is refused before it is opened.
    if (base.empty()) return ZABCS_PERMISSIONS;
    Fd fd(OpenBeneath(base, real));
    if (fd.fd < 0) {
        FileMsg(srvr, kRowOpenFailed, name, errno, __LINE__);
        return ZABCS_FAILED;
    }
    struct stat st {};
    if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        FileMsg(srvr, kRowStatFailed, name, S_ISREG(st.st_mode) ? errno : EINVAL, __LINE__);
        return ZABCS_FAILED;
    }
    // Pieces below the pipeline's output size, so that a caller who cancels after a block gets
    // no further one; no buffer of the whole file.
    constexpr size_t kFilePiece = 64 * 1024;
    char* buf = static_cast<char*>(std::malloc(kFilePiece));
    if (buf == nullptr) return ZABCS_MEMORY;
    ZabCS rc = ZABCS_OKAY;
    for (;;) {
        // A file of 150000 bytes arrives as 65536, 65536 and 18928 bytes when every read fills the
        // buffer; shorter reads just make more pieces.
        const ssize_t n = read(fd.fd, buf, kFilePiece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            FileMsg(srvr, kRowReadFailed, name, errno, __LINE__);
            rc = ZABCS_FAILED;
            break;
        }
        if (n == 0) {
            // The empty call marks the end of the file to func. It is made only here, so a read
            // error or a cancel leaves without it.
            func(srvr->pri_cb, nullptr, 0);
            break;
        }
        func(srvr->pri_cb, buf, static_cast<uint32_t>(n));
        if (ZabCS_IsCancelled(srvr)) {
            rc = ZABCS_CANCEL;
            break;
        }
    }
    std::free(buf);
    // Release keeps the destructor from closing the descriptor a second time. A close error is
    // reported only if the copy itself went well, so the first error stays the result.
    if (close(fd.Release()) != 0 && rc == ZABCS_OKAY) {
        FileMsg(srvr, kRowCloseFailed, name, errno, __LINE__);
        rc = ZABCS_FAILED;
    }
    return rc;
}

ZabCS ZabCSSM_FileGet(ZabServer* srvr, const char* file, ZabDataRetrieveFunc func) {
    // A name with a ".." component is turned away before the pipeline starts; ZabCSSMP_GetFileFunc
    // later checks the resolved path as well.
    if (file == nullptr || *file == '\0' || func == nullptr || !NoParentSteps(file)) return ZABCS_FAILED;
    const ZabCS rc = ZabCSSMP_DataGet(srvr, nullptr, nullptr, nullptr, nullptr, file, nullptr, 0, 0, 0, 0,
                                      'D', 'D', nullptr, ZabCSSMP_GetFileFunc, func);
    // The caller learns the end of the bytes from one call without data.
    if (rc == ZABCS_OKAY) func(srvr->pri_cb, nullptr, 0);
    return rc;
}
