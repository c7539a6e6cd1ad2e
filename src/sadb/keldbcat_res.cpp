// Resource handles and segment tables of the application groups of the local database (res.tbl,
// seg.tbl and each group's segment profile index/<AGID_NAME>.seg).
//
// res.tbl: [<agid>] RID lists the group's resource ids in the order added; [<agid>|<rid>] holds a
// handle. seg.tbl: [<agid>] SEGMENTS lists the group's tables in the order added and AGID_NAME names
// its segment profile, whose section per table holds the dates, mask and row counts kept here and
// the file number and field ranges that the load writes. A table is open while CLOSED_DATE is 0.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "keldbcat.h"
#include "keldbcat_agp.h"
#include "kelndx.h"

using namespace keldbcat;

namespace {

// One byte is kept back for the terminator. The null pointer is never followed, since sizeof does
// not evaluate its operand.
constexpr size_t kTableNameMax = sizeof(((ZabSegment*)nullptr)->table_name) - 1;

// Walk state for handles and for segment tables. The cursors hold only ids or names, so the group
// must be remembered beside each one to find the records on later "next" calls.
ZabDBP_IdCursor resCursor;
ZabAgid resAgid = 0;
ZabDBP_NameCursor segCursor;
ZabAgid segAgid = 0;

// Goes through the unsigned 16-bit value so that an id has a single spelling: -1 is written as
// 65535, and ResRead narrows it through the same 16 bits.
std::string NidText(ZabNid nid) {
    return std::to_string(static_cast<uint16_t>(nid));
}

// Ignores case. The lengths are compared first because the views need not end in a null byte and
// strncasecmp is bounded by one length only.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A group's short name that can name its profile file: no path separator, no leading dot.
bool AgidNameOk(std::string_view name) {
    return !name.empty() && name[0] != '.' && name.find('/') == std::string_view::npos &&
           ZabDBP_SectionPartOk(name);
}

// A comma would split the name in two inside the SEGMENTS list, and the length limit keeps the
// name whole when it is copied back into table_name.
bool TableNameOk(std::string_view name) {
    return !name.empty() && name.size() <= kTableNameMax && name.find(',') == std::string_view::npos &&
           ZabDBP_SectionPartOk(name);
}

std::string ProfilePath(const std::string& agidName) {
    // Joined without a separator, so indexDir has to end in one.
    return indexDir + agidName + ".seg";
}

// The segment profile of a group from AGID_NAME of seg.tbl; false when absent or unusable.
bool GroupProfile(ZabAgid agid, std::string* path, std::string* agidName = nullptr) {
    std::string name;
    // The stored name is checked again on reading because it becomes part of a file path. Neither
    // output is touched on failure.
    if (!Read(Num(agid), "AGID_NAME", segTbl.c_str(), &name) || !AgidNameOk(name)) return false;
    *path = ProfilePath(name);
    if (agidName != nullptr) *agidName = name;
    return true;
}

// ---- Resource handles ----

ZabCS ResDelete(ZabAgid agid, ZabRid rid) {
    const char* t = resTbl.c_str();
    std::string sec = Num(agid), list;
    if (!Read(sec, "RID", t, &list)) return ZABCS_NOT_EXIST;
    ZabCS rc;
    // Rid 0 deletes all handles of the group. The group's own section goes last: if a record fails
    // to delete, the list still names the records and the call can be repeated.
    if (rid == 0) {
        for (const std::string& m : SplitAll(list))
            if ((rc = DeleteSection(sec + "|" + m, t)) != ZABCS_OKAY) return rc;
        return DeleteSection(sec, t);
    }
    // Whether the rid was listed is not asked here, so its record section is deleted in both
    // cases.
    if ((rc = ListRemoveKey(sec, "RID", rid, t)) != ZABCS_OKAY) return rc;
    return DeleteSection(ZabDBP_Section(agid, rid), t);
}

// Tries all four keys even after one is missing. The result is then ZABCS_FAILED, the fields that
// were found are filled, and the others keep what the caller had in them.
ZabCS ResRead(ZabAgid agid, ZabRid rid, ZabResHandle* h) {
    const char* t = resTbl.c_str();
    std::string sec = ZabDBP_Section(agid, rid);
    ZabCS rc = ZABCS_OKAY;
    long long n;
    h->agid = agid;
    if (ReadNumber(sec, "PRI_NID", t, &n))
        h->pri_nid = static_cast<ZabNid>(static_cast<uint16_t>(n));
    else
        rc = ZABCS_FAILED;
    if (ReadNumber(sec, "SEC_NID", t, &n))
        h->sec_nid = static_cast<ZabNid>(static_cast<uint16_t>(n));
    else
        rc = ZABCS_FAILED;
    if (ReadNumber(sec, "RID", t, &n))
        h->rid = static_cast<ZabRid>(n);
    else
        rc = ZABCS_FAILED;
    if (ReadNumber(sec, "COMP_TYPE", t, &n))
        h->comp_type = static_cast<ZabCompressType>(n);
    else
        rc = ZABCS_FAILED;
    return rc;
}

ZabCS ResNext(ZabResHandle* h) {
    const ZabIdLong* rid = resCursor.Next();
    if (rid == nullptr) return ZABCS_NOT_EXIST;
    return ResRead(resAgid, *rid, h);
}

// Adding an existing handle replaces it: the old entry and record are removed first, then the rid
// is appended, so it moves to the end of the group's order. A group with no list yet gives
// ZABCS_NOT_EXIST from ResDelete, which is no error here.
ZabCS ResAdd(ZabResHandle* h) {
    const char* t = resTbl.c_str();
    ZabCS rc = ResDelete(h->agid, h->rid);
    if (rc != ZABCS_OKAY && rc != ZABCS_NOT_EXIST) return rc;
    if ((rc = ListAppendKey(Num(h->agid), "RID", h->rid, t)) != ZABCS_OKAY) return rc;
    std::string sec = ZabDBP_Section(h->agid, h->rid);
    if ((rc = Plain(sec, "RID", Num(h->rid), t)) != ZABCS_OKAY) return rc;
    if ((rc = Plain(sec, "PRI_NID", NidText(h->pri_nid), t)) != ZABCS_OKAY) return rc;
    if ((rc = Plain(sec, "SEC_NID", NidText(h->sec_nid), t)) != ZABCS_OKAY) return rc;
    return Confirmed(sec, "COMP_TYPE", Num(h->comp_type), t);
}

// ---- Segment tables ----

// Reads one table's keys from the group's profile.
ZabCS SegFill(ZabAgid agid, const std::string& table, ZabSegment* seg) {
    std::string path;
    if (!GroupProfile(agid, &path)) return ZABCS_FAILED;
    const char* p = path.c_str();
    seg->agid = agid;
    CopyField(seg->table_name, sizeof seg->table_name, table);
    long long n;
    // START_DATE is the first key SegAdd writes, so a section without it is not read any further.
    // The remaining keys are all tried, and one missing key is enough to make the result
    // ZABCS_FAILED.
    if (!ReadNumber(table, "START_DATE", p, &n)) return ZABCS_FAILED;
    seg->start_date = n;
    ZabCS rc = ZABCS_OKAY;
    // Converts to the type of the field that is passed in; decltype yields a reference there,
    // which must be stripped before the cast. A failure sticks in rc while the later keys are
    // still read.
    auto req = [&](const char* key, auto& field) {
        long long v;
        if (ReadNumber(table, key, p, &v))
            field = static_cast<std::remove_reference_t<decltype(field)>>(v);
        else
            rc = ZABCS_FAILED;
    };
    req("STOP_DATE", seg->stop_date);
    req("POST_DATE", seg->post_date);
    req("CLOSED_DATE", seg->closed_date);
    req("REIMPORTED_DATE", seg->reimported_date);
    req("LAST_UPDATE", seg->last_update);
    req("LAST_BACKUP", seg->last_backup);
    req("LAST_STATS", seg->last_stats);
    req("MASK", seg->mask);
    req("INS_ROWS", seg->ins_rows);
    req("UPD_ROWS", seg->upd_rows);
    req("DEL_ROWS", seg->del_rows);
    req("MOD_ROWS", seg->mod_rows);
    req("MAX_ROWS", seg->max_rows);
    return rc;
}

// Reads the profile afresh at each step. The set of names is fixed when the query starts, but the
// values are those stored at the time of the step.
ZabCS SegNext(ZabSegment* seg) {
    const std::string* name = segCursor.Next();
    if (name == nullptr) return ZABCS_NOT_EXIST;
    return SegFill(segAgid, *name, seg);
}

// Registers the table in seg.tbl first and then writes its section to the group's profile. Later
// reads find the profile through the stored AGID_NAME, so ag->agid_name must be the same on each
// add to a group.
ZabCS SegAdd(ZabApplGroup* ag, ZabSegment* seg) {
    std::string table(seg->table_name, strnlen(seg->table_name, sizeof seg->table_name));
    std::string agidName(ag->agid_name, strnlen(ag->agid_name, sizeof ag->agid_name));
    // Both names are checked before anything is written, as they become a list item, a section
    // name and a file name.
    if (!TableNameOk(table) || !AgidNameOk(agidName)) return ZABCS_FAILED;
    const char* t = segTbl.c_str();
    if (!EnsureTable(t)) return ZABCS_FAILED;
    std::string sec = Num(ag->agid);
    bool first = false;
    // The duplicate check sits inside the edit so that it judges the same list value that is then
    // extended. Names differing only in case count as duplicates.
    ZabCS rc = ZabDBP_UpdateValue(sec.c_str(), "SEGMENTS", t, [&](std::string& v) {
        if (v.empty()) {
            first = true;
            v = table;
            return ZABDBP_EDIT_WRITE;
        }
        for (const std::string& m : SplitAll(v))
            if (SameName(m, table)) return static_cast<int>(ZABCS_FAILED);
        v += ',';
        v += table;
        return ZABDBP_EDIT_WRITE;
    });
    if (rc != ZABCS_OKAY) return rc;
    // AGID_NAME is written only along with the first entry of the list; further tables of the
    // group reuse it.
    if (first && (rc = Confirmed(sec, "AGID_NAME", agidName, t)) != ZABCS_OKAY) return rc;

    std::string path = ProfilePath(agidName);
    const char* p = path.c_str();
    // The first write to a new group's profile can fail because its directory does not exist. The
    // directories are then created and the write is tried once more; a second failure is final.
    if ((rc = Confirmed(table, "START_DATE", Num(seg->start_date), p)) != ZABCS_OKAY) {
        errno = ENOENT;
        makeDirs(p);
        if ((rc = Confirmed(table, "START_DATE", Num(seg->start_date), p)) != ZABCS_OKAY) return rc;
    }
    const std::pair<const char*, long long> keys[] = {
        {"STOP_DATE", seg->stop_date},     {"POST_DATE", seg->post_date},
        {"CLOSED_DATE", seg->closed_date}, {"REIMPORTED_DATE", seg->reimported_date},
        {"LAST_UPDATE", seg->last_update}, {"LAST_BACKUP", seg->last_backup},
        {"LAST_STATS", seg->last_stats},   {"MASK", seg->mask},
        {"INS_ROWS", seg->ins_rows},       {"UPD_ROWS", seg->upd_rows},
        {"DEL_ROWS", seg->del_rows},       {"MOD_ROWS", seg->mod_rows},
        {"MAX_ROWS", seg->max_rows}};
    for (const auto& [key, value] : keys)
        if ((rc = Plain(table, key, Num(value), p)) != ZABCS_OKAY) return rc;
    return ZABCS_OKAY;
}

// The three counts are new totals, not increments, and zero leaves the stored count alone. With
// ins 120, upd 0 and del 0, INS_ROWS and MOD_ROWS both become 120 while UPD_ROWS and DEL_ROWS stay
// as they are. POST_DATE and MAX_ROWS are not written here.
ZabCS SegUpdate(ZabSegment* seg, unsigned long ins, unsigned long upd, unsigned long del) {
    std::string table(seg->table_name, strnlen(seg->table_name, sizeof seg->table_name));
    // The stored values are needed to find out what changed; a table whose record is incomplete
    // cannot be updated.
    ZabSegment stored{};
    ZabCS rc = SegFill(seg->agid, table, &stored);
    if (rc != ZABCS_OKAY) return rc;
    std::string path;
    if (!GroupProfile(seg->agid, &path)) return ZABCS_FAILED;
    const char* p = path.c_str();
    bool wrote = false;
    auto put = [&](const char* key, long long value) {
        wrote = true;
        return Confirmed(table, key, Num(value), p);
    };
    // The date range only ever widens. With 100 to 200 stored and 150 to 250 passed in, START_DATE
    // stays 100 and STOP_DATE becomes 250.
    if (seg->start_date < stored.start_date && (rc = put("START_DATE", seg->start_date)) != ZABCS_OKAY)
        return rc;
    if (seg->stop_date > stored.stop_date && (rc = put("STOP_DATE", seg->stop_date)) != ZABCS_OKAY) return rc;
    const std::pair<const char*, std::pair<long long, long long>> changed[] = {
        {"CLOSED_DATE", {seg->closed_date, stored.closed_date}},
        {"REIMPORTED_DATE", {seg->reimported_date, stored.reimported_date}},
        {"LAST_BACKUP", {seg->last_backup, stored.last_backup}},
        {"LAST_STATS", {seg->last_stats, stored.last_stats}},
        {"MASK", {seg->mask, stored.mask}}};
    for (const auto& [key, values] : changed)
        if (values.first != values.second && (rc = put(key, values.first)) != ZABCS_OKAY) return rc;
    const std::pair<const char*, unsigned long> counts[] = {
        {"INS_ROWS", ins}, {"UPD_ROWS", upd}, {"DEL_ROWS", del}, {"MOD_ROWS", ins + upd + del}};
    for (const auto& [key, value] : counts)
        if (value != 0 && (rc = put(key, static_cast<long long>(value))) != ZABCS_OKAY) return rc;
    // LAST_UPDATE does not count as a change by itself: it is written only when another key was
    // written and the caller supplied a date.
    if (wrote && seg->last_update != 0) return Confirmed(table, "LAST_UPDATE", Num(seg->last_update), p);
    return ZABCS_OKAY;
}

ZabCS SegQuery(ZabAgid agid, ZabDateType closedDate, ZabDateType min, ZabDateType max, const char* table,
               int ws, ZabSegment* seg) {
    // The value -1 continues the running walk and ignores the other arguments; -3 starts a walk
    // over open tables only; other values start one over open and closed tables alike.
    if (ws == -1) return SegNext(seg);
    segCursor.Reset();
    if (agid != 0) segAgid = agid;
    std::string list;
    if (!Read(Num(agid), "SEGMENTS", segTbl.c_str(), &list)) return ZABCS_NOT_EXIST;
    ZabCS rc;
    for (std::string& name : SplitAll(list)) {
        if (agid != 0) {
            ZabSegment s{};
            // The filters need each table's dates, so every listed table is read up front, and one
            // unreadable record ends the query before any result is returned.
            if ((rc = SegFill(agid, name, &s)) != ZABCS_OKAY) return rc;
            // The open-table walk passes over closed tables.
            if (ws == -3 && s.closed_date != 0) continue;
            bool keep = true;
            // Keeps tables that were closed on or before the given date. Open ones have
            // CLOSED_DATE 0 and drop out.
            if (closedDate > 0) keep = s.closed_date > 0 && s.closed_date <= closedDate;
            if (table != nullptr) keep = keep && SameName(name, table);
            if (min > 0) {
                // Keeps tables whose range overlaps min to max. For 100 to 200 and no table name,
                // 50 to 120 is kept because it contains 100, 150 to 250 because it contains 200,
                // and 120 to 180 because it lies between them; 210 to 300 is dropped. When min
                // equals max, only the first test applies. With a table name given, either the
                // name or the range is enough.
                bool in = s.start_date <= min && min <= s.stop_date;
                keep = table != nullptr ? (keep || in) : (keep && in);
                if (max != min)
                    keep = keep || (s.start_date <= max && max <= s.stop_date) ||
                           (min < s.start_date && s.stop_date < max);
            }
            if (!keep) continue;
        }
        if ((rc = segCursor.Add(std::move(name))) != ZABCS_OKAY) return rc;
    }
    return SegNext(seg);
}

// Books rows in the first open table of the group and tells the caller how many of them fit. With
// a limit of 1000, 900 rows stored and 250 requested, *avail becomes 100 and the other 150 are
// left to the caller.
ZabCS SegLoad(ZabAgid agid, unsigned long rows, unsigned long* avail, ZabSegment* seg) {
    ZabCS rc = SegQuery(agid, 0, 0, 0, nullptr, -3, seg);
    if (rc != ZABCS_OKAY) return rc;
    unsigned long room;
    if (seg->max_rows == 0)
        room = rows;  // no limit
    else
        room = seg->max_rows > seg->ins_rows ? seg->max_rows - seg->ins_rows : 0;
    *avail = rows < room ? rows : room;
    seg->ins_rows = static_cast<uint32_t>(seg->ins_rows + *avail);
    ZabSegment stored{};
    // SegUpdate expects a total, so the stored count is read again and the booked rows are added
    // to it.
    if ((rc = SegFill(seg->agid, seg->table_name, &stored)) == ZABCS_OKAY)
        rc = SegUpdate(seg, stored.ins_rows + *avail, 0, 0);
    if (rc != ZABCS_OKAY) *avail = 0;  // nothing was booked
    // Steps the shared walk on by one table. Reaching the end is fine, but a following table that
    // cannot be read becomes the result, even though the rows stay booked and *avail keeps their
    // number.
    ZabSegment following{};
    ZabCS next = SegNext(&following);
    if (rc == ZABCS_OKAY && next != ZABCS_NOT_EXIST) rc = next;
    return rc;
}

// Finds the field's position in the group's field table and uses that number as the key in the
// table's profile section. The range found there is returned in start_date and stop_date, whatever
// the field contains.
ZabCS SegMinMax(ZabSegment* seg, const char* fldName) {
    const char* t = agTbl.c_str();
    std::string sec = Num(seg->agid), agidName, v;
    long long n = ReadNumberOr(sec, "FLDS_NUM", t, 0);
    if (n <= 0 || !Read(sec, "AGID_NAME", t, &agidName) || !AgidNameOk(agidName)) return ZABCS_FAILED;
    long long found = -1;
    // Field names are compared with case, and the first match ends the loop. A gap in the
    // numbering before the match fails the call.
    for (long long i = 0; i < n && found < 0; ++i) {
        if (!Read(Num(seg->agid) + "|" + Num(i), "NAME", agfldTbl.c_str(), &v)) return ZABCS_FAILED;
        if (v == fldName) found = i;
    }
    if (found < 0) return ZABCS_FAILED;
    std::string table(seg->table_name, strnlen(seg->table_name, sizeof seg->table_name));
    if (!Read(table, Num(found).c_str(), ProfilePath(agidName).c_str(), &v)) return ZABCS_FAILED;
    std::vector<std::string> parts = SplitAll(v);
    long long type, lo, hi;
    // The value has four comma-separated parts, of which the second is not looked at. The type is
    // the decimal code of a letter: "73,0,10,99" has type 'I' and gives the range 10 to 99.
    if (parts.size() != 4 || !ParseNumber(parts[0], &type) || !ParseNumber(parts[2], &lo) ||
        !ParseNumber(parts[3], &hi))
        return ZABCS_FAILED;
    if (type != 'N' && type != 'I' && type != 'B') return ZABCS_FAILED;
    seg->start_date = lo;
    seg->stop_date = hi;
    return ZABCS_OKAY;
}

// Removes one file of a table: 0 also when it is gone already; 14 when it may not be removed.
ZabCS RemoveFile(const std::string& path) {
    // A file that is already gone counts as removed, so a deletion that stopped halfway can be run
    // again.
    if (unlink(path.c_str()) == 0 || errno == ENOENT) return ZABCS_OKAY;
    return errno == EACCES || errno == EPERM || errno == EROFS ? ZABCS_READ_ONLY : ZABCS_FAILED;
}

// Works from the outside in: data files, then the profile section, then the entry in SEGMENTS.
// While the entry is there, a failed call can be repeated.
ZabCS SegDelete(ZabSegment* seg, bool onlyIfEmpty) {
    std::string table(seg->table_name, strnlen(seg->table_name, sizeof seg->table_name));
    const char* t = segTbl.c_str();
    std::string sec = Num(seg->agid), list;
    if (!Read(sec, "SEGMENTS", t, &list)) return ZABCS_NOT_EXIST;
    // The caller's spelling may differ in case from the stored one. The profile section is looked
    // up under the spelling in the list, so that one is used from here on.
    std::string listed;
    for (const std::string& m : SplitAll(list))
        if (listed.empty() && SameName(m, table)) listed = m;
    if (listed.empty()) return ZABCS_NOT_EXIST;
    std::string path, agidName;
    if (!GroupProfile(seg->agid, &path, &agidName)) return ZABCS_FAILED;
    const char* p = path.c_str();
    // A count that is absent is taken as 0, so a table that never received rows passes as empty.
    if (onlyIfEmpty &&
        (ReadNumberOr(listed, "TOTAL_ROWS", p, 0) > 0 || ReadNumberOr(listed, "INS_ROWS", p, 0) > 0))
        return ZABCS_FAILED;
    ZabCS rc;
    long long n;
    // A search must not go on reading a table whose files go.
    ZabDBP_NdxForget(seg->agid, listed.c_str());
    // A table without a file number has no files to remove, and only its records go.
    if (ReadNumber(listed, "SEGMENT", p, &n)) {
        // Limits the number to the eight digits of the file name: 42 gives 00000042.dat,
        // 00000042.ind and 00000042.ind-lock.
        if (n < 0 || n > 99999999) return ZABCS_FAILED;
        char file[16];
        std::snprintf(file, sizeof file, "%08lld", n);
        std::string base = indexDir + agidName + "/" + file;
        for (const char* ext : {".dat", ".ind", ".ind-lock"})
            if ((rc = RemoveFile(base + ext)) != ZABCS_OKAY) return rc;
    }
    if ((rc = DeleteSection(listed, p)) != ZABCS_OKAY) return rc;
    // Rebuilds the list without the name. Once the last table is gone the list is empty, and
    // SegAdd then treats the next table as the first and writes AGID_NAME again.
    return ZabDBP_UpdateValue(sec.c_str(), "SEGMENTS", t, [&](std::string& v) {
        std::string out;
        for (const std::string& m : SplitAll(v))
            if (!SameName(m, table)) out += (out.empty() ? "" : ",") + m;
        v = out;
        return ZABDBP_EDIT_WRITE;
    });
}

// Runs a body that returns ZabCS and turns running out of memory into ZABCS_MEMORY. Other
// exceptions pass through.
template <typename F>
ZabCS Guard(F f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}

}  // namespace

