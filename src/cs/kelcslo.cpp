// The large-object descriptor: the resumable reader that builds the record from data arriving in
// pieces of any size, the writer that hands the byte form out through one reused buffer, and the
// release. Segment entries live in arrays of at most 2000, page entries in arrays of 1000, so a
// large table never needs one huge block.
#include "kelcslo.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr ZabIconvCP kNameCp = 850;   // segment names pass through an 850-to-850 converter
constexpr size_t kTextMax = 255;      // one length byte per text
constexpr size_t kSegNameMax = 2;     // characters of a segment name
constexpr size_t kPutBufMin = 32767;  // the writer's buffer, at least
// Free room that FlushIfFull leaves at the least. It covers the longest run written between two
// checks: a page number, a value count, a value id, a level and a full text take 4 + 1 + 1 + 4 +
// 256 = 266 bytes. A longer item or a dropped check needs this sum done again.
constexpr size_t kPutFlushFree = 512;
constexpr size_t kSegEntryMax = 4 + 4 + 1 + kSegNameMax;  // one segment entry in the byte form
constexpr size_t kHeaderMax = 4 * 4;                      // flag word, code page, pages, pages per segment
// A descriptor's length is a 32-bit count and a segment entry takes at least five bytes: a count
// of entries above this cannot be a descriptor's.
constexpr uint32_t kSegEntriesMax = UINT32_MAX / 5;

// The zero fill matters to the release: a half-read record is freed by walking its arrays, and
// entries not reached yet must hold null pointers.
template <typename T>
T* NewZeroed(size_t n) {
    return static_cast<T*>(std::calloc(n, sizeof(T)));
}

// Rounds up, so 2001 entries at 2000 per array need 2 arrays and 4000 also need 2. A per-array
// count of zero gives no arrays instead of a division by zero.
size_t ArraysFor(size_t n, size_t per_array) {
    return per_array == 0 ? 0 : (n + per_array - 1) / per_array;
}

// Copies len bytes and ends them with a zero byte. A length of zero gives an allocated empty
// string, so null means that memory ran out and nothing else.
char* NewText(const char* p, size_t len) {
    char* s = static_cast<char*>(std::malloc(len + 1));
    if (s == nullptr) return nullptr;
    if (len > 0) std::memcpy(s, p, len);
    s[len] = '\0';
    return s;
}

// ---- Reader ----

ZabLargeObjectSegment* Segment(ZabLargeObject* lo, uint32_t i) {
    // Entry 4500 at 2000 per array is seg[2][500]. The array must have been made by BeginSegment,
    // and segs_per_array must not be zero.
    return &lo->seg[i / lo->segs_per_array][i % lo->segs_per_array];
}

// Makes the segment array that entry cur_seg opens, when it is the first of its array.
ZabCS BeginSegment(ZabLargeObjectHandle* h) {
    ZabLargeObject* lo = h->lo;
    // The table has one entry fewer than the record has segments. StepPagesSeg comes here with two
    // segments or more, so this does not wrap.
    const uint32_t n = lo->segs_num - 1;
    const uint32_t per = lo->segs_per_array;
    if (h->cur_seg % per != 0) return ZABCS_OKAY;
    // The last array gets just the rest: 4500 entries at 2000 per array make arrays of 2000, 2000
    // and 500.
    const uint32_t len = n - h->cur_seg < per ? n - h->cur_seg : per;
    ZabLargeObjectSegment* arr = NewZeroed<ZabLargeObjectSegment>(len);
    if (arr == nullptr) return ZABCS_MEMORY;
    lo->seg[h->cur_seg / per] = arr;
    return ZABCS_OKAY;
}

// Sets what the reader waits for next. Zero bytes is a valid request: the loop in
// ZabCS_DocGetLargeObject then runs the state at once on an empty item, which is how texts of
// length zero pass through.
void Next(ZabLargeObjectHandle* h, ZabLargeObjectState state, size_t bytes) {
    h->state = state;
    h->bytes_needed = bytes;
}

