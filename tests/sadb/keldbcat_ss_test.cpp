// Storage sets and nodes: list orders, taken ids and names, node arrays, the in-use test and the
// one unsigned form of node ids.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "keldbcat_usertest.h"

namespace {

using keldbcat_test::ReadFile;
using keldbcat_test::WriteFile;

// The type and description are the same for each set, so tests tell sets apart by id and name. The
// name is copied without a bound and must fit with its terminator.
ZabStorageSet MakeSet(ZabSid sid, const char* name) {
    ZabStorageSet s{};
    s.sid = sid;
    std::strcpy(s.name, name);
    std::strcpy(s.desc, "cache set");
    s.type = 'L';
    return s;
}

// The record is zeroed first, so bytes after each text are 0. The fixed host, status and secondary
// node are what the tests read back.
ZabStorageNode MakeNode(ZabNid nid, const char* name) {
    ZabStorageNode n{};
    n.nid = nid;
    std::strcpy(n.name, name);
    std::strcpy(n.logon, "admin");
    std::strcpy(n.passwd, "secret");
    std::strcpy(n.hostname, "objects.example");
    n.status = 2;
    n.sec_nid = 4;
    return n;
}

// The helpers read the raw keys of the tables, so what was written is checked apart from the
// library's own read calls.
class StorageTest : public keldbcat_test::Catalog {
  protected:
    std::string Sets() { return Get("STORAGE_SETS", "STORAGE_SETS", ssTbl); }
    std::string Nodes(ZabSid sid) { return Get(std::to_string(sid), "STORAGE_NODES", ssTbl); }
    std::string NodeNum(ZabSid sid) { return Get(std::to_string(sid), "NODE_NUM", ssTbl); }
    // A read set owns a node array from the C heap, which the caller has to release before reusing
    // the record. A null array is accepted, so this can follow a failed read as well.
    static void Free(ZabStorageSet* s) {
        std::free(s->nodes);
        s->nodes = nullptr;
    }
};

TEST_F(StorageTest, SetsAreListedInAddOrderAndIdsAndNamesAreTaken) {
    ZabStorageSet nine = MakeSet(9, "Cache"), four = MakeSet(4, "Disk");
    ZabStorageSet upd = MakeSet(4, "Disk2");
    EXPECT_EQ(ZabDB_StorageSetUpdate(srvr, &upd), ZABCS_FAILED);  // no set list yet
    ASSERT_EQ(ZabDB_StorageSetAdd(srvr, &nine), ZABCS_OKAY);
    ASSERT_EQ(ZabDB_StorageSetAdd(srvr, &four), ZABCS_OKAY);
    EXPECT_EQ(Sets(), "9,4");
    // Each record clashes in one way only: the first has a new id and a name that differs just in
    // case, the second a new name and a taken id.
    ZabStorageSet sameName = MakeSet(5, "cACHE"), sameId = MakeSet(9, "Other");
    EXPECT_EQ(ZabDB_StorageSetAdd(srvr, &sameName), ZABCS_EXISTS);
    EXPECT_EQ(ZabDB_StorageSetAdd(srvr, &sameId), ZABCS_EXISTS);
    // List entries are compared as numbers, so "012" already takes id 12 although the text
    // differs.
    ZabPROF_WritePrivateProfileString("STORAGE_SETS", "STORAGE_SETS", "9,4,012", ssTbl.c_str());
    ZabStorageSet padded = MakeSet(12, "Twelve");
    EXPECT_EQ(ZabDB_StorageSetAdd(srvr, &padded), ZABCS_EXISTS);
    EXPECT_EQ(ZabDB_StorageSetUpdate(srvr, &upd), ZABCS_OKAY);
    EXPECT_EQ(Get("4", "NAME", ssTbl), "Disk2");
    // The letter is stored as its character code in decimal, not as the letter.
    EXPECT_EQ(Get("4", "LOAD_TYPE", ssTbl), std::to_string('L'));
    EXPECT_EQ(Mode(ssTbl), 0600);
}

TEST_F(StorageTest, NodesAreListedCountedAndReadBackWhole) {
    ZabStorageSet set = MakeSet(9, "Cache");
    ASSERT_EQ(ZabDB_StorageSetAdd(srvr, &set), ZABCS_OKAY);
    ZabStorageNode three = MakeNode(3, "third"), one = MakeNode(1, "first");
    // This overwrites the short name with 60 letters. The zeroed bytes behind them end the string,
    // and the read must return the full length.
    std::memset(three.name, 'n', 60);
    std::strcpy(three.passwd, "01234567890123456789");
    ASSERT_EQ(ZabDB_StorageNodeAdd(srvr, 9, &three), ZABCS_OKAY);
    ASSERT_EQ(ZabDB_StorageNodeAdd(srvr, 9, &one), ZABCS_OKAY);
    // The refused add must leave the list and the count alone, which the next two checks confirm.
    EXPECT_EQ(ZabDB_StorageNodeAdd(srvr, 9, &one), ZABCS_FAILED);  // its section exists
    EXPECT_EQ(Nodes(9), "3,1");
    EXPECT_EQ(NodeNum(9), "2");
    EXPECT_EQ(Mode(snodeTbl), 0600);

    ZabStorageSet r{};
    ASSERT_EQ(ZabDB_StorageSetGetInfo(srvr, 9, &r), ZABCS_OKAY);
    // The count and the pointer are asserted before the array is indexed, because a failed read
    // leaves it null.
    ASSERT_EQ(r.node_num, 2);
    ASSERT_NE(r.nodes, nullptr);
    EXPECT_EQ(r.nodes[0].nid, 3);
    EXPECT_EQ(std::string(r.nodes[0].name), std::string(60, 'n'));
    EXPECT_STREQ(r.nodes[0].passwd, "01234567890123456789");
    EXPECT_STREQ(r.nodes[1].hostname, "objects.example");
    EXPECT_EQ(r.nodes[1].status, 2u);
    EXPECT_EQ(r.nodes[1].sec_nid, 4);
    EXPECT_STREQ(r.name, "Cache");
    EXPECT_EQ(r.type, 'L');
    // Reading one set by id leaves no walk to continue.
    EXPECT_EQ(ZabDB_StorageSetQueryNext(srvr, &r), ZABCS_NOT_EXIST);
    Free(&r);

    ZabStorageNode changed = MakeNode(1, "renamed");
    EXPECT_EQ(ZabDB_StorageNodeUpdate(srvr, 9, &changed), ZABCS_OKAY);
    // An update rewrites the node's section and keeps its place in the list.
    EXPECT_EQ(Nodes(9), "3,1");
    EXPECT_EQ(ZabDB_StorageNodeDelete(srvr, 9, 3), ZABCS_OKAY);
    EXPECT_EQ(Nodes(9), "1");
    EXPECT_EQ(NodeNum(9), "1");
    EXPECT_EQ(ZabDB_StorageNodeDelete(srvr, 9, 3), ZABCS_FAILED);  // no longer listed
    // Node id 0 stands for all nodes of the set, so this succeeds, empties the list and removes
    // the section of node 1.
    EXPECT_EQ(ZabDB_StorageNodeDelete(srvr, 9, 0), ZABCS_OKAY);
    EXPECT_EQ(Nodes(9), "");
    EXPECT_EQ(NodeNum(9), "0");
    EXPECT_EQ(Get("9|1", "NAME", snodeTbl), "<none>");
}

TEST_F(StorageTest, NodeIdsHaveOneUnsignedForm) {
    ZabStorageSet set = MakeSet(9, "Cache");
    ASSERT_EQ(ZabDB_StorageSetAdd(srvr, &set), ZABCS_OKAY);
    // The cast wraps -2 to 65534. List, section name and SEC_NID must all use that unsigned form,
    // or later lookups would miss the node.
    ZabStorageNode high = MakeNode(static_cast<ZabNid>(-2), "high");  // 65534
    high.sec_nid = static_cast<ZabNid>(-1);
    ASSERT_EQ(ZabDB_StorageNodeAdd(srvr, 9, &high), ZABCS_OKAY);
    EXPECT_EQ(Nodes(9), "65534");
    EXPECT_EQ(Get("9|65534", "SEC_NID", snodeTbl), "65535");
    ZabStorageSet r{};
    ASSERT_EQ(ZabDB_StorageSetGetInfo(srvr, 9, &r), ZABCS_OKAY);
    ASSERT_EQ(r.node_num, 1);
    EXPECT_EQ(r.nodes[0].nid, static_cast<ZabNid>(-2));
    EXPECT_EQ(r.nodes[0].sec_nid, static_cast<ZabNid>(-1));
    Free(&r);
    // An older signed entry in the list is the same node.
    ZabPROF_WritePrivateProfileString("9", "STORAGE_NODES", "-2", ssTbl.c_str());
    // The id passed in is 65534 as a number, so the match with "-2" has to be made on the
    // converted value, not on the text.
    EXPECT_EQ(ZabDB_StorageNodeDelete(srvr, 9, static_cast<ZabNid>(-2)), ZABCS_OKAY);
    EXPECT_EQ(Nodes(9), "");
}

TEST_F(StorageTest, SetReadEdgeCases) {
    struct Case {
        const char* name;
        // Text of section 9, placed after the list of sets.
        const char* ss;
        ZabCS rc;
        int nodes;  // node_num after the read
    };
    // NODE_NUM sets the size of the array. With 2 announced and 1 listed, the second node stays
    // zeroed and the read still succeeds. Node 7 has no section, so its read fails. Each failure
    // must leave a count of 0 and a null array, not a half-filled one.
    const Case cases[] = {
        {"short list leaves zeroed nodes", "[9]\nNAME=S\nNODE_NUM=2\nSTORAGE_NODES=1\n", ZABCS_OKAY, 2},
        {"no name", "[9]\nNODE_NUM=1\nSTORAGE_NODES=1\n", ZABCS_FAILED, 0},
        {"count without list", "[9]\nNAME=S\nNODE_NUM=1\n", ZABCS_FAILED, 0},
        {"node without name", "[9]\nNAME=S\nNODE_NUM=1\nSTORAGE_NODES=7\n", ZABCS_FAILED, 0},
        {"no nodes", "[9]\nNAME=S\n", ZABCS_OKAY, 0},
    };
    for (const Case& c : cases) {
        // Both tables are written anew for each case, so no case sees keys of the one before.
        WriteFile(ssTbl, std::string("[STORAGE_SETS]\nSTORAGE_SETS=9\n") + c.ss);
        WriteFile(snodeTbl, "[9|1]\nNAME=one\n");
        ZabStorageSet r{};
        EXPECT_EQ(ZabDB_StorageSetGetInfo(srvr, 9, &r), c.rc) << c.name;
        EXPECT_EQ(r.node_num, c.nodes) << c.name;
        EXPECT_EQ(r.nodes != nullptr, c.nodes > 0) << c.name;
        if (c.nodes == 2) {
            EXPECT_EQ(r.nodes[0].nid, 1);
            EXPECT_STREQ(r.nodes[1].name, "");
            EXPECT_EQ(r.nodes[1].nid, 0);
        }
        Free(&r);
    }
    // With no list at all, a read by id and the start of a walk give the same answer.
    WriteFile(ssTbl, "");
    ZabStorageSet r{};
    EXPECT_EQ(ZabDB_StorageSetGetInfo(srvr, 9, &r), ZABCS_NOT_EXIST);
    EXPECT_EQ(ZabDB_StorageSetQuery(srvr, &r), ZABCS_NOT_EXIST);
}

TEST_F(StorageTest, QueryWalksEverySetInListOrder) {
    ZabStorageSet a = MakeSet(9, "A"), b = MakeSet(4, "B");
    ASSERT_EQ(ZabDB_StorageSetAdd(srvr, &a), ZABCS_OKAY);
    ASSERT_EQ(ZabDB_StorageSetAdd(srvr, &b), ZABCS_OKAY);
    ZabStorageSet r{};
    // The order is that of adding, 9 before 4, not that of the ids. These sets have no nodes, so
    // the record can be reused without freeing an array.
    ASSERT_EQ(ZabDB_StorageSetQuery(srvr, &r), ZABCS_OKAY);
    EXPECT_EQ(r.sid, 9);
    ASSERT_EQ(ZabDB_StorageSetQueryNext(srvr, &r), ZABCS_OKAY);
    EXPECT_EQ(r.sid, 4);
    EXPECT_EQ(ZabDB_StorageSetQueryNext(srvr, &r), ZABCS_NOT_EXIST);
}

TEST_F(StorageTest, ASetThatAGroupNamesStays) {
    ZabStorageSet set = MakeSet(9, "Cache");
    ASSERT_EQ(ZabDB_StorageSetAdd(srvr, &set), ZABCS_OKAY);
    ZabStorageNode node = MakeNode(1, "n");
    ASSERT_EQ(ZabDB_StorageNodeAdd(srvr, 9, &node), ZABCS_OKAY);
    // A group with SID 9 puts the set in use. That blocks deleting the set and also deleting all
    // its nodes, and neither attempt may change the table.
    WriteFile(agTbl, "[APPLICATION_GROUPS]\nAPPLICATION_GROUPS=12\n[12]\nSID=9\n");
    std::string before = ReadFile(ssTbl);
    EXPECT_EQ(ZabDB_StorageSetDelete(srvr, 9), ZABCS_EXISTS);
    EXPECT_EQ(ZabDB_StorageNodeDelete(srvr, 9, 0), ZABCS_EXISTS);
    EXPECT_EQ(ReadFile(ssTbl), before);
    // The use of the set cannot be decided for a group without SID, so the delete fails instead of
    // going ahead.
    WriteFile(agTbl, "[APPLICATION_GROUPS]\nAPPLICATION_GROUPS=12\n[12]\nNAME=x\n");
    EXPECT_EQ(ZabDB_StorageSetDelete(srvr, 9), ZABCS_FAILED);  // a group without SID
    // The only group now names set 8, so 9 is free. It still has node 1 at this point, which does
    // not stop the delete.
    WriteFile(agTbl, "[APPLICATION_GROUPS]\nAPPLICATION_GROUPS=12\n[12]\nSID=8\n");
    EXPECT_EQ(ZabDB_StorageSetDelete(srvr, 7), ZABCS_NOT_EXIST);
    EXPECT_EQ(ZabDB_StorageSetDelete(srvr, 9), ZABCS_OKAY);
    EXPECT_EQ(Sets(), "");
    EXPECT_EQ(Get("9", "NAME", ssTbl), "<none>");
}

}  // namespace
