// Loading index rows into an application group's segment tables pass by pass under the load lock,
// unloading everything a load brought in, recording a load, removing a closed empty table, and the
// field text that the document messages show.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelcsfolp.h"
#include "kelcsget.h"
#include "kelcsload.h"
#include "kelcsloadp.h"
#include "kelcsp.h"
#include "keldate.h"
#include "keldb.h"
#include "keldbcat.h"
#include "keldbdoc.h"
#include "keldbstore.h"
#include "kelmsgs.h"
#include "kelxport.h"

namespace {

constexpr const char* kModule = "kelcsload";
constexpr unsigned int kRowUnload = ZabMSGS_Row<84>;
constexpr unsigned int kRowLoad = ZabMSGS_Row<86>;
constexpr unsigned int kRowDocAdd = ZabMSGS_Row<103>;
constexpr unsigned int kRowNotAvailable = ZabMSGS_Row<168>;

constexpr ZabApplGroupLog kLogLoad = 0x80;
constexpr ZabApplGroupLog kLogOwnAdd = 0x100;
constexpr ZabFldMask kFldSegDate = 0x4;
constexpr ZabFldMask kFldLogged = 0x20;
constexpr ZabSegMask kSegInDb = 0x1;
constexpr ZabSegMask kSegExported = 0x2;
// ZabCSP_LogFields starts another field while the text is no longer than this, so the finished
// text may run past it.
constexpr size_t kLogTextMax = 254;

// The comparison is bounded by the name field, which need not end in a zero byte. The answer picks
// the lock slot for the load.
bool IsSystemLog(const ZabApplGroup* grp) {
    return std::strncmp(grp->name, "System Log", sizeof grp->name) == 0;
}

// The rows a load brings: the list's length, or the array's count.
uint32_t RowsOf(const ZabDocList* list, const ZabDocArray* array) {
    // A list takes precedence: when both are given, the array is not counted, and LoadPasses does
    // not hand it to the database either.
    uint32_t n = 0;
    if (list != nullptr) {
        for (const ZabDocList* p = list; p != nullptr; p = p->next) ++n;
    } else if (array != nullptr) {
        n = array->docs_num;
    }
    return n;
}

// Follows the same precedence as RowsOf. Null when there is no row or the array's first block is
// missing.
const ZabDoc* FirstDoc(const ZabDocList* list, const ZabDocArray* array) {
    if (list != nullptr) return &list->doc;
    if (array != nullptr && array->docs_num > 0 && array->docs != nullptr && array->docs[0] != nullptr)
        return &array->docs[0][0];
    return nullptr;
}

// Names a table: the group's table prefix followed by suffix. 6 when it does not fit the name.
ZabCS TableName(const ZabApplGroup* grp, const char* suffix, ZabSegment* seg) {
    // The prefix may fill its field without a zero byte, so its length is passed to the format
    // explicitly.
    const int prefix = static_cast<int>(strnlen(grp->agid_name, sizeof grp->agid_name));
    const int n =
        std::snprintf(seg->table_name, sizeof seg->table_name, "%.*s%s", prefix, grp->agid_name, suffix);
    if (n < 0 || static_cast<size_t>(n) >= sizeof seg->table_name) {
        // No shortened name is left behind, since it could be that of another table.
        seg->table_name[0] = '\0';
        return ZABCS_FAILED;
    }
    return ZABCS_OKAY;
}

// A new table's record, ready for its first load.
void NewSegment(const ZabApplGroup* grp, uint32_t booked, ZabSegment* seg) {
    // The caller has cleared the record and put the table name back; the fields not set here stay
    // zero.
    seg->agid = grp->agid;
    seg->start_date = INT64_MAX;  // the first load lowers it
    seg->stop_date = 1;           // and raises this
    seg->post_date = ZabDate_GetCurrent('Z');
    seg->last_update = seg->post_date;
    seg->closed_date = 0;
    seg->reimported_date = 0;
    seg->last_backup = 0;
    seg->last_stats = 0;
    seg->mask = kSegInDb;
    // For an 'M' group these are the rows the first pass is about to write, counted in advance.
    // For other groups it is 0, and the rows are added after they are written.
    seg->ins_rows = booked;
    seg->upd_rows = 0;
    seg->del_rows = 0;
    seg->mod_rows = 0;
    // Zero stands for no limit, as the test in LoadPasses shows.
    seg->max_rows = grp->seg_rows;
}

// The load loop inside the request's database step: one pass per table, each under the load lock.
// *loaded counts the rows written, also when a later pass fails.
ZabCS LoadPasses(ZabServer* srvr, ZabApplGroup* grp, ZabDocList* list, ZabDocArray* array, ZabSegment* seg,
                 ZabLoad* load, bool close, uint32_t* loaded) {
    const bool multi = grp->db_seg == 'M';
    const int syslog = IsSystemLog(grp) ? 1 : 0;
    uint32_t left = RowsOf(list, array);
    uint32_t begin = 0;
    for (;;) {
        (void)ZabCSL_Lock(1, grp->agid, syslog);
        // Releases the lock at the end of each pass and on each return in between, so another load
        // of the group can get in between two passes. The group id and the system log flag are
        // those of the lock call, so that the same slot is released.
        struct Unlock {
            ZabAgid agid;
            int syslog;
            ~Unlock() { (void)ZabCSL_Lock(0, agid, syslog); }
        } unlock{grp->agid, syslog};

        bool fresh = false;
        uint32_t take = 0;
        ZabCS rc = ZABCS_OKAY;
        if (multi) {
            // An 'M' load without rows ends here and makes no table.
            if (left == 0) return ZABCS_OKAY;
            // For 'M' groups the caller's wish to close is dropped; each pass decides it from the
            // row counts.
            close = false;
            unsigned long avail = 0;
            rc = ZabDB_SegmentLoad(srvr, grp->agid, left, &avail, seg);
            if (rc == ZABCS_OKAY) {
                // The pass takes what the table has room for. With 1500 rows left and room for
                // 400, it loads 400 and the next pass looks for a table for the other 1100.
                take = static_cast<uint32_t>(avail < left ? avail : left);
                // The rows booked for this pass are already in ins_rows, so the pass that fills
                // the table is also the one that closes it.
                if (seg->max_rows != 0) close = seg->ins_rows >= seg->max_rows;
            } else if (rc == ZABCS_NOT_EXIST) {
                // There is no table to load into, so a new one is named after the group's next
                // segment number.
                std::memset(seg, 0, sizeof *seg);
                fresh = true;
                ZabIdLong id = 0;
                rc = ZabDB_GetNextAgSegId(srvr, grp->agid, &id);
                char number[16];
                std::snprintf(number, sizeof number, "%" PRId32, id);
                if (rc == ZABCS_OKAY) rc = TableName(grp, number, seg);
                take = left;
                // 2500 rows with 1000 per table make two new tables of 1000, both closed in their
                // own pass, and a third of 500 that stays open.
                if (grp->seg_rows != 0 && grp->seg_rows < left) {
                    take = grp->seg_rows;
                    close = true;
                }
            }
            // The booking or the new number is committed before any row is written, while the load
            // lock is still held.
            rc = ZabDB_Commit(srvr, rc, __FILE__, __LINE__);
            if (rc != ZABCS_OKAY) return rc;
            // A table that takes no rows would make every further pass the same: the rows left
            // cannot be loaded.
            if (take == 0) return ZABCS_FAILED;
        } else {
            take = left;
            // Outside 'M' groups an empty table name asks for a new table, named after the load. A
            // name given by the caller is used as it stands.
            if (seg->table_name[0] == '\0') {
                fresh = true;
                char name[sizeof load->name + 1] = "";
                // The load name may fill its field, so it is copied into a buffer that is one byte
                // longer and zeroed.
                std::memcpy(name, load->name, strnlen(load->name, sizeof load->name));
                rc = TableName(grp, name, seg);
                // Once the table exists and nothing is left, the loop ends here. A load without
                // rows into a new table therefore still creates the table, in the pass before.
                if (rc != ZABCS_OKAY) return rc;
            } else if (left == 0) {
                return ZABCS_OKAY;
            }
        }

        if (fresh) {
            // The name is kept aside because clearing the record would wipe it.
            char table[sizeof seg->table_name];
            std::memcpy(table, seg->table_name, sizeof table);
            std::memset(seg, 0, sizeof *seg);
            std::memcpy(seg->table_name, table, sizeof table);
            NewSegment(grp, multi ? take : 0, seg);
            // The table's record is committed on its own before the rows, so it remains even if
            // the load that follows fails.
            rc = ZabDB_Commit(srvr, ZabDB_SegmentAdd(srvr, grp, seg), __FILE__, __LINE__);
            if (rc != ZABCS_OKAY) return rc;
        }

        uint32_t got = 0;
        rc = ZabDB_DocLoad(srvr, grp, seg, list, list != nullptr ? nullptr : array, begin, take, &got);
        *loaded += got;
        // Counted before the result is tested, so the caller learns of rows written by a pass that
        // failed. begin is where the next pass goes on in the same list or array.
        begin += got;
        // The clamp keeps the unsigned count from wrapping if more rows are reported than were
        // left.
        left -= got < left ? got : left;
        if (rc != ZABCS_OKAY) return rc;

        seg->last_update = ZabDate_GetCurrent('Z');
        if (load != nullptr) {
            // Widens the table's date range to take in the load. In a new table the start of
            // INT64_MAX and the stop of 1 give way to the first real dates.
            if (load->start < seg->start_date) seg->start_date = load->start;
            if (load->stop > seg->stop_date) seg->stop_date = load->stop;
        }
        if (close) {
            // Looks for the field that carries the segment date bit and at least one of the two
            // other bits. Without one, the call for the smallest and largest value gets a null
            // name and the date format falls back to 'D'.
            const int f = ZabCSP_SegDateField(grp, kFldSegDate, 0x1 | 0x2);
            const ZabDateQual qual =
                f >= 0 && grp->flds[f].qual != 0 ? static_cast<ZabDateQual>(grp->flds[f].qual) : 'D';
            char fld_name[sizeof grp->flds[0].db_name + 1] = "";
            if (f >= 0)
                std::memcpy(fld_name, grp->flds[f].db_name,
                            strnlen(grp->flds[f].db_name, sizeof grp->flds[f].db_name));
            rc = ZabDB_SegmentMinMax(srvr, seg, f >= 0 ? fld_name : nullptr);
            if (rc != ZABCS_OKAY) return ZabDB_Commit(srvr, rc, __FILE__, __LINE__);
            // Taken from stop_date after the call above. A closed date other than zero is also
            // what lets ZabCSP_SegmentDelete remove the table once it is empty.
            seg->closed_date = ZabDate_Convert(seg->stop_date, qual, 'D');
        }
        // Rows of an 'M' table were counted when they were booked; every other pass counts its
        // rows here, the closing one included. The table keeps the counts it is given.
        if (!multi && !fresh) {
            // A table the caller names counts on from what it holds, whatever the caller's record says.
            ZabSegment stored{};
            // The counts are taken over just when the record found has the very name asked for;
            // otherwise the caller's count stands.
            if (ZabDB_SegmentQuery(srvr, grp->agid, 0, 0, 0, seg->table_name, 0, &stored) == ZABCS_OKAY &&
                std::strncmp(stored.table_name, seg->table_name, sizeof seg->table_name) == 0)
                seg->ins_rows = stored.ins_rows;
        }
        if (!multi) seg->ins_rows += got;
        // For an 'M' table the count passed is 0, because its rows were booked before the load.
        rc = ZabDB_SegmentUpdate(srvr, seg, multi ? 0 : seg->ins_rows, 0, 0);
        rc = ZabDB_Commit(srvr, rc, __FILE__, __LINE__);
        if (rc != ZABCS_OKAY) return rc;
        // A pass that wrote nothing while rows are left would repeat itself.
        if (got == 0 && left > 0) return ZABCS_FAILED;
    }
}

void LoadMsg(ZabServer* srvr, ZabApplGroup* grp, ZabDocList* list, ZabDocArray* array, uint32_t loaded) {
    if (loaded == 0 || (grp->log & (kLogLoad | kLogOwnAdd)) == 0) return;
    const ZabDoc* doc = FirstDoc(list, array);
    // The message with the field values needs all of this: the store flag of the connection, the
    // group's own-add bit, exactly one row loaded and a row to show. Otherwise the message gives
    // the row count, even if the own-add bit is the one that is set.
    if ((srvr->con_info.flags2 & ZAB_FLAGS2_STORE_OWN_ROW) != 0 && (grp->log & kLogOwnAdd) != 0 &&
        loaded == 1 && doc != nullptr) {
        char text[ZABCSP_LOG_FIELDS_SIZE];
        ZabCSP_LogFields(grp, doc->flds, text);
        ZabDocHandle* h = doc->handle;
        // Without a handle, or with no compression type in it, 'D' is reported.
        ZabCS_HandleMsg(srvr, kRowDocAdd, h, h != nullptr && h->comp_type != 0 ? h->comp_type : 'D', nullptr,
                        'S', grp->name, 'I', static_cast<int>(grp->agid), 'S', text, 'S', kModule, 'I',
                        __LINE__, 'V');
        return;
    }
    char rows[16];
    std::snprintf(rows, sizeof rows, "%" PRIu32, loaded);
    ZabCS_Msg(srvr, kRowLoad, 'S', grp->name, 'I', static_cast<int>(grp->agid), 'S', rows, 'S', kModule, 'I',
              __LINE__, 'V');
}

void NotAvailableMsg(ZabServer* srvr, const ZabApplGroup* grp, const ZabSegment* seg) {
    char table[sizeof seg->table_name + 1] = "";
    std::memcpy(table, seg->table_name, strnlen(seg->table_name, sizeof seg->table_name));
    ZabCS_Msg(srvr, kRowNotAvailable, 'S', grp->name, 'I', static_cast<int>(grp->agid), 'S', table, 'S',
              kModule, 'I', __LINE__, 'V');
}

// The unload inside the request's database step; *deleted counts the rows removed.
ZabCS UnloadTables(ZabServer* srvr, ZabApplGroup* grp, ZabLoad* load, uint32_t* deleted) {
    // An 'S' group has a table for each load name, so an unload drops that table whole. In other
    // groups a table can hold rows of several loads, so the tables in the load's date range are
    // searched and just its rows are deleted.
    const bool single = grp->db_seg == 'S';
    ZabDBSeg sel{};
    if (single) {
        ZabSegment named{};
        char name[sizeof load->name + 1] = "";
        std::memcpy(name, load->name, strnlen(load->name, sizeof load->name));
        ZabCS rc = TableName(grp, name, &named);
        if (rc != ZABCS_OKAY) return rc;
        std::memcpy(sel.table_name, named.table_name, sizeof sel.table_name);
    } else {
        sel.type = ZAB_FIELD_TYPE_BIGINT;
        sel.val[0].b = load->start;
        sel.val[1].b = load->stop;
    }
    ZabSegmentList* list = nullptr;
    ZabCS rc = ZabCS_SegListCreate(srvr, grp->agid, 0, &sel, &list);
    if (rc != ZABCS_OKAY) return rc;
    int unavailable = 0;
    for (uint16_t i = 0; i < list->seg_num && rc == ZABCS_OKAY; ++i) {
        ZabSegment* seg = &list->segs[i];
        // An exported table is passed over with a message and the others are still unloaded; the
        // count makes the whole call return ZABCS_NOT_AVAILABLE further down.
        if ((seg->mask & kSegExported) != 0) {
            ++unavailable;
            NotAvailableMsg(srvr, grp, seg);
            continue;
        }
        if (single) {
            // Each table is committed by itself, so tables already done stay unloaded when a later
            // one fails.
            rc = ZabDB_Commit(srvr, ZabDB_SegmentDelete(srvr, seg, 0), __FILE__, __LINE__);
            // Rows deleted earlier are not counted again: 500 inserted and 120 deleted add 380.
            // The test before keeps the subtraction from wrapping.
            if (rc == ZABCS_OKAY && seg->ins_rows > seg->del_rows) *deleted += seg->ins_rows - seg->del_rows;
        } else {
            uint32_t n = 0;
            rc = ZabDB_DocUnLoad(srvr, grp, seg, load, &n);
            if (rc == ZABCS_OKAY && n > 0) {
                *deleted += n;
                // The list entry is kept up to date as well as the database, because the sweep
                // below decides from these counts which tables are empty.
                seg->del_rows += n;
                seg->last_update = ZabDate_GetCurrent('Z');
                rc = ZabDB_SegmentUpdate(srvr, seg, 0, 0, seg->del_rows);
            }
            rc = ZabDB_Commit(srvr, rc, __FILE__, __LINE__);
        }
    }
    if (rc == ZABCS_OKAY && !single) {
        // Runs after the rows are gone from all tables. ZabCSP_SegmentDelete leaves a table that
        // is still open, so an empty one that can take more rows survives.
        for (uint16_t i = 0; i < list->seg_num && rc == ZABCS_OKAY; ++i) {
            ZabSegment* seg = &list->segs[i];
            if ((seg->mask & kSegExported) == 0 && seg->ins_rows <= seg->del_rows)
                rc = ZabCSP_SegmentDelete(srvr, seg);
        }
    }
    // Freed before the result is tested, so a failed table does not leak the list.
    ZabCS_SegListFree(list);
    if (rc != ZABCS_OKAY) return rc;
    if (grp->exp_type == 'L') {
        rc = ZabDB_LoadDelete(srvr, load);
        // A load that was not recorded has nothing to remove and is no error.
        if (rc == ZABCS_NOT_EXIST) rc = ZABCS_OKAY;
        rc = ZabDB_Commit(srvr, rc, __FILE__, __LINE__);
        if (rc != ZABCS_OKAY) return rc;
    }
    // Returns before the annotations are deleted, since rows of this load may remain in the
    // exported tables.
    if (unavailable > 0) return ZABCS_NOT_AVAILABLE;
    rc = ZabDB_AnnDelete(srvr, grp, load, nullptr, nullptr, 0);
    if (rc == ZABCS_NOT_EXIST) rc = ZABCS_OKAY;
    return ZabDB_Commit(srvr, rc, __FILE__, __LINE__);
}

}  // namespace

