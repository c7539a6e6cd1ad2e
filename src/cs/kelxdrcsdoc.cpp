// Wire form of the document records: documents typed by their application group, document handles,
// lists and chunked arrays of documents, resource handles, segments and the segment condition of a
// search, full-text and note conditions, notes, named queries, loads, message fields and data
// blocks; the releases of document records and the layout of one-block documents.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "kelbytes.h"
#include "kelxdrcs.h"
#include "kelxdrcsp.h"

using namespace kelxdrcs;  // the building blocks of every procedure
using kelbytes::LoadBE32;
using kelbytes::LoadBE64;
using kelbytes::StoreBE32;
using kelbytes::StoreBE64;

namespace {

// Chunk size of the arrays that the decoder makes.
constexpr uint16_t kDocsPerChunk = 1000;
// Data blocks from the peer are read in pieces of this size (a multiple of 4, so only the last piece
// carries padding), so memory grows only with bytes that arrive.
constexpr uint32_t kDataPiece = 64 * 1024;

ZabApplGroup* GroupOf(const ZabXDR* xdrs) {
    return static_cast<ZabApplGroup*>(xdrs->resv2);
}

bool IsText(ZabFieldType type) {
    return type == ZAB_FIELD_TYPE_STRING || type == ZAB_FIELD_TYPE_TEXT;
}

// Units that the stream's primitives would send one by one, in one call of the byte function.
bool PutRun(ZabXDR* xdrs, const unsigned char* b, size_t n) {
    return xdrs->put_bytes != nullptr && xdrs->put_bytes(xdrs, b, static_cast<uint32_t>(n)) != 0;
}
bool GetRun(ZabXDR* xdrs, unsigned char* b, size_t n) {
    return xdrs->get_bytes != nullptr && xdrs->get_bytes(xdrs, b, static_cast<uint32_t>(n)) != 0;
}

bool AlignUp(size_t v, size_t align, size_t* out) {
    if (v > std::numeric_limits<size_t>::max() - (align - 1)) return false;
    *out = (v + align - 1) / align * align;
    return true;
}

bool AddTo(size_t* sum, size_t v) {
    if (v > std::numeric_limits<size_t>::max() - *sum) return false;
    *sum += v;
    return true;
}

// Capacity of the create method's slot of a string field: its declared length and the terminator,
// never more than the longest field value.
uint32_t SlotSize(const ZabFieldFixedInfo& fld) {
    return std::min<uint32_t>(uint32_t{fld.info.str.len} + 1, ZAB_FIELD_VALUE_MAX + 1);
}

// Before a one-block document is decoded: it must be a create block of this group, whose members
// are then pointed back at their places in the block (a previous row may have left the handle or the
// values absent), with an empty extra_info and every string value at its slot.
bool PrepareBlock(ZabDoc* doc, const ZabApplGroup* grp) {
    ZabDocBlockLayout layout;
    if (doc->alloc_type != ZAB_DOC_ALLOC_TYPE_CREATE || doc->blk_agid != grp->agid ||
        doc->blk_flds != grp->flds_num || !ZabXDR_DocBlockLayout(grp, doc->blk_extra, &layout) ||
        layout.create_size != doc->blk_size || layout.extra != doc->blk_extra) {
        return false;
    }
    auto* base = reinterpret_cast<char*>(doc);
    doc->handle = reinterpret_cast<ZabDocHandle*>(base + layout.handle_off);
    std::free(doc->handle->extra_info);
    doc->handle->extra_info = nullptr;
    doc->flds = reinterpret_cast<ZabField*>(base + layout.flds_off);
    char* slot = base + layout.strings_off;
    for (uint16_t k = 0; k < grp->flds_num; ++k) {
        const ZabFieldFixedInfo& fld = grp->flds[k];
        if (fld.type == ZAB_FIELD_TYPE_TEXT) return false;  // no room for it in a block
        if (fld.type != ZAB_FIELD_TYPE_STRING) continue;
        doc->flds[k].str = slot;
        slot += size_t{fld.info.str.len} + 1;
    }
    return true;
}

// Free mode of a document. A one-block document owns only its handle's extra_info; the block itself
// is its holder's.
int FreeDocMembers(ZabXDR* xdrs, ZabDoc* doc, const ZabApplGroup* grp) {
    if (doc->alloc_type != ZAB_DOC_ALLOC_TYPE_PIECES) {
        if (doc->handle != nullptr) {
            std::free(doc->handle->extra_info);
            doc->handle->extra_info = nullptr;
        }
        return 1;
    }
    int ok = Optional<ZabDocHandle, ZabXDR_ZabDocHandle>(xdrs, &doc->handle);
    if (doc->flds != nullptr) {
        for (uint16_t k = 0; k < grp->flds_num; ++k) {
            if (IsText(grp->flds[k].type)) ok &= ZabXDR_ZabField(xdrs, &doc->flds[k], grp->flds[k].type);
        }
        std::free(doc->flds);
        doc->flds = nullptr;
    }
    return ok;
}

// The presence unit of the field values and, when decoding, their room.
int ValuesPresence(ZabXDR* xdrs, ZabDoc* doc, const ZabApplGroup* grp, bool* present) {
    uint32_t absent = doc->flds == nullptr ? 1 : 0;
    if (!ZabXDR_u_long(xdrs, &absent)) return 0;
    *present = absent != 1;
    if (!Decoding(xdrs)) return 1;
    if (!*present) {
        doc->flds = nullptr;
        return 1;
    }
    if (doc->flds == nullptr) {
        // A group without fields still gets a (one-value) block, so the document keeps "present".
        doc->flds = static_cast<ZabField*>(std::calloc(std::max<size_t>(grp->flds_num, 1), sizeof(ZabField)));
        if (doc->flds == nullptr) return 0;
    }
    return 1;
}

// The numbers of a handle after its name, nine units in one call of the byte function: off, len,
// comp_off, comp_len (unsigned), annot and comp_type (one byte and its padding each), rid
// (signed) and the two node ids (signed, sign-extended on the way out, their low 16 bits kept on
// the way in).
int HandleNumbers(ZabXDR* xdrs, ZabDocHandle* h) {
    unsigned char b[36];
    if (Encoding(xdrs)) {
        StoreBE32(h->off, b);
        StoreBE32(h->len, b + 4);
        StoreBE32(h->comp_off, b + 8);
        StoreBE32(h->comp_len, b + 12);
        StoreBE32(uint32_t{h->annot} << 24, b + 16);
        StoreBE32(uint32_t{h->comp_type} << 24, b + 20);
        StoreBE32(static_cast<uint32_t>(h->rid), b + 24);
        StoreBE32(static_cast<uint32_t>(int32_t{h->pri_nid}), b + 28);
        StoreBE32(static_cast<uint32_t>(int32_t{h->sec_nid}), b + 32);
        return PutRun(xdrs, b, sizeof b);
    }
    if (!Decoding(xdrs) || !GetRun(xdrs, b, sizeof b)) return 0;
    h->off = LoadBE32(b);
    h->len = LoadBE32(b + 4);
    h->comp_off = LoadBE32(b + 8);
    h->comp_len = LoadBE32(b + 12);
    h->annot = b[16];
    h->comp_type = b[20];
    h->rid = static_cast<int32_t>(LoadBE32(b + 24));
    h->pri_nid = static_cast<int16_t>(static_cast<uint16_t>(LoadBE32(b + 28)));
    h->sec_nid = static_cast<int16_t>(static_cast<uint16_t>(LoadBE32(b + 32)));
    return 1;
}

// Units of a numeric field value: 2 for 'B' and 'D', 1 for 'I' and 'N', 0 for a type that carries
// nothing; texts are not numeric.
uint32_t ValueUnits(ZabFieldType type) {
    switch (type) {
        case ZAB_FIELD_TYPE_BIGINT:
        case ZAB_FIELD_TYPE_DECIMAL:
            return 2;
        case ZAB_FIELD_TYPE_INTEGER:
        case ZAB_FIELD_TYPE_SMALLINT:
            return 1;
        default:
            return 0;
    }
}

// Longest run of numeric values coded with one call of the byte function.
constexpr uint16_t kValueRun = 32;

// The numeric values of fields [from, to) (no text among them, at most kValueRun), as their
// primitives code them one by one, in one call of the byte function.
int ValueRun(ZabXDR* xdrs, ZabField* vals, const ZabFieldFixedInfo* flds, uint16_t from, uint16_t to) {
    unsigned char b[8 * kValueRun];
    size_t at = 0;
    if (Encoding(xdrs)) {
        for (uint16_t k = from; k < to; ++k) {
            const ZabField& v = vals[k];
            switch (flds[k].type) {
                case ZAB_FIELD_TYPE_BIGINT:
                    StoreBE64(static_cast<uint64_t>(v.b), b + at);
                    break;
                case ZAB_FIELD_TYPE_DECIMAL:
                    StoreBE64(std::bit_cast<uint64_t>(v.d), b + at);
                    break;
                case ZAB_FIELD_TYPE_INTEGER:
                    StoreBE32(static_cast<uint32_t>(v.i), b + at);
                    break;
                case ZAB_FIELD_TYPE_SMALLINT:
                    StoreBE32(static_cast<uint32_t>(int32_t{v.n}), b + at);
                    break;
                default:
                    break;
            }
            at += 4 * ValueUnits(flds[k].type);
        }
        return at == 0 || PutRun(xdrs, b, at);
    }
    if (!Decoding(xdrs)) return 0;
    for (uint16_t k = from; k < to; ++k) at += 4 * ValueUnits(flds[k].type);
    if (at != 0 && !GetRun(xdrs, b, at)) return 0;
    at = 0;
    for (uint16_t k = from; k < to; ++k) {
        ZabField& v = vals[k];
        switch (flds[k].type) {
            case ZAB_FIELD_TYPE_BIGINT:
                v.b = static_cast<int64_t>(LoadBE64(b + at));
                break;
            case ZAB_FIELD_TYPE_DECIMAL:
                v.d = std::bit_cast<double>(LoadBE64(b + at));
                break;
            case ZAB_FIELD_TYPE_INTEGER:
                v.i = static_cast<int32_t>(LoadBE32(b + at));
                break;
            case ZAB_FIELD_TYPE_SMALLINT:
                v.n = static_cast<int16_t>(static_cast<uint16_t>(LoadBE32(b + at)));
                break;
            default:
                break;
        }
        at += 4 * ValueUnits(flds[k].type);
    }
    return 1;
}

// The location: one byte and its padding, as ZabXDR_ZabDocLocation codes it.
int LocationUnit(ZabXDR* xdrs, ZabDocLocation* location) {
    unsigned char b[4] = {*location, 0, 0, 0};
    if (Encoding(xdrs)) return PutRun(xdrs, b, sizeof b);
    if (!Decoding(xdrs) || !GetRun(xdrs, b, sizeof b)) return 0;
    *location = b[0];
    return 1;
}

// The handle as an optional member (encoding and decoding), as ZabXDR_pointer codes it: presence
// unit 0, or 1 for none; decoding takes any other unit for present and gives a null handle a new
// zeroed block.
int HandlePresence(ZabXDR* xdrs, ZabDocHandle** hndl) {
    unsigned char b[4];
    if (Encoding(xdrs)) {
        StoreBE32(*hndl == nullptr ? 1 : 0, b);
        if (!PutRun(xdrs, b, sizeof b)) return 0;
        return *hndl == nullptr || ZabXDR_ZabDocHandle(xdrs, *hndl);
    }
    if (!Decoding(xdrs) || !GetRun(xdrs, b, sizeof b)) return 0;
    if (LoadBE32(b) == 1) {
        *hndl = nullptr;
        return 1;
    }
    if (*hndl == nullptr) {
        *hndl = static_cast<ZabDocHandle*>(std::calloc(1, sizeof(ZabDocHandle)));
        if (*hndl == nullptr) return 0;
    }
    return ZabXDR_ZabDocHandle(xdrs, *hndl);
}

}  // namespace

