// The session state images of the session's lists (folder list, printers, print-option sets) and
// the server image on
// hostile bodies. Each body is framed and signed as the writer signs its images, so that the frame
// check lets it through and the list readers themselves are reached. An image that reads is saved
// again; that image must read back and save to the same bytes. Images whose MAC is wrong or that
// are bound to another user are refused and leave the list as it was; the input taken as a whole
// image reads only when its frame and MAC are what the writer would have made of its body.
//
// Input: a flags field (byte 0: the image, 0 folders, 1 printers, 2 print options,
// 3 the server; bit 0x10: the body
// is a valid image's body with the rest XORed in from byte 1 * 4 on; bit 0x20: the body is that of
// an open document's large-object image, a 32-bit presence word in host order and the descriptor),
// then the body.
#include <string.h>

#include <string>

#include "fuzz_csv_testutil.h"
#include "kelbytes.h"
#include "kelcslo.h"
#include "kelcsmsg.h"
#include "kelfuzz.h"

namespace {

using kelfuzz_csv::BodyOf;
using kelfuzz_csv::SignAs;

constexpr int kKinds = 3;  // the lists; the server image is kind kKinds
const CsStateKind kKind[kKinds + 1] = {CsStateKind::FolderList, CsStateKind::Printers, CsStateKind::PrtOpts,
                                       CsStateKind::Server};

std::string Save(int kind, CsvServer* h) {
    auto save = [&](char* b, CsvNum n) {
        switch (kind) {
            case 0:
                return CsvSaveFolderNames(h, b, n);
            case 1:
                return CsvSavePrinters(h, b, n);
            default:
                return CsvSavePrtOptions(h, b, n);
        }
    };
    const CsvNum n = save(nullptr, 0);
    KELFUZZ_CHECK(n > 0, "list %d of a registered session has no image length", kind);
    std::string img(static_cast<size_t>(n), '\0');
    KELFUZZ_CHECK(save(img.data(), n) == n, "list %d: the length pass and the save differ", kind);
    return img;
}

bool Restore(int kind, CsvServer* h, std::string img) {
    const CsvNum n = static_cast<CsvNum>(img.size());
    switch (kind) {
        case 0:
            return CsvRestoreFolderList(h, img.data(), n) != FALSE;
        case 1:
            return CsvRestorePrinters(h, img.data(), n) != FALSE;
        default:
            return CsvRestorePrtOptions(h, img.data(), n) != FALSE;
    }
}

std::string Sign(int kind, const std::string& body, const char* user = "VIEWER",
                 const char* server = "ARCHIVE") {
    return SignAs(kKind[kind], body, user, server);
}

std::string SaveServer(CsvServer* h) {
    const CsvNum n = CsvSaveServer(h, nullptr, 0);
    KELFUZZ_CHECK(n > 0, "a registered session has no image length");
    std::string img(static_cast<size_t>(n), '\0');
    KELFUZZ_CHECK(CsvSaveServer(h, img.data(), n) == n, "the length pass and the save differ");
    return img;
}

// Ends a restored session without logging it off anywhere.
void Discard(CsvServer* h) {
    _CommonServerInternalServer* r = CsServerOf(h);
    r->LoggedOn = FALSE;
    if (r->Server.sec_id != nullptr) free(r->Server.sec_id->ids);
    free(r->Server.sec_id);
    r->Server.sec_id = nullptr;
    free(r->Server.system);
    r->Server.system = nullptr;
    free(r->pSavedSubs);
    r->pSavedSubs = nullptr;
    CsvLogoff(h, FALSE);
}

// A server image restores to a new session whose image restores to one that saves the same bytes.
void CheckServer(const std::string& body) {
    const std::string img = Sign(kKinds, body);
    if (img.empty()) return;
    std::string other = Sign(kKinds, body, "CLERK");
    KELFUZZ_CHECK(CsvRestoreServer(other.data(), static_cast<CsvNum>(other.size()), "ARCHIVE", "VIEWER",
                                   nullptr) == nullptr,
                  "another user's server image was taken");
    std::string work = img;
    CsvServer* h =
        CsvRestoreServer(work.data(), static_cast<CsvNum>(work.size()), "ARCHIVE", "VIEWER", nullptr);
    if (h == nullptr) return;
    const _CommonServerInternalServer* r = CsServerOf(h);
    const std::string server = r->Server.name, user = r->User.userid;
    std::string again = SaveServer(h);
    Discard(h);
    CsvServer* back = CsvRestoreServer(again.data(), static_cast<CsvNum>(again.size()), server.c_str(),
                                       user.c_str(), nullptr);
    KELFUZZ_CHECK(back != nullptr, "a saved server image does not restore");
    KELFUZZ_CHECK(SaveServer(back) == again, "the session changed on its way");
    Discard(back);
}

// Two sessions of one archive (the viewer's and a clerk's), the viewer's with two folders, two
// printers (one without its record) and one print-option set; their bodies are the templates.
struct World {
    _CommonServerInternalServer* s = nullptr;
    _CommonServerInternalServer* clerk = nullptr;
    CsvServer* h = nullptr;
    _CommonServerInternalDoc* doc = nullptr;  // an open document of the viewer's, for its large object
    std::string empty[kKinds];
    std::string full[kKinds + 1];

