// Hits of the sample archive: every document of the customer folder's two groups, delivered by the
// document query to the folder search's row function with sorting during the search, locally and
// through the archive server program on 127.0.0.1 (the same hits in the same order), and the display
// texts of the sample's own field definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "../../src/com/kelcsvp.h"
#include "../sample/kelsample_testutil.h"
#include "../srv/kelsrvd_testutil.h"
#include "kelcsget.h"

namespace {

using kelsample_test::Sample;

kelsrvd_test::Daemon& Server() {
    static kelsrvd_test::Daemon d({"--dir", Sample::Get().Info().root, "--name", KELSAMPLE_SERVER,
                                   "--address", "127.0.0.1", "--port", "0", "--foreground"});
    return d;
}

// A hit as the test compares it: group, account, amount text, region text, date text.
using Seen = std::tuple<std::string, std::string, std::string, std::string, std::string>;

struct Road {
    char connect;
    const char* name;
};

class HitSample : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(Sample::Get().BuildRc(), 0) << KelSample_LastError();
        ASSERT_GT(Server().port(), 0);
    }
    void SetUp() override {
        CsvInitInfo i{};
        i.GuiType = 'C';
        i.SupportFolders = 1;
        i.SupportHitlistSortDuringSearch = 1;
        i.Codepage = 819;
        std::strcpy(i.TimezoneInfo, "GMT0");
        std::strcpy(i.CharForToday, "T");
        ASSERT_TRUE(CsvInit(&i));
    }
    void TearDown() override { CsvTerm(); }

    // Logs on by the road, searches every group of the customer folder sorted by amount falling
    // and account rising, and reads each hit's display texts.
    std::vector<Seen> SearchAll(char connect) {
        std::vector<Seen> out;
        CsvServer* h = nullptr;
        std::string root = Sample::Get().Info().root;
        CsvRtn r =
            connect == CSV_CONNECT_LOCAL
                ? CsvLogon(const_cast<char*>(KELSAMPLE_SERVER), const_cast<char*>("localhost"),
                           const_cast<char*>(KELSAMPLE_ADMIN_USERID),
                           const_cast<char*>(KELSAMPLE_ADMIN_PASSWD), CSV_CONNECT_LOCAL, 0, root.data(), &h)
                : CsvLogon(const_cast<char*>(KELSAMPLE_SERVER), const_cast<char*>("127.0.0.1"),
                           const_cast<char*>(KELSAMPLE_ADMIN_USERID),
                           const_cast<char*>(KELSAMPLE_ADMIN_PASSWD), CSV_CONNECT_TCPIP, Server().port(),
                           nullptr, &h);
        EXPECT_EQ(r.RC, CSV_RC_OKAY);
        if (h == nullptr) return out;
        EXPECT_EQ(CsvFolderQuery(h).RC, CSV_RC_OKAY);
        _CommonServerInternalServer* s = CsServerOf(h);
        _CommonServerInternalFolder* node = s->pFolderFirst;
        while (node != nullptr && std::strcmp(node->pZabFolderOrig->name, KELSAMPLE_FOLDER_DOCS) != 0)
            node = node->pNext;
        EXPECT_NE(node, nullptr);
        ZabFolder* zf = nullptr;
        if (node == nullptr || ZabCS_FolderGetInfo(&s->Server, node->pZabFolderOrig->fid,
                                                   s->Server.sec_id->ids, &zf) != ZABCS_OKAY) {
            ADD_FAILURE() << "folder definition";
            CsvLogoff(h, FALSE);
            return out;
        }
        // The criteria model as the folder open makes it: the region is a choice list.
        CsvFolder cf{};
        cf.NumCrit = zf->flds_num;
        for (int k = 0; k < zf->flds_num && k < CSV_MAX_CRITS; ++k) cf.Crit[k].Type = 'N';
        cf.Crit[4].Type = 'C';
        cf.NumSortCrit = 2;
        cf.SortOrder[0] = {3, FALSE};  // Amount
        cf.SortOrder[1] = {1, TRUE};   // Account
        cf.Reserved = node;
        node->pZabFolder = zf;
        node->pCsvFolder = &cf;

        s->Server.pri_cb = s;
        for (ZabIndex g = 0; g < zf->appl_grp_num; ++g) {
            ZabApplGroup* grp = &zf->appl_grps[g];
            s->pFolderCallback = node;
            s->pCallbackApplGroup = grp;
            s->CallbackAg = g;
            s->ApplCritNum = -1;
            for (ZabIndex k = 0; k < grp->flds_num; ++k)
                if ((grp->flds[k].mask & 0x8) != 0) s->ApplCritNum = k;
            s->LatestCritNum = -1;
            s->AppendToHitlist = g > 0 ? TRUE : FALSE;
            s->NumAppendedHits = 0;
            s->CancellableOperationInProgress = TRUE;
            EXPECT_EQ(ZabCS_DocQuery(&s->Server, grp, nullptr, nullptr, nullptr, nullptr, 0, 'N',
                                     CS_HIT_BYTES, DocQueryCallback),
                      ZABCS_OKAY)
                << grp->name;
            s->CancellableOperationInProgress = FALSE;
        }
        EXPECT_EQ(CsvGetNumHits(h, &cf),
                  static_cast<unsigned long>(KELSAMPLE_LINE_DOCS + KELSAMPLE_PDF_DOCS));
        for (CsvHit* hit = CsvGetFirstHit(h, &cf); hit != nullptr; hit = CsvGetNextHit(hit)) {
            char* gname = nullptr;
            char* aname = nullptr;
            CsvGetApplGroupAndApplNames(hit, &gname, &aname);
            // Each text lives in the session until the next call: copy it at once.
            std::string account = CsvGetHitValue(h, &cf, hit, 1);
            std::string amount = CsvGetHitValue(h, &cf, hit, 3);
            std::string region = CsvGetHitValue(h, &cf, hit, 4);
            std::string date = CsvGetHitValue(h, &cf, hit, 0);
            out.emplace_back(gname, account, amount, region, date);
        }
        DestroyHitInfos(node);
        node->pZabFolder = nullptr;
        node->pCsvFolder = nullptr;
        ZabCS_FolderFree(zf);
        CsvLogoff(h, FALSE);
        return out;
    }
};