// ======== Documents ========

int ZabXDR_ZabDocHandle(ZabXDR* xdrs, ZabDocHandle* hndl) {
    if (Freeing(xdrs)) return OwnedText(xdrs, &hndl->extra_info, ZABXDR_NO_BOUND);  // at every level
    if (!(Text(xdrs, hndl->name) && HandleNumbers(xdrs, hndl))) return 0;
    if (!AtLevel(xdrs, ZABXDR_VERSION_2114)) return 1;
    return OwnedText(xdrs, &hndl->extra_info, ZABXDR_NO_BOUND);
}

int ZabXDR_ZabDoc(ZabXDR* xdrs, ZabDoc* doc) {
    const ZabApplGroup* grp = GroupOf(xdrs);
    if (grp == nullptr || (grp->flds_num != 0 && grp->flds == nullptr)) return 0;
    if (Freeing(xdrs)) return FreeDocMembers(xdrs, doc, grp);
    const bool block = doc->alloc_type != ZAB_DOC_ALLOC_TYPE_PIECES;
    if (Decoding(xdrs) && block && !PrepareBlock(doc, grp)) return 0;

    if (AtLevel(xdrs, ZABXDR_VERSION_2114) && !LocationUnit(xdrs, &doc->location)) return 0;
    if (!Text(xdrs, doc->table_name)) return 0;
    if (!HandlePresence(xdrs, &doc->handle)) return 0;
    bool present = false;
    if (!ValuesPresence(xdrs, doc, grp, &present)) return 0;
    if (!present) return 1;
    for (uint16_t k = 0; k < grp->flds_num;) {
        const ZabFieldFixedInfo& fld = grp->flds[k];
        if (!IsText(fld.type)) {
            // The numeric values up to the next text go together.
            uint16_t end = k + 1;
            while (end < grp->flds_num && end - k < kValueRun && !IsText(grp->flds[end].type)) ++end;
            if (!ValueRun(xdrs, doc->flds, grp->flds, k, end)) return 0;
            k = end;
            continue;
        }
        int ok;
        if (block && Decoding(xdrs) && fld.type == ZAB_FIELD_TYPE_STRING) {
            ok = ZabXDR_string(xdrs, &doc->flds[k].str, SlotSize(fld));
        } else {
            ok = ZabXDR_ZabField(xdrs, &doc->flds[k], fld.type);
        }
        if (!ok) return 0;
        ++k;
    }
    return 1;
}

