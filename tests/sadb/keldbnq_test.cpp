// Local named queries: the list file and record bytes (read back with Python's struct module), the
// walk with its owner filter, deletes by name, owner and folder, updates and broken records.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelbytes.h"
#include "keldbstore_testutil.h"

namespace {

using keldb_test::Get;
using keldb_test::ReadFile;
using keldb_test::TempDir;
using keldb_test::WriteFile;

// Unlike a note file, a query file holds exactly one record, so its total must equal the file
// size. The name field takes bytes 12 to 72, the text length stands at 73 and the text runs from
// 77 to the end.
constexpr const char* kDecoder = R"(import struct, sys
data = open(sys.argv[1], 'rb').read()
total, owner, fid = struct.unpack_from('<III', data, 0)
name = data[12:73].split(b'\0')[0].decode()
tlen, = struct.unpack_from('<I', data, 73)
text = data[77:77 + tlen]
assert total == len(data) and 77 + tlen == total and text.endswith(b'\0')
print(total, owner, fid, name, tlen, text[:-1].decode())
)";

// Works like the note fixture but with the writable store only. KEL ends in a slash here, so that
// spelling of the path is covered as well.
class NamedQueries : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(getcwd(oldCwd, sizeof oldCwd) != nullptr);
        std::filesystem::create_directories(kel);
        ASSERT_EQ(chdir(tmp.path().c_str()), 0);
        WriteFile(tmp / "KEL.INI", "[PATHS]\r\nKEL=" + kel + "/\r\n");
        keldbstore_test::SetLabel(srvr.get(), "SET1");
    }
    void TearDown() override { ASSERT_EQ(chdir(oldCwd), 0); }

    // A name too long for the field is cut to fit by snprintf, and text is only borrowed for the
    // duration of the call.
    ZabCS Add(ZabId owner, ZabFid fid, const char* name, const char* text) {
        ZabNamedQuery nq{};
        nq.id = owner;
        nq.fid = fid;
        std::snprintf(nq.name, sizeof nq.name, "%s", name);
        nq.buf = const_cast<char*>(text);
        return ZabDB_NamedQueryAdd(srvr.get(), &nq);
    }
    // "owner:name=text" of each query the walk of fid gives.
    std::vector<std::string> Walk(ZabFid fid, const char* ugids, ZabCS* end) {
        // Each text is freed before nq is filled again. The folder number is checked on each row,
        // so a query from another folder fails the test even if its text looks right.
        std::vector<std::string> rows;
        ZabNamedQuery nq{};
        ZabCS rc = ZabDB_NamedQueryQuery(srvr.get(), fid, ugids, &nq);
        while (rc == ZABCS_OKAY) {
            rows.push_back(std::to_string(nq.id) + ":" + nq.name + "=" + nq.buf);
            EXPECT_EQ(nq.fid, fid);
            std::free(nq.buf);
            rc = ZabDB_NamedQueryQueryNext(srvr.get(), &nq);
        }
        *end = rc;
        return rows;
    }

    char oldCwd[4096];
    TempDir tmp{"keldbnq"};
    std::string kel = tmp / "kel";
    std::string store = kel + "/query/SET1";
    std::string list = store + "/namedq.ndq";
    keldb_test::ServerPtr srvr = keldb_test::LocalServer(tmp / "arch");
};

// Three kinds of section work together in the list file: NAMED_QUERIES for the whole store, one
// per folder with the numbers of its queries, and NDQ_n with the name, owner and file of query n.
TEST_F(NamedQueries, AddWritesTheListAndRecordBytes) {
    ASSERT_EQ(Add(17, 5, "Unpaid", "amount > 100 AND x<5"), ZABCS_OKAY);
    EXPECT_EQ(Get("NAMED_QUERIES", "NAMEDQ", list), "1");
    EXPECT_EQ(Get("5", "NAMEDQ", list), "1");
    EXPECT_EQ(Get("NDQ_1", "NAME", list), "Unpaid");
    EXPECT_EQ(Get("NDQ_1", "UGID", list), "17");
    EXPECT_EQ(Get("NDQ_1", "FILE", list), "vyr00000.ndq");
    int status = 0;
    std::string out = keldbstore_test::Python(tmp, kDecoder, "'" + store + "/vyr00000.ndq'", &status);
    EXPECT_EQ(status, 0) << out;
    // The criteria have 20 characters, 21 with the terminator, and follow 77 fixed bytes: 77 + 21
    // = 98.
    EXPECT_EQ(out, "98 17 5 Unpaid 21 amount > 100 AND x<5\n");

    // A file number already taken is passed over; the folder's list grows in order.
    WriteFile(store + "/vyr00001.ndq", "taken");
    ASSERT_EQ(Add(0, 5, "All", ""), ZABCS_OKAY);
    // Query and file numbers move together, the file being one lower. Passing over vyr00001
    // therefore also skips number 2, and the second query becomes NDQ_3 with vyr00002.
    EXPECT_EQ(Get("NDQ_3", "FILE", list), "vyr00002.ndq");
    EXPECT_EQ(Get("5", "NAMEDQ", list), "1,3");
    std::string longText(32701, 'q');
    EXPECT_EQ(Add(0, 5, "Long", longText.c_str()), ZABCS_FAILED);
}