ZabCS StepPagesSeg(ZabLargeObjectHandle* h, uint32_t pages_seg) {
    ZabLargeObject* lo = h->lo;
    // Zero would divide by zero below; Writable refuses it on the writing side too.
    if (pages_seg == 0) return ZABCS_FAILED;
    lo->pages_seg = pages_seg;
    // Rounds up without adding to pages first, which could wrap near the 32-bit limit. 2500 pages
    // at 1000 per segment make 3 segments and so 2 table entries.
    const uint32_t segs = lo->pages / pages_seg + (lo->pages % pages_seg != 0 ? 1 : 0);
    // With no segment or one there is no table in the data, so the index name count follows
    // directly. seg stays null, and an array size of 1 keeps the field usable as a divisor.
    if (segs < 2) {
        lo->segs_num = segs;
        lo->segs_per_array = 1;
        Next(h, ZAB_LO_STATE_IDX_CNT, 1);
        return ZABCS_OKAY;
    }
    const uint32_t n = segs - 1;
    // Checked before the pointer table is allocated, so a damaged page count cannot ask for a huge
    // block.
    if (n > kSegEntriesMax) return ZABCS_FAILED;
    const uint32_t per = n < ZAB_LO_SEGS_PER_ARRAY_MAX ? n : ZAB_LO_SEGS_PER_ARRAY_MAX;
    ZabLargeObjectSegment** table = NewZeroed<ZabLargeObjectSegment*>(ArraysFor(n, per));
    if (table == nullptr) return ZABCS_MEMORY;
    // Table and counts go into the record before the first array is made. If BeginSegment then
    // fails, the release finds the table and its null entries and frees them.
    lo->seg = table;
    lo->segs_num = segs;
    lo->segs_per_array = static_cast<uint16_t>(per);
    h->cur_seg = 0;
    Next(h, ZAB_LO_STATE_SEG_COMP_OFF, 4);
    return BeginSegment(h);
}

ZabCS StepSegName(ZabLargeObjectHandle* h, ZabIconvStartupHandle startup, const char* item) {
    ZabLargeObject* lo = h->lo;
    ZabLargeObjectSegment* e = Segment(lo, h->cur_seg);
    const size_t size = h->bytes_needed;
    // Length zero means the same name as the entry before. On the first entry prev_name is still
    // empty, and so the name stays empty.
    if (size == 0) {
        std::memcpy(e->name, h->prev_name, sizeof e->name);
    } else {
        // The converter is opened at the first name that needs it and kept in the handle across
        // calls; FreeState closes it.
        if (h->conv == nullptr && ZabICONV_Init(startup, kNameCp, kNameCp, &h->conv) != ZABICONV_OKAY)
            return ZABCS_CONVERTER;
        size_t out = kSegNameMax;
        ZabIconvRC rc = ZabICONV_Convert(h->conv, item, size, e->name, &out);
        if (rc == ZABICONV_OUTPUT_OVERFLOW) return ZABCS_FAILED;
        if (rc != ZABICONV_OKAY) return ZABCS_CONVERTER;
        e->name[out] = '\0';
        // A name that holds nothing before a zero byte cannot be told from a repeated one.
        if (e->name[0] == '\0') return ZABCS_FAILED;
        if (std::strcmp(e->name, h->prev_name) != 0) {
            // With run offsets, an entry arrives here with the offset computed from its
            // predecessor, and a change of name starts again at 0. Lengths 100, 50 and 70 named A,
            // A, B with a first offset of 10 give the offsets 10, 110 and 0. The first name
            // follows an empty prev_name and keeps its offset.
            if (h->prev_name[0] != '\0' && (lo->version & ZAB_LO_VERSION_RUN_OFFSETS) != 0) e->comp_off = 0;
            std::memcpy(h->prev_name, e->name, sizeof h->prev_name);
        }
    }
    ++h->cur_seg;
    if (h->cur_seg >= lo->segs_num - 1) {
        Next(h, ZAB_LO_STATE_IDX_CNT, 1);
        return ZABCS_OKAY;
    }
    // Has to come before the next entry is touched, since that entry may be the first of an array
    // that does not exist yet.
    ZabCS rc = BeginSegment(h);
    if (rc != ZABCS_OKAY) return rc;
    if ((lo->version & ZAB_LO_VERSION_RUN_OFFSETS) != 0) {
        // Uses the offset of e after a possible reset above, so the sum runs within one name. e is
        // still valid here because segment arrays do not move once made. The state for reading an
        // offset is skipped, as the data holds none for this entry.
        Segment(lo, h->cur_seg)->comp_off = e->comp_off + e->comp_len;
        Next(h, ZAB_LO_STATE_SEG_COMP_LEN, 4);
    } else {
        Next(h, ZAB_LO_STATE_SEG_COMP_OFF, 4);
    }
    return ZABCS_OKAY;
}

