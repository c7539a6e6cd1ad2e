// The open-folder state image on hostile bodies. Each body is framed and signed as the writer signs
// its images, so that the frame check lets it through and the folder reader itself is reached. A
// folder that restores is one of the session's folder list, under its own name; it saves again and
// that image restores to the same folder and saves to the same bytes. An image bound to another
// user or with a wrong MAC is refused, and any refused image leaves every folder as it was and
// opens none. The input taken as a whole image restores only when it is exactly what the writer
// signs of its body.
//
// Input: a flags field (bit 0x01: the second folder's image is the template; bit 0x10: the body is
// that template's body with the rest XORed in from byte (byte 1 * 256 + byte 2) on), then the body.
#include <string.h>

#include <string>

#include "fuzz_csv_testutil.h"
#include "kelcsmsg.h"
#include "kelfuzz.h"

namespace {

using kelfuzz_csv::BodyOf;

constexpr const char* kFolders[2] = {"Taxes", "Statements"};

std::string Sign(const std::string& body, const char* user = "VIEWER") {
    return kelfuzz_csv::SignAs(CsStateKind::Folder, body, user);
}

_CommonServerInternalFolder* FolderNamed(_CommonServerInternalServer* s, const char* name) {
    for (_CommonServerInternalFolder* f = s->pFolderFirst; f != nullptr; f = f->pNext)
        if (f->pZabFolderOrig != nullptr && strcmp(f->pZabFolderOrig->name, name) == 0) return f;
    return nullptr;
}

// The folder opened: two fields (a string with defaults under op, an integer with a default), one
// group with alias tables, two applications and a restriction, the field maps, a criterion with
// choices (one a text of the definition) and one with segments.
void OpenFolder(_CommonServerInternalFolder* f, ZabOps op) {
    auto* z = static_cast<ZabFolder*>(calloc(1, sizeof(ZabFolder)));
    *z = *f->pZabFolderOrig;
    z->flds_num = 2;
    z->flds = static_cast<ZabFieldInfo*>(calloc(2, sizeof(ZabFieldInfo)));
    strcpy(z->flds[0].name, "Account");
    z->flds[0].type = 'S';
    z->flds[0].id_info.mask = 0x2;
    z->flds[0].id_info.def_op = op;
    z->flds[0].id_info.def_value[0].str = strdup("A100");
    z->flds[0].id_info.def_value[1].str = op == CSV_OP_BETWEEN ? strdup("A199") : nullptr;
    strcpy(z->flds[1].name, "Amount");
    z->flds[1].type = 'I';
    z->flds[1].id_info.mask = 0x2;
    z->flds[1].id_info.def_value[0].i = 4711;
    z->appl_grp_num = 1;
    z->appl_grps = static_cast<ZabApplGroup*>(calloc(1, sizeof(ZabApplGroup)));
    ZabApplGroup& g = z->appl_grps[0];
    g.agid = 5001;
    strcpy(g.name, "Statements");
    g.flds_num = 2;
    g.flds = static_cast<ZabFieldFixedInfo*>(calloc(2, sizeof(ZabFieldFixedInfo)));
    strcpy(g.flds[0].db_name, "acct");
    g.flds[0].type = 'S';
    g.flds[0].alias_num = 2;
    g.flds[0].internal = static_cast<ZabField*>(calloc(2, sizeof(ZabField)));
    g.flds[0].external = static_cast<ZabField*>(calloc(2, sizeof(ZabField)));
    g.flds[0].internal[0].str = strdup("I1");
    g.flds[0].external[0].str = strdup("Ext one");
    g.flds[0].external[1].str = strdup("Ext two");
    strcpy(g.flds[1].db_name, "amt");
    g.flds[1].type = 'I';
    g.appl_num = 2;
    g.appls = static_cast<ZabAppl*>(calloc(2, sizeof(ZabAppl)));
    strcpy(g.appls[0].name, "Monthly");
    g.appls[0].alias.str = strdup("M");
    g.appls[0].fixed_view = strdup("[VIEW]\nZoom=100\n");
    g.appls[0].id_info.view = strdup("[V]\n");
    strcpy(g.appls[1].name, "Yearly");
    g.appls[1].preprocessor = strdup("PRE");
    g.id_info.q_restrict = strdup("acct <> 'X'");
    z->appl_flds = static_cast<ZabFolAgFld**>(calloc(1, sizeof(ZabFolAgFld*)));
    z->appl_flds[0] = static_cast<ZabFolAgFld*>(calloc(2, sizeof(ZabFolAgFld)));
    z->appl_flds[0][0] = {0, 0xFFFF};
    z->appl_flds[0][1] = {1, 0xFFFF};
    auto* cf = static_cast<CsvFolder*>(calloc(1, sizeof(CsvFolder)));
    cf->NumCrit = 2;
    cf->Crit[0].Type = 'C';
    cf->Crit[0].NumChoices = 2;
    cf->Crit[0].ppChoices = static_cast<char**>(calloc(2, sizeof(char*)));
    cf->Crit[0].ppChoices[0] = g.flds[0].external[0].str;
    cf->Crit[0].ppChoices[1] = strdup("Closed");
    cf->Crit[1].Type = 'S';
    cf->Crit[1].NumSegments = 2;
    cf->Crit[1].pSegments = static_cast<CsvSegment*>(calloc(2, sizeof(CsvSegment)));
    for (int k = 0; k < 2; ++k) {
        auto* seg =
            static_cast<_CommonServerInternalSegment*>(calloc(1, sizeof(_CommonServerInternalSegment)));
        seg->pZabSegment = static_cast<ZabSegment*>(calloc(1, sizeof(ZabSegment)));
        snprintf(seg->pZabSegment->table_name, sizeof seg->pZabSegment->table_name, "SEG%d", k + 1);
        seg->pZabSegment->start_date = 19000 + k;
        seg->StartDateQualifier = k == 0 ? 'D' : 'C';
        cf->Crit[1].pSegments[k].Reserved = seg;
        if (k > 0) {
            seg->pPrev = static_cast<_CommonServerInternalSegment*>(cf->Crit[1].pSegments[0].Reserved);
            seg->pPrev->pNext = seg;
        }
    }
    cf->NumQueryCrit = 2;
    cf->QueryOrder[1] = 1;
    cf->Reserved = f;
    f->pZabFolder = z;
    f->pCsvFolder = cf;
    f->Open = TRUE;
}

struct World {
    _CommonServerInternalServer* s = nullptr;
    CsvServer* h = nullptr;
    std::string image[2];  // the opened folders' images
    std::string full[2];   // and their bodies

