// The line-data viewer over the sample archive's statements, retrieved through the request layer:
// every line of every page is the statement's own line, pages split at the form feeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../sample/kelsample_testutil.h"
#include "kelclv_testdoc.h"

namespace {

using namespace kelsample_test;

// The pages of a statement as its text says: lines split at LF, a page starting at each form feed.
std::vector<std::vector<std::string>> PagesOf(const std::string& data) {
    std::vector<std::vector<std::string>> pages;
    size_t pos = 0;
    while (pos < data.size()) {
        const size_t lf = data.find('\n', pos);
        std::string line = data.substr(pos, (lf == std::string::npos ? data.size() : lf) - pos);
        pos = lf == std::string::npos ? data.size() : lf + 1;
        if (pages.empty() || (!line.empty() && line[0] == '\f')) pages.emplace_back();
        if (!line.empty() && line[0] == '\f') line.erase(0, 1);
        pages.back().push_back(line.empty() ? " " : line);
    }
    return pages;
}

TEST(ClvSample, EveryLineOfTheSampleStatements) {
    ASSERT_EQ(Sample::Get().BuildRc(), 0) << KelSample_LastError();
    Session ses;
    LocalSession(&ses);
    ASSERT_EQ(ses.Login(KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD), ZABCS_OKAY);
    Group g;
    ASSERT_EQ(OpenGroup(&ses.s, KELSAMPLE_FOLDER_DOCS, KELSAMPLE_AG_LINE, &g), ZABCS_OKAY);
    Hits hits;
    ASSERT_EQ(Search(&ses.s, g, "account IN ('ACC10000', 'ACC10001', 'ACC10077', 'ACC10199')", &hits),
              ZABCS_OKAY);
    ASSERT_EQ(hits.docs.size(), 4u);
    clvtest::Handle h(819, false);
    for (size_t k = 0; k < hits.docs.size(); ++k) {
        std::string data;
        ASSERT_EQ(Retrieve(&ses.s, g, g.Appl(KELSAMPLE_APPL_LINE), hits.docs[k], &data), ZABCS_OKAY);
        const std::string acct = hits.values[k][1];
        SCOPED_TRACE(acct);
        const auto want = PagesOf(data);
        clvtest::TestDoc t(data, 'S', 'N', 819);
        std::strcpy(t.doc.RecordDelimiter, "0A");
        ClvDoc* d = ClvInitDoc(h.h, &t.doc, 0);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->NumPages, static_cast<CsvPageNum>(want.size()));
        EXPECT_EQ(d->NumPages, std::stoi(hits.values[k][5])) << "the Pages index value";
        for (CsvPageNum p = d->NumPages - 1; p >= 0;
             --p) {  // last page first: each page is found by its index
            ASSERT_TRUE(ClvSetPage(d, p));
            std::vector<std::string> got;
            for (auto* l : clvtest::Lines(d)) got.emplace_back(l->pText, l->NumTextBytes);
            EXPECT_EQ(got, want[static_cast<size_t>(p)]) << "page " << p;
            EXPECT_EQ(got.size(), 20u) << "page " << p;
        }
        ASSERT_TRUE(ClvSetPage(d, 0));
        EXPECT_EQ(std::string(ClvGetLine(d, 0, 0, 0, 0, 0, 0)), KELSAMPLE_LINE_FIRST + acct);
        ClvTermDoc(d);
    }
}

}  // namespace
