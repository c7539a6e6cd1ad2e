// Document and large-object state images: an open document with line-data fields, a fixed view
// text, three session user views, two notes and a storage set of two nodes with object servers,
// saved and rebuilt for its hit inside a restored session over a small local catalog.
#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "../../src/com/kelcsvstatep.h"
#include "../../src/sec/kelkeyp.h"
#include "com/kelcsvstate_doc_fixture.h"
#include "cs/kelcsfol_testutil.h"
#include "kel_testutil.h"
#include "kelcfg.h"
#include "kelcslo.h"
#include "kelcsmsg.h"
#include "kelkey.h"
#include "keldb.h"
#include "keldbcat.h"
#include "kelprof.h"

namespace {

// Runs a save call twice: first with no buffer to learn the size, then into a string of exactly
// that size, where it must report the same number again. A size of 0 or less gives an empty
// string, which callers test for before relying on the image. The string keeps its length, so zero
// bytes inside the image are harmless.
template <class Save>
std::string Image(Save save) {
    const CsvNum n = save(nullptr, 0);
    if (n <= 0) return {};
    std::string img(static_cast<size_t>(n), '\0');
    EXPECT_EQ(save(img.data(), n), n);
    return img;
}

using kelcsvdoc_test::Hit;

// Builds a two-page descriptor entirely on the heap, because it is released along with the
// document it is attached to. Page records sit in a table of arrays: page index p is found at
// page_info[p / page_info_per_array][p % page_info_per_array].
ZabLargeObject* NewLargeObject() {
    auto* lo = static_cast<ZabLargeObject*>(calloc(1, sizeof(ZabLargeObject)));
    lo->version = ZAB_LO_VERSION_PAGE_ID | ZAB_LO_VERSION_ALL_OFFSETS;
    lo->pages = 2;
    lo->pages_seg = 1;
    lo->segs_num = 2;
    lo->segs_per_array = 1;
    lo->seg = static_cast<ZabLargeObjectSegment**>(calloc(1, sizeof(ZabLargeObjectSegment*)));
    lo->seg[0] = static_cast<ZabLargeObjectSegment*>(calloc(1, sizeof(ZabLargeObjectSegment)));
    lo->seg[0][0] = {100, 200, "A2"};
    lo->idx_names_num = 1;
    lo->idx_names = static_cast<ZabLargeObjectIdxNames*>(calloc(1, sizeof(ZabLargeObjectIdxNames)));
    lo->idx_names[0].name = strdup("Customer");
    lo->page_info_num = 2;
    // Two records fit in one array of 1000, so the outer table has a single entry; the array is
    // still allocated at its full length.
    lo->page_info_per_array = 1000;
    lo->page_info = static_cast<ZabLargeObjectPageInfo**>(calloc(1, sizeof(ZabLargeObjectPageInfo*)));
    lo->page_info[0] = static_cast<ZabLargeObjectPageInfo*>(calloc(1000, sizeof(ZabLargeObjectPageInfo)));
    for (uint32_t p = 0; p < 2; ++p) {
        ZabLargeObjectPageInfo& pi = lo->page_info[0][p];
        pi.page_num = p + 1;
        pi.page_id = strdup(p == 0 ? "P1" : "P2");
        pi.val_num = 1;
        pi.val = static_cast<ZabLargeObjectPageValue*>(calloc(1, sizeof(ZabLargeObjectPageValue)));
        pi.val[0] = {0, 3, strdup(p == 0 ? "ACME" : "BETA")};
    }
    return lo;
}

// Gives each test its own directory with a seeded local catalog and an initialised client library.
// The catalog and key directory are prepared before CsvInit, and TearDown ends the library before
// undoing the process-wide settings.
class CsvStateDoc : public ::testing::Test {
  protected:
    void SetUp() override {
        // An environment variable outlives the test object, which is why TearDown has to unset it.
        setenv(ZABCS_MSG_CONSOLE_ENV, (tmp_ / "console").c_str(), 1);
        root_ = tmp_ / "arch/";
        mkdir(root_.c_str(), 0750);
        mkdir((root_ + "table").c_str(), 0750);
        kel_test::WriteFile(root_ + "table/system.tbl", "[SYSTEM]\r\nCODEPAGE=819\r\nID=1\r\nCDID=500\r\n");
        // A failed seed is fatal: GoogleTest then skips the test body but still calls TearDown.
        ASSERT_EQ(Seed(), ZABCS_OKAY);
        KelKEYP_SetDir(tmp_.path());
        CsvInitInfo i{};
        i.GuiType = 'C';
        i.Codepage = 819;
        std::strcpy(i.TimezoneInfo, "GMT0");
        ASSERT_TRUE(CsvInit(&i));
    }
    void TearDown() override {
        CsvTerm();
        KelKEYP_SetDir("");
        unsetenv(ZABCS_MSG_CONSOLE_ENV);
    }
    // Fills the new catalog with a system record and the one user that Logon uses. The first error
    // code is returned, and the user is not added if the system update failed.
    ZabCS Seed() {
        return kelcsfol_test::Seed(root_, [&](ZabServer* seed) {
            ZabServer& s = *seed;
            ZabCS rc = ZABCS_OKAY;
            ZabSystem sys{};
            sys.passwd_exp = 90;
            sys.passwd_min_len = 2;
            rc = ZabDB_SystemUpdate(&s, &sys);
            ZabUser rec{};
            std::strcpy(rec.userid, "ADMIN");
            rec.uid = 8;
            // crypt_r needs its work area cleared before the first call.
            crypt_data data{};
            // The password is hashed in upper case while Logon passes it in lower case, so the
            // tests depend on the logon folding case.
            std::strcpy(rec.passwd, crypt_r("ROOTPW", "ab", &data));
            rec.admin = 0x4 | 0x40 | 0x1;
            // Stamped at run time, so the password is new on whatever day the tests run.
            rec.last_pw_chng = ZabDate_GetCurrent('Z');
            if (rc == ZABCS_OKAY) rc = ZabDB_UserAdd(&s, &rec);
            return rc;
        });
    }
    // Reports a bad return code without stopping, and may hand back null, so each test asserts on
    // the handle before using it. The casts are there because CsvLogon takes writable strings.
    CsvServer* Logon() {
        CsvServer* h = nullptr;
        CsvRtn r =
            CsvLogon(const_cast<char*>("LOCALARCH"), const_cast<char*>("localhost"),
                     const_cast<char*>("ADMIN"), const_cast<char*>("rootpw"), 'L', 0, root_.data(), &h);
        EXPECT_EQ(r.RC, CSV_RC_OKAY);
        return h;
    }