// The end mark: the last page array shrinks to what it holds; one array alone sets the count per
// array.
void EndMark(ZabLargeObjectHandle* h) {
    ZabLargeObject* lo = h->lo;
    const uint32_t per = lo->page_info_per_array;
    const uint32_t num = lo->page_info_num;
    if (num > 0) {
        const uint32_t arrays = static_cast<uint32_t>(ArraysFor(num, per));
        // 2300 pages at 1000 per array fill 3 arrays, and the last one holds 2300 - 2 * 1000 =
        // 300.
        const uint32_t held = num - (arrays - 1) * per;
        if (held < per) {
            void* p = std::realloc(lo->page_info[arrays - 1], held * sizeof(ZabLargeObjectPageInfo));
            // A failed shrink is no error: the old, larger array stays in place and is still
            // valid.
            if (p != nullptr) lo->page_info[arrays - 1] = static_cast<ZabLargeObjectPageInfo*>(p);
        }
        // Lookups stay right because every index below num divides to array 0. With two arrays or
        // more the count must stay as it is, or entries would be looked up in the wrong array.
        if (arrays == 1) lo->page_info_per_array = static_cast<uint16_t>(num);
    }
    // No step runs after this. That matters because the shrink may have moved the array that
    // last_pl points into.
    h->done = 1;
    h->bytes_needed = 0;
}

ZabCS StepPageNum(ZabLargeObjectHandle* h, uint32_t page_num) {
    ZabLargeObject* lo = h->lo;
    // Zero ends the page list, so a page numbered 0 cannot be described; Writable keeps such a
    // page from being written.
    if (page_num == 0) {
        EndMark(h);
        return ZABCS_OKAY;
    }
    const uint32_t per = lo->page_info_per_array;
    const uint32_t num = lo->page_info_num;
    if (num == UINT32_MAX) return ZABCS_FAILED;
    // True at 0, 1000, 2000 and so on, when the arrays made so far are full. The pointer table
    // then grows by one place and a new array of full size is made.
    if (num % per == 0) {
        const size_t arrays = num / per;
        void* t = std::realloc(lo->page_info, (arrays + 1) * sizeof(ZabLargeObjectPageInfo*));
        if (t == nullptr) return ZABCS_MEMORY;
        // Stored at once, because the old table pointer is no longer valid. The new place holds no
        // usable pointer yet, but page_info_num has not been raised, so a release after a failed
        // allocation below does not reach it.
        lo->page_info = static_cast<ZabLargeObjectPageInfo**>(t);
        ZabLargeObjectPageInfo* arr = NewZeroed<ZabLargeObjectPageInfo>(per);
        if (arr == nullptr) return ZABCS_MEMORY;
        lo->page_info[arrays] = arr;
    }
    lo->page_info_num = num + 1;
    // Points into an entry array, not into the pointer table, so it stays valid when the table is
    // moved for a later array.
    h->last_pl = &lo->page_info[num / per][num % per];
    h->last_pl->page_num = page_num;
    if ((lo->version & ZAB_LO_VERSION_PAGE_ID) != 0)
        Next(h, ZAB_LO_STATE_PAGE_ID_SIZE, 1);
    else
        Next(h, ZAB_LO_STATE_PAGE_VAL_NUM, 1);
    return ZABCS_OKAY;
}