// Succeeds when the user's document permissions for the group include at least one bit of right. A
// missing group gives the same answer as a missing right, so the caller cannot tell the two apart.
ZabCS ZabCSP_LoadDocRight(ZabServer* srvr, ZabAgid agid, ZabDataPerms right) {
    if (srvr->sec_id == nullptr) return ZABCS_PERMISSIONS;
    return ZabCSP_DBStep(srvr, [&] {
        ZabIdApplGroup row{};
        const ZabCS rc = ZabCSP_ApplGroupPermsCheck(srvr, agid, 0, srvr->sec_id->ids, &row);
        // Not needed for this test, and freed at once so that each return below is covered.
        std::free(row.q_restrict);
        if (rc == ZABCS_NOT_EXIST || rc == ZABCS_PERMISSIONS) return ZABCS_PERMISSIONS;
        if (rc != ZABCS_OKAY) return rc;
        return (row.doc_perms & right) != 0 ? ZABCS_OKAY : ZABCS_PERMISSIONS;
    });
}

int64_t ZabCSP_FieldNumber(ZabFieldType type, const ZabField& value) {
    switch (type) {
        case ZAB_FIELD_TYPE_SMALLINT:
            return value.n;
        case ZAB_FIELD_TYPE_INTEGER:
            return value.i;
        case ZAB_FIELD_TYPE_BIGINT:
            return value.b;
        case ZAB_FIELD_TYPE_DECIMAL:
            // The limits lie just inside the 64-bit range, beyond which the conversion would be
            // undefined. Not-a-number fails both comparisons and gives 0 as well. The fraction is
            // cut off, so 12.9 becomes 12.
            return value.d >= -9.2e18 && value.d <= 9.2e18 ? static_cast<int64_t>(value.d) : 0;
        default:
            return 0;
    }
}