double Amount(const Seen& s) {
    return std::stod(std::get<2>(s));
}

TEST_F(HitSample, LocalAndServerGiveTheSameSortedHits) {
    const std::vector<Seen> local = SearchAll(CSV_CONNECT_LOCAL);
    const std::vector<Seen> remote = SearchAll(CSV_CONNECT_TCPIP);
    ASSERT_EQ(local.size(), static_cast<size_t>(KELSAMPLE_LINE_DOCS + KELSAMPLE_PDF_DOCS));
    EXPECT_EQ(local, remote);
    // Amount falling, then account rising; equal pairs in arrival order (group by group).
    for (size_t i = 1; i < local.size(); ++i) {
        const double a = Amount(local[i - 1]), b = Amount(local[i]);
        EXPECT_TRUE(a > b || (a == b && std::get<1>(local[i - 1]) <= std::get<1>(local[i]))) << i;
    }
    // The sample's own definitions: dates, choices, two decimals.
    size_t east = 0;
    for (const Seen& s : local) {
        const std::string& region = std::get<3>(s);
        EXPECT_TRUE(region == "East" || region == "West") << region;
        east += region == "East" ? 1 : 0;
        const std::string& amount = std::get<2>(s);
        EXPECT_EQ(amount.size() - amount.find('.'), 3u) << amount;
        EXPECT_FALSE(std::get<4>(s).empty());
        EXPECT_EQ(std::get<1>(s).rfind("ACC", 0), 0u) << std::get<1>(s);
    }
    EXPECT_EQ(east, static_cast<size_t>(KELSAMPLE_LINE_EAST + KELSAMPLE_PDF_EAST));
}

}  // namespace