// Runs the step of the current state on one item of bytes_needed bytes.
ZabCS Step(ZabLargeObjectHandle* h, ZabIconvStartupHandle startup, const char* item) {
    ZabLargeObject* lo = h->lo;
    // An item of length zero has no byte to read, and so it counts as 0 here.
    const uint8_t byte = h->bytes_needed >= 1 ? static_cast<uint8_t>(item[0]) : 0;
    // Decoded for any item of four bytes, also for a text that happens to be that long; the text
    // states do not use it.
    const uint32_t word = h->bytes_needed == 4 ? ZabXDR_GetUnsignedInt(item) : 0;
    switch (h->state) {
        case ZAB_LO_STATE_VERSION:
            lo->version = word;
            if ((word & ZAB_LO_VERSION_CPGID) != 0) {
                Next(h, ZAB_LO_STATE_PAGE_CPGID, 4);
            } else {
                lo->page_info_cpgid = ZAB_LO_DEFAULT_CPGID;
                Next(h, ZAB_LO_STATE_PAGES, 4);
            }
            return ZABCS_OKAY;
        case ZAB_LO_STATE_PAGE_CPGID:
            lo->page_info_cpgid = word;
            Next(h, ZAB_LO_STATE_PAGES, 4);
            return ZABCS_OKAY;
        case ZAB_LO_STATE_PAGES:
            lo->pages = word;
            Next(h, ZAB_LO_STATE_PAGES_SEG, 4);
            return ZABCS_OKAY;
        case ZAB_LO_STATE_PAGES_SEG:
            return StepPagesSeg(h, word);
        case ZAB_LO_STATE_SEG_COMP_OFF:
            Segment(lo, h->cur_seg)->comp_off = word;
            Next(h, ZAB_LO_STATE_SEG_COMP_LEN, 4);
            return ZABCS_OKAY;
        case ZAB_LO_STATE_SEG_COMP_LEN:
            Segment(lo, h->cur_seg)->comp_len = word;
            Next(h, ZAB_LO_STATE_SEG_NAME_SIZE, 1);
            return ZABCS_OKAY;
        case ZAB_LO_STATE_SEG_NAME_SIZE:
            // A longer name could not fit the entry, so the record is refused before the name is
            // read.
            if (byte > kSegNameMax) return ZABCS_FAILED;
            Next(h, ZAB_LO_STATE_SEG_NAME, byte);
            return ZABCS_OKAY;
        case ZAB_LO_STATE_SEG_NAME:
            return StepSegName(h, startup, item);
        case ZAB_LO_STATE_IDX_CNT:
            if (byte == 0) {
                Next(h, ZAB_LO_STATE_PAGE_NUM, 4);
                return ZABCS_OKAY;
            }
            lo->idx_names = NewZeroed<ZabLargeObjectIdxNames>(byte);
            if (lo->idx_names == nullptr) return ZABCS_MEMORY;
            // Set once the array exists. Names not read yet are null from the zero fill, so a
            // release halfway through the list works.
            lo->idx_names_num = byte;
            h->cur_idx = 0;
            Next(h, ZAB_LO_STATE_IDX_NAME_SIZE, 1);
            return ZABCS_OKAY;
        case ZAB_LO_STATE_IDX_NAME_SIZE:
            // A name of length zero still passes through the next state, which stores it as an
            // empty string.
            Next(h, ZAB_LO_STATE_IDX_NAME, byte);
            return ZABCS_OKAY;
        case ZAB_LO_STATE_IDX_NAME:
            lo->idx_names[h->cur_idx].name = NewText(item, h->bytes_needed);
            if (lo->idx_names[h->cur_idx].name == nullptr) return ZABCS_MEMORY;
            if (++h->cur_idx < lo->idx_names_num)
                Next(h, ZAB_LO_STATE_IDX_NAME_SIZE, 1);
            else
                Next(h, ZAB_LO_STATE_PAGE_NUM, 4);
            return ZABCS_OKAY;
        case ZAB_LO_STATE_PAGE_NUM:
            return StepPageNum(h, word);
        case ZAB_LO_STATE_PAGE_ID_SIZE:
            Next(h, ZAB_LO_STATE_PAGE_ID, byte);
            return ZABCS_OKAY;
        case ZAB_LO_STATE_PAGE_ID:
            // A missing id stays null, unlike an empty index name or value. This decides later
            // whether the writer keeps a page that has no values.
            if (h->bytes_needed > 0) {
                h->last_pl->page_id = NewText(item, h->bytes_needed);
                if (h->last_pl->page_id == nullptr) return ZABCS_MEMORY;
            }
            Next(h, ZAB_LO_STATE_PAGE_VAL_NUM, 1);
            return ZABCS_OKAY;
        case ZAB_LO_STATE_PAGE_VAL_NUM:
            // A page without values goes straight on to the next page number; val stays null.
            if (byte == 0) {
                Next(h, ZAB_LO_STATE_PAGE_NUM, 4);
                return ZABCS_OKAY;
            }
            h->last_pl->val = NewZeroed<ZabLargeObjectPageValue>(byte);
            if (h->last_pl->val == nullptr) return ZABCS_MEMORY;
            h->last_pl->val_num = byte;
            h->cur_val = 0;
            Next(h, ZAB_LO_STATE_PAGE_VAL_ID, 1);
            return ZABCS_OKAY;
        case ZAB_LO_STATE_PAGE_VAL_ID:
            h->last_pl->val[h->cur_val].id = byte;
            Next(h, ZAB_LO_STATE_PAGE_VAL_LEVEL, 4);
            return ZABCS_OKAY;
        case ZAB_LO_STATE_PAGE_VAL_LEVEL:
            h->last_pl->val[h->cur_val].level = word;
            Next(h, ZAB_LO_STATE_PAGE_VAL_SIZE, 1);
            return ZABCS_OKAY;
        case ZAB_LO_STATE_PAGE_VAL_SIZE:
            Next(h, ZAB_LO_STATE_PAGE_VAL, byte);
            return ZABCS_OKAY;
        case ZAB_LO_STATE_PAGE_VAL:
            h->last_pl->val[h->cur_val].value = NewText(item, h->bytes_needed);
            if (h->last_pl->val[h->cur_val].value == nullptr) return ZABCS_MEMORY;
            // cur_val counts the values finished on this page. After the last one the data goes on
            // with a page number, which may be the end mark.
            if (++h->cur_val < h->last_pl->val_num)
                Next(h, ZAB_LO_STATE_PAGE_VAL_ID, 1);
            else
                Next(h, ZAB_LO_STATE_PAGE_NUM, 4);
            return ZABCS_OKAY;
    }
    return ZABCS_LOGIC_ERROR;
}