TEST_F(NamedQueries, WalkHoldsManyQueriesAndFiltersOwners) {
    // The folder's list runs from 1 to 260: 9 + 180 + 483 digits and 259 commas, 931 characters.
    // If reading cut that value short, the last queries would be missing from the walk.
    for (int i = 0; i < 260; ++i) ASSERT_EQ(Add(0, 9, ("q" + std::to_string(i)).c_str(), "t"), ZABCS_OKAY);
    ZabCS end;
    std::vector<std::string> rows = Walk(9, nullptr, &end);
    EXPECT_EQ(end, ZABCS_NOT_EXIST);
    ASSERT_EQ(rows.size(), 260u);
    EXPECT_EQ(rows.back(), "0:q259=t");

    for (ZabId owner : {0, 17, 23, 170, 80001}) ASSERT_EQ(Add(owner, 4, "n", "c"), ZABCS_OKAY);
    EXPECT_EQ(Walk(4, "IN (17,80001)", &end), (std::vector<std::string>{"0:n=c", "17:n=c", "80001:n=c"}));
    EXPECT_EQ(Walk(4, "IN (1,7,1700)", &end), std::vector<std::string>{"0:n=c"}) << "ids compare whole";
    EXPECT_EQ(Walk(4, nullptr, &end).size(), 5u);
    // An empty folder ends with the same code as a walk that has run out, so callers need no
    // special case.
    EXPECT_TRUE(Walk(3, nullptr, &end).empty());
    EXPECT_EQ(end, ZABCS_NOT_EXIST);
}

TEST_F(NamedQueries, DeleteByNameOwnerAndFolder) {
    ASSERT_EQ(Add(17, 5, "Same", "a"), ZABCS_OKAY);
    ASSERT_EQ(Add(23, 5, "same", "b"), ZABCS_OKAY);
    ASSERT_EQ(Add(17, 6, "Other", "c"), ZABCS_OKAY);
    ASSERT_EQ(Add(0, 6, "Public", "d"), ZABCS_OKAY);
    ZabCS end;

    EXPECT_EQ(ZabDB_NamedQueryDelete(srvr.get(), 17, 5, "nothing"), ZABCS_OKAY);
    // The name matches when case is ignored, so only the owner check keeps the query. The folder's
    // list must still show both numbers.
    EXPECT_EQ(ZabDB_NamedQueryDelete(srvr.get(), 1, 5, "SAME"), ZABCS_OKAY) << "owner 1 does not match 17";
    EXPECT_EQ(Get("5", "NAMEDQ", list), "1,2");
    EXPECT_EQ(ZabDB_NamedQueryDelete(srvr.get(), 17, 5, "SAME"), ZABCS_OKAY);
    // Both names are equal without regard to case, so the owner alone decides which one goes.
    EXPECT_EQ(Walk(5, nullptr, &end), std::vector<std::string>{"23:same=b"});
    // A deleted query loses its file and its NDQ section at once, whereas a deleted note is only
    // marked.
    EXPECT_FALSE(std::filesystem::exists(store + "/vyr00000.ndq"));
    EXPECT_EQ(Get("NDQ_1", "NAME", list), "<none>");
    EXPECT_EQ(ZabDB_NamedQueryDelete(srvr.get(), 23, 5, "same"), ZABCS_OKAY);
    EXPECT_EQ(Get("5", "NAMEDQ", list), "<none>") << "the emptied folder's section goes";
    // The folder no longer has a section, which gives ZABCS_NOT_EXIST; the earlier delete of
    // "nothing" found the folder but no match and gave ZABCS_OKAY.
    EXPECT_EQ(ZabDB_NamedQueryDelete(srvr.get(), 23, 5, "same"), ZABCS_NOT_EXIST);

    // A user going away: every query of that owner in every folder.
    ASSERT_EQ(Add(17, 5, "Again", "e"), ZABCS_OKAY);
    // Folder 0 with a null name reaches across folders: "Again" in 5 and "Other" in 6 both go, and
    // the public query in 6 stays.
    EXPECT_EQ(ZabDB_NamedQueryDelete(srvr.get(), 17, 0, nullptr), ZABCS_OKAY);
    EXPECT_TRUE(Walk(5, nullptr, &end).empty());
    EXPECT_EQ(Walk(6, nullptr, &end), std::vector<std::string>{"0:Public=d"});
    // A folder going away: every query of every owner.
    ASSERT_EQ(Add(40, 6, "x", "f"), ZABCS_OKAY);
    // Owner 0 stands for any owner here, not just for public queries: the query of owner 40 goes
    // together with the public one.
    EXPECT_EQ(ZabDB_NamedQueryDelete(srvr.get(), 0, 6, nullptr), ZABCS_OKAY);
    EXPECT_EQ(Get("6", "NAMEDQ", list), "<none>");
    EXPECT_EQ(ZabDB_NamedQueryDelete(srvr.get(), 0, 0, nullptr), ZABCS_NOT_EXIST);
}

