// Applications and private views: the two application lists, the numbered parameter files, the
// alias padding, updates and removals of files and sections, and the view that applies to an id.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keldbcat_usertest.h"

namespace {

using keldbcat_test::ReadFile;
using keldbcat_test::WriteFile;

// Runs the application and private view calls against real files and checks returned codes, table
// keys and the text files on disk. Appl builds a record with fixed values, and AppTest reads back
// the lists and the view that applies to an id. Each view, indexer or preprocessor text goes to a
// file of its own, whose number comes from APP_CNT and whose name is kept in a table key. Expected
// names such as view0007.fvw therefore depend on the starting count and on the order of the calls
// in a test.
struct Appl {
    ZabAppl a{};
    // The record starts zeroed, so a text pointer that a test does not set stays null and counts
    // as no text. The names are copied without a length check and must fit their arrays.
    Appl(ZabAid aid, const char* name) {
        a.aid = aid;
        std::strcpy(a.name, name);
        std::strcpy(a.desc, "statements");
        a.doc_type = 'A';
        a.doc_comp_type = 'O';
        a.res_comp_type = 'N';
        a.idx_type = 'X';
        a.comp_obj_size = 4096;
        a.pid = 8;
    }
};

// A directory counts as existing too, and a failure of stat for another reason also gives false.
bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class AppTest : public keldbcat_test::Catalog {
  protected:
    // The base set-up runs first, then the count is written. With 7 stored, the first text of a
    // test gets number 7, and a test that expects other numbers must change this value or its own
    // order of adds.
    void SetUp() override {
        Catalog::SetUp();
        WriteFile(systemTbl, "[SYSTEM]\nAPP_CNT=7\n");
    }
    // One list covers the applications of all groups and is kept ascending, unlike the list of a
    // single group below, which keeps the order of adding.
    std::string AllApps() { return Get("APPLICATIONS", "APPLICATIONS", appTbl); }
    std::string GroupApps(ZabAgid agid = 5) { return Get(std::to_string(agid), "APPLICATIONS", agTbl); }
    // Private views are listed per group and application, so the section for group 5 and
    // application 10 is "5|10".
    std::string Ids() { return Get("5|10", "IDS", appusrTbl); }
    // Frees the five texts a query can fill and sets them to null, so one record can serve several
    // queries. Missing texts need no test, since free accepts null. The application's own view
    // appears both as fixed_view and as id_info.view, and both are freed as separate blocks.
    static void Release(ZabAppl* a) {
        for (char* p : {a->fixed_view, a->indexer, a->preprocessor, a->alias.str, a->id_info.view})
            std::free(p);
        a->fixed_view = a->indexer = a->preprocessor = a->alias.str = a->id_info.view = nullptr;
    }
    // Works on group 5 and application 10, as ViewOf and Ids do, so a test must add application 10
    // to group 5 for these helpers to fit together.
    ZabCS AddView(ZabId id, const char* text) {
        ZabIdAppl v{id, const_cast<char*>(text)};
        return ZabDB_ApplIdAdd(srvr, 5, 10, id, &v);
    }
    // The view that applies to id: its id and text ("<null>" for none).
    std::pair<ZabId, std::string> ViewOf(ZabId id) {
        ZabIdAppl v{};
        EXPECT_EQ(ZabDB_ApplIdGetInfo(srvr, 5, 10, id, &v), ZABCS_OKAY);
        // The text is copied into the pair before the block is freed.
        std::pair<ZabId, std::string> out{v.id, v.view != nullptr ? v.view : "<null>"};
        std::free(v.view);
        return out;
    }
};

TEST_F(AppTest, BothListsAndTheNumberedParameterFiles) {
    Appl a30(30, "thirty"), a10(10, "ten"), a20(20, "twenty");
    a30.a.fixed_view = const_cast<char*>("view text");
    a30.a.indexer = const_cast<char*>("indexer text");
    a30.a.preprocessor = const_cast<char*>("prep text");
    // Application 30 goes first and takes 7, 8 and 9 for its three texts. The other two have no
    // texts, which is why the count ends at 10.
    for (Appl* a : {&a30, &a10, &a20}) ASSERT_EQ(ZabDB_ApplAdd(srvr, 5, &a->a), ZABCS_OKAY);
    EXPECT_EQ(AllApps(), "10,20,30");
    EXPECT_EQ(GroupApps(), "30,10,20");
    EXPECT_EQ(Get("30", "FIXED_VIEW", appTbl), "view0007.fvw");
    EXPECT_EQ(Get("30", "INDEXER", appTbl), "indx0008.lsv");
    EXPECT_EQ(Get("30", "PREPROCESSOR", appTbl), "prep0009.lsv");
    EXPECT_EQ(Get("SYSTEM", "APP_CNT", systemTbl), "10");  // empty texts took no number
    // A view file starts with a byte of value 1 before the text, while the indexer file holds the
    // bare text.
    EXPECT_EQ(ReadFile(viewDir + "view0007.fvw"), std::string("\x01") + "view text");
    EXPECT_EQ(ReadFile(loadDir + "indx0008.lsv"), "indexer text");
    EXPECT_EQ(Get("10", "INDEXER", appTbl), "<none>");
    EXPECT_EQ(Mode(appTbl), 0600);

    Appl dup(20, "again");
    // Comparing the file before and after shows that a refused add leaves the application table as
    // it was.
    std::string before = ReadFile(appTbl);
    EXPECT_EQ(ZabDB_ApplAdd(srvr, 5, &dup.a), ZABCS_EXISTS);
    EXPECT_EQ(ReadFile(appTbl), before);
    // List entries must be compared as numbers: as text "020" differs from "20" and the add would
    // go through. Dropping the NAME here also prepares the failing read at the end of this test.
    ZabPROF_WritePrivateProfileString("APPLICATIONS", "APPLICATIONS", "10,020,30", appTbl.c_str());
    ZabPROF_WritePrivateProfileString("20", "NAME", nullptr, appTbl.c_str());
    EXPECT_EQ(ZabDB_ApplAdd(srvr, 5, &dup.a), ZABCS_EXISTS);  // "020" is 20

    ZabAppl r{};
    ASSERT_EQ(ZabDB_ApplQuery(srvr, 5, 0, 1, &r), ZABCS_OKAY);
    EXPECT_EQ(r.aid, 30);
    EXPECT_STREQ(r.name, "thirty");
    EXPECT_EQ(r.doc_type, 'A');
    EXPECT_EQ(r.comp_obj_size, 4096u);
    EXPECT_EQ(r.idx_type, 'X');
    EXPECT_STREQ(r.fixed_view, "view text");
    EXPECT_STREQ(r.indexer, "indexer text");
    EXPECT_STREQ(r.preprocessor, "prep text");
    // Id 0 marks the view as the application's own and not a private one.
    EXPECT_EQ(r.id_info.id, 0);
    EXPECT_STREQ(r.id_info.view, "view text");
    Release(&r);
    ASSERT_EQ(ZabDB_ApplQueryNext(srvr, 5, 0, 0, &r), ZABCS_OKAY);
    EXPECT_EQ(r.aid, 10);
    EXPECT_EQ(r.fixed_view, nullptr);
    Release(&r);
    // The failed read still moves the cursor on, since the next call reports the end of the list
    // and not the same failure again.
    EXPECT_EQ(ZabDB_ApplQueryNext(srvr, 5, 0, 0, &r), ZABCS_FAILED);  // 20 lost its NAME
    EXPECT_EQ(ZabDB_ApplQueryNext(srvr, 5, 0, 0, &r), ZABCS_NOT_EXIST);
    EXPECT_EQ(ZabDB_ApplQuery(srvr, 6, 0, 0, &r), ZABCS_NOT_EXIST);
}

// Runs 80 random adds and deletes beside a sorted vector and compares both lists after every step.
// The fixed seed repeats the same sequence on each run, so a failing step can be found again.
TEST_F(AppTest, AppListFollowsASortedModel) {
    std::mt19937 rng(115);
    std::vector<long> model;
    for (int step = 0; step < 80; ++step) {
        // Only ids 1 to 25 are drawn, so 80 steps hit listed ids often and reach the refusals as
        // well as the successes.
        long aid = 1 + static_cast<long>(rng() % 25);
        bool listed = std::binary_search(model.begin(), model.end(), aid);
        if (rng() % 3 != 0) {
            Appl a(aid, ("app" + std::to_string(aid)).c_str());
            ASSERT_EQ(ZabDB_ApplAdd(srvr, 5, &a.a), listed ? ZABCS_EXISTS : ZABCS_OKAY) << aid;
            if (!listed) model.insert(std::lower_bound(model.begin(), model.end(), aid), aid);
        } else {
            // The expected code is worked out before the delete changes the list. A missing or
            // empty group list fails for any id, and only a list with entries can answer
            // ZABCS_NOT_EXIST.
            ZabCS want = GroupApps() == "<none>" || GroupApps().empty() ? ZABCS_FAILED
                         : listed                                       ? ZABCS_OKAY
                                                                        : ZABCS_NOT_EXIST;
            ASSERT_EQ(ZabDB_ApplDelete(srvr, 5, aid), want) << aid;
            model.erase(std::remove(model.begin(), model.end(), aid), model.end());
        }
        std::string want;
        for (long id : model) want += (want.empty() ? "" : ",") + std::to_string(id);
        std::string list = AllApps();
        // A list never written and a list emptied by deletes both match an empty model.
        ASSERT_EQ(list == "<none>" ? "" : list, want) << step;
        std::string group = GroupApps();
        std::vector<long> members;
        for (const std::string& m : ZabDBP_SplitList(group == "<none>" ? "" : group))
            members.push_back(std::stol(m));
        // The group list is in order of adding, so it is sorted before the comparison. The entries
        // are numbers by then, since a text sort would put 10 before 9.
        std::sort(members.begin(), members.end());
        ASSERT_EQ(members, model) << step;
    }
}

// The padding length comes from the group's field definitions, so both tables are filled before
// the application is added. Field 1 has STRING_LEN=5, so "AB" is read back with three blanks after
// it.
TEST_F(AppTest, AliasIsPaddedToTheNamingFieldOfTheGroup) {
    WriteFile(
        agTbl,
        "[5]\nNAME=G\nAGID_NAME=AAA\nDB_SEG=77\nANN_TYPE=78\nEXPIRE_TYPE=76\nTYPE=0\nFLDS_NUM=2\nSID=1\n"
        "DB_EXP_DATE=0\nDB_MGRT_DATE=0\nSM_CACHE_DOC=0\nLOG=0\nMGRT_CACHE_DATE=0\nREIMPORT_EXP_DATE=0\n"
        "SEG_ROWS=0\nOBJ_SIZE=0\n");
    WriteFile(
        agfldTbl,
        "[5|0]\nNAME=date\nTYPE=78\nQUAL=68\nMASK=4\n[5|1]\nNAME=kind\nTYPE=83\nQUAL=0\nSTRING_TYPE=70\n"
        "STRING_LEN=5\nSTRING_CASE=77\nMASK=8\n");
    Appl a(10, "ten");
    a.a.alias.str = const_cast<char*>("AB");
    ASSERT_EQ(ZabDB_ApplAdd(srvr, 5, &a.a), ZABCS_OKAY);
    ZabAppl r{};
    ASSERT_EQ(ZabDB_ApplQuery(srvr, 5, 0, 1, &r), ZABCS_OKAY);
    EXPECT_STREQ(r.alias.str, "AB   ");
    Release(&r);
    ASSERT_EQ(ZabDB_ApplQuery(srvr, 5, 0, 0, &r), ZABCS_OKAY);
    EXPECT_EQ(r.alias.str, nullptr);  // only with the extra information
    Release(&r);
}

TEST_F(AppTest, UpdateReplacesTheFilesAndDeleteRemovesThem) {
    Appl a(10, "ten");
    a.a.fixed_view = const_cast<char*>("v1");
    a.a.indexer = const_cast<char*>("i1");
    ASSERT_EQ(ZabDB_ApplAdd(srvr, 5, &a.a), ZABCS_OKAY);
    // The new record has a view text but no indexer text. Both old files must go, and the new view
    // takes number 9, as 7 and 8 were used up by the add.
    Appl u(10, "renamed");
    u.a.fixed_view = const_cast<char*>("v2");
    ASSERT_EQ(ZabDB_ApplUpdate(srvr, 5, &u.a), ZABCS_OKAY);
    EXPECT_EQ(Get("10", "NAME", appTbl), "renamed");
    EXPECT_FALSE(Exists(viewDir + "view0007.fvw"));
    EXPECT_FALSE(Exists(loadDir + "indx0008.lsv"));
    EXPECT_EQ(Get("10", "FIXED_VIEW", appTbl), "view0009.fvw");
    EXPECT_EQ(Get("10", "INDEXER", appTbl), "<none>");  // its file is gone and no text replaced it
    Appl missing(11, "eleven");
    EXPECT_EQ(ZabDB_ApplUpdate(srvr, 5, &missing.a), ZABCS_NOT_EXIST);

    // A file name that leaves its directory is neither read nor removed.
    WriteFile(root + "outside", "keep");
    // The name climbs out of the directory that holds the file. The query still succeeds and only
    // leaves that text null, while the delete stops with a failure.
    ZabPROF_WritePrivateProfileString("10", "PREPROCESSOR", "\"../outside\"", appTbl.c_str());
    ZabAppl r{};
    ASSERT_EQ(ZabDB_ApplQuery(srvr, 5, 0, 1, &r), ZABCS_OKAY);
    EXPECT_EQ(r.preprocessor, nullptr);
    Release(&r);
    EXPECT_EQ(ZabDB_ApplDelete(srvr, 5, 10), ZABCS_FAILED);
    EXPECT_TRUE(Exists(root + "outside"));
    // Without this the later removal of the group's applications would stop at the same key.
    ZabPROF_WritePrivateProfileString("10", "PREPROCESSOR", nullptr, appTbl.c_str());

    Appl b(20, "twenty");
    b.a.preprocessor = const_cast<char*>("p");
    ASSERT_EQ(ZabDB_ApplAdd(srvr, 5, &b.a), ZABCS_OKAY);
    // The first delete removed 10 from the list before it stopped; put it back.
    ZabPROF_WritePrivateProfileString("APPLICATIONS", "APPLICATIONS", "10,20", appTbl.c_str());
    // Id 0 removes every application of the group with its files. The group's key disappears,
    // while the list of all applications stays as an empty key.
    ASSERT_EQ(ZabDB_ApplDelete(srvr, 5, 0), ZABCS_OKAY);
    EXPECT_EQ(GroupApps(), "<none>");
    EXPECT_EQ(AllApps(), "");
    EXPECT_EQ(Get("20", "NAME", appTbl), "<none>");
    EXPECT_FALSE(Exists(viewDir + "view0009.fvw"));
    EXPECT_FALSE(Exists(loadDir + "prep0010.lsv"));
    // With the group's list gone, a removal of all answers ZABCS_NOT_EXIST but a removal of one id
    // fails. Group 0 needs an application id, and with one it succeeds even though 20 is already
    // gone.
    EXPECT_EQ(ZabDB_ApplDelete(srvr, 5, 0), ZABCS_NOT_EXIST);
    EXPECT_EQ(ZabDB_ApplDelete(srvr, 5, 20), ZABCS_FAILED);
    EXPECT_EQ(ZabDB_ApplDelete(srvr, 0, 0), ZABCS_FAILED);
    EXPECT_EQ(ZabDB_ApplDelete(srvr, 0, 20), ZABCS_OKAY);
    EXPECT_EQ(ZabDB_ApplDeletePrinter(srvr, 3), ZABCS_NOT_EXIST);
}

// A leading byte of 1 is dropped, and a file without it is returned unchanged. The mark alone
// gives an empty text, while an empty file gives no text at all.
TEST_F(AppTest, ViewFilesKeepOrDropTheirMarkByte) {
    Appl a(10, "ten");
    ASSERT_EQ(ZabDB_ApplAdd(srvr, 5, &a.a), ZABCS_OKAY);
    struct Case {
        std::string bytes;
        const char* view;  // nullptr: no text
    };
    // A hex escape runs on over every hex digit that follows. "\x01text" works because t is not
    // one, but a text starting with a digit or a to f would need a split literal.
    const Case cases[] = {{"\x01text", "text"}, {"plain", "plain"}, {"\x01", ""}, {"", nullptr}};
    // No view has been stored yet, so the test makes the directory itself. The assertion fails if
    // it is already there.
    ASSERT_EQ(mkdir(viewDir.c_str(), 0750), 0);
    for (const Case& c : cases) {
        WriteFile(viewDir + "x.fvw", c.bytes);
        ZabPROF_WritePrivateProfileString("10", "FIXED_VIEW", "x.fvw", appTbl.c_str());
        // Id 3 has no private view, so the lookup falls back to the application's own view with id
        // 0.
        auto [id, text] = ViewOf(3);
        EXPECT_EQ(id, 0);
        EXPECT_EQ(text, c.view != nullptr ? c.view : "<null>") << c.bytes;
    }
}

TEST_F(AppTest, PrivateViews) {
    Appl a(10, "ten");
    a.a.fixed_view = const_cast<char*>("own");
    ASSERT_EQ(ZabDB_ApplAdd(srvr, 5, &a.a), ZABCS_OKAY);
    // The larger id is added first, and the list still comes out ascending.
    ASSERT_EQ(AddView(80001, "group view"), ZABCS_OKAY);
    ASSERT_EQ(AddView(7, "user view"), ZABCS_OKAY);
    EXPECT_EQ(Ids(), "7,80001");
    EXPECT_EQ(ViewOf(7), (std::pair<ZabId, std::string>{7, "user view"}));
    EXPECT_EQ(ViewOf(9), (std::pair<ZabId, std::string>{0, "own"}));

    // A second view for a listed id is refused before a file is made.
    std::string cnt = Get("SYSTEM", "APP_CNT", systemTbl);
    EXPECT_EQ(AddView(7, "again"), ZABCS_EXISTS);
    EXPECT_EQ(Get("SYSTEM", "APP_CNT", systemTbl), cnt);
    EXPECT_EQ(ViewOf(7).second, "user view");

    ZabIdAppl v{};
    std::vector<ZabId> walk;
    // Each row brings its own text, which is freed before the next call fills the record again.
    for (ZabCS rc = ZabDB_ApplIdQuery(srvr, 5, 10, &v); rc == ZABCS_OKAY;
         rc = ZabDB_ApplIdQueryNext(srvr, &v)) {
        walk.push_back(v.id);
        std::free(v.view);
    }
    EXPECT_EQ(walk, (std::vector<ZabId>{7, 80001}));

    ZabIdAppl changed{7, const_cast<char*>("changed")};
    ASSERT_EQ(ZabDB_ApplIdUpdate(srvr, 5, 10, 7, &changed), ZABCS_OKAY);
    EXPECT_EQ(ViewOf(7).second, "changed");
    // The file name is read before the delete, because the key goes away with its section.
    std::string file = Get("5|10|7", "USER_VIEW", appusrTbl);

    // Deleting a view removes its file and its section: the id then sees the application's view.
    ASSERT_EQ(ZabDB_ApplIdDelete(srvr, 5, 10, 7), ZABCS_OKAY);
    EXPECT_FALSE(Exists(viewDir + file));
    EXPECT_EQ(Get("5|10|7", "USER_VIEW", appusrTbl), "<none>");
    EXPECT_EQ(ViewOf(7), (std::pair<ZabId, std::string>{0, "own"}));
    // The list still holds 80001, so the second removal finds a list without 7 and answers
    // ZABCS_NOT_EXIST.
    EXPECT_EQ(ZabDB_ApplIdDelete(srvr, 5, 10, 7), ZABCS_NOT_EXIST);

    // Id 0 removes the remaining views together with the IDS key, so a new walk finds nothing.
    ASSERT_EQ(ZabDB_ApplIdDelete(srvr, 5, 10, 0), ZABCS_OKAY);
    EXPECT_EQ(Ids(), "<none>");
    EXPECT_EQ(Get("5|10|80001", "USER_VIEW", appusrTbl), "<none>");
    EXPECT_EQ(ZabDB_ApplIdQuery(srvr, 5, 10, &v), ZABCS_NOT_EXIST);
    // An add for id 0 succeeds even with a null record.
    EXPECT_EQ(ZabDB_ApplIdAdd(srvr, 5, 10, 0, nullptr), ZABCS_OKAY);
    EXPECT_EQ(Mode(appusrTbl), 0600);
}

}  // namespace