// A null misc is the mark of a finished record: later calls with more data return at once, and
// ZabCS_DocEndLargeObject takes the record as complete.
void FreeState(ZabLargeObject* lo) {
    auto* h = static_cast<ZabLargeObjectHandle*>(lo->misc);
    if (h == nullptr) return;
    ZabICONV_Term(h->conv);
    std::free(h);
    lo->misc = nullptr;
}

// Frees the whole record with its reading state and clears the caller's pointer, so the caller
// must not free it again and must not go on using the handle.
ZabCS Fail(ZabLargeObject** lo_ptr, ZabCS rc) {
    ZabCS_LargeObjectFree(*lo_ptr, 1);
    *lo_ptr = nullptr;
    return rc;
}

// ---- Writer ----

// Checks that a record can be written before any byte of it is handed out.
bool Writable(const ZabLargeObject* lo) {
    if (lo->pages_seg == 0) return false;
    const uint32_t segs = lo->pages / lo->pages_seg + (lo->pages % lo->pages_seg != 0 ? 1 : 0);
    // The segment count is not part of the byte form; the reader works it out from the pages. Any
    // other count here would make it take the following bytes for the wrong fields.
    if (lo->segs_num != segs) return false;
    const uint32_t n = lo->segs_num > 0 ? lo->segs_num - 1 : 0;
    if (n > 0) {
        if (lo->seg == nullptr || lo->segs_per_array == 0) return false;
        for (uint32_t a = 0; a < ArraysFor(n, lo->segs_per_array); ++a) {
            if (lo->seg[a] == nullptr) return false;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const ZabLargeObjectSegment& e = lo->seg[i / lo->segs_per_array][i % lo->segs_per_array];
            // A name that fills its array without a zero byte is refused as well.
            if (strnlen(e.name, sizeof e.name) > kSegNameMax) return false;
        }
    }
    if (lo->idx_names_num > 0 && lo->idx_names == nullptr) return false;
    for (uint32_t i = 0; i < lo->idx_names_num; ++i) {
        const char* s = lo->idx_names[i].name;
        // Looks at no more than 256 bytes, enough to tell a text of 255, which fits its length
        // byte, from a longer one.
        if (s != nullptr && strnlen(s, kTextMax + 1) > kTextMax) return false;
    }
    if (lo->page_info_num > 0) {
        if (lo->page_info == nullptr || lo->page_info_per_array == 0) return false;
        for (uint32_t a = 0; a < ArraysFor(lo->page_info_num, lo->page_info_per_array); ++a) {
            if (lo->page_info[a] == nullptr) return false;
        }
    }
    const bool with_id = (lo->version & ZAB_LO_VERSION_PAGE_ID) != 0;
    for (uint32_t i = 0; i < lo->page_info_num; ++i) {
        const ZabLargeObjectPageInfo& p =
            lo->page_info[i / lo->page_info_per_array][i % lo->page_info_per_array];
        // The same test as in the writing loop. A page that is left out there need not meet the
        // rules below.
        if (p.val_num == 0 && !(with_id && p.page_id != nullptr)) continue;
        // Would be read back as the end of the page list.
        if (p.page_num == 0) return false;
        if (with_id && p.page_id != nullptr && strnlen(p.page_id, kTextMax + 1) > kTextMax) return false;
        if (p.val_num > 0 && p.val == nullptr) return false;
        for (uint32_t v = 0; v < p.val_num; ++v) {
            if (p.val[v].value != nullptr && strnlen(p.val[v].value, kTextMax + 1) > kTextMax) return false;
        }
    }
    return true;
}

