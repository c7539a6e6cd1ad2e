// Load of index rows into a segment table: one fixed-length record per document in the data file,
// one key per field in the index file, and the table's description in the group's segment profile.
//
// Record: bytes 0-3 zero, 4-40 the document handle (index-record form), 41 zero, then the fields in
// group field order, each in its width (B, D 8, I 4, N 2 big-endian; S blank-padded, no NUL). Key of
// field i in member i: the value in order-preserving form (S the padded text as it stands).
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kelbytes.h"
#include "keldbdoc.h"
#include "keldbp.h"
#include "kelndx.h"
#include "kelos.h"
#include "kelxdr.h"

namespace {

// Four zero bytes, 37 of handle and one zero byte come first: 4 + 37 + 1 = 42.
constexpr size_t kFieldsAt = 42;
constexpr size_t kHandleAt = 4;
// Generate applies this limit twice, to the row number of each new record and to the TOTAL_ROWS of
// the whole table.
constexpr unsigned long kMaxRows = 0x8000000;  // rows a search's bit arrays can hold

// One field as it lies in the record; offset counts from the start of the record, not from
// kFieldsAt.
struct FieldDef {
    ZabFieldType type;
    int width;
    size_t offset;
};

// Closes the table however the load ends; an open load is aborted by the close.
struct TableHolder {
    ZabISAMTable* t = nullptr;
    ~TableHolder() {
        if (t != nullptr) ZabISAM_Close(t);
    }
};

// Accepts 0, so callers that need a file number test for it themselves. On failure *out keeps its
// old value.
bool ParseCount(const std::string& text, long* out) {
    ZabIdLong v;
    if (!ZabDBP_ParseId(text, &v) || v < 0) return false;
    *out = v;
    return true;
}

std::string Num(long v) {
    return std::to_string(v);
}

// The group's fields in record order, with the record length; 6 for a field the table cannot hold.
int Layout(const ZabApplGroup* ag, std::vector<FieldDef>& defs, uint32_t* length) {
    // Each field starts where the one before it ends: widths 10, 4 and 8 give the offsets 42, 52
    // and 56 and a record length of 64. A type of unknown size has width 0 and is refused here, so
    // KeyValue does not meet it.
    if (ag->flds_num == 0 || ag->flds_num > ZABISAM_MAX_MEMBERS || ag->flds == nullptr) return ZABCS_FAILED;
    size_t off = kFieldsAt;
    for (int i = 0; i < ag->flds_num; ++i) {
        ZabFieldType type = ag->flds[i].type;
        int w = ZabDBP_GetFieldSize(ag, i);
        if (w <= 0 || w > ZABISAM_MAX_VALUE) return ZABCS_FAILED;
        defs.push_back({type, w, off});
        off += static_cast<size_t>(w);
    }
    *length = static_cast<uint32_t>(off);
    return ZABCS_OKAY;
}

// The value of field d at rec in its key form.
void KeyValue(const FieldDef& d, const unsigned char* rec, unsigned char* key) {
    // The key is made from the encoded record, not from the caller's value, so index and data
    // agree on what was really stored, including the padding of a string.
    const unsigned char* f = rec + d.offset;
    switch (d.type) {
        case ZAB_FIELD_TYPE_STRING:
            std::memcpy(key, f, static_cast<size_t>(d.width));
            break;
        case ZAB_FIELD_TYPE_SMALLINT: {
            // The bytes are first turned back into a signed number of the machine's own order,
            // which is what ZabISAM_KeyForm is handed here and in the two cases below.
            int16_t v = static_cast<int16_t>(kelbytes::LoadBE16(f));
            ZabISAM_KeyForm(ZABISAM_KEY_INTEGER, &v, 2, key);
            break;
        }
        case ZAB_FIELD_TYPE_INTEGER: {
            int32_t v = static_cast<int32_t>(kelbytes::LoadBE32(f));
            ZabISAM_KeyForm(ZABISAM_KEY_INTEGER, &v, 4, key);
            break;
        }
        case ZAB_FIELD_TYPE_BIGINT: {
            int64_t v = static_cast<int64_t>(kelbytes::LoadBE64(f));
            ZabISAM_KeyForm(ZABISAM_KEY_INTEGER, &v, 8, key);
            break;
        }
        case ZAB_FIELD_TYPE_DECIMAL: {
            ZabField v;
            // ZabSADB_XDRField has one non-const buffer parameter for both directions; with DECODE
            // the record is the source, hence the cast.
            ZabSADB_XDRField(&v, const_cast<char*>(reinterpret_cast<const char*>(f)), ZABXDR_OP_DECODE,
                             ZAB_FIELD_TYPE_DECIMAL, 8);
            ZabISAM_KeyForm(ZABISAM_KEY_DOUBLE, &v.d, 8, key);
            break;
        }
        default:
            break;
    }
}

// The field's value in a record as its range text: B %lld, D '%f', I %ld, N %i, S '%s' ('' empty).
int RangeText(const FieldDef& d, const unsigned char* rec, std::string& out) {
    // Works from the encoded record, because the ranges are also taken from rows that earlier
    // loads have stored.
    char* f = const_cast<char*>(reinterpret_cast<const char*>(rec + d.offset));
    char buf[64];
    ZabField v;
    switch (d.type) {
        case ZAB_FIELD_TYPE_STRING: {
            // Built with an explicit length since the field has no NUL. The padding is then cut
            // off: "AB" in a field of four gives 'AB', a blank field gives ''.
            std::string s(f, static_cast<size_t>(d.width));
            while (!s.empty() && s.back() == ' ') s.pop_back();
            for (char& c : s)
                if (c == '\r' || c == '\n' || c == '\0') c = ' ';  // a profile line holds no line end
            out = "'" + s + "'";
            return ZABCS_OKAY;
        }
        case ZAB_FIELD_TYPE_BIGINT:
            ZabSADB_XDRField(&v, f, ZABXDR_OP_DECODE, d.type, 8);
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.b));
            break;
        case ZAB_FIELD_TYPE_DECIMAL:
            ZabSADB_XDRField(&v, f, ZABXDR_OP_DECODE, d.type, 8);
            // %f prints six decimals, so 12.5 becomes '12.500000'.
            std::snprintf(buf, sizeof buf, "'%f'", v.d);
            break;
        case ZAB_FIELD_TYPE_INTEGER:
            ZabSADB_XDRField(&v, f, ZABXDR_OP_DECODE, d.type, 4);
            std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(v.i));
            break;
        case ZAB_FIELD_TYPE_SMALLINT:
            ZabSADB_XDRField(&v, f, ZABXDR_OP_DECODE, d.type, 2);
            std::snprintf(buf, sizeof buf, "%i", static_cast<int>(v.n));
            break;
        default:
            return ZABCS_CONVERTER;
    }
    out = buf;
    return ZABCS_OKAY;
}

