// Numeric id lists of the catalog against a model (a sorted vector of distinct ids), the locked key
// forms, the id-list text of a user, and the checked writes.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../src/sadb/keldbcat_agp.h"
#include "keldbcat_agtest.h"

namespace {

using namespace keldbcat;
using keldbcat_test::WriteFile;

// Gives the exact text the lists must have: decimal ids, commas, no blanks, and an empty string
// for no ids. An empty s marks the first id, since the text of an id is not empty itself.
std::string Join(const std::vector<long long>& ids) {
    std::string s;
    for (long long id : ids) s += (s.empty() ? "" : ",") + std::to_string(id);
    return s;
}

TEST(CatalogIdList, InsertAndRemoveFollowASortedModel) {
    // The seed is fixed, so a failing step repeats on the next run.
    std::mt19937 rng(24);
    // With only 61 possible ids, repeated inserts and removals of absent ids come up often. Two of
    // the three op values insert, which keeps the list from running empty.
    std::uniform_int_distribution<int> pick(0, 60), op(0, 2);
    std::string list;
    std::vector<long long> model;
    for (int step = 0; step < 4000; ++step) {
        long long id = pick(rng);
        // The same position answers whether the id is listed and where it belongs. It is used
        // before the model changes, which would invalidate it.
        auto at = std::lower_bound(model.begin(), model.end(), id);
        bool listed = at != model.end() && *at == id;
        if (op(rng) != 0) {
            ASSERT_EQ(ListInsert(list, id), listed ? ZABCS_EXISTS : ZABCS_OKAY) << list << " + " << id;
            if (!listed) model.insert(at, id);
        } else {
            ASSERT_EQ(ListRemove(list, id), listed) << list << " - " << id;
            if (listed) model.erase(at);
        }
        ASSERT_EQ(list, Join(model));
        std::vector<ZabIdLong> ids = ListIds(list);
        // The four-iterator form compares the lengths too, so a missing or extra id at the end is
        // noticed.
        ASSERT_TRUE(std::equal(ids.begin(), ids.end(), model.begin(), model.end()));
    }
}

// "012" already holds 12, so the insert is refused and the text keeps its spelling. In "3,17,250"
// the id 20 goes between 17 and 250 by value, although as text "3" would sort last.
TEST(CatalogIdList, MembersCompareAsNumbers) {
    struct Case {
        const char* list;
        long long id;
        int insertRc;
        const char* afterInsert;
        const char* afterRemove;  // every member of the id's value goes
    } cases[] = {
        {"", 12, ZABCS_OKAY, "12", ""},
        {"012", 12, ZABCS_EXISTS, "012", ""},
        {"3,17,250", 20, ZABCS_OKAY, "3,17,20,250", "3,17,250"},
        {"3,17,250", 1, ZABCS_OKAY, "1,3,17,250", "3,17,250"},
        {"3,17,250", 300, ZABCS_OKAY, "3,17,250,300", "3,17,250"},
        {"7,3,7", 7, ZABCS_EXISTS, "7,3,7", "3"},  // an old unsorted list with a repeat
        {" 5 ,9", 5, ZABCS_EXISTS, " 5 ,9", "9"},
    };
    for (const Case& c : cases) {
        std::string l = c.list;
        EXPECT_EQ(ListInsert(l, c.id), c.insertRc) << c.list;
        EXPECT_EQ(l, c.afterInsert) << c.list;
        // The removal works on the result of the insert. For "7,3,7" the insert changed nothing,
        // and both sevens go, leaving "3".
        ListRemove(l, c.id);
        EXPECT_EQ(l, c.afterRemove) << c.list;
    }
    std::string l = "4,9";
    // Appending does not sort, so 2 lands after 9, but an id already listed is still refused.
    EXPECT_EQ(ListAppend(l, 2), ZABCS_OKAY);
    EXPECT_EQ(l, "4,9,2");
    EXPECT_EQ(ListAppend(l, 9), ZABCS_EXISTS);
    EXPECT_EQ(l, "4,9,2");
    // Order of first appearance is kept: 07 repeats 7, x is no number and is skipped, and the
    // second 3 is dropped.
    EXPECT_EQ(ListIds("7,3,07,x,3"), (std::vector<ZabIdLong>{7, 3}));
}

TEST(CatalogIdList, IdsOfAUsersIdListText) {
    EXPECT_EQ(IdsOfText("IN (7,80001)"), (std::vector<ZabIdLong>{7, 80001}));
    EXPECT_EQ(IdsOfText("IN (7)"), (std::vector<ZabIdLong>{7}));
    EXPECT_TRUE(IdsOfText("IN ()").empty());
    // A null text counts as a list without ids.
    EXPECT_TRUE(IdsOfText(nullptr).empty());
}

class CatalogKeys : public keldbcat_test::Tables {};

TEST_F(CatalogKeys, LockedListKeysAndWrites) {
    const char* t = folTbl.c_str();
    // Neither the section nor the key exists yet; the first insert creates both.
    EXPECT_EQ(ListInsertKey("S", "L", 9, t), ZABCS_OKAY);
    EXPECT_EQ(ListInsertKey("S", "L", 4, t), ZABCS_OKAY);
    EXPECT_EQ(ListInsertKey("S", "L", 9, t), ZABCS_EXISTS);
    EXPECT_EQ(ListAppendKey("S", "L", 1, t), ZABCS_OKAY);
    EXPECT_EQ(Get("S", "L", folTbl), "4,9,1");
    // Set to true so that the expected false must come from the call. Removing an absent id is no
    // error, and only this flag tells the difference.
    bool removed = true;
    EXPECT_EQ(ListRemoveKey("S", "L", 5, t, &removed), ZABCS_OKAY);
    EXPECT_FALSE(removed);
    EXPECT_EQ(ListRemoveKey("S", "L", 9, t, &removed), ZABCS_OKAY);
    EXPECT_TRUE(removed);
    EXPECT_EQ(Get("S", "L", folTbl), "4,1");

    // Texts keep their blanks and quotes; a refused write is a failure.
    EXPECT_EQ(PlainText("S", "T", " \"x\" ", t), ZABCS_OKAY);
    EXPECT_EQ(Get("S", "T", folTbl), " \"x\" ");
    EXPECT_EQ(Plain("S", "N", "a\rb", t), ZABCS_FAILED);
    EXPECT_EQ(DeleteSection("S", t), ZABCS_OKAY);
    EXPECT_EQ(Get("S", "L", folTbl), "<none>");
    // A table file that does not exist has no section to delete, so this succeeds. A write cannot
    // create the missing directory, so the next check fails.
    EXPECT_EQ(DeleteSection("S", (tmp.path() + "/none.tbl").c_str()), ZABCS_OKAY);
    EXPECT_EQ(Plain("S", "N", "1", (tmp.path() + "/no/dir.tbl").c_str()), ZABCS_FAILED);
}

// A call's copy of a table gives exactly what the profile reader gives from the file.
TEST_F(CatalogKeys, ScopedReadsMatchTheFileReader) {
    // The text collects the forms where two parsers could disagree: repeated keys, section names
    // differing only in case, broken or blank-padded headers, both line ends, and a last line
    // without one.
    const std::string text =
        "; comment\r\n[A]\r\nK=1\r\nK=2\r\nQ=\"quoted\"\r\nS = spaced \r\nE=\r\n"
        "[a]\r\nK=dup\r\nX=only in the second\r\n"
        "[B\r\nK=after a header without its bracket\r\n"
        "[C]tail\r\nK=c\r\n;K=commented\r\n[ D ]\r\nK=d\r\n[E]\nK='single'\n[F]\r\nK=last";
    WriteFile(folTbl, text);
    const char* sections[] = {"A", "a", "B", "C", "D", " D ", "E", "F", "G", "c"};
    const char* entries[] = {"K", "k", "Q", "S", "S ", "E", "X", "Z"};
    // The expected values are read before the scope below exists, so they come straight from the
    // file.
    std::vector<std::string> plain;
    for (const char* sec : sections)
        for (const char* e : entries) plain.push_back(ZabDBP_GetValue(sec, e, folTbl.c_str(), ""));
    ReadScope scope;
    size_t k = 0;
    for (const char* sec : sections) {
        for (const char* e : entries) {
            std::string v;
            // Read reports true only for a value that is not empty, so a key such as "E=" counts
            // as not found.
            EXPECT_EQ(Read(sec, e, folTbl.c_str(), &v), !plain[k].empty()) << sec << "/" << e;
            EXPECT_EQ(v, plain[k]) << sec << "/" << e;
            // k walks plain in the order it was filled, so both loop nests must stay the same.
            ++k;
        }
    }
    // A write through the catalog's writers is seen by the next read of the same call.
    ASSERT_EQ(Plain("A", "K", "9", folTbl.c_str()), ZABCS_OKAY);
    // The scope is still open here, so an outdated copy of the table would give 1 instead of 9.
    EXPECT_EQ(ReadOr("A", "K", folTbl.c_str(), ""), "9");
    ASSERT_EQ(DeleteSection("F", folTbl.c_str()), ZABCS_OKAY);
    EXPECT_EQ(ReadOr("F", "K", folTbl.c_str(), "gone"), "gone");
    // A file with a NUL ends there for both.
    WriteFile(agTbl, std::string("[A]\r\nK=1\r\n\0[B]\r\nK=2\r\n", 22));
    // The text was built with an explicit length, so section B really is in the file after the
    // NUL. Both readers must stop before it.
    EXPECT_EQ(ReadOr("A", "K", agTbl.c_str(), ""), "1");
    EXPECT_EQ(ReadOr("B", "K", agTbl.c_str(), "none"), "none");
    EXPECT_EQ(ZabDBP_GetValue("B", "K", agTbl.c_str(), "none"), "none");
}

}  // namespace