int ZabXDR_ZabDocList(ZabXDR* xdrs, ZabDocList* list) {
    if (GroupOf(xdrs) == nullptr) return 0;
    return WalkChain(xdrs, list, [xdrs](ZabDocList* node) { return ZabXDR_ZabDoc(xdrs, &node->doc); });
}

namespace {

int FreeDocArray(ZabXDR* xdrs, ZabDocArray* array) {
    if (array->docs == nullptr) return 1;
    if (array->docs_per == 0 && array->docs_num != 0) return 0;  // no way to tell the chunks apart
    int ok = 1;
    for (uint32_t i = 0; i < array->docs_num; ++i) {
        ZabDoc* chunk = array->docs[i / array->docs_per];
        if (chunk != nullptr) ok &= ZabXDR_ZabDoc(xdrs, &chunk[i % array->docs_per]);
    }
    const uint64_t chunks = array->docs_num == 0 ? 0 : (uint64_t{array->docs_num} - 1) / array->docs_per + 1;
    for (uint64_t c = 0; c < chunks; ++c) std::free(array->docs[c]);
    std::free(array->docs);
    array->docs = nullptr;
    return ok;
}

// The decoder takes the count from the peer but allocates a chunk only when its first document
// arrives; docs_num always counts the documents that have room, so a failure half-way leaves an
// array that free mode walks exactly.
int DecodeDocArray(ZabXDR* xdrs, ZabDocArray* array) {
    if (array->docs != nullptr) return 0;  // only into an empty array
    uint32_t total = 0;
    if (!ZabXDR_u_long(xdrs, &total)) return 0;
    array->docs_num = 0;
    array->docs_per = kDocsPerChunk;
    uint32_t table_size = 0;
    for (uint32_t i = 0; i < total; ++i) {
        const uint32_t c = i / kDocsPerChunk;
        if (i % kDocsPerChunk == 0) {
            if (c == table_size) {
                const uint32_t grown = std::max<uint32_t>(8, table_size * 2);
                auto* table = static_cast<ZabDoc**>(std::realloc(array->docs, sizeof(ZabDoc*) * grown));
                if (table == nullptr) return 0;
                array->docs = table;
                table_size = grown;
            }
            const uint32_t in_chunk = std::min<uint32_t>(kDocsPerChunk, total - i);
            array->docs[c] = static_cast<ZabDoc*>(std::calloc(in_chunk, sizeof(ZabDoc)));
            if (array->docs[c] == nullptr) return 0;
            array->docs_num = i + in_chunk;
        }
        if (!ZabXDR_ZabDoc(xdrs, &array->docs[c][i % kDocsPerChunk])) return 0;
    }
    return 1;
}

}  // namespace