// The writer's one buffer, handed to func whenever it is asked to and reused.
struct PutBuffer {
    char* buf = nullptr;
    size_t size = 0;
    size_t used = 0;
    void* pri = nullptr;
    ZabLargeObjectPutFunc func = nullptr;

    // Gives the buffer back on each return path of the writer, the failing ones included.
    ~PutBuffer() { std::free(buf); }
    // func gets the same memory each time, so it has to use or copy the bytes before it returns.
    // Nothing it reports is looked at here.
    void Flush() {
        func(pri, buf, static_cast<uint32_t>(used));
        used = 0;
    }
    void FlushIfFull() {
        if (size - used < kPutFlushFree) Flush();
    }
    // Word, Byte and Text do not test for room. The buffer size, the flush after each segment
    // array and FlushIfFull have to provide it.
    void Word(uint32_t v) {
        ZabXDR_PutUnsignedInt(v, buf + used);
        used += 4;
    }
    void Byte(uint8_t v) { buf[used++] = static_cast<char>(v); }
    // A null text is written like an empty one. The length fits one byte because Writable has
    // turned away texts above 255.
    void Text(const char* s) {
        const size_t len = s == nullptr ? 0 : std::strlen(s);
        Byte(static_cast<uint8_t>(len));
        if (len > 0) std::memcpy(buf + used, s, len);
        used += len;
    }
};

ZabCS PutSegments(PutBuffer& out, const ZabLargeObject* lo, ZabIconvHandle* conv) {
    const uint32_t n = lo->segs_num > 0 ? lo->segs_num - 1 : 0;
    const uint32_t per = lo->segs_per_array;
    // Starts empty like the reader's prev_name. Both sides must agree on the name before the
    // current one, or a zero length would repeat the wrong name.
    char prev[3] = "";
    for (uint32_t i = 0; i < n; ++i) {
        const ZabLargeObjectSegment& e = lo->seg[i / per][i % per];
        // Written as the reader reads it: every offset unless the reader computes the later ones,
        // so a record with both offset flags or neither reads back as it was written.
        if ((lo->version & ZAB_LO_VERSION_RUN_OFFSETS) == 0 || i == 0) out.Word(e.comp_off);
        out.Word(e.comp_len);
        // The zero fill ends the copied name, which the comparison and the copy into prev rely on.
        char name[3] = {};
        std::memcpy(name, e.name, strnlen(e.name, sizeof e.name));
        if (std::strcmp(name, prev) == 0) {
            out.Byte(0);
        } else {
            char conv_name[kSegNameMax];
            size_t conv_len = sizeof conv_name;
            if (ZabICONV_Convert(conv, name, std::strlen(name), conv_name, &conv_len) != ZABICONV_OKAY)
                return ZABCS_CONVERTER;
            out.Byte(static_cast<uint8_t>(conv_len));
            std::memcpy(out.buf + out.used, conv_name, conv_len);
            out.used += conv_len;
            std::memcpy(prev, name, sizeof prev);
        }
        // The buffer has room for the header and one full array of entries, so it is emptied at
        // the end of each array. 4500 entries at 2000 per array go out after 2000, 4000 and 4500.
        if ((i + 1) % per == 0 || i + 1 == n) out.Flush();
    }
    return ZABCS_OKAY;
}

}  // namespace

