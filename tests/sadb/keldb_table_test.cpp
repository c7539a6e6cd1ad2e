// Table helpers: the write with read-back and its quoting, refused values and sections, directory
// creation, id lists in memory and in a table, cursors and counters.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "keldb_testutil.h"

namespace {

using keldb_test::Get;
using keldb_test::ReadFile;
using keldb_test::TempDir;
using keldb_test::WriteFile;

// Runs the table helpers against real files in temporary directories and compares the whole file
// text as well as the value a reader gets back. The write cases fix the exact bytes stored. The
// id-list cases cover the text functions first and then their counterparts that read and rewrite a
// table entry. A refused call is judged by its return code and by an unchanged file, so most of
// those cases prepare known contents beforehand. errno is an input to makeDirs, which makes the
// order of calls around it matter.
bool IsDir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A value is wrapped in quotes unless it already starts and ends with one, and the reader strips
// one outer pair. So "abc with only its opening quote is stored as ""abc" and comes back as "abc
// with that quote intact.
TEST(CheckWrite, QuotesUnlessQuotedAtBothEnds) {
    struct Case {
        const char* what;
        const char* value;
        // For the lone quote character, the same character is both first and last, yet it does not
        // count as a quoted pair. It is wrapped into three quotes and reads back as one.
        const char* line;  // the line the file holds afterwards
        const char* back;  // what a reader gets
    } cases[] = {
        {"plain value quoted", "abc", "K=\"abc\"", "abc"},
        {"caller's quotes kept", "\"abc\"", "K=\"abc\"", "abc"},
        {"quote at the start only is quoted", "\"abc", "K=\"\"abc\"", "\"abc"},
        {"quote at the end only is quoted", "abc\"", "K=\"abc\"\"", "abc\""},
        {"single quotes are data", "'x'", "K=\"'x'\"", "'x'"},
        {"blanks inside kept", "  a b  ", "K=\"  a b  \"", "  a b  "},
        {"lone quote character", "\"", "K=\"\"\"", "\""},
        {"empty written empty", "", "K=", ""},
    };
    for (const Case& c : cases) {
        // A new directory for each case means the write also has to create the file and its
        // section, so the expected text can be the complete file.
        TempDir tmp("keldb");
        std::string file = tmp / "t.tbl";
        EXPECT_EQ(CheckWritePrivateProfileString("S", "K", c.value, file.c_str()), ZABCS_OKAY) << c.what;
        EXPECT_EQ(ReadFile(file), std::string("[S]\r\n") + c.line + "\r\n\r\n") << c.what;
        // The default differs from every expected value, so the empty case proves that an entry
        // written as K= is found and read as empty, not replaced by the default.
        EXPECT_EQ(ZabDBP_GetValue("S", "K", file.c_str(), "<none>"), c.back) << c.what;
    }
}

// A line end inside a section, entry or value would split the stored line, and a bracket would
// disturb the section header. The caller's own quotes do not exempt a value from the check.
TEST(CheckWrite, RefusesLineEndsAndBracketsWithoutWriting) {
    struct Case {
        const char* what;
        const char* section;
        const char* entry;
        const char* value;
    } cases[] = {
        {"LF in value", "S", "K", "a\nb"},
        {"CR in value", "S", "K", "a\rb"},
        {"caller-quoted value with LF", "S", "K", "\"a\nb\""},
        {"LF in entry", "S", "K\nX", "v"},
        {"'[' in section", "a[b", "K", "v"},
        {"']' in section", "a]b", "K", "v"},
        {"LF in section", "a\nb", "K", "v"},
    };
    for (const Case& c : cases) {
        TempDir tmp("keldb");
        std::string file = tmp / "t.tbl";
        // The old entry is there so that a refusal which came after part of the write would show
        // up as changed contents.
        WriteFile(file, "[S]\r\nK=old\r\n");
        EXPECT_EQ(CheckWritePrivateProfileString(c.section, c.entry, c.value, file.c_str()), ZABCS_FAILED)
            << c.what;
        EXPECT_EQ(ReadFile(file), "[S]\r\nK=old\r\n") << c.what;
    }
    // A record section of ids joined by '|' is an ordinary section name.
    TempDir tmp("keldb");
    std::string file = tmp / "t.tbl";
    // The numbers 80001 and 12 become the section 80001|12, and the write accepts it because '|'
    // is not among the refused characters.
    EXPECT_EQ(
        CheckWritePrivateProfileString(ZabDBP_Section(80001, 12).c_str(), "ID_PERMS", "7", file.c_str()),
        ZABCS_OKAY);
    EXPECT_EQ(Get("80001|12", "ID_PERMS", file), "7");
}

TEST(CheckWrite, NullValueDeletesAndMissingDirectoryIsMended) {
    TempDir tmp("keldb");
    std::string file = tmp / "t.tbl";
    WriteFile(file, "[S]\r\nK=1\r\nL=2\r\n");
    // A null value removes just this entry; L in the same section has to survive it.
    EXPECT_EQ(CheckWritePrivateProfileString("S", "K", nullptr, file.c_str()), ZABCS_OKAY);
    EXPECT_EQ(Get("S", "K", file), "<none>");
    EXPECT_EQ(Get("S", "L", file), "2");
    // With the entry null as well, the whole section goes, which is why L can no longer be read.
    EXPECT_EQ(CheckWritePrivateProfileString("S", nullptr, nullptr, file.c_str()), ZABCS_OKAY);
    EXPECT_EQ(Get("S", "L", file), "<none>");
    std::string nowhere = tmp / "no/such/dir/t.tbl";
    // The write does not create directories itself. The makeDirs call has to follow directly,
    // because another call in between could overwrite the errno it depends on. It then creates no,
    // such and dir, hence the count of 3.
    EXPECT_EQ(CheckWritePrivateProfileString("S", "K", "v", nowhere.c_str()), ZABCS_FAILED);
    // The failed write leaves errno for makeDirs, which mends the path for a second try.
    EXPECT_EQ(makeDirs(nowhere.c_str()), 3);
    EXPECT_EQ(CheckWritePrivateProfileString("S", "K", "v", nowhere.c_str()), ZABCS_OKAY);
}

// The return value counts the directories created, and the last path component is taken as a file
// name and left alone.
TEST(MakeDirs, CreatesMissingParentsOnly) {
    TempDir tmp("keldb");
    std::string path = tmp.path() + "/a/b/./c/file";
    // No failed write comes first here, so the test sets the errno that makeDirs expects to find.
    errno = ENOENT;
    // a, b and c are created, giving 3; the "." component adds nothing to the count.
    EXPECT_EQ(makeDirs(path.c_str()), 3);
    EXPECT_TRUE(IsDir(tmp / "a/b/c"));
    EXPECT_FALSE(IsDir(tmp / "a/b/c/file"));
    EXPECT_FALSE(IsDir(tmp / "a/b/c/file") || access((tmp / "a/b/c/file").c_str(), F_OK) == 0);

    // Existing directories are passed over; double slashes name no empty directory.
    errno = ENOENT;
    // a and b exist from the first call, so only d and e are new and the count is 2.
    EXPECT_EQ(makeDirs((tmp.path() + "/a//b/d/e/file").c_str()), 2);
    EXPECT_TRUE(IsDir(tmp / "a/b/d/e"));

    // Only a create that failed for a missing directory is mended.
    errno = EACCES;
    // With EACCES the call returns 0 before creating anything, although x and y are both missing.
    EXPECT_EQ(makeDirs((tmp.path() + "/x/y/file").c_str()), 0);
    EXPECT_FALSE(IsDir(tmp / "x"));
}

// Ids are ordered as numbers, not as text: 10 goes between 9 and 100, where a text comparison
// would put it before 9. The unsorted list 30,5 shows that the search for a duplicate does not
// stop at the first larger id, since 5 is still found behind 30.
TEST(IdList, InsertKeepsAscendingOrderAndRefusesDuplicates) {
    struct Case {
        const char* list;
        long id;
        int rc;
        const char* after;
    } cases[] = {
        {"", 12, ZABCS_OKAY, "12"},
        {"5,30", 12, ZABCS_OKAY, "5,12,30"},
        {"5,12,30", 40, ZABCS_OKAY, "5,12,30,40"},
        {"5", 3, ZABCS_OKAY, "3,5"},
        {"5,12,30", 12, ZABCS_EXISTS, "5,12,30"},
        {"30,5", 5, ZABCS_EXISTS, "30,5"},
        {"9,100", 10, ZABCS_OKAY, "9,10,100"},
    };
    for (const Case& c : cases) {
        std::string list = c.list;
        EXPECT_EQ(ZabDBP_IdListInsertText(list, c.id), c.rc) << c.list << " + " << c.id;
        EXPECT_EQ(list, c.after) << c.list << " + " << c.id;
    }
}

// The member is given as text and has to match a whole list element. Removing 3 from 31,3 leaves
// 31, and 1 is not found in 3,17. One comma goes with the member, the following one for a first
// element and the preceding one for the last.
TEST(IdList, RemoveCutsTheFirstTextualMatch) {
    struct Case {
        const char* list;
        const char* member;
        bool removed;
        const char* after;
    } cases[] = {
        {"3,17,250", "17", true, "3,250"},
        {"3,17,250", "250", true, "3,17"},
        {"3,17,250", "3", true, "17,250"},
        {"3", "3", true, ""},
        {"31,3", "3", true, "31"},
        {"3,17", "1", false, "3,17"},
        {"", "3", false, ""},
        {"9,3,1", "3", true, "9,1"},
    };
    for (const Case& c : cases) {
        std::string list = c.list;
        EXPECT_EQ(ZabDBP_IdListRemoveText(list, c.member), c.removed) << c.list << " - " << c.member;
        EXPECT_EQ(list, c.after) << c.list << " - " << c.member;
    }
}

TEST(IdList, TableInsertAndRemove) {
    TempDir tmp("keldb");
    std::string file = tmp / "ag.tbl";
    const char* s = "APPLICATION_GROUPS";
    // Inserting out of order proves that the stored list is sorted on each insert. The same string
    // serves as section and entry name.
    for (long id : {12L, 5L, 30L}) EXPECT_EQ(ZabDBP_IdListInsert(s, s, id, file.c_str()), ZABCS_OKAY);
    EXPECT_EQ(Get(s, s, file), "5,12,30");
    std::string before = ReadFile(file);
    EXPECT_EQ(ZabDBP_IdListInsert(s, s, 12, file.c_str()), ZABCS_EXISTS);
    EXPECT_EQ(ReadFile(file), before);
    // Removing an id that is not in the list counts as success and leaves the file as it was,
    // whereas the text function reports false for the same situation.
    EXPECT_EQ(ZabDBP_IdListRemove(s, s, "99", file.c_str()), ZABCS_OKAY);
    EXPECT_EQ(ReadFile(file), before);
    for (const char* id : {"12", "5", "30"})
        EXPECT_EQ(ZabDBP_IdListRemove(s, s, id, file.c_str()), ZABCS_OKAY);
    // The emptied list stays as an empty value, which reads as absent.
    EXPECT_EQ(Get(s, s, file), "");
    EXPECT_NE(ReadFile(file).find("APPLICATION_GROUPS=\r\n"), std::string::npos);
}

// The limit applies to the number of ids, whatever their length. Next hands out a pointer to the
// following id and null at the end, and it stays null when called again.
TEST(Cursor, HoldsAtMost2047Ids) {
    std::string list;
    for (int i = 1; i <= 2047; ++i) list += (i > 1 ? "," : "") + std::to_string(i);
    ZabDBP_IdCursor c;
    EXPECT_EQ(c.Fill(list), ZABCS_OKAY);
    // Stops the test here on a wrong size, before the loop compares each id with its position.
    ASSERT_EQ(c.ids.size(), 2047u);
    int rows = 0;
    while (const ZabIdLong* id = c.Next()) EXPECT_EQ(*id, ++rows);
    EXPECT_EQ(rows, 2047);
    EXPECT_EQ(c.Next(), nullptr);

    c.Reset();
    // One id more than the limit fails the whole Fill. Without a Reset in between, adding a single
    // id is refused too.
    EXPECT_EQ(c.Fill(list + ",2048"), ZABCS_FAILED);
    EXPECT_EQ(c.Add(1), ZABCS_FAILED);

    c.Reset();
    EXPECT_TRUE(c.Empty());
    // One part that is not a number fails the Fill, even though 4 and 6 are valid.
    EXPECT_EQ(c.Fill("4,x,6"), ZABCS_FAILED);

    ZabDBP_NameCursor names;
    EXPECT_EQ(names.Fill("AAA1,AAA2"), ZABCS_OKAY);
    EXPECT_EQ(*names.Next(), "AAA1");
    EXPECT_EQ(*names.Next(), "AAA2");
    EXPECT_EQ(names.Next(), nullptr);
}

// The caller receives the stored value and the table keeps the next one, so 41 is handed out and
// 42 remains.
TEST(Counter, HandsOutAndAdvances) {
    TempDir tmp("keldb");
    std::string file = tmp / "system.tbl";
    WriteFile(file, "[SYSTEM]\r\nID=41\r\nBAD=12x\r\nTOP=2147483647\r\nEMPTY=\r\n");
    ZabIdLong v = 0;
    EXPECT_EQ(ZabDBP_NextCounter("SYSTEM", "ID", file.c_str(), "", &v), ZABCS_OKAY);
    EXPECT_EQ(v, 41);
    EXPECT_EQ(Get("SYSTEM", "ID", file), "42");
    std::string before = ReadFile(file);
    // With an empty default each of these fails and nothing is written: no entry, an empty entry,
    // trailing text after the digits, and 2147483647, the largest signed 32-bit value, which has
    // no successor to store.
    for (const char* key : {"MISSING", "EMPTY", "BAD", "TOP"}) {
        EXPECT_EQ(ZabDBP_NextCounter("SYSTEM", key, file.c_str(), "", &v), ZABCS_FAILED) << key;
        EXPECT_EQ(ReadFile(file), before) << key;
    }
    // With a default an absent counter starts there.
    EXPECT_EQ(ZabDBP_NextCounter("7", "RESGRP", file.c_str(), "1", &v), ZABCS_OKAY);
    // The default itself is the first value handed out, so 1 is returned and 2 is stored, in a
    // section that did not exist before.
    EXPECT_EQ(v, 1);
    EXPECT_EQ(Get("7", "RESGRP", file), "2");
}

TEST(Names, TableFilesAndSectionParts) {
    EXPECT_TRUE(ZabDBP_IsTableFile("ag.tbl"));
    EXPECT_FALSE(ZabDBP_IsTableFile("ag.tbl.lck"));
    // The suffix alone is not enough; a table file needs a name in front of it.
    EXPECT_FALSE(ZabDBP_IsTableFile(".tbl"));
    EXPECT_FALSE(ZabDBP_IsTableFile("ag.tb"));
    EXPECT_EQ(ZabDBP_Section(12), "12");
    // Parts may be of different integer types, and a zero part is written out instead of being
    // dropped.
    EXPECT_EQ(ZabDBP_Section(5, static_cast<short>(3), 0L), "5|3|0");
    EXPECT_TRUE(ZabDBP_SectionPartOk("AAA00001"));
    // These characters either separate parts, delimit a section header or end a line, so a part
    // holding one could name a different section.
    for (const char* bad : {"a|b", "a[b", "a]b", "a\nb", "a\rb"})
        EXPECT_FALSE(ZabDBP_SectionPartOk(bad)) << bad;
}

}  // namespace