int ZabXDR_ZabDocArray(ZabXDR* xdrs, ZabDocArray* array) {
    if (GroupOf(xdrs) == nullptr) return 0;
    if (Freeing(xdrs)) return FreeDocArray(xdrs, array);
    if (Decoding(xdrs)) return DecodeDocArray(xdrs, array);
    if (!ZabXDR_u_long(xdrs, &array->docs_num)) return 0;
    if (array->docs_num == 0) return 1;
    if (array->docs_per == 0 || array->docs == nullptr) return 0;
    for (uint32_t i = 0; i < array->docs_num; ++i) {
        ZabDoc* chunk = array->docs[i / array->docs_per];
        if (chunk == nullptr || !ZabXDR_ZabDoc(xdrs, &chunk[i % array->docs_per])) return 0;
    }
    return 1;
}

// ======== Handles, segments, conditions ========

int ZabXDR_ZabResHandle(ZabXDR* xdrs, ZabResHandle* hndl) {
    return ZabXDR_ZabRid(xdrs, &hndl->rid) && ZabXDR_ZabAgid(xdrs, &hndl->agid) &&
           ZabXDR_ZabNid(xdrs, &hndl->pri_nid) && ZabXDR_ZabNid(xdrs, &hndl->sec_nid) &&
           ZabXDR_ZabCompressType(xdrs, &hndl->comp_type);
}

