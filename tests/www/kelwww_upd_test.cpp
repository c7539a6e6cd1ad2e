// Index update of one document through the gateway: the values the peer receives (a date in the
// request's format arrives in the criterion's default one), and every refusal that sends nothing.
#include <gtest/gtest.h>

#include <string>

#include "../../src/www/kelwww_upd.h"
#include "kelwww_upd_peertest.h"

namespace {

::testing::Environment* const kConverter = ::testing::AddGlobalTestEnvironment(new kelwww_test::ConverterEnv);

using kelwww_test::ErrorId;
using kelwww_test::Esc;
using kelwww_test::Reply;

const std::string kDocs = "&_f=Customer+Documents&_nohtml=1";
const char* kLine = KELSAMPLE_AG_LINE;
const char* kPdf = KELSAMPLE_AG_PDF;

class KelWWWUpd : public kelwww_test::PeerGateway {
  protected:
    // Ids of a user agent whose section turns the document values off.
    std::string MoreIni() const override { return "[NoFields/1.0]\nAddFieldsToDocid=0\n"; }
    std::string LineId(const std::string& account = "ACC10002") {
        return Id(Alice(), KELSAMPLE_FOLDER_DOCS, "account = '" + account + "'", kLine);
    }
    Reply Update(const std::string& id, const std::string& values, const char* method = "POST",
                 const char* agent = "Mozilla/5.0") {
        return Run("_a=u&" + Alice() + kDocs + "&_d=" + Esc(id) + values, "", method, agent);
    }
};

TEST_F(KelWWWUpd, ValuesArriveInTheDefaultFormat) {
    const std::string id = LineId();
    Reply r = Update(id, "&Name=" + Esc("Renamed & Co") + "&Amount=12.50");
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(r.body, "[BEGIN]\nDocument has been updated!\n[END]\n");
    std::vector<std::string> ups = Records("update");
    ASSERT_EQ(ups.size(), 1u) << kel_test::ReadFile(record_);
    EXPECT_NE(ups[0].find("\"name\": ["), std::string::npos) << ups[0];
    EXPECT_NE(ups[0].find(", \"Renamed & Co\"]"), std::string::npos) << ups[0];
    EXPECT_NE(ups[0].find("\"amount\": ["), std::string::npos) << ups[0];
    EXPECT_NE(ups[0].find(", 12.5]"), std::string::npos) << ups[0];
    EXPECT_EQ(ups[0].find("\"account\": ["), std::string::npos) << "a value not named changed: " << ups[0];

    // A date in the request's format is rewritten into the criterion's default format. The
    // sample's only date is the segment date, which maps to no field that an update may change:
    // it is dropped and the other value goes alone.
    r = Update(id, "&_dfmt=" + Esc("%d.%m.%Y") + "&Date=05.03.2026&Pages=7");
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_NE(Trace().find("updatedoc: date value now is '2026-03-05'"), std::string::npos) << Trace();
    ups = Records("update");
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_NE(ups[1].find("\"changed\": {\"pages\": ["), std::string::npos) << ups[1];
    EXPECT_EQ(ups[1].find("\"rdate\": [", ups[1].find("\"changed\"")), std::string::npos) << ups[1];
    // A date alone maps to nothing.
    r = Update(id, "&_dfmt=" + Esc("%Y-%m-%d") + "&Date=2026-03-05");
    EXPECT_EQ(ErrorId(r), 2174) << r.body;
    EXPECT_EQ(Records("update").size(), 2u);
    EXPECT_EQ(StopPeer(), "ok");
}

TEST_F(KelWWWUpd, RefusalsSendNothing) {
    const std::string id = LineId();
    std::string forged = id;
    forged[forged.size() / 2] = forged[forged.size() / 2] == 'A' ? 'B' : 'A';
    const std::string pdf = Id(Alice(), KELSAMPLE_FOLDER_DOCS, "account = 'ACC10002'", kPdf);
    const std::string no_fields =
        Ids(Alice(), KELSAMPLE_FOLDER_DOCS, "account = 'ACC10002'", kLine, false).at(0);
    struct Case {
        const char* what;
        std::string id, values;
        const char* method;
        const char* agent;
        int msg;
    } cases[] = {
        {"no mapping", id, "&Nothing=1", "POST", "Mozilla/5.0", 2174},
        {"refused value", id, "&Amount=abc", "POST", "Mozilla/5.0", -2},
        {"no update right", pdf, "&Name=X", "POST", "Mozilla/5.0", 1108},
        {"changed byte", forged, "&Name=X", "POST", "Mozilla/5.0", 2111},
        {"no token", "ACC10002", "&Name=X", "POST", "Mozilla/5.0", 2111},
        {"by GET", id, "&Name=X", "GET", "Mozilla/5.0", 2111},
        {"id without values", no_fields, "&Name=X", "POST", "NoFields/1.0", 2174},
        {"no id", "", "&Name=X", "POST", "Mozilla/5.0", 2171},
    };
    for (const Case& c : cases) {
        Reply r = c.id.empty() ? Run("_a=u&" + Alice() + kDocs + c.values, "", c.method, c.agent)
                               : Update(c.id, c.values, c.method, c.agent);
        EXPECT_EQ(r.rc, 1) << c.what << r.body;
        if (c.msg > 0)
            EXPECT_EQ(ErrorId(r), c.msg) << c.what << r.body;
        else
            EXPECT_NE(ErrorId(r), -1) << c.what << r.body;
    }
    EXPECT_TRUE(Records("update").empty()) << kel_test::ReadFile(record_);
    EXPECT_EQ(StopPeer(), "ok");
}

// A local archive updates no index row: its failure is shown, not a confirmation.
TEST_F(KelWWWUpd, ALocalArchiveShowsItsFailure) {
    const std::string id = Id(kelwww_test::EastLogon(), KELSAMPLE_FOLDER_DOCS, "account = 'ACC10002'", kLine);
    const Reply r = Run("_a=u&" + kelwww_test::EastLogon() + kDocs + "&_d=" + Esc(id) + "&Name=Local");
    EXPECT_EQ(r.rc, 1) << r.body;
    EXPECT_NE(ErrorId(r), -1) << r.body;
    EXPECT_EQ(r.body.find("updated"), std::string::npos) << r.body;
    EXPECT_TRUE(Records("update").empty());
}

}  // namespace