    // Being a member, the directory still exists while TearDown runs CsvTerm.
    kel_test::TempDir tmp_{"kelcsvstatedoc"};
    std::string root_;
};

// Adds to the shared document what a restore must not bring back, a node password and a connection
// pointer, and the session's security record, which it must set again.
_CommonServerInternalDoc* OpenDoc(_CommonServerInternalServer* s, Hit& h) {
    return kelcsvdoc_test::OpenDoc(
        s, h, [s](ZabStorageNode& node, int, _CommonServerInternalStorageSet* set) {
            std::strcpy(node.passwd, "nodepw");
            // Any non-null pointer serves: the check that a restored server has null here would
            // prove nothing if the original had null too.
            node.srvr->con_info.u.net.pri_clnt = reinterpret_cast<ZabXDR*>(set);  // a live connection's word
            node.srvr->sec_id = s->Server.sec_id;
        });
}

// Releases what OpenDoc built with the same calls, in the same order, as the tests use for a
// restored document: the document first, then the storage sets, and last the user views, one of
// which the document points at.
void CloseOriginal(_CommonServerInternalServer* s, _CommonServerInternalDoc* d) {
    // A temporary public handle around the internal session, needed because the storage-set call
    // takes the public type.
    CsvServer h{nullptr, s};
    d->pServer = s;
    CsFreeRestoredDoc(&d->UserDoc);
    CsFreeRestoredStorageSets(&h);
    DestroyUserViews(s);
}

// Takes the three images while the original is open, tears the original and its session down, then
// rebuilds both. Refused images come first, as they must leave the new session empty for the
// successful restore that follows.
TEST_F(CsvStateDoc, RebuiltForItsHitInARestoredSession) {
    CsvServer* h = Logon();
    ASSERT_NE(h, nullptr);
    Hit hit;
    _CommonServerInternalDoc* d = OpenDoc(CsServerOf(h), hit);
    d->pZabLargeObject = NewLargeObject();
    const std::string doc = Image([&](char* b, CsvNum n) { return CsvSaveDoc(h, b, &d->UserDoc, n); });
    const std::string lo = Image([&](char* b, CsvNum n) { return CsvSaveLargeObject(&d->UserDoc, b, n); });
    const std::string srv = Image([&](char* b, CsvNum n) { return CsvSaveServer(h, b, n); });
    ASSERT_FALSE(doc.empty());
    ASSERT_FALSE(lo.empty());
    EXPECT_EQ(doc.find("nodepw"), std::string::npos) << "no node password";
    std::string both = doc + lo;
    // With two images back to back, the length call must report only the first, which is how a
    // reader finds where the second starts. Given one byte less than the first image needs, it
    // must return 0.
    EXPECT_EQ(CsvGetStateImageLength(both.data(), static_cast<CsvNum>(both.size())),
              static_cast<CsvNum>(doc.size()));
    EXPECT_EQ(CsvGetStateImageLength(both.data(), static_cast<CsvNum>(doc.size()) - 1), 0);
    // The original goes before anything is restored, so the rebuilt document cannot lean on its
    // memory. Only the hit lives on.
    CloseOriginal(CsServerOf(h), d);
    CsvLogoff(h, TRUE);

    // The restore calls take a writable buffer, so they get copies and the saved images stay
    // unchanged for later use.
    std::string s1 = srv;
    CsvServer* r = CsvRestoreServer(s1.data(), static_cast<CsvNum>(s1.size()), "LOCALARCH", "ADMIN", nullptr);
    ASSERT_NE(r, nullptr);
    _CommonServerInternalServer* s = CsServerOf(r);
    // A handle unlike the hit's is refused.
    std::strcpy(hit.handle.name, "OTHER$A1");
    std::string copy = doc;
    EXPECT_EQ(CsvRestoreDoc(r, copy.data(), static_cast<CsvNum>(copy.size()), nullptr, 0, &hit.hit.UserHit),
              nullptr);
    // The right name is put back so that the missing last byte is the only reason left for the
    // next refusal.
    std::strcpy(hit.handle.name, "OBJ1$A1");
    std::string cut = doc.substr(0, doc.size() - 1);
    EXPECT_EQ(CsvRestoreDoc(r, cut.data(), static_cast<CsvNum>(cut.size()), nullptr, 0, &hit.hit.UserHit),
              nullptr);
    EXPECT_EQ(s->NumDocs, 0);
    EXPECT_EQ(s->pUserViewFirst, nullptr) << "a refused image changes nothing";

    // Uses the same buffer that was refused above for its handle; a refusal must leave it fit for
    // another attempt.
    CsvDoc* back =
        CsvRestoreDoc(r, copy.data(), static_cast<CsvNum>(copy.size()), nullptr, 0, &hit.hit.UserHit);
    ASSERT_NE(back, nullptr);
    auto* rd = static_cast<_CommonServerInternalDoc*>(back->Reserved);
    EXPECT_EQ(s->pDocFirst, rd);
    EXPECT_EQ(s->NumDocs, 1);
    EXPECT_EQ(back->NumLDFields, 2);
    EXPECT_STREQ(back->pLDFields[1].Desc, "Amount");
    EXPECT_STREQ(back->pFixedViewBufferForAscii, "[FIXED]\n");
    // OpenDoc never sets this name. The text is found only in the hit's application, so it must
    // have been filled in from there.
    EXPECT_STREQ(back->pLogViewClassName, "Monthly");
    EXPECT_EQ(back->pUserData, nullptr);
    EXPECT_EQ(rd->Ag, 3);
    EXPECT_EQ(rd->ResHandle.rid, 77);
    EXPECT_EQ(rd->PageInfoNum, 1);
    EXPECT_EQ(rd->CurrentValueNum, 2);
    EXPECT_TRUE(rd->ConvertToLinedata);
    EXPECT_EQ(rd->ADoc.handle, &rd->DocHandle) << "its own handle";
    EXPECT_STREQ(rd->DocHandle.extra_info, "X1");
    // The hit is referred to, not copied, so it must outlive the restored document.
    EXPECT_EQ(rd->pHit, &hit.hit);
    // Index values: the hit's, the text a copy of its own.
    ASSERT_NE(rd->ADoc.flds, nullptr);
    EXPECT_STREQ(rd->ADoc.flds[0].str, "ACCT1");
    EXPECT_NE(rd->ADoc.flds[0].str, hit.acct);
    EXPECT_EQ(rd->ADoc.flds[1].i, 42);
    // Three user views linked both ways; only the document's has an application and view text.
    ASSERT_EQ(s->NumUserViews, 3);
    _CommonServerInternalUserView* v1 = s->pUserViewFirst;
    ASSERT_NE(v1, nullptr);
    _CommonServerInternalUserView* v2 = v1->pNext;
    EXPECT_EQ(v2->pPrev, v1);
    EXPECT_EQ(v2->pNext, s->pUserViewLast);
    EXPECT_EQ(rd->pUserView, v2);
    // The original gave all three views this application; after the restore only the document's
    // own view has it, taken from the hit.
    EXPECT_EQ(v2->pAppl, &hit.appl);
    EXPECT_EQ(v2->pIdInfoView, hit.view);
    EXPECT_TRUE(v2->NewBuffer);
    EXPECT_EQ(v1->pAppl, nullptr);
    EXPECT_EQ(v1->pIdInfoView, nullptr);
    EXPECT_EQ(s->pUserViewLast->pIdInfoView, nullptr);
    // Notes in saved order, pointing back at the document and the session.
    ASSERT_NE(rd->pNoteInfo, nullptr);
    EXPECT_EQ(rd->pNoteInfo->NumNotes, 2);
    _CommonServerInternalNote* n1 = rd->pNoteInfo->pNoteFirst;
    _CommonServerInternalNote* n2 = rd->pNoteInfo->pNoteLast;
    EXPECT_STREQ(n1->UserNote.pText, "first note");
    EXPECT_EQ(n1->UserNote.pGroupName, nullptr);
    EXPECT_STREQ(n2->UserNote.pGroupName, "CLERKS");
    EXPECT_EQ(n2->pPrev, n1);
    // The sharing between the note and its annotation has to be rebuilt as well: one text, reached
    // through both pointers.
    EXPECT_EQ(n1->pZabAnn->text_buf, n1->UserNote.pText);
    EXPECT_EQ(n2->pDoc, rd);
    EXPECT_EQ(n2->pServer, s);
    EXPECT_EQ(n2->UserNote.Reserved, n2);
    EXPECT_TRUE(n1->Added);
    // The storage set's object servers share the session's security record and have no connection.
    ASSERT_EQ(s->NumStorageSets, 1);
    ZabStorageSet* set = s->pStorageSetFirst->pZabStorageSet;
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->node_num, 2);
    for (int k = 0; k < 2; ++k) {
        ZabServer* o = set->nodes[k].srvr;
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->sec_id, s->Server.sec_id);
        EXPECT_EQ(o->con_info.u.net.pri_clnt, nullptr);
        EXPECT_EQ(o->lib_srvr, nullptr);
        // The original nodes had a password; the image does not carry it, so the field comes back
        // empty.
        EXPECT_STREQ(set->nodes[k].passwd, "");
    }
    ASSERT_NE(set->nodes[0].srvr->system, nullptr);
    // The catalog was seeded with 90, so 33 can only have come from the image.
    EXPECT_EQ(set->nodes[0].srvr->system->passwd_exp, 33);
    EXPECT_EQ(set->nodes[1].srvr->system, nullptr);
    // A second document cannot be restored over the open one.
    std::string again = doc;
    EXPECT_EQ(CsvRestoreDoc(r, again.data(), static_cast<CsvNum>(again.size()), nullptr, 0, &hit.hit.UserHit),
              nullptr);

    // The large object: a changed image is refused, the saved one attached.
    std::string bad = lo;
    // Flips a single bit in the middle, leaving the length as it was, so the refusal cannot be due
    // to size.
    bad[bad.size() / 2] ^= 1;
    EXPECT_FALSE(CsvRestoreLargeObject(back, bad.data(), static_cast<CsvNum>(bad.size())));
    EXPECT_EQ(rd->pZabLargeObject, nullptr);
    std::string good = lo;
    ASSERT_TRUE(CsvRestoreLargeObject(back, good.data(), static_cast<CsvNum>(good.size())));
    ASSERT_NE(rd->pZabLargeObject, nullptr);
    EXPECT_EQ(rd->pZabLargeObject->pages, 2u);
    // Index 1 of the first array is the second page, so this also shows that the records kept
    // their order.
    EXPECT_STREQ(rd->pZabLargeObject->page_info[0][1].page_id, "P2");
    EXPECT_STREQ(rd->pZabLargeObject->idx_names[0].name, "Customer");

    // The document's index text was its own copy, so releasing it must not touch the array inside
    // the hit, as the next check confirms.
    CsFreeRestoredDoc(back);
    EXPECT_STREQ(hit.acct, "ACCT1") << "the hit's values are intact";
    CsFreeRestoredStorageSets(r);
    DestroyUserViews(s);
    CsvLogoff(r, TRUE);
}

