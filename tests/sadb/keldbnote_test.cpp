// Local notes: the writable store's index and record files (read back with Python's struct module),
// read-only notes written by that peer, the walk, deletes, private notes and broken records.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kelbytes.h"
#include "keldbstore_testutil.h"

namespace {

using keldb_test::Get;
using keldb_test::ReadFile;
using keldb_test::TempDir;
using keldb_test::WriteFile;

// Decodes every record of a record file, one line per record.
constexpr const char* kDecoder = R"(import struct, sys
data = open(sys.argv[1], 'rb').read()
off = 0
while off < len(data):
    total, owner = struct.unpack_from('<II', data, off)
    userid = data[off + 8:off + 29].split(b'\0')[0].decode()
    typ, ts, page, x, y = struct.unpack_from('<Iqiii', data, off + 29)
    color = data[off + 53]
    tlen, = struct.unpack_from('<I', data, off + 85)
    text = data[off + 89:off + 89 + tlen]
    deleted, = struct.unpack_from('<H', data, off + total - 2)
    assert text.endswith(b'\0') and off + 89 + tlen + 2 == off + total
    print(total, owner, userid, typ, ts, page, x, y, color, tlen, text[:-1].decode(), deleted)
    off += total
)";

// Writes read-only records: argv[1] the file, then owner:text pairs.
constexpr const char* kEncoder = R"(import struct, sys
out = b''
for arg in sys.argv[2:]:
    owner, text = arg.split(':', 1)
    t = text.encode() + b'\0'
    out += struct.pack('<II21sIqIii32sI', 92 + len(t) - 1, int(owner), b'archive', 1, 1700000000, 2, 3, 4,
                       b'\x05' + b'\0' * 31, len(t)) + t + struct.pack('<H', 0)
open(sys.argv[1], 'wb').write(out)
)";

// Each test runs in its own temporary directory with two stores: the writable one under
// kel/note/SET1, reached through KEL.INI, and the read-only one under arch, reached through annTbl
// and noteDir. Those two strings are not members of the fixture, so they outlive a test and have
// to be set and cleared around it.
class Notes : public ::testing::Test {
  protected:
    // The old working directory is saved before anything else, since TearDown has to return to it.
    // KEL.INI is written after the chdir, into the directory the test then runs in.
    void SetUp() override {
        ASSERT_TRUE(getcwd(oldCwd, sizeof oldCwd) != nullptr);
        std::filesystem::create_directories(kel);
        std::filesystem::create_directories(tree + "/note");
        std::filesystem::create_directories(tree + "/table");
        ASSERT_EQ(chdir(tmp.path().c_str()), 0);
        WriteFile(tmp / "KEL.INI", "[PATHS]\r\nKEL=" + kel + "\r\n");
        annTbl = tree + "/table/ann.tbl";
        noteDir = tree + "/note/";
        keldbstore_test::SetLabel(srvr.get(), "SET1");
        group.agid = 5;
        group.ann_type = 'Y';
        // Four characters are copied without a terminator; the name still ends properly because
        // handle is value-initialised to zero.
        std::memcpy(handle.name, "1FAA", 4);
        handle.off = 10;
        handle.len = 20;
        // Starting at 'N' lets the first add show that it switches the flag to 'Y'.
        handle.annot = 'N';
        doc.handle = &handle;
    }
    // The strings are cleared before the ASSERT, which returns from the function when it fails and
    // would otherwise leave this test's paths for the next one.
    void TearDown() override {
        annTbl.clear();
        noteDir.clear();
        ASSERT_EQ(chdir(oldCwd), 0);
    }
    // The note borrows text, so the string must outlive it. The fixed values probe the record
    // layout: the time stamp does not fit in 32 bits, x_off is negative to check the sign, and
    // type 0x11 is printed by the decoder as 17.
    ZabAnn Note(ZabId owner, const char* text, int page = 1) {
        ZabAnn a{};
        a.id = owner;
        std::strcpy(a.userid, "writer");
        a.type = 0x11;
        a.time_stamp = 1234567890123LL;
        a.page = static_cast<uint32_t>(page);
        a.x_off = -7;
        a.y_off = 9;
        a.reserved[0] = 3;
        a.text_buf = const_cast<char*>(text);
        return a;
    }
    // A failed assert in the Python program gives a non-zero exit status, so this also checks that
    // the lengths in each record agree with each other.
    std::string Decode(const std::string& file) {
        int status = 0;
        std::string out = keldbstore_test::Python(tmp, kDecoder, "'" + file + "'", &status);
        EXPECT_EQ(status, 0) << out;
        return out;
    }
    // The texts the walk gives for the document, with ugids as the caller's id list.
    std::vector<std::string> Walk(const char* ugids, ZabCS* end) {
        // The caller owns each returned text and frees it before asking for the next. The code
        // that stopped the loop goes to end, so a test can tell a normal finish (ZABCS_NOT_EXIST)
        // from a failure.
        std::vector<std::string> texts;
        ZabAnn a{};
        ZabCS rc = ZabDB_AnnQuery(srvr.get(), group.agid, &handle, ugids, &a);
        while (rc == ZABCS_OKAY) {
            texts.push_back(a.text_buf);
            std::free(a.text_buf);
            rc = ZabDB_AnnQueryNext(srvr.get(), &a);
        }
        // The call that ends the walk must leave no pointer behind; the last text was already
        // freed, and a stale pointer would invite a second free.
        EXPECT_EQ(a.text_buf, nullptr);
        *end = rc;
        return texts;
    }