int ZabXDR_ZabSegment(ZabXDR* xdrs, ZabSegment* seg) {
    return ZabXDR_ZabAgid(xdrs, &seg->agid) && Text(xdrs, seg->table_name) &&
           ZabXDR_ZabDateType(xdrs, &seg->start_date) && ZabXDR_ZabDateType(xdrs, &seg->stop_date) &&
           ZabXDR_ZabDateType(xdrs, &seg->post_date) && ZabXDR_ZabDateType(xdrs, &seg->closed_date) &&
           ZabXDR_ZabDateType(xdrs, &seg->reimported_date) && ZabXDR_ZabDateType(xdrs, &seg->last_update) &&
           ZabXDR_ZabDateType(xdrs, &seg->last_backup) && ZabXDR_ZabDateType(xdrs, &seg->last_stats) &&
           ZabXDR_ZabSegMask(xdrs, &seg->mask) && ZabXDR_u_long(xdrs, &seg->ins_rows) &&
           ZabXDR_u_long(xdrs, &seg->upd_rows) && ZabXDR_u_long(xdrs, &seg->del_rows) &&
           ZabXDR_u_long(xdrs, &seg->mod_rows) && ZabXDR_u_long(xdrs, &seg->max_rows);
}

namespace {

int DBSegBody(ZabXDR* xdrs, ZabDBSeg* seg) {
    return Text(xdrs, seg->table_name) && ZabXDR_ZabFieldType(xdrs, &seg->type) &&
           ZabXDR_ZabOps(xdrs, &seg->op) && ZabXDR_ZabField(xdrs, &seg->val[0], seg->type) &&
           ZabXDR_ZabField(xdrs, &seg->val[1], seg->type);
}

}  // namespace

