// Permission predicates over the folder and the document's application group: single questions
// answered from the permission words the server sent, so that no caller tests bits itself. They
// only read.
#include <cstring>

#include "kelcsvp.h"

namespace {

// Folder id_perms bits.
constexpr uint32_t kFolderPublicNQs = 0x20;
// Each right is a bit of its own, so rights can be joined with |: public and private together are
// 0x60.
constexpr uint32_t kFolderPrivateNQs = 0x40;
constexpr uint32_t kFolderRetrieveNQs = 0x80;
// Application group id_perms bit: maintain private logical views.
constexpr uint32_t kGroupLogViews = 0x8;
// doc_perms bits.
constexpr uint32_t kDocView = 0x1;
// These bits are meaningful only against doc_perms. The note bits below reuse the same values for
// annot_perms, so the Word passed along with a constant decides what is tested.
constexpr uint32_t kDocAdd = 0x2;
constexpr uint32_t kDocDelete = 0x4;
constexpr uint32_t kDocUpdate = 0x8;
constexpr uint32_t kDocPrint = 0x10;
constexpr uint32_t kDocCopy = 0x40;
// annot_perms bits.
constexpr uint32_t kNoteView = 0x1;
constexpr uint32_t kNoteAdd = 0x2;
constexpr uint32_t kNoteDelete = 0x4;
constexpr uint32_t kNoteUpdate = 0x8;
constexpr uint32_t kNoteCopy = 0x40;

// Goes from the client's folder through Reserved to the internal record and its definition. A null
// folder or Reserved gives null. The cast is unchecked, so Reserved must really point to a
// _CommonServerInternalFolder.
const ZabFolder* FolderDef(const CsvFolder* f) {
    if (f == nullptr || f->Reserved == nullptr) return nullptr;
    return static_cast<const _CommonServerInternalFolder*>(f->Reserved)->pZabFolder;
}

// One matching bit is enough, and a folder without a definition is refused.
CsvBool FolderBits(const CsvFolder* f, uint32_t bits) {
    const ZabFolder* z = FolderDef(f);
    // With id_perms 0x40 and bits 0x60 the mask leaves 0x40, so the answer is TRUE. With id_perms
    // 0x80 it leaves 0 and the answer is FALSE.
    return z != nullptr && (z->id_info.id_perms & bits) != 0 ? TRUE : FALSE;
}

// The document's counterpart of FolderDef. The result may also be null when the document has no
// application group, so callers test it.
const ZabApplGroup* DocGroup(const CsvDoc* d) {
    if (d == nullptr || d->Reserved == nullptr) return nullptr;
    return static_cast<const _CommonServerInternalDoc*>(d->Reserved)->pApplGroup;
}

enum class Word { Id, Doc, Annot };

// Needs a non-null group: DocBits and HitBits check theirs before they call.
uint32_t WordOf(const ZabApplGroup* g, Word w) {
    switch (w) {
        case Word::Id:
            return g->id_info.id_perms;
        case Word::Doc:
            return g->id_info.doc_perms;
        case Word::Annot:
            return g->id_info.annot_perms;
    }
    // Reached only with a value outside the enumeration. A word of 0 grants nothing.
    return 0;
}

// Any one of the bits suffices, as in FolderBits, but the caller also picks the permission word.
CsvBool DocBits(const CsvDoc* d, Word w, uint32_t bits) {
    const ZabApplGroup* g = DocGroup(d);
    return g != nullptr && (WordOf(g, w) & bits) != 0 ? TRUE : FALSE;
}

}  // namespace

// ======== Named queries of a folder ========

CsvBool CsvPermToRetrieveNQs(CsvFolder* pCsvFolder) {
    return FolderBits(pCsvFolder, kFolderRetrieveNQs);
}
CsvBool CsvPermToCreatePublicNQs(CsvFolder* pCsvFolder) {
    return FolderBits(pCsvFolder, kFolderPublicNQs);
}
CsvBool CsvPermToCreatePrivateNQs(CsvFolder* pCsvFolder) {
    return FolderBits(pCsvFolder, kFolderPrivateNQs);
}
CsvBool CsvPermToCreateNQs(CsvFolder* pCsvFolder) {
    // TRUE when at least one kind may be created. A caller that needs to know which kind has to
    // ask the two functions above.
    return FolderBits(pCsvFolder, kFolderPublicNQs | kFolderPrivateNQs);
}
CsvBool CsvPermToDeletePublicNQs(CsvFolder* pCsvFolder) {
    // Deleting has no bit of its own: whoever may create public queries may delete them. The
    // private pair works the same way.
    return CsvPermToCreatePublicNQs(pCsvFolder);
}
CsvBool CsvPermToDeletePrivateNQs(CsvFolder* pCsvFolder) {
    return CsvPermToCreatePrivateNQs(pCsvFolder);
}

// ======== Logical views of a document ========