// Returns the index of the first field that has every bit of all and, unless any is zero, at least
// one bit of any. With all 0x4 and any 0x3, a mask of 0x6 matches and 0x4 alone does not. -1 when
// no field matches.
int ZabCSP_SegDateField(const ZabApplGroup* appl_grp, ZabFldMask all, ZabFldMask any) {
    if (appl_grp == nullptr || appl_grp->flds == nullptr) return -1;
    for (int i = 0; i < appl_grp->flds_num; ++i) {
        const ZabFldMask m = appl_grp->flds[i].mask;
        if ((m & all) == all && (any == 0 || (m & any) != 0)) return i;
    }
    return -1;
}

// Joins the values of the logged fields with commas, strings in single quotes, as in
// 12,'abc',3.50. text must have room for ZABCSP_LOG_FIELDS_SIZE bytes; it is an empty string when
// there is nothing to show.
void ZabCSP_LogFields(const ZabApplGroup* appl_grp, const ZabField* flds, char* text) {
    text[0] = '\0';
    if (appl_grp == nullptr || appl_grp->flds == nullptr || flds == nullptr) return;
    size_t len = 0;
    bool first = true;
    // Definitions and values run in parallel: flds[i] belongs to the group's field i, so fields
    // that are not logged still take up an index.
    for (int i = 0; i < appl_grp->flds_num && len <= kLogTextMax; ++i) {
        const ZabFieldFixedInfo& f = appl_grp->flds[i];
        if ((f.mask & kFldLogged) == 0) continue;
        char value[ZAB_FIELD_VALUE_MAX + 8];
        switch (f.type) {
            case ZAB_FIELD_TYPE_BIGINT:
                std::snprintf(value, sizeof value, "%lld", static_cast<long long>(flds[i].b));
                break;
            case ZAB_FIELD_TYPE_DECIMAL:
                std::snprintf(value, sizeof value, "%.2f", flds[i].d);
                break;
            case ZAB_FIELD_TYPE_INTEGER:
                std::snprintf(value, sizeof value, "%ld", static_cast<long>(flds[i].i));
                break;
            case ZAB_FIELD_TYPE_SMALLINT:
                std::snprintf(value, sizeof value, "%hd", flds[i].n);
                break;
            case ZAB_FIELD_TYPE_STRING:
                std::snprintf(value, sizeof value, "'%.*s'", static_cast<int>(ZAB_FIELD_VALUE_MAX),
                              flds[i].str != nullptr ? flds[i].str : "");
                break;
            default:
                // Goes on with the next field of the loop; a type not listed leaves neither a
                // value nor a comma.
                continue;
        }
        // The value that takes the text past the limit is the last one written.
        const int n =
            std::snprintf(text + len, ZABCSP_LOG_FIELDS_SIZE - len, "%s%s", first ? "" : ",", value);
        if (n < 0) break;
        len += static_cast<size_t>(n);
        // snprintf returns the length it wanted to write, so a result at or past the size means
        // that the text was cut. It still ends in a zero byte.
        if (len >= ZABCSP_LOG_FIELDS_SIZE) {
            len = ZABCSP_LOG_FIELDS_SIZE - 1;
            break;
        }
        first = false;
    }
}