// Document r of the load: entry r of the list walk, or of the array's chunks.
class DocSource {
  public:
    DocSource(ZabDocList* list, ZabDocArray* array, uint32_t begin) : node_(list), array_(array), r_(begin) {
        // A list has to be walked to its starting entry; if it is shorter than begin the walk ends
        // at null. For an array r_ simply starts at begin.
        for (uint32_t i = 0; node_ != nullptr && i < begin; ++i) node_ = node_->next;
    }
    const ZabDoc* Next() {
        if (array_ == nullptr || node_ != nullptr) {
            if (node_ == nullptr) return nullptr;
            const ZabDoc* d = &node_->doc;
            node_ = node_->next;
            return d;
        }
        // docs_per is the divisor below, so 0 must be turned away first.
        if (array_->docs_per == 0 || array_->docs == nullptr || r_ >= array_->docs_num) return nullptr;
        uint32_t r = r_++;
        // The array is a table of chunks: with docs_per 100, document 250 is entry 50 of chunk 2.
        const ZabDoc* chunk = array_->docs[r / array_->docs_per];
        return chunk != nullptr ? &chunk[r % array_->docs_per] : nullptr;
    }

  private:
    ZabDocList* node_;
    ZabDocArray* array_;
    uint32_t r_;
};

// The records, keys and field ranges of one load; with countRows also TOTAL_ROWS, written before the
// commit and put back when the commit fails, so the count and the records never disagree.
ZabCS Generate(ZabApplGroup* ag, ZabSegment* seg, ZabDocList* list, ZabDocArray* array, uint32_t begin,
               uint32_t num, uint32_t* rows_loaded, bool countRows) {
    ZabDBP_SleepFor("KEL_SLEEP_BT");
    // Files and directories created from here on get no rights for others. The mask belongs to the
    // whole process and is not put back.
    umask(007);
    *rows_loaded = 0;
    // Nothing to load counts as success with 0 rows, even before ag and seg are checked.
    if (list == nullptr && array == nullptr) return ZABCS_OKAY;
    if (ag == nullptr || seg == nullptr) return ZABCS_FAILED;
    const std::string prof = ZabDBP_SegProfile(ag);
    const char* section = seg->table_name;
    if (prof.empty() || !ZabDBP_TableNameOk(section)) return ZABCS_FAILED;
    // ZabDB_DocLoad already holds a lock on the same profile when it calls this, so the lock must
    // let its holder take it again.
    ZabDBP_TableLock lock(prof.c_str());
    if (!lock.held()) return ZABCS_FAILED;

    long n;
    // SEGMENT names the files; a table registered without it uses its INDEX_FILE number.
    std::string number = ZabDBP_GetValue(section, "SEGMENT", prof.c_str());
    if (number.empty()) number = ZabDBP_GetValue(section, "INDEX_FILE", prof.c_str(), "1");
    if (!ParseCount(number, &n) || n == 0) return ZABCS_FAILED;
    std::string dataPath, indexPath;
    ZabDBP_TablePaths(ag, n, &dataPath, &indexPath);

    std::vector<FieldDef> defs;
    uint32_t L = 0;
    // Must come before the files are opened or created, because the record length and the member
    // widths are derived from it.
    if (Layout(ag, defs, &L) != ZABCS_OKAY) return ZABCS_FAILED;
    const int F = static_cast<int>(defs.size());

    TableHolder th;
    struct stat st;
    // An existing data file is extended, a missing one created together with its index.
    if (stat(dataPath.c_str(), &st) == 0) {
        if (ZabISAM_Open(dataPath.c_str(), indexPath.c_str(), ZABISAM_UPDATE, &th.t) != ZABISAM_OKAY)
            return ZABCS_FAILED;
        // A table built for another field layout is refused; records of a different length would
        // land at wrong positions.
        if (ZabISAM_RecordLength(th.t) != L || ZabISAM_Members(th.t) != F) return ZABCS_FAILED;
    } else {
        // One index member per field, as wide as the field, so that member i holds the keys of
        // field i.
        std::vector<uint16_t> lens;
        for (const FieldDef& d : defs) lens.push_back(static_cast<uint16_t>(d.width));
        int rc = ZabISAM_Create(dataPath.c_str(), indexPath.c_str(), L, F, lens.data(), &th.t);
        // A missing directory shows only when the creation fails. The path is then made and the
        // creation tried once more.
        if (rc == ZABISAM_ERR_NO_FILE) {
            errno = ENOENT;
            makeDirs(dataPath.c_str());
            rc = ZabISAM_Create(dataPath.c_str(), indexPath.c_str(), L, F, lens.data(), &th.t);
        }
        if (rc != ZABISAM_OKAY) return ZABCS_FAILED;
    }
    // Written once, at the first load; a value already there is kept.
    if (ZabDBP_GetValue(section, "DATA_OFFSET", prof.c_str()).empty()) {
        if (int rc = CheckWritePrivateProfileString(section, "DATA_OFFSET", Num(L).c_str(), prof.c_str());
            rc != 0)
            return static_cast<ZabCS>(rc);
    }
    long bm;
    // The number of the first record when the file is counted in record lengths: with a length of
    // 64 and a first position of 4096 it is 64. A stored BLOCK_MULTIPLIER has to equal it, because
    // the row numbers below are counted from it.
    const long firstRecord = static_cast<long>(ZabISAM_FirstPosition(th.t) / L);
    if (!ParseCount(ZabDBP_GetValue(section, "BLOCK_MULTIPLIER", prof.c_str()), &bm)) {
        bm = firstRecord;
        if (int rc =
                CheckWritePrivateProfileString(section, "BLOCK_MULTIPLIER", Num(bm).c_str(), prof.c_str());
            rc != 0)
            return static_cast<ZabCS>(rc);
    } else if (bm != firstRecord) {
        return ZABCS_FAILED;
    }

    long oldTotal = 0;
    // Read before the load begins, since this is the value to put back if the commit fails. A
    // table without the entry starts at 0.
    if (countRows && !ParseCount(ZabDBP_GetValue(section, "TOTAL_ROWS", prof.c_str(), "0"), &oldTotal))
        return ZABCS_FAILED;

    // From here until the commit each early return leaves the closing to TableHolder, which drops
    // the rows of this load.
    if (ZabISAM_LoadBegin(th.t) != ZABISAM_OKAY) return ZABCS_FAILED;
    std::vector<unsigned char> rec(L + 1);  // the spare byte takes the NUL of the last S field
    unsigned char key[ZABISAM_MAX_VALUE];
    DocSource docs(list, array, begin);
    uint32_t written = 0;
    for (; written < num; ++written) {
        const ZabDoc* doc = docs.Next();
        if (doc == nullptr) return ZABCS_FAILED;  // fewer documents than the caller promised
        // Clears what the previous document left and also supplies the zero bytes 0-3 and 41,
        // which are not written otherwise.
        std::memset(rec.data(), 0, rec.size());
        if (doc->handle == nullptr ||
            !ZabSADB_XDRDocHandle(doc->handle, reinterpret_cast<char*>(rec.data() + kHandleAt),
                                  ZABXDR_OP_ENCODE))
            return ZABCS_CONVERTER;
        uint64_t pos;
        // The position is needed before the record is written, because every key carries it.
        if (ZabISAM_NewRecord(th.t, &pos) != ZABISAM_OKAY) return ZABCS_FAILED;
        // The row number of the new record. With length 64, multiplier 64 and position 4160 it is
        // 65 - 64 = 1. The subtraction is unsigned, so a position before the first record would
        // become a huge number and be refused too.
        if (pos / L - static_cast<uint64_t>(bm) >= kMaxRows) return ZABCS_FAILED;
        if (doc->flds == nullptr) return ZABCS_CONVERTER;
        // The fields must be encoded in ascending order: the NUL after a string falls on the first
        // byte of the next field, which then overwrites it.
        for (int i = 0; i < F; ++i) {
            // A copy, because ZabSADB_XDRField takes a non-const field and the caller's document
            // is const.
            ZabField v = doc->flds[i];
            if (!ZabSADB_XDRField(&v, reinterpret_cast<char*>(rec.data() + defs[i].offset), ZABXDR_OP_ENCODE,
                                  defs[i].type, defs[i].width))
                return ZABCS_CONVERTER;
            KeyValue(defs[i], rec.data(), key);
            if (ZabISAM_AddKey(th.t, i, key, pos) != ZABISAM_OKAY) return ZABCS_FAILED;
        }
        if (ZabISAM_WriteRecord(th.t, pos, rec.data()) != ZABISAM_OKAY) return ZABCS_FAILED;
    }

    // The range of every field: the records of its first and last key.
    std::vector<unsigned char> whole(ZABISAM_MAX_VALUE + ZABISAM_POS_LEN);
    // First and last key are sought in the index of the whole table, so the range covers the rows
    // of earlier loads as well as the new ones.
    for (int i = 0; i < F; ++i) {
        uint64_t lo, hi;
        int rc = ZabISAM_First(th.t, i, whole.data(), &lo);
        if (rc == ZABISAM_NOT_FOUND) continue;  // a table without rows has no range yet
        if (rc != ZABISAM_OKAY || ZabISAM_Last(th.t, i, whole.data(), &hi) != ZABISAM_OKAY)
            return ZABCS_FAILED;
        std::string minText, maxText;
        // The text comes from the record at that position, since the key form serves ordering and
        // not display. rec is free for reuse now that all rows are written.
        if (ZabISAM_ReadRecord(th.t, lo, rec.data()) != ZABISAM_OKAY) return ZABCS_FAILED;
        if (int c = RangeText(defs[i], rec.data(), minText); c != 0) return static_cast<ZabCS>(c);
        if (ZabISAM_ReadRecord(th.t, hi, rec.data()) != ZABISAM_OKAY) return ZABCS_FAILED;
        if (int c = RangeText(defs[i], rec.data(), maxText); c != 0) return static_cast<ZabCS>(c);
        // The entry reads type, width, lowest, highest. For a string field of width 10 running
        // from ADAM to ZOE it ends in 10,'ADAM','ZOE'. Its key is the field's index in the group.
        std::string entry = Num(defs[i].type) + "," + Num(defs[i].width) + "," + minText + "," + maxText;
        if (int c = CheckWritePrivateProfileString(section, Num(i).c_str(), entry.c_str(), prof.c_str());
            c != 0)
            return static_cast<ZabCS>(c);
    }

    if (countRows) {
        unsigned long total = static_cast<unsigned long>(oldTotal) + written;
        // A total of exactly kMaxRows is still accepted. Leaving here drops the load, as no commit
        // has taken place.
        if (total > kMaxRows) return ZABCS_FAILED;
        if (int c = CheckWritePrivateProfileString(section, "TOTAL_ROWS",
                                                   Num(static_cast<long>(total)).c_str(), prof.c_str());
            c != 0)
            return static_cast<ZabCS>(c);
    }
    if (ZabISAM_LoadCommit(th.t) != ZABISAM_OKAY) {
        if (countRows)
            CheckWritePrivateProfileString(section, "TOTAL_ROWS", Num(oldTotal).c_str(), prof.c_str());
        return ZABCS_FAILED;
    }
    // Closed by hand because the result matters, which a destructor could not report. The pointer
    // is cleared before the result is tested, so that TableHolder does not close the table a
    // second time.
    int crc = ZabISAM_Close(th.t);
    th.t = nullptr;
    if (crc != ZABISAM_OKAY) return ZABCS_FAILED;
    // Reached only after commit and close have both succeeded, as is the row count handed to the
    // caller.
    ZabDBP_NdxForget(ag->agid, section);
    *rows_loaded = written;
    return ZABCS_OKAY;
}

}  // namespace

