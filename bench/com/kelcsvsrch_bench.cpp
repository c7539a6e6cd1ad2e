/* Folder search: checking, converting and writing the WHERE texts of a search of the sample
 * archive's customer folder (an IN list, ranges, a date range, quoted strings; both groups) with the
 * query itself left out, beside the document queries of those same texts on the local archive. */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "../../src/com/kelcsvp.h"
#include "kelcsget.h"
#include "kelsample.h"

namespace {

// The search runs with a hook that stores the WHERE text it is given in gTexts under the group's
// name and answers 1, so one benchmark times a whole CsvSearchFolder call with the hook in place.
// The other makes one such search to fill gTexts, then times ZabCS_DocQuery on those texts, group
// by group. Both share one fixture, built on the first Get() call: a sample archive in a temporary
// directory, a local logon and the open folder with its criteria. A null f tells them that setup
// failed.
std::map<std::string, std::string> gTexts;
bool gSend = false;
// The text is copied into a std::string, so gTexts stays valid after the search has returned. With
// gSend false the answer is 1, with gSend true it is 0.
int Hook(void*, const ZabApplGroup* g, const char* where) {
    gTexts[g->name] = where;
    return gSend ? 0 : 1;
}

int Drop(void*, ZabDoc*) {
    return ZABCS_ROW_RELEASE;
}

struct Fixture {
    CsvServer* h = nullptr;
    CsvFolder* f = nullptr;
    std::string text[CSV_MAX_CRITS][2];
    std::string dir;
    ~Fixture() {
        // The archive lies below dir, so the logoff has to come before the directory is removed.
        // An early return in the constructor can leave h null or dir empty, hence the two checks.
        if (h != nullptr) CsvLogoff(h, FALSE);
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    Fixture() {
        char tmpl[] = "/tmp/kelcsvsrch_bench.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return;
        dir = tmpl;
        KelSampleInfo info{};
        if (KelSample_Build((dir + "/sample").c_str(), nullptr, &info) != 0) return;
        CsvInitInfo i{};
        i.GuiType = 'C';
        i.SupportFolders = 1;
        i.Codepage = 819;
        i.CharForDecimalPoint = '.';
        std::strcpy(i.TimezoneInfo, "GMT0");
        CsvInit(&i);
        if (CsvLogon(const_cast<char*>(KELSAMPLE_SERVER), const_cast<char*>("localhost"),
                     const_cast<char*>(KELSAMPLE_ADMIN_USERID), const_cast<char*>(KELSAMPLE_ADMIN_PASSWD),
                     CSV_CONNECT_LOCAL, 0, info.root, &h)
                    .RC != CSV_RC_OKAY ||
            CsvFolderQuery(h).RC != CSV_RC_OKAY ||
            CsvOpenFolder(h, const_cast<char*>(KELSAMPLE_FOLDER_DOCS), &f).RC != CSV_RC_OKAY) {
            // The benchmarks test f alone, so it is cleared whichever of the three calls failed; h
            // stays as it is for the destructor's logoff.
            f = nullptr;
            return;
        }
        ZabFolder* zf = static_cast<_CommonServerInternalFolder*>(f->Reserved)->pZabFolder;
        for (ZabIndex g = 0; g < zf->appl_grp_num; ++g)
            for (ZabIndex k = 0; k < zf->appl_grps[g].flds_num; ++k) zf->appl_grps[g].flds[k].mask |= 0x1;
        char d0[ZABDATE_STRING_SIZE], d1[ZABDATE_STRING_SIZE];
        const char* fmt = zf->flds[0].id_info.info.i.qual.date.def_fmt;
        ZabDate_DateToString(d0, KELSAMPLE_FIRST_DAY, fmt, 'D');
        ZabDate_DateToString(d1, KELSAMPLE_FIRST_DAY + 200, fmt, 'D');
        std::string in;
        // Gives 40 accounts, ACC10000, ACC10003 and so on up to ACC10117, each followed by a
        // blank.
        for (int k = 0; k < 40; ++k) in += "ACC" + std::to_string(10000 + 3 * k) + " ";
        Set(0, CSV_OP_BETWEEN, d0, d1);
        Set(1, CSV_OP_IN, in);
        Set(2, CSV_OP_NOT_EQUAL, "O'Neil's");
        Set(3, CSV_OP_BETWEEN, "10.00", "900.50");
        Set(5, CSV_OP_NOT_BETWEEN, "40", "50");
    }
    // The criterion gets pointers into text, not copies, so the strings must stay where they are:
    // a short one may lie inside the std::string object, and copying or moving the fixture would
    // leave the pointers on the old one.
    void Set(CsvNum c, CsvOp op, const std::string& a, const std::string& b = "") {
        text[c][0] = a;
        text[c][1] = b;
        f->Crit[c].SearchOperator = op;
        f->Crit[c].PermittedSearchOperators |= op;
        f->Crit[c].pSearchValue[0] = text[c][0].data();
        f->Crit[c].pSearchValue[1] = text[c][1].data();
    }
    // The values are trimmed in place: put them back before each search.
    CsvRtn Search() {
        for (CsvNum c = 0; c < f->NumCrit; ++c) {
            f->Crit[c].pSearchValue[0] = text[c][0].data();
            f->Crit[c].pSearchValue[1] = text[c][1].data();
        }
        CsvInvlSearchInfo info{};
        return CsvSearchFolder(h, f, FALSE, FALSE, nullptr, nullptr, nullptr, &info);
    }
};

Fixture& Get() {
    static Fixture fx;
    return fx;
}

void BM_BuildSearchTexts(benchmark::State& st) {
    Fixture& fx = Get();
    if (fx.f == nullptr) {
        st.SkipWithError("sample archive");
        return;
    }
    pCsSearchWhereHook = Hook;
    gSend = false;
    for (auto _ : st) {
        CsvRtn r = fx.Search();
        benchmark::DoNotOptimize(r);
    }
    pCsSearchWhereHook = nullptr;
}
BENCHMARK(BM_BuildSearchTexts);

void BM_RawDocQueryOfTheTexts(benchmark::State& st) {
    Fixture& fx = Get();
    if (fx.f == nullptr) {
        st.SkipWithError("sample archive");
        return;
    }
    pCsSearchWhereHook = Hook;
    gSend = false;
    // One untimed search fills gTexts; the global hook is then cleared so that later searches in
    // the process do not go through it.
    fx.Search();
    pCsSearchWhereHook = nullptr;
    _CommonServerInternalServer* s = CsServerOf(fx.h);
    ZabFolder* zf = static_cast<_CommonServerInternalFolder*>(fx.f->Reserved)->pZabFolder;
    for (auto _ : st) {
        for (ZabIndex g = 0; g < zf->appl_grp_num; ++g) {
            ZabCS rc = ZabCS_DocQuery(&s->Server, &zf->appl_grps[g], gTexts[zf->appl_grps[g].name].c_str(),
                                      nullptr, nullptr, nullptr, 0, 'N', CS_HIT_BYTES, Drop);
            benchmark::DoNotOptimize(rc);
        }
    }
}
BENCHMARK(BM_RawDocQueryOfTheTexts);

}  // namespace