// Peers below 2210 know no 64-bit segment values: the condition goes out as 'I' with the low 32
// bits of each value, from a copy, so the caller's record keeps its own type and values.
int ZabXDR_ZabDBSeg(ZabXDR* xdrs, ZabDBSeg* seg) {
    if (Encoding(xdrs) && !AtLevel(xdrs, ZABXDR_VERSION_2210) && seg->type == ZAB_FIELD_TYPE_BIGINT) {
        ZabDBSeg narrow = *seg;
        narrow.type = ZAB_FIELD_TYPE_INTEGER;
        for (ZabField& v : narrow.val) v.i = static_cast<int32_t>(static_cast<uint32_t>(v.b));
        return DBSegBody(xdrs, &narrow);
    }
    return DBSegBody(xdrs, seg);
}

int ZabXDR_ZabTextSearch(ZabXDR* xdrs, ZabTextSearch* ts) {
    return WalkChain(xdrs, ts, [xdrs](ZabTextSearch* node) {
        return ZabXDR_ZabIndex(xdrs, &node->appl_grp_fld) && OwnedText(xdrs, &node->str, ZABXDR_NO_BOUND);
    });
}

int ZabXDR_ZabAnnSearch(ZabXDR* xdrs, ZabAnnSearch* as) {
    return ZabXDR_int(xdrs, &as->search_color) && ZabXDR_ZabAnnColor(xdrs, &as->color) &&
           OwnedText(xdrs, &as->text, ZABXDR_NO_BOUND);
}

// ======== Notes, named queries, loads, message fields ========

int ZabXDR_ZabAnn(ZabXDR* xdrs, ZabAnn* ann) {
    if (!(ZabXDR_ZabId(xdrs, &ann->id) && Text(xdrs, ann->userid) && ZabXDR_ZabAnnMask(xdrs, &ann->type) &&
          ZabXDR_ZabDateType(xdrs, &ann->time_stamp) && ZabXDR_u_long(xdrs, &ann->page) &&
          OwnedText(xdrs, &ann->text_buf, ZAB_PARM_TEXT_MAX) && ZabXDR_int(xdrs, &ann->x_off) &&
          ZabXDR_int(xdrs, &ann->y_off) && ZabXDR_opaque(xdrs, ann->reserved, sizeof ann->reserved))) {
        return 0;
    }
    // The image is released at every level, even where it does not travel.
    if (!AtLevel(xdrs, ZABXDR_VERSION_2210) && !Freeing(xdrs)) return 1;
    return ZabXDR_DATA(xdrs, &ann->image_buf, &ann->image_buf_size, ann->image_buf_size);
}

int ZabXDR_ZabNamedQuery(ZabXDR* xdrs, ZabNamedQuery* nq) {
    return ZabXDR_ZabId(xdrs, &nq->id) && ZabXDR_ZabFid(xdrs, &nq->fid) && Text(xdrs, nq->name) &&
           OwnedText(xdrs, &nq->buf, ZAB_PARM_TEXT_MAX);
}

int ZabXDR_ZabLoad(ZabXDR* xdrs, ZabLoad* load) {
    return ZabXDR_ZabAgid(xdrs, &load->agid) && ZabXDR_ZabNid(xdrs, &load->pri_nid) &&
           ZabXDR_ZabNid(xdrs, &load->sec_nid) && Text(xdrs, load->name) &&
           ZabXDR_ZabDateType(xdrs, &load->start) && ZabXDR_ZabDateType(xdrs, &load->stop) &&
           ZabXDR_ZabDateType(xdrs, &load->exp_date);
}

int ZabXDR_ZabMsgField(ZabXDR* xdrs, ZabMsgField* fld) {
    if (!ZabXDR_ZabFieldType(xdrs, &fld->type)) return 0;
    if (fld->type == ZAB_FIELD_TYPE_STRING) return OwnedText(xdrs, &fld->str, ZABXDR_NO_BOUND);
    return Text(xdrs, fld->not_str);
}

// ======== Data blocks ========

namespace {

// Reads len bytes into a new heap block, growing it piece by piece as the bytes arrive.
int DecodeDataAlloc(ZabXDR* xdrs, char** buf, uint32_t len) {
    char* data = nullptr;
    uint32_t got = 0;
    while (got < len) {
        const uint32_t piece = std::min(kDataPiece, len - got);
        auto* grown = static_cast<char*>(std::realloc(data, size_t{got} + piece));
        if (grown == nullptr || !ZabXDR_opaque(xdrs, grown + got, piece)) {
            std::free(grown != nullptr ? grown : data);
            return 0;
        }
        data = grown;
        got += piece;
    }
    *buf = data;
    return 1;
}

}  // namespace