// 0 means that there is no usable size: a bad index, no fields or an unknown type. The length of a
// string comes straight from the group's definition, so callers must check the result, as Layout
// does.
int ZabDBP_GetFieldSize(const ZabApplGroup* ag, int i) {
    if (ag == nullptr || ag->flds == nullptr || i < 0 || i >= ag->flds_num) return 0;
    switch (ag->flds[i].type) {
        case ZAB_FIELD_TYPE_BIGINT:
        case ZAB_FIELD_TYPE_DECIMAL:
            return 8;
        case ZAB_FIELD_TYPE_INTEGER:
            return 4;
        case ZAB_FIELD_TYPE_SMALLINT:
            return 2;
        case ZAB_FIELD_TYPE_STRING:
            return ag->flds[i].info.str.len;
        default:
            return 0;
    }
}

ZabCS ZabDB_IndexGenerate(ZabApplGroup* ag, ZabSegment* seg, ZabDocList* list, ZabDocArray* array,
                          uint32_t begin_row, uint32_t num_rows, uint32_t* rows_loaded) {
    uint32_t dummy;
    if (rows_loaded == nullptr) rows_loaded = &dummy;
    try {
        // Passing false leaves TOTAL_ROWS alone. Nothing is registered here either: a table with
        // neither SEGMENT nor INDEX_FILE is given file number 1.
        return Generate(ag, seg, list, array, begin_row, num_rows, rows_loaded, false);
    } catch (const std::bad_alloc&) {
        *rows_loaded = 0;
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_DocLoad(ZabServer* /*srvr*/, ZabApplGroup* ag, ZabSegment* seg, ZabDocList* list,
                    ZabDocArray* array, uint32_t begin_row, uint32_t num_rows, uint32_t* rows_loaded) {
    uint32_t dummy;
    if (rows_loaded == nullptr) rows_loaded = &dummy;
    *rows_loaded = 0;
    if (ag == nullptr || seg == nullptr) return ZABCS_FAILED;
    try {
        const std::string prof = ZabDBP_SegProfile(ag);
        const char* section = seg->table_name;
        if (prof.empty() || !ZabDBP_TableNameOk(section)) return ZABCS_FAILED;
        // Taken before INDEX_FILE is looked at and held until the load is over, so two loads
        // cannot both find the table unregistered and draw the same number.
        ZabDBP_TableLock lock(prof.c_str());
        if (!lock.held()) return ZABCS_FAILED;
        // A missing INDEX_FILE marks the first load of a table, which then draws its file number.
        // COUNT holds the next free one: without an entry the table gets 1 and COUNT becomes 2.
        if (ZabDBP_GetValue(section, "INDEX_FILE", prof.c_str()).empty()) {
            long n;
            if (!ParseCount(ZabDBP_GetValue("INDEXES", "COUNT", prof.c_str(), "1"), &n) || n == 0)
                return ZABCS_FAILED;
            if (ZabPROF_WritePrivateProfileString(section, "SEGMENT", Num(n).c_str(), prof.c_str()) != 0)
                return ZABCS_FAILED;
            // COUNT is raised before INDEX_FILE is written. If the second write fails, a number is
            // skipped but not given out twice, and the table still counts as unregistered, so the
            // next load goes through the registration again.
            if (int rc = CheckWritePrivateProfileString("INDEXES", "COUNT", Num(n + 1).c_str(), prof.c_str());
                rc != 0)
                return static_cast<ZabCS>(rc);
            if (int rc = CheckWritePrivateProfileString(section, "INDEX_FILE", Num(n).c_str(), prof.c_str());
                rc != 0)
                return static_cast<ZabCS>(rc);
            CheckWritePrivateProfileString(section, "VERSION", "4", prof.c_str());
        }
        ZabCS rc = Generate(ag, seg, list, array, begin_row, num_rows, rows_loaded, true);
        if (rc != ZABCS_OKAY) *rows_loaded = 0;
        return static_cast<ZabCS>(rc);
    } catch (const std::bad_alloc&) {
        *rows_loaded = 0;
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_DocDelete(ZabServer*, ZabApplGroup*, ZabSegment*, ZabDoc*) {
    return ZABCS_FAILED;
}
ZabCS ZabDB_DocUpdate(ZabServer*, ZabApplGroup*, ZabSegment*, ZabDoc*, ZabDoc*) {
    return ZABCS_FAILED;
}
ZabCS ZabDB_DocUnLoad(ZabServer*, ZabApplGroup*, ZabSegment*, ZabLoad*, uint32_t*) {
    return ZABCS_FAILED;
}
ZabCS ZabDB_DocExpire(ZabServer*, ZabSegment*, const char*, ZabDateType, uint32_t*) {
    return ZABCS_FAILED;
}
