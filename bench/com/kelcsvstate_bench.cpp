/* State images: the save and restore of an open folder of 10 application groups of 32 fields each
 * (32 folder fields with default texts, every group with its field maps), beside copying the same
 * number of bytes and computing their HMAC-SHA-256 with libcrypto, in the same run. */
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../src/com/kelcsvstatep.h"
#include "../../src/sec/kelkeyp.h"

namespace {

// Measures the state image of a folder that is put together in memory, without a logon or an
// archive. The fixture sets the key directory and calls CsvInit before it creates the session,
// then fills a server record, an internal folder, its ZabFolder and the CsvFolder, linked to one
// another. The folder records come from calloc, so whatever is not set here is 0 or null. Data()
// builds all this once for both benchmarks, and both take their byte count from
// CsvFolderCalculateSaveLength on that folder, which keeps their rates comparable.
struct Fixture {
    _CommonServerInternalServer* s = nullptr;
    _CommonServerInternalFolder* f = nullptr;
    std::string dir;
    Fixture() {
        char tmpl[] = "/tmp/kelcsvstate_bench.XXXXXX";
        dir = mkdtemp(tmpl) != nullptr ? tmpl : "/tmp";
        KelKEYP_SetDir(dir);
        CsvInitInfo info{};
        info.GuiType = 'C';
        info.Codepage = 819;
        std::strcpy(info.TimezoneInfo, "GMT0");
        CsvInit(&info);
        s = CsNewServerRecord();
        std::strcpy(s->Server.name, "BENCH");
        std::strcpy(s->User.userid, "NORA");
        CsAppendSession(s);
        f = static_cast<_CommonServerInternalFolder*>(calloc(1, sizeof(_CommonServerInternalFolder)));
        f->pServerPrimary = s;
        f->pZabFolderOrig = static_cast<ZabFolder*>(calloc(1, sizeof(ZabFolder)));
        std::strcpy(f->pZabFolderOrig->name, "Statements");
        s->pFolderFirst = s->pFolderLast = f;
        // The working folder starts as a copy of the original record, which holds nothing but the
        // name at this point. The fields, groups and maps added below go into the copy only.
        auto* z = static_cast<ZabFolder*>(calloc(1, sizeof(ZabFolder)));
        *z = *f->pZabFolderOrig;
        z->flds_num = 32;
        z->flds = static_cast<ZabFieldInfo*>(calloc(32, sizeof(ZabFieldInfo)));
        for (int k = 0; k < 32; ++k) {
            std::snprintf(z->flds[k].name, sizeof z->flds[k].name, "Field %d", k);
            z->flds[k].type = 'S';
            z->flds[k].id_info.mask = 0x2;
            z->flds[k].id_info.def_value[0].str = strdup("default value");
        }
        z->appl_grp_num = 10;
        z->appl_grps = static_cast<ZabApplGroup*>(calloc(10, sizeof(ZabApplGroup)));
        z->appl_flds = static_cast<ZabFolAgFld**>(calloc(10, sizeof(ZabFolAgFld*)));
        for (int g = 0; g < 10; ++g) {
            ZabApplGroup& grp = z->appl_grps[g];
            grp.agid = 5000 + g;
            std::snprintf(grp.name, sizeof grp.name, "Group %d", g);
            grp.flds_num = 32;
            grp.flds = static_cast<ZabFieldFixedInfo*>(calloc(32, sizeof(ZabFieldFixedInfo)));
            for (int k = 0; k < 32; ++k) {
                std::snprintf(grp.flds[k].db_name, sizeof grp.flds[k].db_name, "fld%d", k);
                grp.flds[k].type = 'S';
            }
            grp.appl_num = 1;
            grp.appls = static_cast<ZabAppl*>(calloc(1, sizeof(ZabAppl)));
            std::strcpy(grp.appls[0].name, "Monthly");
            grp.appls[0].fixed_view = strdup("[VIEW]\nZoom=100\n");
            z->appl_flds[g] = static_cast<ZabFolAgFld*>(calloc(32, sizeof(ZabFolAgFld)));
            // The map is one to one, entry 5 holding index 5, in every group. With 10 groups of 32
            // fields the folder has 320 group fields and 320 map entries.
            for (int k = 0; k < 32; ++k) z->appl_flds[g][k] = {static_cast<ZabIndex>(k), 0xFFFF};
        }
        auto* cf = static_cast<CsvFolder*>(calloc(1, sizeof(CsvFolder)));
        cf->NumCrit = 32;
        cf->Reserved = f;
        f->pZabFolder = z;
        f->pCsvFolder = cf;
    }
};

Fixture& Data() {
    static Fixture fx;
    return fx;
}

void BM_FolderImageSaveRestore(benchmark::State& state) {
    Fixture& fx = Data();
    CsvServer* h = &fx.s->UserServer;
    // The length is computed once and used for the buffer, the save and the restore, so the folder
    // has to need the same length in each round; a save that returns another number is reported as
    // failed.
    const CsvNum n = CsvFolderCalculateSaveLength(fx.f->pCsvFolder);
    std::vector<char> buf(static_cast<size_t>(n));
    for (auto _ : state) {
        if (CsvSaveFolder(buf.data(), fx.f->pCsvFolder, n) != n) state.SkipWithError("save failed");
        CsvFolder* back = CsvRestoreFolder(h, buf.data(), n);
        if (back == nullptr) {
            state.SkipWithError("restore failed");
            break;
        }
        benchmark::DoNotOptimize(back);
        // The next round saves this same folder again, so its hit info list is put back to empty
        // first: both ends and the count have to be reset together, or the list would point to
        // freed memory.
        free(fx.f->pHitInfoFirst);
        fx.f->pHitInfoFirst = fx.f->pHitInfoLast = nullptr;
        fx.f->NumHitInfos = 0;
    }
    // A round writes the image and reads it back, but its n bytes are counted once. The peer below
    // counts the same way.
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
    state.counters["image_bytes"] = n;
}
BENCHMARK(BM_FolderImageSaveRestore);

// The floor: the same bytes copied once each way and MACed once each way with libcrypto.
void BM_CopyAndHmacSameBytes(benchmark::State& state) {
    Fixture& fx = Data();
    const CsvNum n = CsvFolderCalculateSaveLength(fx.f->pCsvFolder);
    std::vector<char> src(static_cast<size_t>(n), 'x'), dst(static_cast<size_t>(n));
    unsigned char key[32] = {1, 2, 3};
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : state) {
        // One round copies 2n bytes and MACs 2n bytes. The key and the contents can be arbitrary,
        // because the time of an HMAC depends on the length of the data and not on its values.
        std::memcpy(dst.data(), src.data(), src.size());
        HMAC(EVP_sha256(), key, sizeof key, reinterpret_cast<unsigned char*>(dst.data()), dst.size(), mac,
             &len);
        std::memcpy(src.data(), dst.data(), dst.size());
        HMAC(EVP_sha256(), key, sizeof key, reinterpret_cast<unsigned char*>(src.data()), src.size(), mac,
             &len);
        benchmark::DoNotOptimize(mac);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_CopyAndHmacSameBytes);

}  // namespace