CsvBool CsvPermToRetrieveLogViews(CsvDoc* /*pCsvDoc*/) {
    // Granted without looking at the document, even when it is null.
    return TRUE;
}
CsvBool CsvPermToCreatePrivateLogViews(CsvDoc* pCsvDoc) {
    // Tests the group's id_perms, not doc_perms. Deleting, resetting and changing the default view
    // all come back to this one bit, so a change here affects all four.
    return DocBits(pCsvDoc, Word::Id, kGroupLogViews);
}
CsvBool CsvPermToDeletePrivateLogViews(CsvDoc* pCsvDoc) {
    return CsvPermToCreatePrivateLogViews(pCsvDoc);
}
CsvBool CsvPermToResetLogView(CsvDoc* pCsvDoc) {
    return CsvPermToCreatePrivateLogViews(pCsvDoc);
}
CsvBool CsvPermToChangeDefaultLogView(CsvDoc* pCsvDoc) {
    return CsvPermToCreatePrivateLogViews(pCsvDoc);
}

// ======== A hit of a hit list ========

namespace {

// With all set, each of the bits must be present; otherwise one is enough. A hit without an
// internal record or a group is refused.
CsvBool HitBits(CsvHit* h, Word w, uint32_t bits, bool all = false) {
    const _CommonServerInternalHit* x = CsHitOf(h);
    if (x == nullptr || x->pApplGroup == nullptr) return FALSE;
    const uint32_t v = WordOf(x->pApplGroup, w) & bits;
    // With doc_perms 0x01 and bits 0x41, v is 0x01: the all test fails, while the any test would
    // pass.
    return (all ? v == bits : v != 0) ? TRUE : FALSE;
}

}  // namespace

CsvBool CsvPermToViewHit(CsvHit* pCsvHit) {
    return HitBits(pCsvHit, Word::Doc, kDocView);
}
CsvBool CsvPermToRetrieveHit(CsvHit* pCsvHit) {
    // Retrieving needs both the view and the copy bit, so viewing alone does not grant it.
    return HitBits(pCsvHit, Word::Doc, kDocView | kDocCopy, true);
}
CsvBool CsvPermToPrintHit(CsvHit* pCsvHit) {
    return HitBits(pCsvHit, Word::Doc, kDocPrint);
}
CsvBool CsvPermToDeleteHit(CsvHit* pCsvHit) {
    return HitBits(pCsvHit, Word::Doc, kDocDelete);
}
CsvBool CsvPermToUpdateHit(CsvHit* pCsvHit) {
    return HitBits(pCsvHit, Word::Doc, kDocUpdate);
}
CsvBool CsvPermToViewNotesForHit(CsvHit* pCsvHit) {
    return HitBits(pCsvHit, Word::Annot, kNoteView);
}
CsvBool CsvPermToAddNotesForHit(CsvHit* pCsvHit) {
    return HitBits(pCsvHit, Word::Annot, kNoteAdd);
}

// ======== An open document and its notes ========

CsvBool CsvPermToUpdateDoc(CsvDoc* pCsvDoc) {
    return DocBits(pCsvDoc, Word::Doc, kDocUpdate);
}
CsvBool CsvPermToPrintDoc(CsvDoc* pCsvDoc) {
    return DocBits(pCsvDoc, Word::Doc, kDocPrint);
}
CsvBool CsvPermToCopyFromDoc(CsvDoc* pCsvDoc) {
    return DocBits(pCsvDoc, Word::Doc, kDocCopy);
}
CsvBool CsvPermToViewNotes(CsvDoc* pCsvDoc) {
    return DocBits(pCsvDoc, Word::Annot, kNoteView);
}
CsvBool CsvPermToAddNotes(CsvDoc* pCsvDoc) {
    return DocBits(pCsvDoc, Word::Annot, kNoteAdd);
}
CsvBool CsvPermToDeleteNotes(CsvDoc* pCsvDoc) {
    return DocBits(pCsvDoc, Word::Annot, kNoteDelete);
}
CsvBool CsvPermToUpdateNotes(CsvDoc* pCsvDoc) {
    return DocBits(pCsvDoc, Word::Annot, kNoteUpdate);
}
CsvBool CsvPermToCopyFromNotes(CsvDoc* pCsvDoc) {
    return DocBits(pCsvDoc, Word::Annot, kNoteCopy);
}

// ======== Storing into a folder ========

CsvBool CsvPermToAddDoc(CsvFolder* pCsvFolder, char* pApplGroupName) {
    const ZabFolder* z = FolderDef(pCsvFolder);
    if (z == nullptr || z->appl_grps == nullptr || pApplGroupName == nullptr) return FALSE;
    for (ZabIndex g = 0; g < z->appl_grp_num; ++g) {
        const ZabApplGroup& ag = z->appl_grps[g];
        // The comparison is case-sensitive and stops at the size of the name field, so a stored
        // name that fills the field without a NUL is not read past its end. The first match
        // decides, even when it refuses.
        if (std::strncmp(ag.name, pApplGroupName, sizeof ag.name) == 0)
            return (ag.id_info.doc_perms & kDocAdd) != 0 ? TRUE : FALSE;
    }
    // An unknown group name counts as no permission.
    return FALSE;
}