    char oldCwd[4096];
    TempDir tmp{"keldbnote"};
    // Members are initialised in the order of declaration: tmp has to come before kel, tree and
    // srvr, and kel before store.
    std::string kel = tmp / "kel";
    std::string tree = tmp / "arch";
    std::string store = kel + "/note/SET1";
    // This is the index section of the document, built from agid 5, name 1FAA, offset 10, length
    // 20 and the label SET1. Change it together with the values in SetUp.
    std::string id = "5|1FAA|10|20|0|0|SET1";
    keldb_test::ServerPtr srvr = keldb_test::LocalServer(tmp / "arch");
    ZabApplGroup group{};
    ZabDocHandle handle{};
    ZabDoc doc{};
};

// The index keeps two counts: NOTES holds the total over all documents, and the section named by
// the document id holds that document's own count and its record file.
TEST_F(Notes, AddWritesTheIndexAndRecordBytes) {
    ZabAnn a = Note(17, "ten chars!");
    ASSERT_EQ(ZabDB_AnnAdd(srvr.get(), &group, &doc, &a), ZABCS_OKAY);
    EXPECT_EQ(handle.annot, 'Y');
    const std::string table = store + "/note.tbl";
    EXPECT_EQ(Get("NOTES", "NOTE", table), "1");
    EXPECT_EQ(Get(id.c_str(), "NOTE", table), "1");
    EXPECT_EQ(Get(id.c_str(), "FILE", table), "vyr00000.not");
    // 89 bytes precede the text, "ten chars!" takes 11 with its terminator, and the deleted flag
    // takes 2: 89 + 11 + 2 = 102.
    EXPECT_EQ(ReadFile(store + "/vyr00000.not").size(), 102u);
    EXPECT_EQ(Decode(store + "/vyr00000.not"), "102 17 writer 17 1234567890123 1 -7 9 3 11 ten chars! 0\n");

    // The second note of the document goes into the same file; another document gets the next free
    // file number.
    ZabAnn b = Note(0, "");
    ASSERT_EQ(ZabDB_AnnAdd(srvr.get(), &group, &doc, &b), ZABCS_OKAY);
    EXPECT_EQ(Get(id.c_str(), "NOTE", table), "2");
    // An empty text is still stored with its terminator, so its length is 1 and the record is 89 +
    // 1 + 2 = 92 bytes. It is appended, and the first record stays as it was.
    EXPECT_EQ(Decode(store + "/vyr00000.not"),
              "102 17 writer 17 1234567890123 1 -7 9 3 11 ten chars! 0\n"
              "92 0 writer 17 1234567890123 1 -7 9 3 1  0\n");
    // This file exists on disk but is not in the index, so the add has to look at the directory
    // too when it picks a number; going by the index alone would overwrite it.
    WriteFile(store + "/vyr00001.not", "taken");
    ZabDocHandle other = handle;
    other.off = 99;
    ZabDoc otherDoc{};
    otherDoc.handle = &other;
    ASSERT_EQ(ZabDB_AnnAdd(srvr.get(), &group, &otherDoc, &a), ZABCS_OKAY);
    EXPECT_EQ(Get("5|1FAA|99|20|0|0|SET1", "FILE", table), "vyr00002.not");
    // Two notes of the first document and one of the other make 3, although the other document's
    // own count is 1.
    EXPECT_EQ(Get("NOTES", "NOTE", table), "3");

    std::string longText(32701, 't');
    ZabAnn tooLong = Note(0, longText.c_str());
    EXPECT_EQ(ZabDB_AnnAdd(srvr.get(), &group, &doc, &tooLong), ZABCS_FAILED);
    EXPECT_EQ(ZabDB_AnnUpdate(srvr.get(), &group, &doc, &a), ZABCS_FAILED);
}