int ZabXDR_DATA(ZabXDR* xdrs, char** buf, uint32_t* len, uint32_t buf_size) {
    switch (xdrs->x_op) {
        case ZABXDR_OP_ENCODE:
            if (*len != 0 && *buf == nullptr) return 0;
            return ZabXDR_u_long(xdrs, len) && ZabXDR_opaque(xdrs, *buf, *len);
        case ZABXDR_OP_DECODE: {
            uint32_t n = 0;
            if (!ZabXDR_u_long(xdrs, &n)) return 0;
            if (n == 0) {
                *buf = nullptr;
                *len = 0;
                return 1;
            }
            if (*buf != nullptr) {
                if (n > buf_size || !ZabXDR_opaque(xdrs, *buf, n)) return 0;
            } else if (!DecodeDataAlloc(xdrs, buf, n)) {
                return 0;
            }
            *len = n;
            return 1;
        }
        case ZABXDR_OP_FREE:
            std::free(*buf);
            *buf = nullptr;
            return 1;
    }
    return 0;
}

// ======== Releases ========

namespace {

// A free-mode stream of the document's group, with the level whose members a document may own.
ZabXDR FreeStream(ZabApplGroup* appl_grp) {
    ZabXDR xdrs{};
    xdrs.x_op = ZABXDR_OP_FREE;
    xdrs.x_cs = ZABXDR_CS_NONE;
    xdrs.resv2 = appl_grp;
    xdrs.resv3 = ZABXDR_VERSION_2114;
    return xdrs;
}

}  // namespace

int ZabXDR_FreeDoc(ZabApplGroup* appl_grp, ZabDoc* doc) {
    if (doc == nullptr) return 1;
    if (appl_grp == nullptr) return 0;
    ZabXDR xdrs = FreeStream(appl_grp);
    return Optional<ZabDoc, ZabXDR_ZabDoc>(&xdrs, &doc);
}

int ZabXDR_FreeDocList(ZabApplGroup* appl_grp, ZabDocList* doc_list) {
    if (doc_list == nullptr) return 1;
    if (appl_grp == nullptr) return 0;
    ZabXDR xdrs = FreeStream(appl_grp);
    return Optional<ZabDocList, ZabXDR_ZabDocList>(&xdrs, &doc_list);
}

int ZabXDR_FreeDocArray(ZabApplGroup* appl_grp, ZabDocArray* doc_array) {
    if (doc_array == nullptr) return 1;
    if (appl_grp == nullptr) return 0;
    ZabXDR xdrs = FreeStream(appl_grp);
    return Optional<ZabDocArray, ZabXDR_ZabDocArray>(&xdrs, &doc_array);
}

// ======== One-block layout ========

int ZabXDR_DocBlockLayout(const ZabApplGroup* appl_grp, size_t extra, ZabDocBlockLayout* layout) {
    ZabDocBlockLayout l{};
    if (appl_grp == nullptr || (appl_grp->flds_num != 0 && appl_grp->flds == nullptr)) return 0;
    if (!AlignUp(extra, 8, &l.extra)) return 0;
    size_t at = sizeof(ZabDoc);
    if (!AddTo(&at, l.extra) || !AlignUp(at, alignof(ZabDocHandle), &l.handle_off)) return 0;
    at = l.handle_off;
    if (!AddTo(&at, sizeof(ZabDocHandle)) || !AlignUp(at, alignof(ZabField), &l.flds_off)) return 0;
    l.strings_off = l.flds_off + size_t{appl_grp->flds_num} * sizeof(ZabField);
    if (l.strings_off < l.flds_off) return 0;
    l.create_size = l.strings_off;
    for (uint16_t k = 0; k < appl_grp->flds_num; ++k) {
        if (appl_grp->flds[k].type == ZAB_FIELD_TYPE_STRING &&
            !AddTo(&l.create_size, size_t{appl_grp->flds[k].info.str.len} + 1)) {
            return 0;
        }
    }
    *layout = l;
    return 1;
}