    World() {
        kelfuzz_csv::StartClient();
        s = kelfuzz_csv::Session("VIEWER");
        clerk = kelfuzz_csv::Session("CLERK");
        h = &s->UserServer;
        for (int k = 0; k < kKinds; ++k) empty[k] = Save(k, h);
        for (int k = 0; k < 2; ++k) {
            ZabFolder f{};
            f.fid = 40 + k;
            strcpy(f.name, k == 0 ? "Taxes" : "Statements");
            strcpy(f.desc, "folder");
            CsvRestoreFolderNames(h, static_cast<uint16_t>(k + 1), sizeof f, reinterpret_cast<char*>(&f));
        }
        s->NumFolders = 2;
        for (int k = 0; k < 2; ++k) {
            auto* p =
                static_cast<_CommonServerInternalPrinter*>(calloc(1, sizeof(_CommonServerInternalPrinter)));
            p->UserPrinter.Reserved = p;
            p->pServer = s;
            if (k == 0) {
                p->pZabPrinter = static_cast<ZabPrinter*>(calloc(1, sizeof(ZabPrinter)));
                p->pZabPrinter->pid = 5;
                strcpy(p->pZabPrinter->name, "LASER");
                p->UserPrinter.pName = p->pZabPrinter->name;
                p->UserPrinter.Type = 'P';
                p->pIds = static_cast<CsvId*>(malloc(4 * sizeof(CsvId)));
                p->Num_Alloc = 4;
                p->pIds[0] = 10, p->pIds[1] = 20;
                p->NumIds = 2;
            }
            p->pPrev = s->pPrinterLast;
            (s->pPrinterLast != nullptr ? s->pPrinterLast->pNext : s->pPrinterFirst) = p;
            s->pPrinterLast = p;
            s->NumPrinters++;
        }
        auto* o = static_cast<_CommonServerInternalPrtOpt*>(calloc(1, sizeof(_CommonServerInternalPrtOpt)));
        o->pZabPrtOptions = static_cast<ZabPrinterOptions*>(calloc(1, sizeof(ZabPrinterOptions)));
        strcpy(o->pZabPrtOptions->name, "Fax to HQ");
        o->pZabPrtOptions->type = 'F';
        o->pZabPrtOptions->buf = strdup("[@_PRINT_OPTIONS_@]\nRAttn=HQ\n");
        o->UserPrtOpt.pName = o->pZabPrtOptions->name;
        o->UserPrtOpt.Reserved = o;
        strcpy(o->UserPrtOpt.FaxReceiverName, "HQ");
        o->pServer = s;
        s->pPrtOptFirst = s->pPrtOptLast = o;
        s->NumPrtOpts = 1;
        s->PrtOptsRetrieved = TRUE;
        for (int k = 0; k < kKinds; ++k) full[k] = BodyOf(Save(k, h));
        full[kKinds] = BodyOf(SaveServer(h));
        doc = static_cast<_CommonServerInternalDoc*>(calloc(1, sizeof(_CommonServerInternalDoc)));
        doc->UserDoc.Reserved = doc;
        doc->pServer = s;
        s->Server.iconv_startup_hndl = pIconvStartupHandle;  // as a logon sets it
        Clear();
    }
    // Back to empty lists, so that nothing of one run is left for the leak check.
    void Clear() {
        for (int k = 0; k < kKinds; ++k)
            KELFUZZ_CHECK(Restore(k, h, empty[k]), "an empty list %d is refused", k);
        ZabCS_LargeObjectFree(doc->pZabLargeObject, 1);
        doc->pZabLargeObject = nullptr;
    }
};

World& W() {
    static World w;
    return w;
}

void Check(int kind, const std::string& body) {
    World& w = W();
    const std::string img = Sign(kind, body);
    if (img.empty()) return;
    const std::string before = Save(kind, w.h);
    // Bound to another user, or with a changed MAC: refused, the list untouched.
    std::string other = Sign(kind, body, "CLERK");
    KELFUZZ_CHECK(!Restore(kind, w.h, other), "list %d: another user's image was taken", kind);
    KELFUZZ_CHECK(Restore(kind, &w.clerk->UserServer, img) == false, "list %d: the clerk took the viewer's",
                  kind);
    std::string bad = img;
    bad[bad.size() - 1 - body.size() % CS_STATE_MAC_SIZE] ^= 0x20;
    KELFUZZ_CHECK(!Restore(kind, w.h, bad), "list %d: an image with a wrong MAC was taken", kind);
    KELFUZZ_CHECK(Save(kind, w.h) == before, "list %d: a refused image changed the list", kind);
    if (!Restore(kind, w.h, img)) {
        KELFUZZ_CHECK(Save(kind, w.h) == before, "list %d: a refused body changed the list", kind);
        return;
    }
    // What was read saves again, and that image reads back to itself.
    const std::string again = Save(kind, w.h);
    KELFUZZ_CHECK(Restore(kind, w.h, again), "list %d: a saved image does not restore", kind);
    KELFUZZ_CHECK(Save(kind, w.h) == again, "list %d: the list changed on its way", kind);
}

std::string SaveLo(CsvDoc* d) {
    const CsvNum n = CsvSaveLargeObject(d, nullptr, 0);
    if (n <= 0) return {};
    std::string img(static_cast<size_t>(n), '\0');
    KELFUZZ_CHECK(CsvSaveLargeObject(d, img.data(), n) == n,
                  "large object: the length pass and the save differ");
    return img;
}

// What a caller can read of a record: pages with neither values nor an identifier that is a text
// of something are left out, as the writer leaves them out.
std::string DumpLo(const ZabLargeObject* lo) {
    if (lo == nullptr) return "none";
    std::string s = std::to_string(lo->version) + " " + std::to_string(lo->page_info_cpgid) + " " +
                    std::to_string(lo->pages) + " " + std::to_string(lo->pages_seg) + "\n";
    for (uint32_t i = 0; lo->segs_num >= 2 && i < lo->segs_num - 1; ++i) {
        const ZabLargeObjectSegment& e = lo->seg[i / lo->segs_per_array][i % lo->segs_per_array];
        s += "seg " + std::to_string(e.comp_off) + " " + std::to_string(e.comp_len) + " " +
             std::string(e.name, strnlen(e.name, sizeof e.name)) + "\n";
    }
    for (uint32_t i = 0; i < lo->idx_names_num; ++i) s += std::string("idx ") + lo->idx_names[i].name + "\n";
    const bool with_id = (lo->version & ZAB_LO_VERSION_PAGE_ID) != 0;
    for (uint32_t i = 0; i < lo->page_info_num; ++i) {
        const ZabLargeObjectPageInfo& p =
            lo->page_info[i / lo->page_info_per_array][i % lo->page_info_per_array];
        const bool has_id = with_id && p.page_id != nullptr && p.page_id[0] != '\0';
        if (p.val_num == 0 && !has_id) continue;
        s += "page " + std::to_string(p.page_num) + " " + (has_id ? p.page_id : "-") + "\n";
        for (uint32_t v = 0; v < p.val_num; ++v)
            s += " " + std::to_string(p.val[v].id) + " " + std::to_string(p.val[v].level) + " " +
                 p.val[v].value + "\n";
    }
    return s;
}

bool RestoreLo(CsvDoc* d, std::string img) {
    return CsvRestoreLargeObject(d, img.data(), static_cast<CsvNum>(img.size())) != FALSE;
}

// The large-object image of an open document: another user's image is refused and leaves the record;
// one that reads saves again, and from the second saving on the image reads back to the same bytes.
// The first saving may still hold a page whose identifier begins with a zero byte: as a text it is
// empty, so it is written as an empty identifier, which the next reading takes as none, and a page
// with neither values nor identifier is not written. The page carried nothing a caller could read.
void CheckLo(const std::string& body) {
    World& w = W();
    CsvDoc* d = &w.doc->UserDoc;
    const std::string img = SignAs(CsStateKind::LargeObject, body);
    if (img.empty()) return;
    const std::string before = SaveLo(d);
    KELFUZZ_CHECK(!before.empty(), "large object: an open document has no image");
    KELFUZZ_CHECK(!RestoreLo(d, SignAs(CsStateKind::LargeObject, body, "CLERK")),
                  "large object: another user's image was taken");
    KELFUZZ_CHECK(SaveLo(d) == before, "large object: a refused image changed the record");
    if (!RestoreLo(d, img)) {
        KELFUZZ_CHECK(SaveLo(d) == before, "large object: a refused body changed the record");
        return;
    }
    const std::string read = DumpLo(w.doc->pZabLargeObject);
    const std::string first = SaveLo(d);
    KELFUZZ_CHECK(!first.empty(), "large object: a restored record cannot be saved");
    KELFUZZ_CHECK(RestoreLo(d, first), "large object: a saved image does not restore");
    KELFUZZ_CHECK(DumpLo(w.doc->pZabLargeObject) == read, "large object: read back\n%s\nfirst read\n%s",
                  DumpLo(w.doc->pZabLargeObject).c_str(), read.c_str());
    const std::string second = SaveLo(d);
    KELFUZZ_CHECK(!second.empty() && RestoreLo(d, second), "large object: the second image does not restore");
    KELFUZZ_CHECK(DumpLo(w.doc->pZabLargeObject) == read, "large object: the second image reads otherwise");
    KELFUZZ_CHECK(SaveLo(d) == second, "large object: the record changed on its way");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = W();
    kelfuzz::Fields f(data, size, 2);
    const int kind = static_cast<int>(f.Flag(0) % (kKinds + 1));
    std::string body = f[1];
    if ((f.Flag(0) & 0x20) != 0) {
        CheckLo(body);
        w.Clear();
        return 0;
    }
    if ((f.Flag(0) & 0x10) != 0) {
        std::string t = w.full[kind];
        const size_t at = f.Flag(1) * 4u;
        for (size_t i = 0; i < body.size() && at + i < t.size(); ++i) t[at + i] ^= body[i];
        body = t;
    }
    if (kind == kKinds) {
        CheckServer(body);
        return 0;
    }
    Check(kind, body);
    // The input as a whole image reads only when it is exactly what the writer makes of its body.
    const std::string& raw = f[1];
    const std::string before = Save(kind, w.h);
    if (Restore(kind, w.h, raw)) {
        KELFUZZ_CHECK(
            raw.size() >= CS_STATE_HEADER_SIZE + CS_STATE_MAC_SIZE && Sign(kind, BodyOf(raw)) == raw,
            "list %d: an image the writer did not sign was taken", kind);
    } else {
        KELFUZZ_CHECK(Save(kind, w.h) == before, "list %d: a refused image changed the list", kind);
    }
    w.Clear();
    return 0;
}