// Covers a document without a large object, then feeds the document reader 300 damaged images
// whose MAC is correct, so that the MAC check cannot reject them before their contents are read.
// Each may be refused or accepted; either way the session must end up without documents.
TEST_F(CsvStateDoc, NoLargeObjectAndMutatedImages) {
    CsvServer* h = Logon();
    ASSERT_NE(h, nullptr);
    Hit hit;
    _CommonServerInternalDoc* d = OpenDoc(CsServerOf(h), hit);
    const std::string lo = Image([&](char* b, CsvNum n) { return CsvSaveLargeObject(&d->UserDoc, b, n); });
    // OpenDoc leaves the large-object pointer null, yet the save still yields an image: a header,
    // four bytes of content and the MAC.
    EXPECT_EQ(lo.size(), CS_STATE_HEADER_SIZE + 4 + CS_STATE_MAC_SIZE) << "an image saying there is none";
    const std::string doc = Image([&](char* b, CsvNum n) { return CsvSaveDoc(h, b, &d->UserDoc, n); });
    CloseOriginal(CsServerOf(h), d);
    // A fixed seed makes the run repeatable, so a failing iteration can be reached again.
    std::mt19937 rng(99);
    for (int k = 0; k < 300; ++k) {
        std::string t = doc;
        const size_t end = t.size() - CS_STATE_MAC_SIZE;
        // Changes one, two or three bytes in turn: k = 0 gives 1, k = 2 gives 3, k = 3 gives 1
        // again. Positions run from the end of the header up to the MAC, so the header stays as
        // saved. A draw may repeat a position or the old byte.
        for (int m = 0; m < 1 + k % 3; ++m)
            t[CS_STATE_HEADER_SIZE + rng() % (end - CS_STATE_HEADER_SIZE)] = static_cast<char>(rng());
        // Re-framed with a valid MAC, as one holding the key could: the reader alone must hold.
        std::string msg = t.substr(0, end);
        // The explicit length is needed because the literal starts with a zero byte and would
        // otherwise be taken as empty.
        msg += std::string("\0\6", 2);
        for (const char* p : {"LOCALARCH", "ADMIN"}) {
            // Each name follows its length as four bytes, high byte first: 0 0 0 9 for LOCALARCH,
            // 0 0 0 5 for ADMIN. Filling only the last byte is enough for names this short.
            char w[4] = {0, 0, 0, static_cast<char>(std::strlen(p))};
            msg.append(w, 4);
            msg += p;
        }
        uint8_t mac[CS_STATE_MAC_SIZE];
        ASSERT_EQ(KelKEY_Mac(CS_STATE_LABEL, msg.data(), msg.size(), mac), KELKEY_OK);
        // Only the MAC is written back, over the old one, so the image keeps its size. The names
        // went into the calculation but are not stored in the image by this step.
        t.replace(end, CS_STATE_MAC_SIZE, reinterpret_cast<char*>(mac), sizeof mac);
        CsvDoc* got = CsvRestoreDoc(h, t.data(), static_cast<CsvNum>(t.size()), nullptr, 0, &hit.hit.UserHit);
        // An accepted image leaves a document, storage sets and views in the session. They must go
        // before the next round, since a restore is refused while a document is open.
        if (got != nullptr) {
            CsFreeRestoredDoc(got);
            CsFreeRestoredStorageSets(h);
            DestroyUserViews(CsServerOf(h));
        }
        ASSERT_EQ(CsServerOf(h)->NumDocs, 0);
    }
    CsvLogoff(h, TRUE);
}

