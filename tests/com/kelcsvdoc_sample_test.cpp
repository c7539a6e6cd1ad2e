// Open documents on the sample archive, each case local ('L') and through the archive server program
// on 127.0.0.1 ('T'): line data, PDF, AFP with its resources and the document stored in segments
// against what the request layer fetches itself, stored-compression data inflated by zlib, every
// segment, resources delivered to every session, a caller that stops the data, display names, and a
// folder released while a document of another folder stays open.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../../src/com/kelcsvp.h"
#include "../sample/kelsample_testutil.h"
#include "kelcsv_sample_testutil.h"
#include "kelcsget.h"
#include "kelcslo.h"

namespace {

using kelsample_test::Sample;

// What a data callback was given; each thread collects into its own.
struct Got {
    // Blocks are appended in order of arrival, so a document delivered in several calls can be
    // compared as one string.
    std::string bytes;
    int blocks = 0;
    // Handed back to the library by Take; false turns the first block into a request to stop.
    bool answer = true;
};
// Points at a collector on the stack of the running test. It must be aimed anew or set to null
// before that collector goes out of scope, or the next callback writes into dead memory.
thread_local Got* tGot = nullptr;

// With no collector set the data is dropped and TRUE returned, so an open whose bytes don't matter
// still runs to its end.
CsvBool Take(CsvFolder*, char* p, long n) {
    if (tGot != nullptr) {
        tGot->bytes.append(p, static_cast<size_t>(n));
        ++tGot->blocks;
        return tGot->answer ? TRUE : FALSE;
    }
    return TRUE;
}

// Expands a whole zlib stream held in memory. The loop leaves on the first answer other than Z_OK:
// a complete stream ends with Z_STREAM_END, while a truncated one runs out of input, gives
// Z_BUF_ERROR and fails the check instead of looping forever.
std::string Inflate(const std::string& in) {
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    std::string out;
    char buf[4096];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        // zlib counts avail_out down from 4096, so the difference is what this round produced: 96
        // left means 4000 bytes to append.
        out.append(buf, sizeof buf - z.avail_out);
    }
    EXPECT_EQ(rc, Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

// The char parameter is the connection kind handed to SampleLogon, so each test body runs once per
// kind with the same expectations.
class DocSample : public ::testing::TestWithParam<char> {
  protected:
    // The archive is built and the server program must have a port before the first test. Both are
    // asked for in the local runs too, since the suite setup doesn't look at the parameter.
    static void SetUpTestSuite() {
        ASSERT_EQ(Sample::Get().BuildRc(), 0) << KelSample_LastError();
        ASSERT_GT(kelcsv_test::SampleDaemon().port(), 0);
    }
    // Library startup and CsvTerm are paired around each test, so a test has to log its sessions
    // off before it returns.
    void SetUp() override {
        CsvInitInfo i = kelcsv_test::ClientInfo();
        ASSERT_TRUE(CsvInit(&i));
    }
    void TearDown() override { CsvTerm(); }

    CsvServer* On() { return kelcsv_test::SampleLogon(GetParam()); }
    // The folder with the hits of sql in group ag.
    static CsvFolder* Find(CsvServer* h, const char* folder, const char* ag, const char* sql) {
        // A failed open gives nullptr. A failed search only records a failure and still returns
        // the folder, so callers check the first hit as well as the folder.
        CsvFolder* f = nullptr;
        CsvRtn r = CsvOpenFolder(h, const_cast<char*>(folder), &f);
        EXPECT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
        if (f == nullptr) return nullptr;
        r = CsvSearchFolderWithSQL(h, f, const_cast<char*>(sql), const_cast<char*>(""), const_cast<char*>(""),
                                   const_cast<char*>(ag), FALSE, nullptr, nullptr);
        EXPECT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
        return f;
    }
    // What the request layer itself fetches for the hit (segment seg of descriptor lo).
    static std::string Direct(CsvServer* h, CsvHit* hit, ZabLargeObject* lo = nullptr, int32_t seg = 0,
                              char comp = 'N') {
        _CommonServerInternalServer* s = CsServerOf(h);
        _CommonServerInternalHit* x = CsHitOf(hit);
        kelsample_test::Data d;
        // The collector reaches the callback through the server record's pri_cb. The session's own
        // value is put aside and restored after the fetch; left as it is here, the record would
        // keep a pointer to a local that dies on return.
        void* saved = s->Server.pri_cb;
        s->Server.pri_cb = &d;
        // There may be no storage set for the application group; the fetch is then given a null
        // pointer instead of one read through ss.
        _CommonServerInternalStorageSet* ss = CsGetStorageSet(s, x->pApplGroup);
        EXPECT_EQ(
            ZabCS_DocGet(&s->Server, x->pApplGroup, x->pAppl, ss != nullptr ? ss->pZabStorageSet : nullptr,
                         x->pADoc, nullptr, static_cast<char>(x->pAppl->doc_type), comp, 'N',
                         kelsample_test::Data::Take, lo, seg),
            ZABCS_OKAY);
        s->Server.pri_cb = saved;
        return d.bytes;
    }
    static std::string DirectResources(CsvServer* h, CsvHit* hit) {
        _CommonServerInternalServer* s = CsServerOf(h);
        _CommonServerInternalHit* x = CsHitOf(hit);
        ZabResHandle* rh = nullptr;
        // The resource id comes from the document's handle and is looked up within the application
        // group. The handle obtained here belongs to this function and is freed after the fetch.
        EXPECT_EQ(ZabCS_ResHandleGetInfo(&s->Server, x->pApplGroup->agid, x->pADoc->handle->rid, &rh),
                  ZABCS_OKAY);
        kelsample_test::Data d;
        void* saved = s->Server.pri_cb;
        s->Server.pri_cb = &d;
        _CommonServerInternalStorageSet* ss = CsGetStorageSet(s, x->pApplGroup);
        EXPECT_EQ(ZabCS_ResGet(&s->Server, x->pApplGroup, ss != nullptr ? ss->pZabStorageSet : nullptr, 'N',
                               rh, kelsample_test::Data::Take),
                  ZABCS_OKAY);
        s->Server.pri_cb = saved;
        ZabCS_ResHandleFree(rh);
        return d.bytes;
    }
};

TEST_P(DocSample, LineDataAndPdfAsStoredAndCompressed) {
    CsvServer* h = On();
    ASSERT_NE(h, nullptr);
    struct Case {
        const char* ag;
        const char* sql;
        CsvDocType type;
        unsigned char viewer;
    };
    // Both cases run in one session, so each round has to close its documents, drop its collector
    // and switch its retrieval option back before the next begins.
    for (const Case& c : {Case{KELSAMPLE_AG_LINE, "account = 'ACC10002'", 'L', 'L'},
                          Case{KELSAMPLE_AG_PDF, "account = 'ACC10003'", 'P', 'P'}}) {
        SCOPED_TRACE(c.ag);
        CsvFolder* f = Find(h, KELSAMPLE_FOLDER_DOCS, c.ag, c.sql);
        ASSERT_NE(f, nullptr);
        CsvHit* hit = CsvGetFirstHit(h, f);
        ASSERT_NE(hit, nullptr);
        EXPECT_EQ(CsvGetDocTypeForHit(hit), c.type);
        Got got;
        // The data arrives during CsvOpenDoc itself, so the collector must be in place before the
        // call.
        tGot = &got;
        CsvDoc* d = nullptr;
        CsvRtn r = CsvOpenDoc(h, f, hit, &d, FALSE, FALSE, Take, nullptr);
        ASSERT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
        ASSERT_NE(d, nullptr);
        const std::string want = Direct(h, hit);
        EXPECT_EQ(got.bytes, want);
        if (c.type == 'L')
            EXPECT_EQ(got.bytes.rfind("\f" KELSAMPLE_LINE_FIRST "ACC10002", 0), 0u);
        else
            EXPECT_TRUE(kelsample_test::PdfSound(got.bytes));
        EXPECT_EQ(d->Type, c.type);
        EXPECT_EQ(d->ViewerType, c.viewer);
        EXPECT_EQ(d->NumSegments, 1);
        // A document that isn't segmented counts as one segment but reports no pages for it.
        EXPECT_EQ(d->NumPagesInSegment, 0);
        EXPECT_FALSE(d->RequiresResGrp);
        EXPECT_EQ(d->pResGrp, nullptr);
        EXPECT_FALSE(CsvDocIsLargeObject(d));
        EXPECT_EQ(CsvGetHitForDoc(d), hit);
        EXPECT_EQ(CsvGetFolderForDoc(d), f);
        EXPECT_EQ(CsvGetDocForHit(h, hit), d);
        unsigned char rc = 0, dc = 0;
        CsvGetCompressionTypes(d, &rc, &dc);
        EXPECT_EQ(dc, ZAB_COMP_TYPE_ZLIB);

        // Stored compression: the zlib stream inflates to the expanded fetch.
        CsvSetDataRetrievalOptions(h, CSV_DATA_OPTION_COMPRESSED, TRUE);
        // Setting an option leaves a second bit behind which marks the options as set, so the
        // stored value is the two combined and not the compressed bit alone.
        EXPECT_EQ(CsServerOf(h)->DataOptions, CSV_DATA_OPTION_COMPRESSED | CSV_DATA_OPTION_SET);
        // A fresh collector is needed because Take appends; reusing the first would put the
        // compressed bytes after the expanded ones.
        Got packed;
        tGot = &packed;
        CsvDoc* d2 = nullptr;
        r = CsvOpenDoc(h, f, hit, &d2, FALSE, FALSE, Take, nullptr);
        ASSERT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
        EXPECT_EQ(Direct(h, hit, nullptr, 0, ZAB_COMP_TYPE_ZLIB), packed.bytes);
        if (GetParam() == CSV_CONNECT_LOCAL) {
            // The local road hands over the zlib stream itself (the network road's transport
            // expands what it carries, so there the fetch matches the layer's own answer only).
            EXPECT_NE(packed.bytes, want);
            EXPECT_EQ(Inflate(packed.bytes), want);
        }
        // The option belongs to the session, not to the document. Left on, it would make the PDF
        // round's first fetch a compressed one and break its comparison.
        CsvSetDataRetrievalOptions(h, CSV_DATA_OPTION_COMPRESSED, FALSE);
        // Opening the same hit twice gives two separate documents, linked in the order they were
        // opened: d first, d2 last.
        EXPECT_EQ(CsvGetNumDocs(h), 2);
        EXPECT_EQ(CsvGetFirstDoc(h), d);
        EXPECT_EQ(CsvGetLastDoc(h), d2);
        EXPECT_EQ(CsvGetNextDoc(d), d2);
        EXPECT_EQ(CsvGetPrevDoc(d2), d);
        // The documents of one hit share their notes.
        EXPECT_EQ(static_cast<_CommonServerInternalDoc*>(d->Reserved)->pNoteInfo,
                  static_cast<_CommonServerInternalDoc*>(d2->Reserved)->pNoteInfo);
        // The lookup by hit returned d while both were open. Once d is marked to be ignored it
        // passes on to d2, although d is still open and still in the list.
        CsvIgnoreDocDuringHitTest(d);
        EXPECT_EQ(CsvGetDocForHit(h, hit), d2);
        CsvCloseDoc(d);
        EXPECT_EQ(CsvGetNumDocs(h), 1);
        // One document was closed by itself above; this takes the remaining one, after which both
        // the count and the list head show an empty session.
        CsvCloseAllFolderDocs(h, f);
        EXPECT_EQ(CsvGetNumDocs(h), 0);
        EXPECT_EQ(CsvGetFirstDoc(h), nullptr);
        tGot = nullptr;
        CsvCloseFolder(h, f, TRUE);
    }
    CsvLogoff(h, FALSE);
}

TEST_P(DocSample, CallerStopsTheData) {
    CsvServer* h = On();
    ASSERT_NE(h, nullptr);
    CsvFolder* f = Find(h, KELSAMPLE_FOLDER_DOCS, KELSAMPLE_AG_PDF, "account = 'ACC10005'");
    ASSERT_NE(f, nullptr);
    CsvHit* hit = CsvGetFirstHit(h, f);
    ASSERT_NE(hit, nullptr);
    Got got;
    got.answer = false;
    tGot = &got;
    // The out pointer starts as a non-null value that is no document, so finding nullptr
    // afterwards proves that the cancelled open cleared it.
    CsvDoc* d = reinterpret_cast<CsvDoc*>(&got);
    CsvRtn r = CsvOpenDoc(h, f, hit, &d, FALSE, FALSE, Take, nullptr);
    tGot = nullptr;
    EXPECT_EQ(r.RC, CSV_RC_CANCEL);
    EXPECT_EQ(d, nullptr);
    // A cancelled open must leave no half-built document in the session list and no operation
    // marked as running, or the session couldn't be used further.
    EXPECT_EQ(CsvGetNumDocs(h), 0);
    EXPECT_GE(got.blocks, 1);
    EXPECT_FALSE(CsServerOf(h)->CancellableOperationInProgress);
    CsvLogoff(h, FALSE);
}

TEST_P(DocSample, ResourcesReachEverySession) {
    // Two sessions on two threads open the same AFP report; each receives the resources.
    auto run = [this](std::string* res, std::string* data, std::string* want, bool* second) {
        CsvServer* h = On();
        // An early return leaves the strings empty, which the check on want after the threads have
        // joined reports as a failure.
        if (h == nullptr) return;
        CsvFolder* f =
            Find(h, KELSAMPLE_FOLDER_REPORTS, KELSAMPLE_AG_AFP, "kind = 'AFP' AND report LIKE '%'");
        CsvHit* hit = f != nullptr ? CsvGetFirstHit(h, f) : nullptr;
        if (hit != nullptr) {
            Got got;
            tGot = &got;
            CsvDoc* d = nullptr;
            CsvRtn r = CsvOpenDoc(h, f, hit, &d, FALSE, FALSE, Take, nullptr);
            EXPECT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
            if (d != nullptr) {
                *data = got.bytes;
                *want = DirectResources(h, hit);
                EXPECT_EQ(d->Type, 'A');
                EXPECT_TRUE(d->RequiresResGrp);
                // The resources get a collector of their own, since they come from a separate call
                // after the document data and are compared separately.
                Got rg;
                tGot = &rg;
                r = CsvGetResGrp(d, Take, nullptr);
                EXPECT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
                *res = rg.bytes;
                EXPECT_NE(d->pResGrp, nullptr);
                // A second open in the same session has the group at once and asks nothing.
                Got again;
                tGot = &again;
                CsvDoc* d2 = nullptr;
                EXPECT_EQ(CsvOpenDoc(h, f, hit, &d2, TRUE, FALSE, Take, nullptr).RC, CSV_RC_OKAY);
                // True only if both documents point at the same group and that group exists; two
                // null pointers would otherwise count as equal.
                if (d2 != nullptr) {
                    *second = d2->pResGrp == d->pResGrp && d2->pResGrp != nullptr;
                    Got none;
                    tGot = &none;
                    // Asking again for a group the session already holds succeeds without
                    // delivering a byte. A caller that needs the resource bytes must keep them
                    // from the first delivery.
                    EXPECT_EQ(CsvGetResGrp(d2, Take, nullptr).RC, CSV_RC_OKAY);
                    EXPECT_TRUE(none.bytes.empty());
                }
                tGot = nullptr;
                CsvCloseAllDocs(h);
            }
        }
        if (f != nullptr) CsvCloseFolder(h, f, TRUE);
        CsvLogoff(h, FALSE);
    };
    std::string res1, res2, res3, data1, data2, data3, want1, want2, want3;
    bool s1 = false, s2 = false, s3 = false;
    // Each thread writes only to its own strings and flag, and they are read after both joins, so
    // no lock is needed here.
    std::thread t1(run, &res1, &data1, &want1, &s1);
    std::thread t2(run, &res2, &data2, &want2, &s2);
    t1.join();
    t2.join();
    // The third session starts when the other two have logged off. It must still receive the full
    // resources, so what earlier sessions were given may not suppress delivery to a new one.
    run(&res3, &data3, &want3, &s3);  // after both closed
    for (auto [res, want, data, second] :
         {std::tuple{&res1, &want1, &data1, s1}, std::tuple{&res2, &want2, &data2, s2},
          std::tuple{&res3, &want3, &data3, s3}}) {
        // Without this an empty fetch on both sides would compare as equal and pass.
        ASSERT_FALSE(want->empty());
        EXPECT_EQ(*res, *want);
        const std::vector<uint32_t> ids = kelsample_test::AfpFields(*res);
        ASSERT_FALSE(ids.empty());
        // The resource stream and the document stream begin with different structured field ids,
        // so the two checks would catch one delivered in place of the other.
        EXPECT_EQ(ids.front(), 0xD3A8C6u);
        EXPECT_EQ(kelsample_test::AfpFields(*data).front(), 0xD3A8A8u);
        EXPECT_TRUE(second);
    }
    EXPECT_GE(NumResGrps, 1);
}

TEST_P(DocSample, SegmentsOfTheSegmentedReport) {
    CsvServer* h = On();
    ASSERT_NE(h, nullptr);
    CsvFolder* f = Find(h, KELSAMPLE_FOLDER_REPORTS, KELSAMPLE_AG_AFP, "kind = 'BIG'");
    ASSERT_NE(f, nullptr);
    CsvHit* hit = CsvGetFirstHit(h, f);
    ASSERT_NE(hit, nullptr);
    Got got;
    tGot = &got;
    CsvDoc* d = nullptr;
    CsvRtn r = CsvOpenDoc(h, f, hit, &d, FALSE, FALSE, Take, nullptr);
    ASSERT_EQ(r.RC, CSV_RC_OKAY) << r.Msg.ID;
    ASSERT_NE(d, nullptr);
    const std::string whole = Direct(h, hit);
    // The handle's length is the size of the descriptor at the head of the stored data. Opening
    // delivers what follows it, so that many bytes are cut from the direct fetch before comparing.
    const uint32_t desc_len = CsHitOf(hit)->pADoc->handle->len;
    EXPECT_EQ(got.bytes, whole.substr(desc_len));  // the descriptor stays with the document
    ASSERT_TRUE(CsvDocIsLargeObject(d));
    ZabLargeObject* lo = CsvGetLargeObjectPointer(d);
    ASSERT_NE(lo, nullptr);
    // Division rounded up, so a partly filled last segment counts. With 25 pages in tens it gives
    // (25 + 9) / 10 = 3 segments, the last holding 25 - 2 * 10 = 5 pages.
    const int segs = (KELSAMPLE_BIG_PAGES + KELSAMPLE_BIG_PAGES_SEG - 1) / KELSAMPLE_BIG_PAGES_SEG;
    EXPECT_EQ(d->NumSegments, segs);
    EXPECT_EQ(d->NumPagesInSegment, KELSAMPLE_BIG_PAGES_SEG);
    EXPECT_EQ(d->NumPagesInLastSegment, KELSAMPLE_BIG_PAGES - (segs - 1) * KELSAMPLE_BIG_PAGES_SEG);
    for (int k = 0; k < segs; ++k) {
        Got part;
        tGot = &part;
        r = CsvGetDocSegment(d, k, Take, nullptr);
        ASSERT_EQ(r.RC, CSV_RC_OKAY) << k;
        EXPECT_EQ(part.bytes, k == 0 ? whole : Direct(h, hit, lo, k)) << k;  // segment 0 as stored
        // The first page of segment k, counted from 1: with ten pages a segment, k = 2 starts at
        // page 21. The closing newline keeps page 1 from matching page 10 or 11.
        const std::string head =
            "\fQUARTERLY LEDGER PAGE " + std::to_string(k * KELSAMPLE_BIG_PAGES_SEG + 1) + "\n";
        EXPECT_NE(part.bytes.find(head), std::string::npos) << k;
    }
    // The two numbers just outside the range. Segments count from 0, so NumSegments itself is
    // already one too many.
    for (CsvSegNum bad : {-1, d->NumSegments}) {
        Got none;
        tGot = &none;
        r = CsvGetDocSegment(d, bad, Take, nullptr);
        EXPECT_EQ(r.RC, CSV_RC_MISC_ERROR) << bad;
        EXPECT_EQ(r.Msg.ID, CSV_MSG_INVALID_SEGMENT_NUM) << bad;
        EXPECT_TRUE(none.bytes.empty());
    }
    // A second open without data shares the descriptor; it outlives the first document's close.
    CsvDoc* d2 = nullptr;
    ASSERT_EQ(CsvOpenDoc(h, f, hit, &d2, TRUE, FALSE, Take, nullptr).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvGetLargeObjectPointer(d2), lo);
    CsvCloseDoc(d);
    EXPECT_EQ(d2->NumSegments, segs);
    Got last;
    tGot = &last;
    // Fetching the last segment through d2 after d has closed shows that the shared descriptor is
    // still usable, not merely that its pointer is still set.
    EXPECT_EQ(CsvGetDocSegment(d2, segs - 1, Take, nullptr).RC, CSV_RC_OKAY);
    EXPECT_FALSE(last.bytes.empty());
    tGot = nullptr;
    CsvCloseFolder(h, f, TRUE);
    // d2 was left open on purpose; closing its folder with TRUE must close it too.
    EXPECT_EQ(CsvGetNumDocs(h), 0);
    CsvLogoff(h, FALSE);
}

TEST_P(DocSample, FolderReleasedWhileAnotherFoldersDocumentIsOpen) {
    CsvServer* h = On();
    ASSERT_NE(h, nullptr);
    CsvFolder* rep = Find(h, KELSAMPLE_FOLDER_REPORTS, KELSAMPLE_AG_AFP, "kind = 'BIG'");
    CsvFolder* docs = Find(h, KELSAMPLE_FOLDER_DOCS, KELSAMPLE_AG_LINE, "account = 'ACC10004'");
    ASSERT_NE(rep, nullptr);
    ASSERT_NE(docs, nullptr);
    CsvDoc* d = nullptr;
    CsvDoc* other = nullptr;
    // No collector is set for these two opens, so Take drops their data and lets them finish.
    ASSERT_EQ(CsvOpenDoc(h, rep, CsvGetFirstHit(h, rep), &d, FALSE, FALSE, Take, nullptr).RC, CSV_RC_OKAY);
    ASSERT_EQ(CsvOpenDoc(h, docs, CsvGetFirstHit(h, docs), &other, FALSE, FALSE, Take, nullptr).RC,
              CSV_RC_OKAY);
    // Closing this folder takes its own document with it. The other folder's document must stay in
    // the list and, as the following lines show, still be able to fetch and to give its buffers.
    CsvCloseFolder(h, docs, TRUE);
    EXPECT_EQ(CsvGetNumDocs(h), 1);
    EXPECT_EQ(CsvGetFirstDoc(h), d);
    Got part;
    tGot = &part;
    EXPECT_EQ(CsvGetDocSegment(d, 1, Take, nullptr).RC, CSV_RC_OKAY);
    EXPECT_FALSE(part.bytes.empty());
    char* phys = nullptr;
    char* log = nullptr;
    EXPECT_TRUE(CsvGetBuffers(d, &phys, &log));
    EXPECT_NE(log, nullptr);
    tGot = nullptr;
    // The logoff closes what is still open.
    CsvLogoff(h, FALSE);
}

TEST_P(DocSample, DisplayNames) {
    CsvServer* h = On();
    ASSERT_NE(h, nullptr);
    CsvFolder* f = Find(h, KELSAMPLE_FOLDER_DOCS, KELSAMPLE_AG_LINE, "account = 'ACC10002'");
    ASSERT_NE(f, nullptr);
    CsvHit* hit = CsvGetFirstHit(h, f);
    ASSERT_NE(hit, nullptr);
    // The expected name from the hit values, as the name rule builds it.
    ZabFolder* zf = static_cast<_CommonServerInternalFolder*>(f->Reserved)->pZabFolder;
    // Decides which of two name rules applies: if any displayed field carries mask bit 0x8, the
    // name is built from the fields that carry it; otherwise from the first displayed field alone.
    bool marked = false;
    for (CsvNum i = 0; i < f->NumDisplayCrit; ++i)
        marked = marked || (zf->flds[f->DisplayOrder[i]].id_info.mask & 0x8) != 0;
    std::string want;
    for (CsvNum i = 0; i < f->NumDisplayCrit; ++i) {
        const CsvNum c = f->DisplayOrder[i];
        if (marked ? (zf->flds[c].id_info.mask & 0x8) == 0 : i > 0) continue;
        std::string v = CsvGetHitValue(h, f, hit, c);
        // Trims trailing blanks. For a value of blanks only, find_last_not_of gives npos, npos + 1
        // wraps to 0, and the whole value is erased.
        v.erase(v.find_last_not_of(' ') + 1);
        if (!want.empty()) want += " ";
        want += v;
    }
    ASSERT_FALSE(want.empty());
    char buf[256];
    // The buffer is filled with a non-zero byte so that the string can end only where the call
    // itself wrote a terminator.
    std::memset(buf, 'x', sizeof buf);
    CsvGetDocNameForHit(h, f, hit, buf, sizeof buf);
    EXPECT_EQ(std::string(buf), want);
    std::memset(buf, 'x', sizeof buf);
    // The size includes the terminator, so 4 leaves room for three characters: a name LEDGER comes
    // back as LED.
    CsvGetDocNameForHit(h, f, hit, buf, 4);
    EXPECT_EQ(std::string(buf), want.substr(0, 3));
    buf[0] = 'x';
    // With size 0 there is no room even for a terminator, and the buffer must stay untouched.
    CsvGetDocNameForHit(h, f, hit, buf, 0);
    EXPECT_EQ(buf[0], 'x');
    CsvCloseFolder(h, f, TRUE);
    CsvLogoff(h, FALSE);
}

INSTANTIATE_TEST_SUITE_P(Roads, DocSample, ::testing::Values(CSV_CONNECT_LOCAL, CSV_CONNECT_TCPIP),
                         [](const ::testing::TestParamInfo<char>& p) {
                             // The suffix turns the parameter into a readable test name, such as
                             // LineDataAndPdfAsStoredAndCompressed/Local.
                             return std::string(p.param == CSV_CONNECT_LOCAL ? "Local" : "Server");
                         });

}  // namespace
