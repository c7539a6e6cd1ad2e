// One-block documents: create, duplicate and minimize, their release, and the comparisons of
// documents and handles. The block's layout (record, extra bytes, handle, values, strings) is the
// one the decoder also fills in place (ZabXDR_DocBlockLayout).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "kelcsdoc.h"
#include "kelxdrcs.h"

namespace {

// Both types keep their value in the str member, which is why they are packed alike. Create treats
// them differently: a string gets a slot in the block, a text does not.
bool IsText(ZabFieldType type) {
    return type == ZAB_FIELD_TYPE_STRING || type == ZAB_FIELD_TYPE_TEXT;
}

char* Base(ZabDoc* doc) {
    return reinterpret_cast<char*>(doc);
}

// Records in the block which group and extra size made it, so later calls can check it.
void Stamp(ZabDoc* doc, const ZabApplGroup* grp, const ZabDocBlockLayout& layout, ZabDocAllocType type,
           size_t size) {
    // Create and Minimize trust these members later: blk_size must be the true size of the
    // allocation, and blk_extra the size the offsets were computed with.
    doc->alloc_type = type;
    doc->blk_extra = static_cast<uint32_t>(layout.extra);
    doc->blk_agid = grp->agid;
    doc->blk_flds = grp->flds_num;
    doc->blk_size = size;
}

bool MadeFor(const ZabDoc* doc, const ZabApplGroup* grp) {
    // The field count is compared along with the id, since a group record with the same id but
    // other fields would put the values and strings at other offsets.
    return doc->alloc_type != ZAB_DOC_ALLOC_TYPE_PIECES && doc->blk_agid == grp->agid &&
           doc->blk_flds == grp->flds_num;
}

// The strings of doc in field order, each non-empty one with its terminator, and for every text
// field its offset in that run (or -1 for null).
struct Packed {
    // Offsets are kept rather than pointers because this vector moves as it grows and the strings
    // end up in another block anyway.
    std::vector<char> bytes;
    std::vector<ptrdiff_t> at;
};

Packed Pack(const ZabDoc* doc, const ZabApplGroup* grp) {
    // The strings are copied out first, since Minimize writes them back into the very block they
    // may come from.
    Packed p;
    p.at.assign(grp->flds_num, -1);
    if (doc->flds == nullptr) return p;
    for (uint16_t k = 0; k < grp->flds_num; ++k) {
        const char* s = IsText(grp->flds[k].type) ? doc->flds[k].str : nullptr;
        // An empty string is stored as null, so a packed document no longer tells the two apart.
        if (s == nullptr || *s == '\0') continue;
        // For the values "AB", "" and "C" the run is 5 bytes long and the offsets are 0, -1 and 3.
        p.at[k] = static_cast<ptrdiff_t>(p.bytes.size());
        p.bytes.insert(p.bytes.end(), s, s + std::strlen(s) + 1);
    }
    return p;
}

// Points the members of a packed block at base: handle and values when they are present, the text
// values at their packed strings.
void PointPacked(ZabDoc* doc, const ZabApplGroup* grp, const ZabDocBlockLayout& layout, const Packed& p,
                 bool has_handle, bool has_flds) {
    char* base = Base(doc);
    doc->handle = has_handle ? reinterpret_cast<ZabDocHandle*>(base + layout.handle_off) : nullptr;
    doc->flds = has_flds ? reinterpret_cast<ZabField*>(base + layout.flds_off) : nullptr;
    if (!has_flds) return;
    // The test keeps memcpy from being called with the null pointer an empty vector may return.
    if (!p.bytes.empty()) std::memcpy(base + layout.strings_off, p.bytes.data(), p.bytes.size());
    for (uint16_t k = 0; k < grp->flds_num; ++k) {
        if (IsText(grp->flds[k].type))
            doc->flds[k].str = p.at[k] < 0 ? nullptr : base + layout.strings_off + p.at[k];
    }
}

ZabCS Create(ZabApplGroup* grp, ZabDoc** doc_ptr, const ZabDocBlockLayout& layout) {
    ZabDoc* doc = *doc_ptr;
    // A packed block does not qualify, because its string area is cut to the old values and has no
    // full slots. The size is compared too, as longer string fields change it without changing the
    // field count.
    const bool reuse = doc != nullptr && doc->alloc_type == ZAB_DOC_ALLOC_TYPE_CREATE && MadeFor(doc, grp) &&
                       doc->blk_extra == layout.extra && doc->blk_size == layout.create_size;
    if (reuse) {
        // Only the pointers are reset; the caller refills the rest.
        if (doc->handle != nullptr) {
            // extra_info is an allocation of its own outside the block, so reusing the block would
            // leak it without this release.
            std::free(doc->handle->extra_info);
            doc->handle->extra_info = nullptr;
        }
    } else {
        if (doc != nullptr) ZabXDR_FreeDoc(grp, doc);
        *doc_ptr = nullptr;
        // The old document is gone and the caller's pointer already null at this point, so a
        // failed allocation leaves nothing dangling.
        doc = static_cast<ZabDoc*>(std::calloc(1, layout.create_size));
        if (doc == nullptr) return ZABCS_MEMORY;
        *doc_ptr = doc;
    }
    Stamp(doc, grp, layout, ZAB_DOC_ALLOC_TYPE_CREATE, layout.create_size);
    char* base = Base(doc);
    doc->handle = reinterpret_cast<ZabDocHandle*>(base + layout.handle_off);
    doc->handle->extra_info = nullptr;
    doc->flds = reinterpret_cast<ZabField*>(base + layout.flds_off);
    char* slot = base + layout.strings_off;
    for (uint16_t k = 0; k < grp->flds_num; ++k) {
        const ZabFieldFixedInfo& fld = grp->flds[k];
        if (fld.type == ZAB_FIELD_TYPE_STRING) {
            doc->flds[k].str = slot;
            // One byte more than the field length, for the terminator. Lengths 3 and 5 put the
            // slots at 0 and 4 and use 10 bytes in all.
            slot += size_t{fld.info.str.len} + 1;
        } else if (fld.type == ZAB_FIELD_TYPE_TEXT) {
            doc->flds[k].str = nullptr;  // a text value has no slot in the block
        }
    }
    return ZABCS_OKAY;
}

ZabCS Duplicate(ZabApplGroup* grp, ZabDoc** doc_ptr, const ZabDocBlockLayout& layout) {
    // The source is neither changed nor released. The caller's pointer is overwritten, with null
    // on failure, so the caller must hold another pointer to the source.
    const ZabDoc* src = *doc_ptr;
    *doc_ptr = nullptr;
    const Packed p = Pack(src, grp);
    const size_t size = layout.strings_off + p.bytes.size();
    auto* doc = static_cast<ZabDoc*>(std::calloc(1, size));
    if (doc == nullptr) return ZABCS_MEMORY;
    char* extra_info = nullptr;
    if (src->handle != nullptr && src->handle->extra_info != nullptr) {
        // The duplicate needs its own copy, as both documents release theirs. It is made before
        // the block is filled, so a failure has just the bare block to undo.
        extra_info = strdup(src->handle->extra_info);
        if (extra_info == nullptr) {
            std::free(doc);
            return ZABCS_MEMORY;
        }
    }
    // This also copies the source's pointers and allocation data, so Stamp and PointPacked must
    // follow to make the new block describe itself.
    std::memcpy(doc, src, sizeof(ZabDoc));
    // The source's extra bytes, as many as it has (a decoded document has none).
    const size_t src_extra = src->alloc_type == ZAB_DOC_ALLOC_TYPE_PIECES ? 0 : src->blk_extra;
    // With 8 source bytes and room for 16, 8 are copied and the rest stay zero from calloc. With
    // 16 and room for 8, the first 8 are kept.
    std::memcpy(Base(doc) + sizeof(ZabDoc), reinterpret_cast<const char*>(src) + sizeof(ZabDoc),
                std::min(src_extra, layout.extra));
    Stamp(doc, grp, layout, ZAB_DOC_ALLOC_TYPE_PACKED, size);
    PointPacked(doc, grp, layout, p, src->handle != nullptr, src->flds != nullptr);
    if (doc->handle != nullptr) {
        *doc->handle = *src->handle;
        // The assignment above brought in the source's pointer; replacing it prevents a double
        // release.
        doc->handle->extra_info = extra_info;
    }
    if (doc->flds != nullptr) {
        for (uint16_t k = 0; k < grp->flds_num; ++k) {
            // Text values are left out because PointPacked has already aimed them at the new
            // block.
            if (!IsText(grp->flds[k].type)) doc->flds[k] = src->flds[k];
        }
    }
    *doc_ptr = doc;
    return ZABCS_OKAY;
}

ZabCS Minimize(ZabApplGroup* grp, ZabDoc** doc_ptr) {
    ZabDoc* doc = *doc_ptr;
    ZabDocBlockLayout layout;
    // The layout is rebuilt from the extra size stored in the block, not from the one given to
    // ZabCS_DocAllocate, so that the offsets match where the members already lie.
    if (!MadeFor(doc, grp) || !ZabXDR_DocBlockLayout(grp, doc->blk_extra, &layout)) return ZABCS_LOGIC_ERROR;
    const Packed p = Pack(doc, grp);
    const size_t size = layout.strings_off + p.bytes.size();
    const bool has_handle = doc->handle != nullptr, has_flds = doc->flds != nullptr;
    if (size > doc->blk_size) {
        // Only when the caller pointed values outside the block: grow it first.
        auto* grown = static_cast<ZabDoc*>(std::realloc(doc, size));
        // A failed realloc leaves the old block intact, and the caller's pointer still refers to
        // it.
        if (grown == nullptr) return ZABCS_MEMORY;
        doc = grown;
        doc->blk_size = size;
        *doc_ptr = doc;
    }
    // The strings must be moved to the front before the block shrinks, since realloc drops
    // everything beyond the new size.
    PointPacked(doc, grp, layout, p, has_handle, has_flds);
    if (size < doc->blk_size) {
        // A block that cannot shrink stays as it is, packed.
        if (auto* shrunk = static_cast<ZabDoc*>(std::realloc(doc, size)); shrunk != nullptr) {
            doc = shrunk;
            doc->blk_size = size;
            *doc_ptr = doc;
            // realloc may have moved the block, which leaves the internal pointers at the old
            // address, so they are set once more.
            PointPacked(doc, grp, layout, p, has_handle, has_flds);
        }
    }
    // From now on Create will not reuse this block, whose string slots are gone.
    doc->alloc_type = ZAB_DOC_ALLOC_TYPE_PACKED;
    return ZABCS_OKAY;
}

}  // namespace