ZabCS ZabDB_ResHandleAdd(ZabServer* /*srvr*/, ZabResHandle* hndl) {
    if (hndl == nullptr) return ZABCS_FAILED;
    return Guard([&] { return ResAdd(hndl); });
}

// Rid 0 selects all handles of the group.
ZabCS ZabDB_ResHandleDelete(ZabServer* /*srvr*/, ZabAgid agid) {
    return Guard([&] { return ResDelete(agid, 0); });
}

// Reads the record directly and leaves the cursor alone, so it can be called during a handle walk.
ZabCS ZabDB_ResHandleGetInfo(ZabServer* /*srvr*/, ZabAgid agid, ZabRid rid, ZabResHandle* hndl) {
    if (hndl == nullptr) return ZABCS_FAILED;
    return Guard([&] { return ResRead(agid, rid, hndl); });
}

ZabCS ZabDB_ResHandleQuery(ZabServer* /*srvr*/, ZabAgid agid, ZabResHandle* hndl) {
    if (hndl == nullptr) return ZABCS_FAILED;
    return Guard([&] {
        // The ids are collected once, at the start; handles added later do not show up in a walk
        // already running.
        resCursor.Reset();
        resAgid = agid;
        std::string list;
        if (!Read(Num(agid), "RID", resTbl.c_str(), &list)) return ZABCS_NOT_EXIST;
        ZabCS rc = FillCursor(resCursor, list);
        if (rc != ZABCS_OKAY) return rc;
        return ResNext(hndl);
    });
}

