// Application-group maintenance and segment import of the request layer: the expiry of a group's
// data by its expiration kind, the segment-table steps (statistics, re-import expiry, export to the
// migration group) and the import of an exported table back into the database.
//
// Cutoffs and period ends are computed in signed 64 bits: a date before a group's whole period
// gives the earliest cutoff rather than one that wraps round and expires everything.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kelcsfolp.h"
#include "kelcsget.h"
#include "kelcsload.h"
#include "kelcsmaintp.h"
#include "kelcsp.h"
#include "keldb.h"
#include "keldbcat.h"
#include "keldbdoc.h"
#include "kelmsgs.h"
#include "kelpriv.h"
#include "kelutil.h"

namespace {

constexpr const char* kModule = "kelcsmaint";

constexpr unsigned int kRowCreateFailed = ZabMSGS_Row<192>;
constexpr unsigned int kRowDocExpire = ZabMSGS_Row<126>;
constexpr unsigned int kRowLoadExpire = ZabMSGS_Row<127>;
constexpr unsigned int kRowSegExpire = ZabMSGS_Row<128>;
constexpr unsigned int kRowSegStats = ZabMSGS_Row<164>;
constexpr unsigned int kRowSegReimpExpire = ZabMSGS_Row<165>;
constexpr unsigned int kRowSegExport = ZabMSGS_Row<166>;
constexpr unsigned int kRowSegImport = ZabMSGS_Row<167>;
constexpr unsigned int kRowSegNotAvail = ZabMSGS_Row<168>;
constexpr unsigned int kRowSegExists = ZabMSGS_Row<171>;

// The right is granted when either of the two bits is set, so a row with 0x0002 or with 0x0004
// passes MaintRights and one with neither is refused.
constexpr ZabApplGroupIdPerms kGroupAdmin = 0x0006;
constexpr ZabFldMask kFldSegDate = 0x4;
constexpr ZabFldMask kFldExpDate = 0x10;
// These two bits carry a table's life cycle. Export turns 0x1 into 0x2, import turns 0x2 into 0x3,
// and the expiry of a re-imported table turns 0x3 back into 0x2. TableSteps chooses its work by
// the pair, so a change to one transition affects the others.
constexpr ZabSegMask kSegInDb = 0x1;
constexpr ZabSegMask kSegExported = 0x2;
constexpr ZabOps kOpBetween = 0x400;
constexpr ZabSegMask kActionStats = 2;
constexpr ZabSegMask kActionReimport = 4;
// One character less than the field holds, so a copy of this length into a zeroed selector keeps
// its final null.
constexpr size_t kTableChars = sizeof(ZabSegment::table_name) - 1;

// Wraps a database call of this module: the call runs first as the argument, its code goes into
// the commit, and the code that comes back is the one the caller must test.
ZabCS Commit(ZabServer* srvr, ZabCS rc) {
    return ZabDB_Commit(srvr, rc, __FILE__, __LINE__);
}

long Agid(const ZabApplGroup* g) {
    return static_cast<long>(g->agid);
}

// The rights of maintenance and import: administrator bits 0x0014, or the caller's row on the group
// with one of 0x0006. Inside the request's database step.
ZabCS MaintRights(ZabServer* srvr, const ZabApplGroup* grp) {
    // The administrator bits are tested before the database is read, so an administrator needs no
    // row on the group. A caller without a loaded identity is refused at once.
    if (srvr->sec_id == nullptr) return ZABCS_PERMISSIONS;
    if ((srvr->sec_id->admin & ZABCSMAINTP_ADMIN) != 0) return ZABCS_OKAY;
    ZabIdApplGroup row{};
    ZabCS rc = ZabDB_ApplGroupIdGetInfo(srvr, grp->agid, srvr->sec_id->ids, 0, 0, &row);
    rc = Commit(srvr, rc);
    // The restriction text is not needed for the decision. It is freed before the first return
    // that depends on rc, so no outcome of the lookup leaks it.
    std::free(row.q_restrict);
    if (rc == ZABCS_NOT_EXIST) return ZABCS_PERMISSIONS;
    if (rc != ZABCS_OKAY) return rc;
    return (row.id_perms & kGroupAdmin) != 0 ? ZABCS_OKAY : ZABCS_PERMISSIONS;
}

// A group directory name that may become part of a file name: 1 to 8 of [A-Za-z0-9$].
bool SafeDirName(const ZabApplGroup* grp) {
    const size_t n = strnlen(grp->agid_name, sizeof grp->agid_name);
    // strnlen returns the full array size when no terminator was found, so the second test rejects
    // an unterminated name as well as the first rejects an empty one.
    if (n == 0 || n >= sizeof grp->agid_name) return false;
    for (size_t i = 0; i < n; ++i) {
        // isalnum is undefined for negative values, which a plain char above 127 may be, hence the
        // cast. A separator or dot fails the test, so "AB/1" cannot lead the temporary file into
        // another directory.
        const unsigned char c = static_cast<unsigned char>(grp->agid_name[i]);
        if (!std::isalnum(c) && c != '$') return false;
    }
    return true;
}

// A temporary data file of the group's: its name made from agid_name and kind. 6 when no name can
// be made.
ZabCS TmpName(const ZabApplGroup* grp, const char* kind, char* file, size_t size) {
    // Both temporary files, of export and of import, get their names here, so the check of the
    // directory name cannot be missed by either.
    if (!SafeDirName(grp)) return ZABCS_FAILED;
    return ZabPRIV_CreateTmpFileName(file, size, grp->agid_name, kind) != nullptr ? ZABCS_OKAY : ZABCS_FAILED;
}

// The first field of the group whose mask has bit, or null.
const ZabFieldFixedInfo* FieldWith(const ZabApplGroup* grp, ZabFldMask bit) {
    if (grp->flds == nullptr) return nullptr;
    for (ZabIndex i = 0; i < grp->flds_num; ++i)
        if ((grp->flds[i].mask & bit) != 0) return &grp->flds[i];
    return nullptr;
}

// The selector of the tables whose range may lie before cutoff (in the field's qualifier).
ZabDBSeg Before(ZabDateType cutoff) {
    ZabDBSeg sel{};
    sel.type = ZAB_FIELD_TYPE_BIGINT;
    sel.op = kOpBetween;
    // The range starts at 1, not 0, so a cutoff has to be at least 1 for the range to be in order;
    // ZabCS_ApplGroupMaint raises smaller ones to 1. The selector just narrows the list, and
    // ExpireTables still tests each table's stop date.
    sel.val[0].b = 1;
    sel.val[1].b = cutoff;
    return sel;
}

// A segment list freed at the end of its scope.
struct SegList {
    ZabSegmentList* list = nullptr;
    ~SegList() { ZabCS_SegListFree(list); }
    uint32_t Num() const { return list != nullptr ? list->seg_num : 0; }
    ZabSegment& operator[](uint32_t i) { return list->segs[i]; }
};

// ---- Expiry ----

ZabCS ExpireLoads(ZabServer* srvr, ZabApplGroup* grp, ZabDateType cutoff) {
    // Expires whole loads: the query yields one load up to the cutoff at a time, and its rows and
    // then its stored objects are removed before the next is fetched. Loads already removed stay
    // removed when a later one fails.
    const ZabCSP_Ports& ports = ZabCSP_GetPorts();
    ZabStorageSet* sset = nullptr;
    if (grp->sid != 0) {
        // The storage-set callback needs the server in pri_cb, which may hold a value of an outer
        // caller. It is put back before rc is tested, so the failure path restores it too.
        void* saved = srvr->pri_cb;
        srvr->pri_cb = srvr;
        const ZabCS rc = ports.sset_get_info(srvr, grp->sid, ZabPRIV_SSetGetInfoFunc, &sset);
        srvr->pri_cb = saved;
        if (rc != ZABCS_OKAY) return rc;
    }
    ZabLoad load{};
    ZabCS rc = Commit(srvr, ZabDB_LoadQuery(srvr, grp->agid, cutoff, &load));
    while (rc == ZABCS_OKAY) {
        uint32_t rows = 0;
        rc = ZabCS_DocUnLoad(srvr, grp, &load, &rows);
        if (rc == ZABCS_OKAY) rc = ZabCS_SMUnLoad(srvr, grp, sset, &load);
        if (rc != ZABCS_OKAY) break;
        // The arguments after the row number are pairs of a type letter and a value, ended by 'V'.
        // The casts make each value the width its letter stands for, since a variadic call does
        // not convert them.
        ZabCS_Msg(srvr, kRowLoadExpire, 'S', grp->name, 'I', static_cast<long>(load.agid), 'I',
                  static_cast<long>(load.pri_nid), 'I', static_cast<long>(load.sec_nid), 'S', load.name, 'B',
                  static_cast<int64_t>(load.start), 'B', static_cast<int64_t>(load.stop), 'S', kModule, 'I',
                  __LINE__, 'V');
        // The record is cleared before the next fetch so that no field of the removed load
        // survives in it.
        load = ZabLoad{};
        rc = Commit(srvr, ZabDB_LoadQueryNext(srvr, &load));
    }
    ports.sset_free(sset);
    // Running out of loads is how the loop normally ends, also when the first query finds none, so
    // that code counts as success.
    return rc == ZABCS_NOT_EXIST ? ZABCS_OKAY : rc;
}

// Drops whole tables whose newest date is at or before the cutoff. A group without a segment date
// field has no range to judge by, so nothing is dropped and the call succeeds, unlike ExpireRows,
// which fails without its field.
ZabCS ExpireTables(ZabServer* srvr, ZabApplGroup* grp, ZabDateType cutoff) {
    const ZabFieldFixedInfo* fld = FieldWith(grp, kFldSegDate);
    if (fld == nullptr) return ZABCS_OKAY;
    // The cutoff arrives as a day and is brought into the field's own qualifier, because both the
    // selector and the comparison with stop_date work in that form. A negative result is taken as
    // a failed conversion.
    cutoff = ZabDate_Convert(cutoff, 'D', fld->qual);
    if (cutoff < 0) return ZABCS_FAILED;
    ZabDBSeg sel = Before(cutoff);
    SegList segs;
    ZabCS rc = ZabCS_SegListCreate(srvr, grp->agid, 0, &sel, &segs.list);
    if (rc != ZABCS_OKAY) return rc;
    const ZabDateType limit = ZabDate_DateAdd(ZabDate_GetCurrent('Z'), -1, 0, 0, 0, 0, 0, 'Z');
    for (uint32_t i = 0; i < segs.Num() && rc == ZABCS_OKAY; ++i) {
        ZabSegment& seg = segs[i];
        // A table that merely begins before the cutoff still holds later rows and stays. One that
        // stops exactly at the cutoff goes.
        if (seg.stop_date > cutoff) continue;
        // An open table may still be receiving rows, so a recent update protects it even when its
        // dates are old. A closed table is dropped without regard to its last update.
        if (seg.closed_date == 0 && seg.last_update >= limit) continue;
        rc = Commit(srvr, ZabDB_SegmentDelete(srvr, &seg, 0));
        if (rc == ZABCS_OKAY)
            ZabCS_Msg(srvr, kRowSegExpire, 'S', grp->name, 'I', Agid(grp), 'S', seg.table_name, 'S', kModule,
                      'I', __LINE__, 'V');
    }
    return rc;
}

// Deletes single rows by their expiration date across the group's tables. When that field is also
// the segment date, the list is narrowed to tables that can hold expired rows; otherwise the table
// ranges say nothing about it and all tables are visited.
ZabCS ExpireRows(ZabServer* srvr, ZabApplGroup* grp, ZabDateType cutoff) {
    const ZabFieldFixedInfo* fld = FieldWith(grp, kFldExpDate);
    if (fld == nullptr) return ZABCS_FAILED;
    SegList segs;
    ZabCS rc;
    if ((fld->mask & kFldSegDate) != 0) {
        const ZabDateType upper = ZabDate_Convert(cutoff, 'D', fld->qual);
        if (upper < 0) return ZABCS_FAILED;
        ZabDBSeg sel = Before(upper);
        rc = ZabCS_SegListCreate(srvr, grp->agid, 0, &sel, &segs.list);
    } else {
        rc = ZabCS_SegListCreate(srvr, grp->agid, 0, nullptr, &segs.list);
    }
    if (rc != ZABCS_OKAY) return rc;
    uint32_t unavailable = 0;
    for (uint32_t i = 0; i < segs.Num() && rc == ZABCS_OKAY; ++i) {
        ZabSegment& seg = segs[i];
        if ((seg.mask & kSegInDb) == 0) {
            // A table that is not in the database cannot be searched. It is reported and counted,
            // and the other tables are still worked through, so one absent table does not hold up
            // the rest.
            ++unavailable;
            ZabCS_Msg(srvr, kRowSegNotAvail, 'S', grp->name, 'I', Agid(grp), 'S', seg.table_name, 'S',
                      kModule, 'I', __LINE__, 'V');
            continue;
        }
        uint32_t rows = 0;
        rc = Commit(srvr, ZabDB_DocExpire(srvr, &seg, fld->db_name, cutoff, &rows));
        // This also covers a failed call that removed nothing: the loop condition then sees rc and
        // stops. With rows removed, the message is written first and a failure is tested after it.
        if (rows == 0) continue;
        ZabCS_Msg(srvr, kRowDocExpire, 'S', grp->name, 'I', Agid(grp), 'I', static_cast<long>(rows), 'S',
                  kModule, 'I', __LINE__, 'V');
        if (rc != ZABCS_OKAY) break;
        // The new update time makes last_update later than last_stats, so a statistics step that
        // follows in the same request picks this table up.
        seg.last_update = ZabDate_GetCurrent('Z');
        rc = Commit(srvr, ZabDB_SegmentUpdate(srvr, &seg, 0, 0, rows));
        if (rc == ZABCS_OKAY) rc = ZabCSP_SegmentDelete(srvr, &seg);
    }
    // A real failure takes precedence over the skipped tables. This code is not success either, so
    // ZabCS_ApplGroupMaint then leaves out the segment-table steps, although the expired rows are
    // already committed.
    if (rc == ZABCS_OKAY && unavailable > 0) return ZABCS_NOT_AVAILABLE;
    return rc;
}

// The group's expiration kind decides the unit that is removed: loads, whole tables or rows. An
// unknown kind fails instead of counting as nothing to do.
ZabCS Expire(ZabServer* srvr, ZabApplGroup* grp, ZabDateType cutoff) {
    switch (grp->exp_type) {
        case 'L':
            return ExpireLoads(srvr, grp, cutoff);
        case 'S':
            return ExpireTables(srvr, grp, cutoff);
        case 'A':
            return ExpireRows(srvr, grp, cutoff);
        default:
            return ZABCS_FAILED;
    }
}

// ---- Segment-table steps ----

// Makes the temporary file name new and empty, only for this process (0600); the database writes
// the exported rows into it.
ZabCS CreateExclusive(ZabServer* srvr, const char* file) {
    // O_EXCL makes the call fail when the name already exists, a symbolic link included, so the
    // export never writes into a file that somebody else put there.
    const int fd = open(file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // errno is saved first because the message call may change it.
        const int err = errno;
        ZabCS_Msg(srvr, kRowCreateFailed, 'S', file, 'I', static_cast<long>(err), 'S', kModule, 'I', __LINE__,
                  'V');
        return ZABCS_FAILED;
    }
    close(fd);
    return ZABCS_OKAY;
}

// Moves a table out in three steps: the database writes it to a temporary file, the file goes to
// the migration group, and then the table's record is changed. A failure before the last step
// leaves the record as it was, so a later run can try again.
ZabCS ExportTable(ZabServer* srvr, ZabApplGroup* grp, ZabSegment& seg) {
    char file[ZABPRIV_PATH_SIZE];
    ZabCS rc = TmpName(grp, "seg_exp", file, sizeof file);
    if (rc != ZABCS_OKAY) return rc;
    // When this fails the function returns without unlinking, since a file of that name was not
    // made here.
    rc = CreateExclusive(srvr, file);
    if (rc != ZABCS_OKAY) return rc;
    ZabUtilTimeVal t{};
    ZabUTIL_StartTime(&t);
    rc = Commit(srvr, ZabDB_SegmentImpExp(srvr, grp, &seg, file, 0));
    // The clock stops before the transfer to the migration group, so the reported seconds cover
    // the database's export and its commit alone.
    const double secs = ZabUTIL_StopTime(&t);
    if (rc == ZABCS_OKAY) {
        ZabCS_Msg(srvr, kRowSegExport, 'S', grp->name, 'I', Agid(grp), 'S', seg.table_name, 'D', secs, 'S',
                  kModule, 'I', __LINE__, 'V');
        rc = ZabCSIMPEXP_SegmentExport(srvr, grp, seg.table_name, file);
        if (rc == ZABCS_OKAY) {
            // The bits change once the exported copy is stored, not earlier. A mask of 0x1 becomes
            // 0x2: no longer in the database, but exported.
            seg.mask = static_cast<ZabSegMask>((seg.mask & ~kSegInDb) | kSegExported);
            rc = Commit(srvr, ZabDB_SegmentUpdate(srvr, &seg, 0, 0, 0));
        }
    }
    // Reached on success and on every failure after the file was created, so the exported rows do
    // not stay behind on disk.
    unlink(file);
    return rc;
}

// Runs the requested steps on one table in a fixed order: expiry of a re-import, statistics,
// export. The sums use 64 bits so that a large period cannot wrap: re-imported on day 19000 with a
// period of 30, a table expires from day 19030 on.
ZabCS TableSteps(ZabServer* srvr, ZabApplGroup* grp, ZabApplGroupMaintMask mask, ZabDateType date,
                 ZabSegment& seg) {
    if ((mask & ZABAG_MAINT_REIMPORT) != 0 &&
        (seg.mask & (kSegInDb | kSegExported)) == (kSegInDb | kSegExported) && seg.reimported_date != 0 &&
        static_cast<int64_t>(seg.reimported_date) + static_cast<int64_t>(grp->reimport_exp_date) <= date) {
        // The exported copy still exists, so just the database bit is cleared. The date goes back
        // to 0, which keeps the step from matching until the table is imported again.
        seg.mask = static_cast<ZabSegMask>(seg.mask & ~kSegInDb);
        seg.reimported_date = 0;
        const ZabCS rc = Commit(srvr, ZabDB_SegmentMaint(srvr, grp, &seg, kActionReimport));
        if (rc == ZABCS_OKAY)
            ZabCS_Msg(srvr, kRowSegReimpExpire, 'S', grp->name, 'I', Agid(grp), 'S', seg.table_name, 'S',
                      kModule, 'I', __LINE__, 'V');
        // The table has left the database here, so neither statistics nor export applies and the
        // remaining steps are skipped.
        return rc;
    }
    // A table without updates since its last statistics is passed over, which makes repeated runs
    // cheap.
    if ((mask & ZABAG_MAINT_STATS) != 0 && (seg.mask & kSegInDb) != 0 && seg.last_update > seg.last_stats) {
        seg.last_stats = ZabDate_GetCurrent('Z');
        ZabUtilTimeVal t{};
        ZabUTIL_StartTime(&t);
        const ZabCS rc = Commit(srvr, ZabDB_SegmentMaint(srvr, grp, &seg, kActionStats));
        const double secs = ZabUTIL_StopTime(&t);
        // A failed refresh ends the table's steps: its export must not hide the failure.
        if (rc != ZABCS_OKAY) return rc;
        ZabCS_Msg(srvr, kRowSegStats, 'S', grp->name, 'I', Agid(grp), 'S', seg.table_name, 'I',
                  static_cast<long>(mask), 'D', secs, 'S', kModule, 'I', __LINE__, 'V');
    }
    // The masked value must equal 0x1 exactly, so a re-imported table (0x3) is not exported a
    // second time. The table must also be closed, and closed for the whole migration period:
    // closed on day 19000 with a period of 90, it is due from day 19090.
    if ((mask & ZABAG_MAINT_EXPORT) != 0 && grp->mgrt_date != 0 &&
        (seg.mask & (kSegInDb | kSegExported)) == kSegInDb && seg.closed_date != 0 &&
        static_cast<int64_t>(seg.closed_date) + static_cast<int64_t>(grp->mgrt_date) <= date)
        return ExportTable(srvr, grp, seg);
    return ZABCS_OKAY;
}

// ---- Import ----

ZabCS ImportTable(ZabServer* srvr, ZabApplGroup* grp, const char* table_name) {
    ZabDBSeg sel{};
    std::strncpy(sel.table_name, table_name, kTableChars);
    SegList segs;
    ZabCS rc = ZabCS_SegListCreate(srvr, grp->agid, 0, &sel, &segs.list);
    // A missing table is turned into an empty list so that it passes through the common end below
    // and is reported like the other refusals. Other list errors return without that message.
    if (rc == ZABCS_NOT_EXIST) {
        rc = ZABCS_OKAY;
    } else if (rc != ZABCS_OKAY) {
        return rc;
    }
    if (segs.Num() == 0) {
        rc = ZABCS_NOT_EXIST;
    } else if (segs.Num() > 1) {
        // Two records under one name leave no way to tell which is meant, so neither is touched.
        rc = ZABCS_LOGIC_ERROR;
    } else if ((segs[0].mask & kSegInDb) != 0) {
        rc = ZABCS_EXISTS;
    } else {
        ZabSegment& seg = segs[0];
        // The re-import date is kept in days because TableSteps adds the group's period to it and
        // compares the sum with a day. last_stats uses the form of last_update, and setting it to
        // now keeps the table out of the statistics step until its next update.
        seg.reimported_date = ZabDate_GetCurrent('D');
        seg.last_stats = ZabDate_GetCurrent('Z');
        seg.mask = static_cast<ZabSegMask>(seg.mask | kSegInDb);
        char file[ZABPRIV_PATH_SIZE];
        rc = TmpName(grp, "seg_imp", file, sizeof file);
        // The file is fetched first and then loaded by the database call, whose last argument is 1
        // here and 0 for an export.
        if (rc == ZABCS_OKAY) rc = ZabCSIMPEXP_SegmentImport(srvr, grp, seg.table_name, file);
        if (rc == ZABCS_OKAY) {
            ZabUtilTimeVal t{};
            ZabUTIL_StartTime(&t);
            rc = Commit(srvr, ZabDB_SegmentImpExp(srvr, grp, &seg, file, 1));
            const double secs = ZabUTIL_StopTime(&t);
            if (rc == ZABCS_OKAY)
                ZabCS_Msg(srvr, kRowSegImport, 'S', grp->name, 'I', Agid(grp), 'S', seg.table_name, 'D', secs,
                          'S', kModule, 'I', __LINE__, 'V');
            unlink(file);
        }
    }
    // One message serves every refusal and failure that gets this far. It carries the code and the
    // name as the caller gave it, since there may be no table record to take it from.
    if (rc != ZABCS_OKAY)
        ZabCS_Msg(srvr, kRowSegExists, 'S', grp->name, 'I', Agid(grp), 'S', table_name, 'I',
                  static_cast<long>(rc), 'S', kModule, 'I', __LINE__, 'V');
    return rc;
}

// The frame of both requests: start, remote or (local) database step with the rights test, end.
template <typename Remote, typename Local>
ZabCS MaintRequest(ZabServer* srvr, ZabApplGroup* grp, Remote&& remote, Local&& local) {
    // When the start fails the request ends without a shutdown. From here on both paths run
    // through ZabCS_Shutdown, which receives their code and supplies the final one.
    ZabCS rc = ZabCS_Startup(srvr);
    if (rc != ZABCS_OKAY) return rc;
    // On the remote path the call is passed on without a rights test here; locally the test runs
    // first inside the same database step as the work.
    if (!ZabCSP_IsLocal(srvr)) {
        rc = remote();
    } else {
        rc = ZabCSP_DBStep(srvr, [&] {
            ZabCS step = MaintRights(srvr, grp);
            return step == ZABCS_OKAY ? local() : step;
        });
    }
    return ZabCS_Shutdown(srvr, rc);
}

}  // namespace