ZabCS ZabCS_DocAllocate(ZabApplGroup* appl_grp, ZabDoc** doc_ptr, uint32_t extra, ZabDocAllocMethod method) {
    ZabDocBlockLayout layout;
    if (doc_ptr == nullptr || appl_grp == nullptr) return ZABCS_LOGIC_ERROR;
    // blk_extra holds 32 bits, so a larger rounded size could not be recorded in the block.
    if (!ZabXDR_DocBlockLayout(appl_grp, extra, &layout) || layout.extra > UINT32_MAX) return ZABCS_MEMORY;
    // Pack uses vectors, which throw when memory runs out. In Minimize that happens before the
    // document is touched; in Duplicate the caller's pointer is already null.
    try {
        switch (method) {
            case ZAB_DOC_ALLOC_METHOD_CREATE:
                return Create(appl_grp, doc_ptr, layout);
            case ZAB_DOC_ALLOC_METHOD_DUPLICATE:
                if (*doc_ptr == nullptr) return ZABCS_LOGIC_ERROR;
                return Duplicate(appl_grp, doc_ptr, layout);
            case ZAB_DOC_ALLOC_METHOD_MINIMIZE:
                if (*doc_ptr == nullptr) return ZABCS_LOGIC_ERROR;
                return Minimize(appl_grp, doc_ptr);
        }
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
    return ZABCS_LOGIC_ERROR;
}

// ======== Releases ========

ZabCS ZabCS_DocFree(ZabApplGroup* appl_grp, ZabDoc* doc) {
    return ZabXDR_FreeDoc(appl_grp, doc) ? ZABCS_OKAY : ZABCS_LOGIC_ERROR;
}

ZabCS ZabCS_DocListFree(ZabApplGroup* appl_grp, ZabDocList* list) {
    return ZabXDR_FreeDocList(appl_grp, list) ? ZABCS_OKAY : ZABCS_LOGIC_ERROR;
}

ZabCS ZabCS_DocArrayFree(ZabApplGroup* appl_grp, ZabDocArray* array) {
    return ZabXDR_FreeDocArray(appl_grp, array) ? ZABCS_OKAY : ZABCS_LOGIC_ERROR;
}

void ZabCS_DocHandleFree(ZabDocHandle* hndl) {
    if (hndl == nullptr) return;
    // This releases what the handle owns, and the next line the handle itself. It must therefore
    // be an allocation of its own, not one lying inside a document block.
    ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabDocHandle>, hndl);
    std::free(hndl);
}