// An update looks for a query with the same owner, folder and name, ignoring case. It takes over
// the new spelling of the name as well as the text, so "q" becomes "Q" and the folder still has
// one query.
TEST_F(NamedQueries, UpdateReplacesOrFindsNothing) {
    ZabNamedQuery nq{};
    nq.id = 17;
    nq.fid = 5;
    std::strcpy(nq.name, "Q");
    nq.buf = const_cast<char*>("new");
    EXPECT_EQ(ZabDB_NamedQueryUpdate(srvr.get(), &nq), ZABCS_NOT_EXIST);
    EXPECT_EQ(Get("5", "NAMEDQ", list), "<none>") << "nothing added";
    ASSERT_EQ(Add(17, 5, "q", "old"), ZABCS_OKAY);
    EXPECT_EQ(ZabDB_NamedQueryUpdate(srvr.get(), &nq), ZABCS_OKAY);
    ZabCS end;
    EXPECT_EQ(Walk(5, nullptr, &end), std::vector<std::string>{"17:Q=new"});
}

TEST_F(NamedQueries, BrokenRecordsAndSettings) {
    ASSERT_EQ(Add(0, 5, "q", "criteria"), ZABCS_OKAY);
    const std::string file = store + "/vyr00000.ndq";
    const std::string good = ReadFile(file);
    auto with = [&](size_t at, uint32_t v) {
        std::string bad = good;
        kelbytes::StoreLE32(v, bad.data() + at);
        return bad;
    };
    // The good record is 77 + 9 = 86 bytes. Length 100 would need 177, total 500 exceeds the file,
    // and the cut at 40 ends inside the name. The last case is well formed in size, but its folder
    // field disagrees with the folder being walked.
    for (const std::string& bad : {with(73, 0), with(73, 100), with(73, 40000), with(0, 500),
                                   good.substr(0, 40), with(8, 6) /* a record of another folder */}) {
        WriteFile(file, bad);
        ZabNamedQuery nq{};
        EXPECT_EQ(ZabDB_NamedQueryQuery(srvr.get(), 5, nullptr, &nq), ZABCS_FAILED);
        // A failed query leaves no text for the caller to free.
        EXPECT_EQ(nq.buf, nullptr);
    }
    ASSERT_EQ(ZabPROF_WritePrivateProfileString("NDQ_1", "FILE", "../vyr00000.ndq", list.c_str()), 0);
    ZabNamedQuery nq{};
    EXPECT_EQ(ZabDB_NamedQueryQuery(srvr.get(), 5, nullptr, &nq), ZABCS_FAILED) << "a name leaving the store";

    // Here the KEL key is absent altogether, and the add must fail rather than build a path that
    // starts at "/query".
    WriteFile(tmp / "KEL.INI", "[PATHS]\r\n");
    EXPECT_EQ(Add(0, 5, "q", "c"), ZABCS_FAILED);
    EXPECT_FALSE(std::filesystem::exists("/query/SET1"));
}

}  // namespace