ZabCS ZabDB_ResHandleQueryNext(ZabServer* /*srvr*/, ZabResHandle* hndl) {
    if (hndl == nullptr) return ZABCS_FAILED;
    return Guard([&] { return ResNext(hndl); });
}

ZabCS ZabDB_SegmentAdd(ZabServer* /*srvr*/, ZabApplGroup* ag, ZabSegment* seg) {
    if (ag == nullptr || seg == nullptr) return ZABCS_FAILED;
    return Guard([&] { return SegAdd(ag, seg); });
}

ZabCS ZabDB_SegmentUpdate(ZabServer* /*srvr*/, ZabSegment* seg, unsigned long insRows, unsigned long updRows,
                          unsigned long delRows) {
    if (seg == nullptr) return ZABCS_FAILED;
    return Guard([&] { return SegUpdate(seg, insRows, updRows, delRows); });
}

ZabCS ZabDB_SegmentQuery(ZabServer* /*srvr*/, ZabAgid agid, ZabDateType closedDate, ZabDateType min,
                         ZabDateType max, const char* table, int ws, ZabSegment* seg) {
    if (seg == nullptr) return ZABCS_FAILED;
    return Guard([&] { return SegQuery(agid, closedDate, min, max, table, ws, seg); });
}

ZabCS ZabDB_SegmentQueryNext(ZabServer* /*srvr*/, ZabSegment* seg) {
    if (seg == nullptr) return ZABCS_FAILED;
    return Guard([&] { return SegNext(seg); });
}

ZabCS ZabDB_SegmentLoad(ZabServer* /*srvr*/, ZabAgid agid, unsigned long rows, unsigned long* rows_avail,
                        ZabSegment* seg) {
    // The count is cleared before the work starts, so a call that finds no open table reports 0
    // rows.
    if (rows_avail == nullptr || seg == nullptr) return ZABCS_FAILED;
    *rows_avail = 0;
    return Guard([&] { return SegLoad(agid, rows, rows_avail, seg); });
}

ZabCS ZabDB_SegmentMinMax(ZabServer* /*srvr*/, ZabSegment* seg, const char* fldName) {
    // Tested before seg: without a field name there is nothing to look up, and the call succeeds
    // leaving the dates as they are.
    if (fldName == nullptr) return ZABCS_OKAY;
    if (seg == nullptr) return ZABCS_FAILED;
    return Guard([&] { return SegMinMax(seg, fldName); });
}

ZabCS ZabDB_SegmentDelete(ZabServer* /*srvr*/, ZabSegment* seg, int only_if_empty) {
    if (seg == nullptr) return ZABCS_FAILED;
    return Guard([&] { return SegDelete(seg, only_if_empty != 0); });
}
