// Id counters: the shared id, the CD and node counters, the per-group counters, load names with their
// suffix carry, the short group names, and two processes sharing the shared counter.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "keldb_testutil.h"

namespace {

using keldb_test::Get;
using keldb_test::ReadFile;
using keldb_test::TempDir;
using keldb_test::UseTables;
using keldb_test::WriteFile;

// Fixture that gives each test a fresh system table in a temporary directory. The table paths are
// globals shared with the code under test, so they are set before each test and cleared after it.
class Ids : public ::testing::Test {
  protected:
    void SetUp() override {
        // This has to come first, because the write below uses the path it sets.
        UseTables(tmp.path());
        // The counters start at different values, so a call that takes the wrong one shows in its
        // result.
        WriteFile(systemTbl, "[SYSTEM]\r\nCODEPAGE=819\r\nID=41\r\nCDID=7\r\nNID=32767\r\nNAME=AAA\r\n");
    }
    void TearDown() override {
        // The globals outlive the fixture. Left set, they would still name this test's directory
        // in the next one.
        systemTbl.clear();
        agTbl.clear();
    }
    TempDir tmp{"keldb"};
    ZabServer* srvr = nullptr;  // the counters do not look at the server
};

// A counter stores the next id to give: the call returns the stored value and writes back one
// more. Five kinds of id draw on ID in turn and get 41 to 45, so an id is unique across kinds.
// CDID counts on its own.
TEST_F(Ids, SharedCounterServesEveryKind) {
    ZabAgid agid = -1;
    EXPECT_EQ(ZabDB_GetNextAgid(srvr, &agid), ZABCS_OKAY);
    EXPECT_EQ(agid, 41);
    EXPECT_EQ(Get("SYSTEM", "ID", systemTbl), "42");
    ZabFid fid = -1;
    EXPECT_EQ(ZabDB_GetNextFid(srvr, &fid), ZABCS_OKAY);
    EXPECT_EQ(fid, 42);
    ZabAid aid;
    ZabPid pid;
    ZabSid sid;
    EXPECT_EQ(ZabDB_GetNextAid(srvr, &aid), ZABCS_OKAY);
    EXPECT_EQ(ZabDB_GetNextPid(srvr, &pid), ZABCS_OKAY);
    EXPECT_EQ(ZabDB_GetNextSid(srvr, &sid), ZABCS_OKAY);
    EXPECT_EQ(aid, 43);
    EXPECT_EQ(pid, 44);
    EXPECT_EQ(sid, 45);

    ZabCDid cd = -1;
    EXPECT_EQ(ZabDB_GetNextCDId(srvr, &cd), ZABCS_OKAY);
    EXPECT_EQ(cd, 7);
    EXPECT_EQ(Get("SYSTEM", "CDID", systemTbl), "8");
}

TEST_F(Ids, MissingCounterFailsAndWritesNothing) {
    // ID is present but empty, while CDID, NID and NAME are absent. Both count as missing.
    WriteFile(systemTbl, "[SYSTEM]\r\nCODEPAGE=819\r\nID=\r\n");
    std::string before = ReadFile(systemTbl);
    // The outputs start with values other than zero or empty, so the checks show that a failed
    // call clears them.
    ZabAgid agid = 99;
    EXPECT_EQ(ZabDB_GetNextAgid(srvr, &agid), ZABCS_FAILED);
    EXPECT_EQ(agid, 0);
    ZabCDid cd = 99;
    EXPECT_EQ(ZabDB_GetNextCDId(srvr, &cd), ZABCS_FAILED);
    EXPECT_EQ(cd, 0);
    ZabNid nid = 99;
    EXPECT_EQ(ZabDB_GetNextNid(srvr, &nid), ZABCS_FAILED);
    EXPECT_EQ(nid, 0);
    char name[ZABDB_AG_NAME_SIZE] = "x";
    EXPECT_EQ(ZabDB_GetNextAgName(srvr, name), ZABCS_FAILED);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(ReadFile(systemTbl), before);
}

TEST_F(Ids, NodeIdsAreSixteenBits) {
    ZabNid nid = 0;
    EXPECT_EQ(ZabDB_GetNextNid(srvr, &nid), ZABCS_OKAY);
    EXPECT_EQ(nid, 32767);
    // 32767 is the largest signed 16-bit value, so one more wraps to -32768. That is stored as
    // text, and the next call reads it back and hands it out.
    EXPECT_EQ(Get("SYSTEM", "NID", systemTbl), "-32768");
    EXPECT_EQ(ZabDB_GetNextNid(srvr, &nid), ZABCS_OKAY);
    EXPECT_EQ(nid, -32768);
}

TEST_F(Ids, GroupCountersStartAtOne) {
    ZabRid rid = 0;
    // Neither the group table nor section 12 exists yet. The first call creates them, hands out 1
    // and stores 2.
    EXPECT_EQ(ZabDB_GetNextAgRid(srvr, 12, &rid), ZABCS_OKAY);
    EXPECT_EQ(rid, 1);
    EXPECT_EQ(ZabDB_GetNextAgRid(srvr, 12, &rid), ZABCS_OKAY);
    EXPECT_EQ(rid, 2);
    EXPECT_EQ(Get("12", "RESGRP", agTbl), "3");
    ZabIdLong seg = 0;
    // The section is added to the text already there, so the counter of group 12 stays in the
    // table.
    WriteFile(agTbl, ReadFile(agTbl) + "[13]\r\nSEG_ID=9\r\n");
    EXPECT_EQ(ZabDB_GetNextAgSegId(srvr, 13, &seg), ZABCS_OKAY);
    EXPECT_EQ(seg, 9);
    EXPECT_EQ(Get("13", "SEG_ID", agTbl), "10");
    // Taking resource ids for group 12 must not create its segment counter.
    EXPECT_EQ(Get("12", "SEG_ID", agTbl), "<none>");
}

// A load name is the number followed by a three-letter suffix. After 999999 the number returns to
// 1 and the suffix moves on, first letter first. A letter past Z restarts at F and carries to the
// right, so ZAA becomes FBA and ZZY becomes FFZ. The call fails when ZZZ has no successor, when
// the suffix is not three letters long, or when the number is above 999999.
TEST_F(Ids, LoadIdsCarryIntoTheirSuffix) {
    struct Case {
        const char* number;  // stored LOAD_ID, or null for none
        const char* suffix;  // stored LOAD_ID_SUFFIX, or null for none
        int rc;
        const char* lid;
        const char* nextNumber;
        const char* nextSuffix;  // "<none>" when never written
    } cases[] = {
        {nullptr, nullptr, ZABCS_OKAY, "1FAA", "2", "<none>"},
        {"17", "FAA", ZABCS_OKAY, "17FAA", "18", "FAA"},
        {"999999", "FAA", ZABCS_OKAY, "999999FAA", "1", "GAA"},
        {"999999", "ZAA", ZABCS_OKAY, "999999ZAA", "1", "FBA"},
        {"999999", "ZZY", ZABCS_OKAY, "999999ZZY", "1", "FFZ"},
        {"999999", "ZZZ", ZABCS_FAILED, "", "999999", "ZZZ"},
        {"5", "FA", ZABCS_FAILED, "", "5", "FA"},
        {"5", "FAAA", ZABCS_FAILED, "", "5", "FAAA"},
        {"1000000", "FAA", ZABCS_FAILED, "", "1000000", "FAA"},
    };
    for (const Case& c : cases) {
        std::string text = "[3]\r\n";
        if (c.number != nullptr) text += std::string("LOAD_ID=") + c.number + "\r\n";
        if (c.suffix != nullptr) text += std::string("LOAD_ID_SUFFIX=") + c.suffix + "\r\n";
        WriteFile(agTbl, text);
        std::string what = std::string(c.number ? c.number : "-") + "/" + (c.suffix ? c.suffix : "-");
        // The old text shows whether a failed call empties the name.
        char lid[ZABDB_LOAD_ID_SIZE + 2] = "junk";
        EXPECT_EQ(ZabDB_GetNextAgLoadId(srvr, 3, lid), c.rc) << what;
        EXPECT_STREQ(lid, c.lid) << what;
        EXPECT_EQ(Get("3", "LOAD_ID", agTbl), c.nextNumber) << what;
        // With nothing stored the call uses 1 and FAA, but it writes only the number. The suffix
        // is first stored when there is one to keep or to change.
        EXPECT_EQ(Get("3", "LOAD_ID_SUFFIX", agTbl), c.nextSuffix) << what;
        if (c.rc != ZABCS_OKAY) {
            EXPECT_EQ(ReadFile(agTbl), text) << "nothing written";
        }
    }
}

// The first letter is the fastest: AAA is followed by BAA, and ZBA carries into ACA. When every
// letter is Z the name grows by one, up to eight letters. ZZZZZZZZ is not handed out at all,
// because its successor could not be stored.
TEST_F(Ids, GroupNamesCountInLetters) {
    struct Case {
        const char* stored;
        int rc;
        const char* handed;
        const char* next;
    } cases[] = {
        {"AAA", ZABCS_OKAY, "AAA", "BAA"},
        {"ZBA", ZABCS_OKAY, "ZBA", "ACA"},
        {"ZZA", ZABCS_OKAY, "ZZA", "AAB"},   // a carry reaches the last letter
        {"ZZZ", ZABCS_OKAY, "ZZZ", "AAAA"},  // out of letters: one more
        {"ZZZZZZZY", ZABCS_OKAY, "ZZZZZZZY", "AAAAAAAZ"},
        {"ZZZZZZZZ", ZABCS_FAILED, "", "ZZZZZZZZ"},  // a ninth letter would not fit
        {"ABCDEFGHI", ZABCS_FAILED, "", "ABCDEFGHI"},
    };
    for (const Case& c : cases) {
        WriteFile(systemTbl, std::string("[SYSTEM]\r\nNAME=") + c.stored + "\r\n");
        char name[ZABDB_AG_NAME_SIZE] = "x";
        EXPECT_EQ(ZabDB_GetNextAgName(srvr, name), c.rc) << c.stored;
        EXPECT_STREQ(name, c.handed) << c.stored;
        EXPECT_EQ(Get("SYSTEM", "NAME", systemTbl), c.next) << c.stored;
    }
}

TEST_F(Ids, NoTablesBeforeTheFirstStep) {
    // Empty paths stand for the state before any table has been chosen. The calls must fail
    // instead of opening a file.
    systemTbl.clear();
    agTbl.clear();
    ZabAgid agid = 5;
    EXPECT_EQ(ZabDB_GetNextAgid(srvr, &agid), ZABCS_FAILED);
    EXPECT_EQ(agid, 0);
    ZabRid rid = 5;
    EXPECT_EQ(ZabDB_GetNextAgRid(srvr, 1, &rid), ZABCS_FAILED);
    char lid[ZABDB_LOAD_ID_SIZE];
    EXPECT_EQ(ZabDB_GetNextAgLoadId(srvr, 1, lid), ZABCS_FAILED);
    // A lock file is named by adding .lck to the table path, so an empty path would leave a file
    // called .lck in the working directory.
    EXPECT_EQ(access(".lck", F_OK), -1) << "no lock file for an empty path";
}

// Two processes take 1,000 shared ids each: the counter ends 2,000 higher and no id comes twice.
TEST_F(Ids, TwoProcessesShareTheIdCounter) {
    constexpr int kSteps = 1000;
    // After the fork the two processes share no memory, so the child passes its ids to the parent
    // through this file.
    std::string childIds = tmp / "child.ids";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        FILE* out = std::fopen(childIds.c_str(), "w");
        int failed = out == nullptr;
        for (int i = 0; i < kSteps && !failed; ++i) {
            ZabAgid id;
            if (ZabDB_GetNextAgid(nullptr, &id) != ZABCS_OKAY)
                failed = 1;
            else
                std::fprintf(out, "%d\n", id);
        }
        // _exit does not flush stdio buffers. Without this close, the last ids might never reach
        // the file.
        if (out != nullptr) std::fclose(out);
        _exit(failed);
    }
    std::set<ZabIdLong> seen;
    int failures = 0;
    for (int i = 0; i < kSteps; ++i) {
        // The parent takes file ids and the child group ids. Both come from the ID counter, so
        // they must not collide either.
        ZabFid id;
        if (ZabDB_GetNextFid(nullptr, &id) != ZABCS_OKAY)
            ++failures;
        else
            seen.insert(id);
    }
    int status = 0;
    // The child must have ended before its file is read, or the list could be incomplete.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(failures, 0);
    FILE* in = std::fopen(childIds.c_str(), "r");
    ASSERT_NE(in, nullptr);
    int v;
    while (std::fscanf(in, "%d", &v) == 1) EXPECT_TRUE(seen.insert(v).second) << "handed out twice: " << v;
    std::fclose(in);
    // The set drops repeats, so a size of 2000 also rules out an id given twice within the parent.
    EXPECT_EQ(seen.size(), 2u * kSteps);
    // Starting at 41, 2000 steps end at 2041. A lower value would mean that one process overwrote
    // the other's step.
    EXPECT_EQ(Get("SYSTEM", "ID", systemTbl), std::to_string(41 + 2 * kSteps));
    EXPECT_EQ(Get("SYSTEM", "CODEPAGE", systemTbl), "819") << "the rest of the table survives";
    // The lock file sits beside the table and is not taken for a table.
    EXPECT_EQ(access((systemTbl + ".lck").c_str(), F_OK), 0);
    // The name contains "system.tbl", so the test for table files has to look at how the name
    // ends.
    EXPECT_FALSE(ZabDBP_IsTableFile("system.tbl.lck"));
}

}  // namespace