// Applies the table steps to all tables of the group. It tests no rights and opens no database
// step itself, so it must be called inside one, as ZabCS_ApplGroupMaint does. The first failing
// table ends the run.
ZabCS ZabCSP_ApplGroupDBMaint(ZabServer* srvr, ZabApplGroup* appl_grp, ZabApplGroupMaintMask mask,
                              ZabDateType date) {
    // With none of the three bits set, the segment list is not even read.
    if ((mask & (ZABAG_MAINT_STATS | ZABAG_MAINT_REIMPORT | ZABAG_MAINT_EXPORT)) == 0) return ZABCS_OKAY;
    SegList segs;
    ZabCS rc = ZabCS_SegListCreate(srvr, appl_grp->agid, 0, nullptr, &segs.list);
    if (rc != ZABCS_OKAY) return rc;
    for (uint32_t i = 0; i < segs.Num() && rc == ZABCS_OKAY; ++i)
        rc = TableSteps(srvr, appl_grp, mask, date, segs[i]);
    return rc;
}

// Expires old data first and then runs the table steps, so statistics and export see the tables
// that remain. A failed expiry stops the request before those steps.
ZabCS ZabCS_ApplGroupMaint(ZabServer* srvr, ZabApplGroup* appl_grp, ZabApplGroupMaintMask mask,
                           ZabDateType date) {
    if (appl_grp == nullptr) return ZABCS_FAILED;
    return MaintRequest(
        srvr, appl_grp, [&] { return ZabXPORT_ClientApplGroupMaint(srvr, appl_grp, mask, date); },
        [&] {
            ZabCS rc = ZABCS_OKAY;
            // A period of 0 means that the group's data does not expire, even when expiry is asked
            // for.
            if ((mask & ZABAG_MAINT_EXPIRE) != 0 && appl_grp->exp_date != 0) {
                // Date 20000 with a period of 365 gives cutoff 19635. Date 100 with the same
                // period gives -265, which is raised to 1, the lower end of the selector's range.
                int64_t cutoff = static_cast<int64_t>(date) - static_cast<int64_t>(appl_grp->exp_date);
                if (cutoff <= 0) cutoff = 1;
                rc = Expire(srvr, appl_grp, cutoff);
            }
            if (rc == ZABCS_OKAY) rc = ZabCSP_ApplGroupDBMaint(srvr, appl_grp, mask, date);
            return rc;
        });
}

// Brings one exported table back under its exact name. The arguments are checked before the
// session starts, because both paths use the group and the name without testing them again.
ZabCS ZabCS_SegmentImport(ZabServer* srvr, ZabApplGroup* appl_grp, const char* table_name) {
    if (appl_grp == nullptr || table_name == nullptr) return ZABCS_FAILED;
    return MaintRequest(
        srvr, appl_grp, [&] { return ZabXPORT_ClientSegmentImport(srvr, appl_grp, table_name); },
        [&] { return ImportTable(srvr, appl_grp, table_name); });
}