// Saves a descriptor larger than two 64 KB steps and reads back its last page, which comes out
// right only if the earlier content survived each growth of the buffer. It restores into the
// session that saved it, once the original has been closed.
TEST_F(CsvStateDoc, DescriptorPastTheFirstBufferStaysWhole) {
    CsvServer* h = Logon();
    ASSERT_NE(h, nullptr);
    Hit hit;
    _CommonServerInternalDoc* d = OpenDoc(CsServerOf(h), hit);
    // 6,000 pages with long identifiers: a descriptor of several 64 KB steps.
    ZabLargeObject* lo = NewLargeObject();
    // Drops the two small page records with their texts before the table is replaced; the segment
    // and index-name parts of the descriptor are kept.
    for (uint32_t p = 0; p < lo->page_info_num; ++p) {
        free(lo->page_info[0][p].page_id);
        free(lo->page_info[0][p].val[0].value);
        free(lo->page_info[0][p].val);
    }
    free(lo->page_info[0]);
    free(lo->page_info);
    // Two segments of 3000 pages make 6000, in keeping with the segs_num of 2 set by
    // NewLargeObject.
    lo->pages = 6000;
    lo->pages_seg = 3000;
    lo->page_info_num = 6000;
    // Six arrays of 1000 records hold the 6000 pages; page_info_per_array is still 1000 from
    // NewLargeObject.
    lo->page_info = static_cast<ZabLargeObjectPageInfo**>(calloc(6, sizeof(ZabLargeObjectPageInfo*)));
    for (int a = 0; a < 6; ++a)
        lo->page_info[a] = static_cast<ZabLargeObjectPageInfo*>(calloc(1000, sizeof(ZabLargeObjectPageInfo)));
    for (uint32_t p = 0; p < 6000; ++p) {
        // The last page, p = 5999, lands in array 5 at index 999.
        ZabLargeObjectPageInfo& pi = lo->page_info[p / 1000][p % 1000];
        pi.page_num = p + 1;
        char id[40];
        // Each identifier has 24 characters, 16 of prefix and 8 digits, so the identifiers alone
        // come to 144,000 bytes, more than the 131,072 required below.
        std::snprintf(id, sizeof id, "PAGE-IDENTIFIER-%08u", p + 1);
        pi.page_id = strdup(id);
    }
    d->pZabLargeObject = lo;
    const std::string img = Image([&](char* b, CsvNum n) { return CsvSaveLargeObject(&d->UserDoc, b, n); });
    ASSERT_GT(img.size(), 2u * 65536u);
    const std::string doc = Image([&](char* b, CsvNum n) { return CsvSaveDoc(h, b, &d->UserDoc, n); });
    CloseOriginal(CsServerOf(h), d);
    std::string both = doc + img;
    // The document is restored straight from the joined buffer, with the length call cutting it
    // off where the large-object image begins.
    CsvDoc* back =
        CsvRestoreDoc(h, both.data(), CsvGetStateImageLength(both.data(), static_cast<CsvNum>(both.size())),
                      nullptr, 0, &hit.hit.UserHit);
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(CsvRestoreLargeObject(back, both.data() + doc.size(), static_cast<CsvNum>(img.size())));
    ZabLargeObject* got = static_cast<_CommonServerInternalDoc*>(back->Reserved)->pZabLargeObject;
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->page_info_num, 6000u);
    // Indexes with the restored object's own array size, since it need not equal the 1000 used
    // when building the original.
    const uint32_t per = got->page_info_per_array;
    EXPECT_STREQ(got->page_info[5999 / per][5999 % per].page_id, "PAGE-IDENTIFIER-00006000");
    CsFreeRestoredDoc(back);
    CsFreeRestoredStorageSets(h);
    DestroyUserViews(CsServerOf(h));
    CsvLogoff(h, TRUE);
}

}  // namespace