// A '$' anywhere in the name marks a large object. The search stops at the end of the name field,
// which may have no zero byte.
int ZabCS_DocIsLargeObject(const ZabDocHandle* hndl) {
    if (hndl == nullptr) return 0;
    return std::memchr(hndl->name, '$', strnlen(hndl->name, sizeof hndl->name)) != nullptr ? 1 : 0;
}

// Call with start set for the first piece and with zero for each later one, passing the same
// lo_ptr. ZABCS_OKAY says that the piece was taken, not that the record is complete;
// ZabCS_DocEndLargeObject tells that. On a failed step the record is freed and *lo_ptr becomes
// null.
ZabCS ZabCS_DocGetLargeObject(ZabIconvStartupHandle iconv_startup_hndl, const char* buf, size_t buf_size,
                              int start, ZabLargeObject** lo_ptr) {
    if (lo_ptr == nullptr) return ZABCS_FAILED;
    if (start != 0) {
        *lo_ptr = nullptr;
        auto* h = NewZeroed<ZabLargeObjectHandle>(1);
        auto* lo = NewZeroed<ZabLargeObject>(1);
        if (h == nullptr || lo == nullptr) {
            std::free(h);
            std::free(lo);
            return ZABCS_MEMORY;
        }
        // Has to be set before any page is read, since StepPageNum divides by it.
        lo->page_info_per_array = ZAB_LO_PAGE_INFO_PER_ARRAY;
        lo->misc = h;
        h->lo = lo;
        h->state = ZAB_LO_STATE_VERSION;
        h->bytes_needed = 4;
        *lo_ptr = lo;
    }
    ZabLargeObject* lo = *lo_ptr;
    if (lo == nullptr) return ZABCS_FAILED;
    auto* h = static_cast<ZabLargeObjectHandle*>(lo->misc);
    // The record is already complete, so further bytes are ignored.
    if (h == nullptr) return ZABCS_OKAY;
    if (buf == nullptr) buf_size = 0;

    size_t pos = 0;  // bytes of buf used
    h->bytes_left = buf_size + h->extra_bytes;
    while (!h->done && h->bytes_needed <= h->bytes_left) {
        const char* item;
        if (h->extra_bytes != 0) {
            // Bytes kept from earlier calls are fewer than the item needs, or the loop would have
            // used them then. If 3 bytes of a word were kept and 5 arrive, 1 completes the word
            // and 4 remain for the next item.
            const size_t take = h->bytes_needed - h->extra_bytes;
            std::memcpy(h->extra_buf + h->extra_bytes, buf + pos, take);
            pos += take;
            h->extra_bytes = 0;
            item = h->extra_buf;
        } else {
            // Without new data just an item of length zero can get here; extra_buf then merely
            // serves as a valid pointer.
            item = buf_size > 0 ? buf + pos : h->extra_buf;
            pos += h->bytes_needed;
        }
        h->bytes_left -= h->bytes_needed;
        ZabCS rc = Step(h, iconv_startup_hndl, item);
        if (rc != ZABCS_OKAY) return Fail(lo_ptr, rc);
    }
    if (h->done) {
        FreeState(lo);
        return ZABCS_OKAY;
    }
    // What is left is too short for the next item. It is added behind the bytes already kept, so
    // data that comes one byte at a time gathers until the item is whole.
    const size_t rest = buf_size - pos;
    if (rest > 0) std::memcpy(h->extra_buf + h->extra_bytes, buf + pos, rest);
    h->extra_bytes += rest;
    return ZABCS_OKAY;
}

ZabCS ZabCS_DocEndLargeObject(ZabLargeObject** lo_ptr) {
    if (lo_ptr == nullptr || *lo_ptr == nullptr) return ZABCS_FAILED;
    if ((*lo_ptr)->misc == nullptr) return ZABCS_OKAY;
    return Fail(lo_ptr, ZABCS_FAILED);
}