void ZabCS_ResHandleFree(ZabResHandle* hndl) {
    if (hndl == nullptr) return;
    ZabXDR_Free(ZabXDR_Adapt<ZabXDR_ZabResHandle>, hndl);
    std::free(hndl);
}

// ======== Comparisons ========

int ZabCS_DocHandleCmp(const ZabApplGroup* appl_grp1, const ZabDocHandle* hndl1,
                       const ZabApplGroup* appl_grp2, const ZabDocHandle* hndl2) {
    // Groups count as different when either is missing, even if both are. Zero means equal, and
    // the 1 returned for a mismatch says nothing about order.
    if (appl_grp1 == nullptr || appl_grp2 == nullptr || appl_grp1->agid != appl_grp2->agid) return 1;
    if (hndl1 == nullptr || hndl2 == nullptr) return hndl1 == hndl2 ? 0 : 1;
    if (hndl1->off != hndl2->off || hndl1->len != hndl2->len || hndl1->comp_off != hndl2->comp_off ||
        hndl1->comp_len != hndl2->comp_len) {
        return 1;
    }
    // The bound covers a name that fills its field without an end byte.
    return std::strncmp(hndl1->name, hndl2->name, sizeof hndl1->name);
}

int ZabCS_DocCmp(const ZabApplGroup* appl_grp1, const ZabDoc* doc1, const ZabApplGroup* appl_grp2,
                 const ZabDoc* doc2) {
    if (doc1 == nullptr || doc2 == nullptr) return doc1 == doc2 ? 0 : 1;
    if (const int r = ZabCS_DocHandleCmp(appl_grp1, doc1->handle, appl_grp2, doc2->handle); r != 0) return r;
    if (doc1->flds == nullptr || doc2->flds == nullptr) return doc1->flds == doc2->flds ? 0 : 1;
    // Both groups are known to exist here, because the handle comparison returns 1 for a missing
    // one.
    if (appl_grp1->flds_num != appl_grp2->flds_num) return 1;
    for (uint16_t k = 0; k < appl_grp1->flds_num; ++k) {
        const ZabField& a = doc1->flds[k];
        const ZabField& b = doc2->flds[k];
        switch (appl_grp1->flds[k].type) {
            case ZAB_FIELD_TYPE_BIGINT:
                if (a.b != b.b) return 1;
                break;
            case ZAB_FIELD_TYPE_DECIMAL:
                if (!(a.d == b.d)) return 1;
                break;
            case ZAB_FIELD_TYPE_INTEGER:
                if (a.i != b.i) return 1;
                break;
            case ZAB_FIELD_TYPE_SMALLINT:
                if (a.n != b.n) return 1;
                break;
            case ZAB_FIELD_TYPE_STRING:
                // Null and "" count as different, so a document with an empty string does not
                // equal its packed duplicate, where that value is null.
                if (a.str == nullptr || b.str == nullptr) {
                    if (a.str != b.str) return 1;
                } else if (const int r = std::strcmp(a.str, b.str); r != 0) {
                    return r;
                }
                break;
            default:
                return 1;
        }
    }
    return 0;
}

int ZabCS_ResHandleCmp(const ZabResHandle* r1, const ZabResHandle* r2) {
    if (r1 == nullptr || r2 == nullptr) return r1 == r2 ? 0 : 1;
    return r1->rid == r2->rid && r1->agid == r2->agid && r1->pri_nid == r2->pri_nid &&
                   r1->sec_nid == r2->sec_nid && r1->comp_type == r2->comp_type
               ? 0
               : 1;
}