// The read-only store is filled by hand and the writable one through ZabDB_AnnAdd under the same
// document id, so one walk has to cross from the first store into the second.
TEST_F(Notes, WalkGivesReadOnlyNotesThenWritableOnes) {
    int status = 0;
    keldbstore_test::Python(tmp, kEncoder, "'" + tree + "/note/ro.not' '0:first' '0:second'", &status);
    ASSERT_EQ(status, 0);
    // The count must match the two records the encoder wrote, and FILE is a bare name because the
    // file lies in noteDir.
    ASSERT_EQ(ZabPROF_WritePrivateProfileString(id.c_str(), "NOTE", "2", annTbl.c_str()), 0);
    ASSERT_EQ(ZabPROF_WritePrivateProfileString(id.c_str(), "FILE", "ro.not", annTbl.c_str()), 0);
    ZabAnn a = Note(0, "third");
    ASSERT_EQ(ZabDB_AnnAdd(srvr.get(), &group, &doc, &a), ZABCS_OKAY);

    ZabCS end;
    EXPECT_EQ(Walk(nullptr, &end), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(end, ZABCS_NOT_EXIST);
    ZabAnn got{};
    ASSERT_EQ(ZabDB_AnnQuery(srvr.get(), group.agid, &handle, nullptr, &got), ZABCS_OKAY);
    // These values come from the encoder and differ from those Note() sets, which shows that the
    // first result was decoded from the read-only file. The 5 is the colour byte.
    EXPECT_STREQ(got.userid, "archive");
    EXPECT_EQ(got.time_stamp, 1700000000);
    EXPECT_EQ(got.page, 2u);
    EXPECT_EQ(got.x_off, 3);
    EXPECT_EQ(got.y_off, 4);
    EXPECT_EQ(got.reserved[0], 5);
    std::free(got.text_buf);
    long cnt = 0;
    EXPECT_EQ(ZabDB_AnnCount(srvr.get(), group.agid, &handle, nullptr, &cnt), ZABCS_OKAY);
    // Two read-only notes and one writable note are added up.
    EXPECT_EQ(cnt, 3);

    // A document without notes.
    ZabDocHandle none = handle;
    // Only the length differs, which is enough to make another id: the length is part of the
    // document's key.
    none.len = 1;
    EXPECT_EQ(ZabDB_AnnCount(srvr.get(), group.agid, &none, nullptr, &cnt), ZABCS_NOT_EXIST);
    EXPECT_EQ(cnt, 0);
    EXPECT_EQ(ZabDB_AnnQuery(srvr.get(), group.agid, &none, nullptr, &got), ZABCS_NOT_EXIST);
    // got still held the pointer freed above, so the query must reset it even when it finds
    // nothing.
    EXPECT_EQ(got.text_buf, nullptr);
}

// Deleting sets the flag in the last two bytes of the record and counts it under DELETED in the
// index. The record keeps its place and size, so the offsets of later records stay valid.
TEST_F(Notes, DeleteMarksTheRecordAndTheWalkPassesIt) {
    ZabAnn keep = Note(0, "keep");
    ZabAnn gone = Note(0, "gone");
    ASSERT_EQ(ZabDB_AnnAdd(srvr.get(), &group, &doc, &gone), ZABCS_OKAY);
    ASSERT_EQ(ZabDB_AnnAdd(srvr.get(), &group, &doc, &keep), ZABCS_OKAY);

    ZabAnn match = Note(0, "gone");
    std::strcpy(match.userid, "WRITER");  // user ids compare without regard to case
    ZabAnn otherPage = Note(0, "gone", 2);
    // Finding no matching note is not an error: the call returns ZABCS_OKAY and leaves the index
    // without a DELETED entry.
    EXPECT_EQ(ZabDB_AnnDelete(srvr.get(), &group, nullptr, &doc, &otherPage, 0), ZABCS_OKAY) << "no match";
    EXPECT_EQ(Get(id.c_str(), "DELETED", store + "/note.tbl"), "<none>");
    EXPECT_EQ(ZabDB_AnnDelete(srvr.get(), &group, nullptr, &doc, &match, 0), ZABCS_OKAY);
    EXPECT_EQ(Get(id.c_str(), "DELETED", store + "/note.tbl"), "1");
    EXPECT_EQ(Decode(store + "/vyr00000.not"),
              "96 0 writer 17 1234567890123 1 -7 9 3 5 gone 1\n"
              "96 0 writer 17 1234567890123 1 -7 9 3 5 keep 0\n");
    // A record already marked must not match again, or DELETED would grow past the number of
    // marked records.
    EXPECT_EQ(ZabDB_AnnDelete(srvr.get(), &group, nullptr, &doc, &match, 0), ZABCS_OKAY);
    EXPECT_EQ(Get(id.c_str(), "DELETED", store + "/note.tbl"), "1") << "deleting again changes nothing";

    ZabCS end;
    EXPECT_EQ(Walk(nullptr, &end), std::vector<std::string>{"keep"});
    long cnt = 0;
    EXPECT_EQ(ZabDB_AnnCount(srvr.get(), group.agid, &handle, nullptr, &cnt), ZABCS_OKAY);
    EXPECT_EQ(cnt, 1);
    // Without a note to match, the result depends on the other arguments: null group and document
    // give ZABCS_NOT_EXIST, while both present give ZABCS_OKAY.
    EXPECT_EQ(ZabDB_AnnDelete(srvr.get(), nullptr, nullptr, nullptr, nullptr, 17), ZABCS_NOT_EXIST);
    EXPECT_EQ(ZabDB_AnnDelete(srvr.get(), &group, nullptr, &doc, nullptr, 17), ZABCS_OKAY);
}

// Owner 0 makes a note public. A note with another owner is shown only if that id is in the
// caller's list, and a null list turns the filter off.
TEST_F(Notes, PrivateNotesOnlyForTheirOwnerIds) {
    for (ZabId owner : {0, 17, 23, 170, 80001}) {
        std::string text = "of " + std::to_string(owner);
        ZabAnn a = Note(owner, text.c_str());
        ASSERT_EQ(ZabDB_AnnAdd(srvr.get(), &group, &doc, &a), ZABCS_OKAY);
    }
    ZabCS end;
    EXPECT_EQ(Walk("IN (17,80001)", &end), (std::vector<std::string>{"of 0", "of 17", "of 80001"}));
    // Comparing digits as substrings would wrongly let 17 through, since 1 and 7 are parts of it
    // and it is itself a part of 1700.
    EXPECT_EQ(Walk("IN (1,7,1700)", &end), std::vector<std::string>{"of 0"}) << "ids compare whole";
    // A list that cannot be read admits no private note, rather than dropping the filter.
    EXPECT_EQ(Walk("garbage", &end), std::vector<std::string>{"of 0"});
    EXPECT_EQ(Walk(nullptr, &end).size(), 5u);

    // The count sees what the walk shows, and leaves an open walk where it was.
    ZabAnn a{};
    // The walk keeps its position on the server handle, and the counts below use the same handle
    // while it is open. Next must still give "of 17", the note after "of 0".
    ASSERT_EQ(ZabDB_AnnQuery(srvr.get(), group.agid, &handle, nullptr, &a), ZABCS_OKAY);
    std::free(a.text_buf);
    long cnt = 0;
    EXPECT_EQ(ZabDB_AnnCount(srvr.get(), group.agid, &handle, "IN (17,80001)", &cnt), ZABCS_OKAY);
    EXPECT_EQ(cnt, 3);
    EXPECT_EQ(ZabDB_AnnCount(srvr.get(), group.agid, &handle, "IN (99)", &cnt), ZABCS_OKAY);
    EXPECT_EQ(cnt, 1);
    EXPECT_EQ(ZabDB_AnnCount(srvr.get(), group.agid, &handle, nullptr, &cnt), ZABCS_OKAY);
    EXPECT_EQ(cnt, 5);
    ASSERT_EQ(ZabDB_AnnQueryNext(srvr.get(), &a), ZABCS_OKAY);
    EXPECT_STREQ(a.text_buf, "of 17");
    std::free(a.text_buf);
}

TEST_F(Notes, BrokenRecordsFailTheWalk) {
    ZabAnn a = Note(0, "0123456789");
    ASSERT_EQ(ZabDB_AnnAdd(srvr.get(), &group, &doc, &a), ZABCS_OKAY);
    const std::string file = store + "/vyr00000.not";
    const std::string good = ReadFile(file);
    // Patches one 32-bit little-endian field in a copy of the good record: offset 0 is the total
    // and offset 85 the text length.
    auto with = [&](size_t at, uint32_t v) {
        std::string bad = good;
        kelbytes::StoreLE32(v, bad.data() + at);
        return bad;
    };
    // The good record has total 102 and text length 11, so two cases miss by a single byte: length
    // 12 needs 89 + 12 + 2 = 103 bytes, and total 103 exceeds the 102-byte file. The cut at 60
    // ends before the length field at 85.
    struct Case {
        std::string bytes;
        const char* why;
    } cases[] = {
        {with(85, 0), "text length 0"},
        {with(85, 12), "text length past the record"},
        {with(85, 40000), "text length past the buffer"},
        {with(0, 50), "total below the fixed part"},
        {with(0, 103), "total past the file"},
        {good.substr(0, 60), "cut short"},
    };
    for (const Case& c : cases) {
        WriteFile(file, c.bytes);
        ZabAnn got{};
        // An invalid non-null pointer shows that a failing query overwrites the field without
        // reading or freeing what was there.
        got.text_buf = reinterpret_cast<char*>(1);
        EXPECT_EQ(ZabDB_AnnQuery(srvr.get(), group.agid, &handle, nullptr, &got), ZABCS_FAILED) << c.why;
        EXPECT_EQ(got.text_buf, nullptr) << c.why;
    }
}

TEST_F(Notes, EmptyKelPathFailsInsteadOfWritingAtTheRoot) {
    WriteFile(tmp / "KEL.INI", "[PATHS]\r\nKEL=\r\n");
    ZabAnn a = Note(0, "x");
    EXPECT_EQ(ZabDB_AnnAdd(srvr.get(), &group, &doc, &a), ZABCS_FAILED);
    // With an empty KEL value the store path would start at "/note", outside the temporary
    // directory.
    EXPECT_FALSE(std::filesystem::exists("/note/SET1/note.tbl"));
    long cnt = 5;
    EXPECT_EQ(ZabDB_AnnCount(srvr.get(), group.agid, &handle, nullptr, &cnt), ZABCS_NOT_EXIST);
}

// Adds from several threads at once are counted under the index's lock: none is lost.
TEST_F(Notes, ConcurrentAddsKeepTheCount) {
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so the counters need no lock; they are read only
    // after the joins.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // An add writes the annot flag through the document's handle, so each thread works
                // on its own copies. Copying doc alone would leave d.handle pointing at the shared
                // handle.
                ZabDoc d = doc;
                ZabDocHandle h = handle;
                d.handle = &h;
                ZabAnn a = Note(0, "concurrent");
                if (ZabDB_AnnAdd(srvr.get(), &group, &d, &a) != ZABCS_OKAY) ++failures[t];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
    EXPECT_EQ(Get(id.c_str(), "NOTE", store + "/note.tbl"), "40");
    // "concurrent" also has 10 characters, so each record is 102 bytes. A file shorter than 40 *
    // 102 = 4080 would mean that one append overwrote another, even if the index count were right.
    EXPECT_EQ(ReadFile(store + "/vyr00000.not").size(), 40u * 102u);
}

}  // namespace
