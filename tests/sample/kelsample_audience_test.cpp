// The users added to the sample on request: both log on with their own passwords, a second call
// adds nothing, and the outsider sees exactly the rows of region 'E' its group is given.
#include <gtest/gtest.h>

#include <string>

#include "kelsample_audience.h"
#include "sample/kelsample_testutil.h"

namespace {

using kelsample_test::Sample;
using kelsample_test::Session;

TEST(SampleAudience, UsersLogOnAndSeeTheirRows) {
    const Sample& sm = Sample::Get();
    ASSERT_EQ(sm.BuildRc(), 0) << KelSample_LastError();
    ASSERT_EQ(KelSample_AddAudience(&sm.Info(), sm.Iconv()), 0);
    ASSERT_EQ(KelSample_AddAudience(&sm.Info(), sm.Iconv()), 0) << "a second call adds nothing";
    {
        Session dave;
        kelsample_test::LocalSession(&dave);
        EXPECT_EQ(dave.Login(KELSAMPLE_MEMBER_USERID, KELSAMPLE_MEMBER_PASSWD), ZABCS_OKAY);
    }
    Session erin;
    kelsample_test::LocalSession(&erin);
    ASSERT_EQ(erin.Login(KELSAMPLE_OUTSIDER_USERID, KELSAMPLE_OUTSIDER_PASSWD), ZABCS_OKAY);
    for (const char* group : {KELSAMPLE_AG_LINE, KELSAMPLE_AG_PDF}) {
        kelsample_test::Group g;
        ASSERT_EQ(kelsample_test::OpenGroup(&erin.s, KELSAMPLE_FOLDER_DOCS, group, &g), ZABCS_OKAY) << group;
        kelsample_test::Hits hits;
        ASSERT_EQ(kelsample_test::Search(&erin.s, g, "account IN ('ACC10000', 'ACC10001')", &hits),
                  ZABCS_OKAY);
        ASSERT_EQ(hits.keys.size(), 1u) << group;
        EXPECT_NE(hits.keys[0].find("|ACC10000|"), std::string::npos) << hits.keys[0];
        // The line statements' notes are readable; the invoices grant no right to notes.
        EXPECT_EQ(g.ag->id_info.annot_perms, std::string(group) == KELSAMPLE_AG_LINE ? 0x0001 : 0x0000)
            << group;
        EXPECT_EQ(g.ag->id_info.doc_perms, std::string(group) == KELSAMPLE_AG_LINE ? 0x0001 : 0x0011)
            << group;
    }
    Session reports;
    kelsample_test::LocalSession(&reports);
    ASSERT_EQ(reports.Login(KELSAMPLE_OUTSIDER_USERID, KELSAMPLE_OUTSIDER_PASSWD), ZABCS_OKAY);
    kelsample_test::Group afp;
    EXPECT_NE(kelsample_test::OpenGroup(&reports.s, KELSAMPLE_FOLDER_REPORTS, KELSAMPLE_AG_AFP, &afp),
              ZABCS_OKAY)
        << "the outsider's group has no row on the reports";
}

}  // namespace