// rows works both ways: a value other than zero on entry asks to close the table after the load,
// and on return it holds the rows written. A null pointer means no closing and no count.
ZabCS ZabCS_DocLoad(ZabServer* srvr, ZabApplGroup* appl_grp, ZabDocList* doc_list, ZabDocArray* doc_array,
                    ZabSegment* seg, ZabLoad* load, uint32_t* rows) {
    if (srvr == nullptr || appl_grp == nullptr || seg == nullptr) return ZABCS_FAILED;
    ZabCS rc = ZabCS_Startup(srvr);
    if (rc != ZABCS_OKAY) return rc;
    // For a remote server the transport carries the whole request, and the rights check, the load
    // and the message below are skipped here.
    if (!ZabCSP_IsLocal(srvr)) {
        uint32_t count = rows != nullptr ? *rows : 0;
        rc = ZabXPORT_ClientDocLoad(srvr, XPORT_DOC_LOAD1, appl_grp, doc_list, doc_array, seg, load, &count);
        if (rows != nullptr) *rows = count;
        return ZabCS_Shutdown(srvr, rc);
    }
    // Read before the count is reset, since both use the same variable.
    const bool close = rows != nullptr && *rows != 0;
    if (rows != nullptr) *rows = 0;
    uint32_t loaded = 0;
    rc = ZabCSP_LoadDocRight(srvr, appl_grp->agid, ZABCSP_DOC_ADD);
    if (rc == ZABCS_OKAY) {
        rc = ZabCSP_DBStep(srvr, [&] {
            // Stands in for a missing load, so that LoadPasses can read the load's name and dates
            // without testing for null.
            ZabLoad none{};
            return LoadPasses(srvr, appl_grp, doc_list, doc_array, seg, load != nullptr ? load : &none, close,
                              &loaded);
        });
        // Set on failure too, as earlier passes are already committed and their rows stay.
        if (rows != nullptr) *rows = loaded;
        if (rc == ZABCS_OKAY) LoadMsg(srvr, appl_grp, doc_list, doc_array, loaded);
    }
    return ZabCS_Shutdown(srvr, rc);
}

