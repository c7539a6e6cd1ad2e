// The open-document state image on hostile bodies. Each body is framed and signed as the writer
// signs its images, so that the frame check lets it through and the document reader itself is
// reached. A document that restores saves again; that image restores for the same hit and saves to
// the same bytes. An image bound to another user or with a wrong MAC is refused, and any refused
// image leaves the session as it was: no document, no user views, no storage sets. The input taken
// as a whole image restores only when it is exactly what the writer signs of its body.
//
// Input: a flags field (bit 0x10: the body is a valid image's body with the rest XORed in from
// byte (byte 1 * 256 + byte 2) on), then the body.
#include <string.h>

#include <string>

#include "fuzz_csv_testutil.h"
#include "kelcsmsg.h"
#include "kelfuzz.h"

namespace {

using kelfuzz_csv::BodyOf;

std::string Sign(const std::string& body, const char* user = "VIEWER") {
    return kelfuzz_csv::SignAs(CsStateKind::Document, body, user);
}

// The hit a document belongs to: a group of a string and an integer field.
struct Hit {
    ZabFieldFixedInfo flds[2]{};
    ZabApplGroup grp{};
    ZabAppl appl{};
    ZabField values[2]{};
    ZabDocHandle handle{};
    ZabDoc doc{};
    _CommonServerInternalHit hit{};
    char view[16] = "[VIEW]\n";
    char acct[8] = "ACCT1";
    Hit() {
        flds[0].type = 'S';
        flds[1].type = 'I';
        grp.agid = 5001;
        grp.flds_num = 2;
        grp.flds = flds;
        strcpy(appl.name, "Monthly");
        appl.id_info.view = view;
        values[0].str = acct;
        values[1].i = 42;
        strcpy(handle.name, "OBJ1$A1");
        handle.off = 10;
        handle.len = 99;
        strcpy(doc.table_name, "SEG1");
        doc.location = 2;
        doc.flds = values;
        doc.handle = &handle;
        hit.UserHit.Reserved = &hit;
        hit.pApplGroup = &grp;
        hit.pAppl = &appl;
        hit.pADoc = &doc;
    }
};

// An open document of the session with line-data fields, a fixed view text, three user views (the
// document's the second), two notes (one with a group name) and a storage set of two nodes with
// object servers, the first with its system record.
_CommonServerInternalDoc* OpenDoc(_CommonServerInternalServer* s, Hit& h) {
    auto* d = static_cast<_CommonServerInternalDoc*>(calloc(1, sizeof(_CommonServerInternalDoc)));
    d->UserDoc.Reserved = d;
    d->UserDoc.Type = 'L';
    d->UserDoc.NumSegments = 2;
    d->UserDoc.NumLDFields = 2;
    d->UserDoc.pLDFields = static_cast<CsvLDField*>(calloc(2, sizeof(CsvLDField)));
    d->UserDoc.pLDFields[1].StartCol = 5;
    strcpy(d->UserDoc.pLDFields[1].Desc, "Amount");
    d->UserDoc.pFixedViewBufferForAscii = strdup("[FIXED]\n");
    d->Ag = 3;
    d->DocHandle = h.handle;
    d->DocHandle.extra_info = strdup("X1");
    d->ResHandle.rid = 77;
    d->PageInfoNum = 1;
    d->CurrentValueNum = 2;
    d->CurrentAttributeIndex = 1;
    d->ConvertToLinedata = TRUE;
    d->pServer = s;
    for (int k = 0; k < 3; ++k) {
        auto* v =
            static_cast<_CommonServerInternalUserView*>(calloc(1, sizeof(_CommonServerInternalUserView)));
        v->agid = 5000 + k;
        v->aid = k;
        v->NewBuffer = k == 1;
        v->pAppl = &h.appl;
        v->pPrev = s->pUserViewLast;
        (s->pUserViewLast != nullptr ? s->pUserViewLast->pNext : s->pUserViewFirst) = v;
        s->pUserViewLast = v;
        s->NumUserViews++;
        if (k == 1) d->pUserView = v;
    }
    d->pNoteInfo =
        static_cast<_CommonServerInternalNoteInfo*>(calloc(1, sizeof(_CommonServerInternalNoteInfo)));
    d->pNoteInfo->NotesRetrieved = TRUE;
    for (int k = 0; k < 2; ++k) {
        auto* n = static_cast<_CommonServerInternalNote*>(calloc(1, sizeof(_CommonServerInternalNote)));
        n->UserNote.pText = strdup(k == 0 ? "first note" : "second note");
        n->UserNote.pGroupName = k == 1 ? strdup("CLERKS") : nullptr;
        n->UserNote.NoteNumber = k + 1;
        n->UserNote.Reserved = n;
        n->pZabAnn = static_cast<ZabAnn*>(calloc(1, sizeof(ZabAnn)));
        n->pZabAnn->text_buf = n->UserNote.pText;
        n->Added = k == 0;
        n->pDoc = d;
        n->pServer = s;
        n->pPrev = d->pNoteInfo->pNoteLast;
        (d->pNoteInfo->pNoteLast != nullptr ? d->pNoteInfo->pNoteLast->pNext : d->pNoteInfo->pNoteFirst) = n;
        d->pNoteInfo->pNoteLast = n;
        d->pNoteInfo->NumNotes++;
    }
    auto* set =
        static_cast<_CommonServerInternalStorageSet*>(calloc(1, sizeof(_CommonServerInternalStorageSet)));
    set->pZabStorageSet = static_cast<ZabStorageSet*>(calloc(1, sizeof(ZabStorageSet)));
    strcpy(set->pZabStorageSet->name, "SET1");
    set->pZabStorageSet->node_num = 2;
    set->pZabStorageSet->nodes = static_cast<ZabStorageNode*>(calloc(2, sizeof(ZabStorageNode)));
    for (int k = 0; k < 2; ++k) {
        ZabStorageNode& node = set->pZabStorageSet->nodes[k];
        node.nid = 10 + k;
        node.srvr = static_cast<ZabServer*>(calloc(1, sizeof(ZabServer)));
        snprintf(node.srvr->name, sizeof node.srvr->name, "OBJSRV%d", k);
        node.srvr->con_info.type = k == 0 ? ZAB_CONNECT_TYPE_TCPIP : ZAB_CONNECT_TYPE_LOCAL;
        if (k == 0) {
            node.srvr->system = static_cast<ZabSystem*>(calloc(1, sizeof(ZabSystem)));
            node.srvr->system->passwd_exp = 33;
        }
    }
    set->UserStorageSet.Reserved = set;
    s->pStorageSetFirst = s->pStorageSetLast = set;
    s->NumStorageSets = 1;
    return d;
}

struct World {
    _CommonServerInternalServer* s = nullptr;
    CsvServer* h = nullptr;
    Hit hit;
    std::string full;  // the body of the open document's image