    World() {
        kelfuzz_csv::StartClient();
        s = kelfuzz_csv::Session("VIEWER");
        kelfuzz_csv::Session("CLERK");
        h = &s->UserServer;
        for (int k = 0; k < 2; ++k) {
            ZabFolder f{};
            f.fid = 40 + k;
            strcpy(f.name, kFolders[k]);
            strcpy(f.desc, "folder");
            CsvRestoreFolderNames(h, static_cast<uint16_t>(k + 1), sizeof f, reinterpret_cast<char*>(&f));
        }
        s->NumFolders = 2;
        for (int k = 0; k < 2; ++k) {
            _CommonServerInternalFolder* f = FolderNamed(s, kFolders[k]);
            KELFUZZ_CHECK(f != nullptr, "no folder %s in the list", kFolders[k]);
            OpenFolder(f, k == 0 ? CSV_OP_BETWEEN : CSV_OP_EQUAL);
            image[k] = Save(f->pCsvFolder);
            full[k] = BodyOf(image[k]);
        }
        Reset();
    }
    static std::string Save(CsvFolder* cf) {
        const CsvNum n = CsvFolderCalculateSaveLength(cf);
        KELFUZZ_CHECK(n > 0, "an open folder has no image length");
        std::string img(static_cast<size_t>(n), '\0');
        KELFUZZ_CHECK(CsvSaveFolder(img.data(), cf, n) == n, "the length pass and the save differ");
        return img;
    }
    CsvFolder* Restore(std::string img) {
        return CsvRestoreFolder(h, img.data(), static_cast<CsvNum>(img.size()));
    }
    // A restored folder's hit list goes, as a folder close would drop it.
    static void DropHits(CsvFolder* cf) {
        auto* f = static_cast<_CommonServerInternalFolder*>(cf->Reserved);
        free(f->pHitInfoFirst);
        f->pHitInfoFirst = f->pHitInfoLast = nullptr;
        f->NumHitInfos = 0;
    }
    // Both folders back to their images, so that every run starts from the same session.
    void Reset() {
        for (const std::string& img : image) {
            CsvFolder* cf = Restore(img);
            KELFUZZ_CHECK(cf != nullptr, "a folder's own image does not restore");
            DropHits(cf);
        }
    }
    // What the session's folders hold, and which are open.
    std::string State() {
        std::string st = std::to_string(s->NumOpenFolders) + ":";
        for (_CommonServerInternalFolder* f = s->pFolderFirst; f != nullptr; f = f->pNext) {
            st += f->pHitInfoFirst != nullptr ? "H" : "-";
            if (f->pCsvFolder != nullptr) st += Save(f->pCsvFolder);
        }
        return st;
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
    const std::string before = w.State();
    KELFUZZ_CHECK(w.Restore(Sign(body, "CLERK")) == nullptr, "another user's image was taken");
    std::string bad = img;
    bad[bad.size() - 1 - body.size() % CS_STATE_MAC_SIZE] ^= 0x20;
    KELFUZZ_CHECK(w.Restore(bad) == nullptr, "an image with a wrong MAC was taken");
    KELFUZZ_CHECK(w.State() == before, "a refused image changed the session");
    CsvFolder* got = w.Restore(img);
    if (got == nullptr) {
        KELFUZZ_CHECK(w.State() == before, "a refused body changed the session");
        return;
    }
    auto* f = static_cast<_CommonServerInternalFolder*>(got->Reserved);
    KELFUZZ_CHECK(f != nullptr && f->pCsvFolder == got && f->pZabFolder != nullptr &&
                      FolderNamed(w.s, f->pZabFolder->name) == f,
                  "a restored folder is not the list's folder of its name");
    KELFUZZ_CHECK(w.s->NumOpenFolders == 1 && w.s->pOpenFolderFirst->pFolder == f,
                  "a restored folder is not the one open");
    const std::string again = World::Save(got);
    World::DropHits(got);
    CsvFolder* back = w.Restore(again);
    KELFUZZ_CHECK(back != nullptr && back->Reserved == f, "a saved folder does not restore to itself");
    KELFUZZ_CHECK(World::Save(back) == again, "the folder changed on its way");
    World::DropHits(back);
    w.Reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = W();
    kelfuzz::Fields f(data, size, 2);
    std::string body = f[1];
    if ((f.Flag(0) & 0x10) != 0) {
        std::string t = w.full[f.Flag(0) & 1];
        const size_t at = (f.Flag(1) << 8 | f.Flag(2)) % t.size();
        for (size_t i = 0; i < body.size() && at + i < t.size(); ++i) t[at + i] ^= body[i];
        body = t;
    }
    Check(body);
    // The input as a whole image restores only when it is exactly what the writer makes of its body.
    const std::string& raw = f[1];
    const std::string before = w.State();
    if (CsvFolder* got = w.Restore(raw)) {
        KELFUZZ_CHECK(raw.size() >= CS_STATE_HEADER_SIZE + CS_STATE_MAC_SIZE && Sign(BodyOf(raw)) == raw,
                      "an image the writer did not sign was taken");
        World::DropHits(got);
        w.Reset();
    } else {
        KELFUZZ_CHECK(w.State() == before, "a refused raw input changed the session");
    }
    return 0;
}
