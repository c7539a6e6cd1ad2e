/* One-block documents of the request layer: a ZabDoc record, the caller's extra bytes (rounded up to
 * 8, starting right after the record), the document handle, the field values and the strings, all in
 * one heap block; the handle's extra_info is the one member with a heap block of its own. Made by
 * create (a block sized for the group's declared string lengths, reusable for the next document of
 * the same group), duplicate (a packed copy) or minimize (the block packed and shrunk); released,
 * like every document record, by the document's application group. Also the comparisons of
 * documents, document handles and resource handles. */
#ifndef KELCSDOC_H
#define KELCSDOC_H

#include <stdint.h>

#include "kelcs.h"
#include "kelcsrec.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZabDocAllocMethod {
    ZAB_DOC_ALLOC_METHOD_CREATE = 0,    /* new block, or reuse of *doc_ptr */
    ZAB_DOC_ALLOC_METHOD_DUPLICATE = 1, /* packed copy of *doc_ptr */
    ZAB_DOC_ALLOC_METHOD_MINIMIZE = 2   /* *doc_ptr packed and shrunk */
} ZabDocAllocMethod;

/* Makes a one-block document for appl_grp with extra caller bytes.
 * Create: *doc_ptr null, or a block that is not a create block of this group and extra size (which
 * is released first), gets a new zeroed block; a create block of this group and extra size is reused
 * with only its pointers reset and its extra_info released. Every 'S' value points to its slot of
 * len + 1 bytes.
 * Duplicate: *doc_ptr (not changed) is copied into a new packed block, its extra_info into a text of
 * its own; empty strings become null.
 * Minimize: the block at *doc_ptr (made for this group) is packed and shrunk; *doc_ptr may move.
 * 0, 9 when no block can be allocated (create and duplicate then set *doc_ptr to null), 8 for a null
 * document to duplicate or minimize, a minimize of a document that is no block of this group, or an
 * unknown method. The caller owns the result and releases it with ZabCS_DocFree. */
ZabCS ZabCS_DocAllocate(ZabApplGroup* appl_grp, ZabDoc** doc_ptr, uint32_t extra, ZabDocAllocMethod method);

/* Release a document, a document list or a document array of appl_grp with everything it owns and
 * the record itself (the first list node too); null is accepted. 8 when appl_grp is null for a
 * non-null record (nothing is released), else 0. */
ZabCS ZabCS_DocFree(ZabApplGroup* appl_grp, ZabDoc* doc);
ZabCS ZabCS_DocListFree(ZabApplGroup* appl_grp, ZabDocList* list);
ZabCS ZabCS_DocArrayFree(ZabApplGroup* appl_grp, ZabDocArray* array);
/* Release a heap handle record and what it owns; null is accepted. */
void ZabCS_DocHandleFree(ZabDocHandle* hndl);
void ZabCS_ResHandleFree(ZabResHandle* hndl);

/* 0 when the handles name the same stored object: the groups' agid and off, len, comp_off and
 * comp_len equal (else 1), then the comparison of the names. Null groups give 1; two null handles
 * are equal. */
int ZabCS_DocHandleCmp(const ZabApplGroup* appl_grp1, const ZabDocHandle* hndl1,
                       const ZabApplGroup* appl_grp2, const ZabDocHandle* hndl2);
/* The handle comparison when nonzero, else the first differing field value in field order with the
 * first group's types: numbers 1 unless equal, strings their comparison, one null string 1, other
 * types 1. 0 when all are equal. */
int ZabCS_DocCmp(const ZabApplGroup* appl_grp1, const ZabDoc* doc1, const ZabApplGroup* appl_grp2,
                 const ZabDoc* doc2);
/* 0 when the two records hold the same values, else 1. */
int ZabCS_ResHandleCmp(const ZabResHandle* r1, const ZabResHandle* r2);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELCSDOC_H */