    World() {
        kelfuzz_csv::StartClient();
        s = kelfuzz_csv::Session("VIEWER");
        kelfuzz_csv::Session("CLERK");
        h = &s->UserServer;
        _CommonServerInternalDoc* d = OpenDoc(s, hit);
        full = BodyOf(Save(&d->UserDoc));
        Close(&d->UserDoc);
        CsvDoc* back = Restore(Sign(full));
        KELFUZZ_CHECK(back != nullptr, "the open document's own image does not restore");
        Close(back);
    }
    std::string Save(CsvDoc* doc) {
        const CsvNum n = CsvSaveDoc(h, nullptr, doc, 0);
        KELFUZZ_CHECK(n > 0, "an open document has no image length");
        std::string img(static_cast<size_t>(n), '\0');
        KELFUZZ_CHECK(CsvSaveDoc(h, img.data(), doc, n) == n, "the length pass and the save differ");
        return img;
    }
    CsvDoc* Restore(std::string img) {
        return CsvRestoreDoc(h, img.data(), static_cast<CsvNum>(img.size()), nullptr, 0, &hit.hit.UserHit);
    }
    // Closes a document with what its restore installed in the session.
    void Close(CsvDoc* doc) {
        CsFreeRestoredDoc(doc);
        CsFreeRestoredStorageSets(h);
        DestroyUserViews(s);
    }
    bool Untouched() const {
        return s->NumDocs == 0 && s->pDocFirst == nullptr && s->pUserViewFirst == nullptr &&
               s->NumUserViews == 0 && s->pStorageSetFirst == nullptr && s->NumStorageSets == 0;
    }
};

World& W() {
    static World w;
    return w;
}

void Check(const std::string& body) {
    World& w = W();
    const std::string img = Sign(body);
    if (img.empty()) return;
    KELFUZZ_CHECK(w.Restore(Sign(body, "CLERK")) == nullptr, "another user's image was taken");
    KELFUZZ_CHECK(w.Untouched(), "a refused image changed the session");
    std::string bad = img;
    bad[bad.size() - 1 - body.size() % CS_STATE_MAC_SIZE] ^= 0x20;
    KELFUZZ_CHECK(w.Restore(bad) == nullptr, "an image with a wrong MAC was taken");
    KELFUZZ_CHECK(w.Untouched(), "a refused image changed the session");
    CsvDoc* got = w.Restore(img);
    if (got == nullptr) {
        KELFUZZ_CHECK(w.Untouched(), "a refused body changed the session");
        return;
    }
    auto* d = static_cast<_CommonServerInternalDoc*>(got->Reserved);
    KELFUZZ_CHECK(w.s->pDocFirst == d && w.s->NumDocs == 1 && d->pHit == &w.hit.hit,
                  "a restored document is not the session's one for its hit");
    KELFUZZ_CHECK(d->ADoc.handle == &d->DocHandle, "a restored document on another handle");
    const std::string again = w.Save(got);
    w.Close(got);
    KELFUZZ_CHECK(w.Untouched(), "a closed document left parts in the session");
    CsvDoc* back = w.Restore(again);
    KELFUZZ_CHECK(back != nullptr, "a saved document does not restore");
    KELFUZZ_CHECK(w.Save(back) == again, "the document changed on its way");
    w.Close(back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = W();
    kelfuzz::Fields f(data, size, 2);
    std::string body = f[1];
    if ((f.Flag(0) & 0x10) != 0) {
        std::string t = w.full;
        const size_t at = (f.Flag(1) << 8 | f.Flag(2)) % t.size();
        for (size_t i = 0; i < body.size() && at + i < t.size(); ++i) t[at + i] ^= body[i];
        body = t;
    }
    Check(body);
    // The input as a whole image restores only when it is exactly what the writer makes of its body.
    const std::string& raw = f[1];
    if (CsvDoc* got = w.Restore(raw)) {
        KELFUZZ_CHECK(raw.size() >= CS_STATE_HEADER_SIZE + CS_STATE_MAC_SIZE && Sign(BodyOf(raw)) == raw,
                      "an image the writer did not sign was taken");
        w.Close(got);
    }
    KELFUZZ_CHECK(w.Untouched(), "a raw input changed the session");
    return 0;
}