ZabCS ZabCS_DocUnLoad(ZabServer* srvr, ZabApplGroup* appl_grp, ZabLoad* load, uint32_t* rows) {
    if (srvr == nullptr || appl_grp == nullptr || load == nullptr) return ZABCS_FAILED;
    ZabCS rc = ZabCS_Startup(srvr);
    if (rc != ZABCS_OKAY) return rc;
    if (!ZabCSP_IsLocal(srvr)) {
        uint32_t count = 0;
        rc = ZabXPORT_ClientDocUnload(srvr, appl_grp, load, &count);
        if (rows != nullptr) *rows = count;
        return ZabCS_Shutdown(srvr, rc);
    }
    uint32_t deleted = 0;
    rc = ZabCSP_LoadDocRight(srvr, appl_grp->agid, ZABCSP_DOC_DELETE);
    if (rc == ZABCS_OKAY) {
        rc = ZabCSP_DBStep(srvr, [&] { return UnloadTables(srvr, appl_grp, load, &deleted); });
        // An unload that failed partway is still logged when rows were removed, since those
        // deletions have been committed.
        if (rc == ZABCS_OKAY || deleted > 0) {
            char name[sizeof load->name + 1] = "";
            std::memcpy(name, load->name, strnlen(load->name, sizeof load->name));
            char start[24], stop[24], count[16];
            std::snprintf(start, sizeof start, "%lld", static_cast<long long>(load->start));
            std::snprintf(stop, sizeof stop, "%lld", static_cast<long long>(load->stop));
            std::snprintf(count, sizeof count, "%" PRIu32, deleted);
            ZabCS_Msg(srvr, kRowUnload, 'S', appl_grp->name, 'I', static_cast<int>(appl_grp->agid), 'S', name,
                      'S', start, 'S', stop, 'S', count, 'S', kModule, 'I', __LINE__, 'V');
        }
    }
    if (rows != nullptr) *rows = deleted;
    return ZabCS_Shutdown(srvr, rc);
}

// The first function serves a remote server, the second adds the record to the local database and
// commits it at once.
ZabCS ZabCS_LoadAdd(ZabServer* srvr, ZabLoad* load) {
    if (srvr == nullptr || load == nullptr) return ZABCS_FAILED;
    return ZabCSP_Request(
        srvr, [&] { return ZabXPORT_ClientLoadAdd(srvr, load); }, ZabCSP_NoRights,
        [&] { return ZabDB_Commit(srvr, ZabDB_LoadAdd(srvr, load), __FILE__, __LINE__); }, ZabCSP_NoLog);
}

ZabCS ZabCSP_SegmentDelete(ZabServer* srvr, ZabSegment* seg) {
    if (srvr == nullptr || seg == nullptr) return ZABCS_FAILED;
    // A closed date of zero means the table is still open for loads. It is kept, and the call
    // still reports success, so UnloadTables can offer any empty table without testing this
    // itself.
    if (seg->closed_date == 0) return ZABCS_OKAY;
    return ZabDB_Commit(srvr, ZabDB_SegmentDelete(srvr, seg, 1), __FILE__, __LINE__);
}
