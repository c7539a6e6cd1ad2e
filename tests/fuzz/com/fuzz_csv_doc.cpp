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

#include "../../com/kelcsvstate_doc_fixture.h"
#include "fuzz_csv_testutil.h"
#include "kelcsmsg.h"
#include "kelfuzz.h"

namespace {

using kelfuzz_csv::BodyOf;

std::string Sign(const std::string& body, const char* user = "VIEWER") {
    return kelfuzz_csv::SignAs(CsStateKind::Document, body, user);
}

using kelcsvdoc_test::Hit;

// The open document, its second node local.
_CommonServerInternalDoc* OpenDoc(_CommonServerInternalServer* s, Hit& h) {
    return kelcsvdoc_test::OpenDoc(s, h, [](ZabStorageNode& node, int k, _CommonServerInternalStorageSet*) {
        if (k == 1) node.srvr->con_info.type = ZAB_CONNECT_TYPE_LOCAL;
    });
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