ZabCS ZabCS_DocPutLargeObject(ZabIconvStartupHandle iconv_startup_hndl, ZabLargeObject* lo, void* pri,
                              ZabLargeObjectPutFunc func) {
    if (lo == nullptr || func == nullptr || !Writable(lo)) return ZABCS_FAILED;
    PutBuffer out;
    // One array of entries plus the header: 2000 entries take 2000 * 11 + 16 = 22016 bytes, and
    // the minimum of 32767 applies. A record with larger arrays raises the size.
    out.size = static_cast<size_t>(lo->segs_per_array) * kSegEntryMax + kHeaderMax;
    if (out.size < kPutBufMin) out.size = kPutBufMin;
    out.buf = static_cast<char*>(std::malloc(out.size));
    if (out.buf == nullptr) return ZABCS_MEMORY;
    out.pri = pri;
    out.func = func;

    ZabIconvHandle* conv = nullptr;
    if (ZabICONV_Init(iconv_startup_hndl, kNameCp, kNameCp, &conv) != ZABICONV_OKAY) return ZABCS_CONVERTER;

    out.Word(lo->version);
    if ((lo->version & ZAB_LO_VERSION_CPGID) != 0) out.Word(lo->page_info_cpgid);
    out.Word(lo->pages);
    out.Word(lo->pages_seg);
    ZabCS rc = PutSegments(out, lo, conv);
    // Closed before the result is looked at, so a failed name conversion does not leave it open.
    ZabICONV_Term(conv);
    if (rc != ZABCS_OKAY) return rc;

    out.Byte(lo->idx_names_num);
    for (uint32_t i = 0; i < lo->idx_names_num; ++i) {
        out.Text(lo->idx_names[i].name);
        out.FlushIfFull();
    }
    const bool with_id = (lo->version & ZAB_LO_VERSION_PAGE_ID) != 0;
    for (uint32_t i = 0; i < lo->page_info_num; ++i) {
        const ZabLargeObjectPageInfo& p =
            lo->page_info[i / lo->page_info_per_array][i % lo->page_info_per_array];
        // Such a page holds nothing to store and is left out, so a record read back can have fewer
        // pages than the one written.
        if (p.val_num == 0 && !(with_id && p.page_id != nullptr)) continue;
        out.Word(p.page_num);
        if (with_id) {
            out.Text(p.page_id);
            out.FlushIfFull();
        }
        out.Byte(p.val_num);
        for (uint32_t v = 0; v < p.val_num; ++v) {
            out.Byte(p.val[v].id);
            out.Word(p.val[v].level);
            out.Text(p.val[v].value);
            out.FlushIfFull();
        }
        out.FlushIfFull();
    }
    // The end mark. The last check for room left at least 512 bytes, so it fits without another
    // one.
    out.Word(0);
    out.Flush();
    return ZABCS_OKAY;
}

// With all set to zero, the pages, index names and reading state go, while the record and its
// segment table stay usable. Otherwise the record itself is freed too, and the caller's pointer is
// no longer valid.
void ZabCS_LargeObjectFree(ZabLargeObject* lo, int all) {
    if (lo == nullptr) return;
    const uint32_t per = lo->page_info_per_array;
    if (lo->page_info != nullptr && per > 0) {
        for (uint32_t i = 0; i < lo->page_info_num; ++i) {
            ZabLargeObjectPageInfo& p = lo->page_info[i / per][i % per];
            std::free(p.page_id);
            // The count may be set without an array in a record that was not built by the reader,
            // so the array is tested as well.
            for (uint32_t v = 0; p.val != nullptr && v < p.val_num; ++v) std::free(p.val[v].value);
            std::free(p.val);
        }
        for (size_t a = 0; a < ArraysFor(lo->page_info_num, per); ++a) std::free(lo->page_info[a]);
    }
    std::free(lo->page_info);
    lo->page_info = nullptr;
    // Pointer and count are cleared together so that a later call on a kept record, such as the
    // final one with all set, does not free the pages twice.
    lo->page_info_num = 0;
    for (uint32_t i = 0; lo->idx_names != nullptr && i < lo->idx_names_num; ++i)
        std::free(lo->idx_names[i].name);
    std::free(lo->idx_names);
    lo->idx_names = nullptr;
    lo->idx_names_num = 0;
    FreeState(lo);
    if (all == 0) return;
    // Below two segments there is no table, and with none at all segs_num - 1 would wrap.
    if (lo->segs_num >= 2 && lo->seg != nullptr) {
        for (size_t a = 0; a < ArraysFor(lo->segs_num - 1, lo->segs_per_array); ++a) std::free(lo->seg[a]);
        std::free(lo->seg);
    }
    std::free(lo);
}
