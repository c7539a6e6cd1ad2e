// Server print and the bulk text search on the sample archive, locally and through the archive
// server: each job the print command receives (recorded by the kelprt stand-in) equals the
// resources and documents fetched one by one, in the caller's order; fax data, pages, large
// objects, rights, failing and cancelled print commands, and text searches that find documents.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../sample/kelsample_testutil.h"
#include "../srv/kelsrvd_testutil.h"
#include "kelcsbulk.h"
#include "kelcsget.h"
#include "kelparms.h"
#include "kelprof.h"

namespace {

using namespace kelsample_test;

// The directories of this program: temporary files, two print directories, the jobs the print
// command records and the exit log. Set before the archive server starts, which inherits them.
struct Dirs {
    kel_test::TempDir root{"kelbprt"};
    std::string tmp, prt1, prt2, jobs, exits;
    Dirs() {
        tmp = root / "tmp";
        prt1 = root / "prt1";
        prt2 = root / "prt2";
        jobs = root / "jobs";
        exits = root / "exits.log";
        for (const std::string& d : {tmp, prt1, prt2, jobs}) mkdir(d.c_str(), 0700);
        // KEL_TMP is given with its closing slash, while KEL_PRINT_PATH is a colon-separated list.
        // With two entries, consecutive print files alternate between prt1 and prt2.
        setenv("KEL_TMP", (tmp + "/").c_str(), 1);
        setenv("KEL_PRINT_PATH", (prt1 + ":" + prt2).c_str(), 1);
        setenv("KELPRT_RECORD_DIR", jobs.c_str(), 1);
        setenv("KEL_TEST_EXIT_LOG", exits.c_str(), 1);
        unsetenv("KEL_PRINT_COMMAND");
    }
};
// Built on the first call, which also sets the environment. Code that prints or starts the server
// has to go through here first.
Dirs& D() {
    static Dirs d;
    return d;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<none>";
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Sorted because readdir promises no order. Names starting with a dot are skipped, and a directory
// that cannot be opened counts as empty.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// One job as the print command received it.
struct Job {
    std::vector<std::string> args;
    std::string file, opts, notes;
};

// Sorted by number and not by name: as text, job-10 would come before job-2. The control files
// named fail and sleep share the directory and are passed over because they lack the job- prefix.
std::vector<Job> Jobs() {
    std::vector<std::pair<int, std::string>> dirs;
    for (const std::string& n : Names(D().jobs))
        if (n.rfind("job-", 0) == 0) dirs.push_back({std::atoi(n.c_str() + 4), D().jobs + "/" + n});
    std::sort(dirs.begin(), dirs.end());
    std::vector<Job> jobs;
    for (const auto& [n, dir] : dirs) {
        Job j;
        std::istringstream args(Slurp(dir + "/args"));
        // One argument per line. An empty argument is an empty line and keeps its place, so the
        // positions stay fixed even when there are no server print options.
        for (std::string line; std::getline(args, line);) j.args.push_back(line);
        j.file = Slurp(dir + "/file");
        j.opts = Slurp(dir + "/opts");
        j.notes = Slurp(dir + "/notes");
        jobs.push_back(j);
    }
    return jobs;
}

// Clears the recorded jobs, any fail or sleep file and the exit log. The print directories are
// left alone on purpose, so that Leftovers can still report what a request forgot there. The error
// code form keeps a missing log from throwing.
void Reset() {
    std::error_code ec;
    for (const std::string& n : Names(D().jobs)) std::filesystem::remove_all(D().jobs + "/" + n, ec);
    std::filesystem::remove(D().exits, ec);
}

std::vector<std::string> ExitLines(const char* kind) {
    std::vector<std::string> out;
    std::istringstream in(Slurp(D().exits));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(kind, 0) == 0) out.push_back(line);
    return out;
}

// What is left in the print directories.
size_t Leftovers() {
    return Names(D().prt1).size() + Names(D().prt2).size();
}

kelsrvd_test::Daemon& Server() {
    // Must run before the daemon is built, since the daemon inherits the environment as it is at
    // that moment. Variables set later do not reach it, which is why tests that change them use a
    // local session.
    D();
    // Started once, on first use, and shared by the remote tests. Port 0 lets the system pick a
    // free port, which port() then reports.
    static kelsrvd_test::Daemon d({"--dir", Sample::Get().Info().root, "--name", KELSAMPLE_SERVER,
                                   "--address", "127.0.0.1", "--port", "0", "--foreground"});
    return d;
}

void RemoteSession(Session* ses) {
    TcpHandle(&ses->s, KELSAMPLE_SERVER, Server().port());
}

// The documents of one print request, handed out in order; bare entries come without group and
// application (the previous ones').
struct PrintList {
    struct Item {
        ZabApplGroup* ag;
        ZabAppl* appl;
        ZabDoc* doc;
        bool bare;
    };
    std::vector<Item> items;
    // Counts up across calls and is never reset here. Printing the same list a second time needs
    // it set back to 0, or the request gets no documents.
    size_t next = 0;
    // Returning 0 with a null document ends the list. For a bare item only the document is set,
    // and the null group and application mean those of the item before, so the first item of a
    // list cannot be bare.
    static int Next(void* cb, ZabApplGroup** ag, ZabAppl** appl, ZabDoc** doc) {
        auto* l = static_cast<PrintList*>(cb);
        *ag = nullptr;
        *appl = nullptr;
        *doc = nullptr;
        if (l->next >= l->items.size()) return 0;
        const Item& it = l->items[l->next++];
        if (!it.bare) {
            *ag = it.ag;
            *appl = it.appl;
        }
        *doc = it.doc;
        return 0;
    }
};

// The type letter decides which side files a job gets: with the same options and notes, 'F' writes
// both, 'I' only an options file and 'P' neither.
ZabPrinter Printer(char type, const char* queue = "LASER1") {
    ZabPrinter p{};
    p.pid = 1;
    std::strcpy(p.name, "Laser");
    std::snprintf(p.queue, sizeof p.queue, "%s", queue);
    p.type = static_cast<ZabPrinterType>(type);
    return p;
}

ZabCS Print(ZabServer* s, ZabPrinter* prt, const char* options, const char* notes, PrintList* l) {
    // The list is normally a local of the test, so the pointer is set just for this call and
    // cleared afterwards.
    s->pri_cb = l;
    const ZabCS rc = ZabCS_DocBulkPrint(s, prt, options, notes, PrintList::Next);
    s->pri_cb = nullptr;
    return rc;
}

// An option text with the fax cover, two page ranges and two copies.
std::string FaxOptions(bool pages) {
    // Zeroed, so the text starts out empty and the setters can build it up one after another
    // within the same capacity.
    std::vector<char> buf(4096, '\0');
    char* b = buf.data();
    const size_t cap = buf.size();
    ParmsSetPrtOptionsCopies(b, cap, 2);
    ParmsSetPrtOptionsSenderSubject(b, cap, "Ledger~figures");  // '~' becomes a CR below
    ParmsSetPrtOptionsSenderCoverpage(b, cap, "cover1");
    ParmsSetPrtOptionsSenderFrom(b, cap, "Ann");
    ParmsSetPrtOptionsSenderCompany(b, cap, "Vendor Co");
    ParmsSetPrtOptionsSenderTelephone(b, cap, "555-0100");
    ParmsSetPrtOptionsSenderFax(b, cap, "555-0101");
    ParmsSetPrtOptionsRecipientAttn(b, cap, "Bea");
    ParmsSetPrtOptionsRecipientFax(b, cap, "555-0199");
    // The recipient company stays empty: an empty line.
    if (pages) {
        // The last argument numbers the range. The two calls together come out as pages=1-3,7-9 in
        // the line the extract exit logs.
        ParmsSetPrtOptionsPageRange(b, cap, 1, 3, 1);
        ParmsSetPrtOptionsPageRange(b, cap, 7, 9, 2);
    }
    std::string s = b;
    // Replaces every '~' in the text, so no other option value may contain one. In the options
    // file the carriage return ends up as a space: "Ledger~figures" is written as "Ledger
    // figures".
    std::replace(s.begin(), s.end(), '~', '\r');
    return s;
}

// Runs each test twice, with parameter false against the archive in this process and with true
// through the daemon. Both use the same sample archive, so a test that changes stored rows must
// put them back.
class PrintSample : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        D();
        Reset();
        ASSERT_EQ(Sample::Get().BuildRc(), 0);
        Open(&ses, KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD);
        ASSERT_EQ(OpenGroup(&ses.s, KELSAMPLE_FOLDER_REPORTS, KELSAMPLE_AG_AFP, &afp), ZABCS_OKAY);
        ASSERT_EQ(Search(&ses.s, afp, "", &afp_hits), ZABCS_OKAY);
        ASSERT_EQ(OpenGroup(&ses.s, KELSAMPLE_FOLDER_DOCS, KELSAMPLE_AG_PDF, &pdf), ZABCS_OKAY);
        ASSERT_EQ(Search(&ses.s, pdf, "", &pdf_hits), ZABCS_OKAY);
        // Splits the hits into the large object and the reports that have resources. A document
        // with rid 0 is left out, because the tests compare print files that begin with resources.
        for (size_t k = 0; k < afp_hits.docs.size(); ++k) {
            if (ZabCS_DocIsLargeObject(afp_hits.docs[k]->handle))
                big = afp_hits.docs[k];
            else if (afp_hits.docs[k]->handle->rid != 0)
                reports.push_back(afp_hits.docs[k]);
        }
        ASSERT_NE(big, nullptr);
        // The tests index up to reports[3].
        ASSERT_GE(reports.size(), 4u);
    }
    void TearDown() override {
        Reset();
        EXPECT_EQ(Leftovers(), 0u) << "print directories hold files after the request";
    }
    void Open(Session* s, const char* user, const char* pw) {
        if (GetParam()) {
            // A port above 0 is the sign that the daemon came up. The check is here because this
            // is where remote tests first need it.
            ASSERT_GT(Server().port(), 0);
            RemoteSession(s);
        } else {
            LocalSession(s);
        }
        ASSERT_EQ(s->Login(user, pw), ZABCS_OKAY);
    }
    // Fetches the document singly, as the reference for what a print file must contain. EXPECT is
    // used because a fatal assertion cannot stand in a function that returns a value.
    std::string Doc(const Group& g, ZabAppl* appl, ZabDoc* doc) {
        std::string data;
        EXPECT_EQ(Retrieve(&ses.s, g, appl, doc, &data), ZABCS_OKAY);
        return data;
    }
    std::string Resources(ZabRid rid) {
        std::string data;
        EXPECT_EQ(RetrieveResources(&ses.s, afp, rid, &data), ZABCS_OKAY);
        return data;
    }
    ZabAppl* Report() { return afp.Appl(KELSAMPLE_APPL_AFP); }

    Session ses;
    Group afp, pdf;
    Hits afp_hits, pdf_hits;
    // These pointers, like big, are borrowed from afp_hits and stay valid only while it is left
    // unchanged.
    std::vector<ZabDoc*> reports;
    ZabDoc* big = nullptr;
};

TEST_P(PrintSample, SharedResourcesInCallerOrderAndCopiedResources) {
    ZabPrinter prt = Printer('P');
    // Two reports of one resource group, the second handed bare: one file, the resources once, the
    // documents in the caller's order (here against the stored order); an invoice (no resources);
    // then a report of the same group and resources: a file whose resources are copied from the
    // first.
    ZabDoc* a = reports[3];
    ZabDoc* b = reports[1];
    ZabDoc* c = reports[2];
    ZabAppl* invoice = pdf.Appl(KELSAMPLE_APPL_PDF);
    PrintList l;
    l.items = {{afp.ag, Report(), a, false},
               {afp.ag, Report(), b, true},
               {pdf.ag, invoice, pdf_hits.docs[0], false},
               {afp.ag, Report(), c, false}};
    ASSERT_EQ(Print(&ses.s, &prt, nullptr, nullptr, &l), ZABCS_OKAY);
    const std::vector<Job> jobs = Jobs();
    // Four documents make three files. The two neighbouring reports share one, the invoice needs
    // its own, and the last report cannot rejoin the first file because the invoice came between,
    // which keeps the caller's order.
    ASSERT_EQ(jobs.size(), 3u);
    const std::string res = Resources(a->handle->rid);
    ASSERT_FALSE(res.empty());
    // Compared with == inside EXPECT_TRUE so that a failure does not print the whole binary
    // content. The resources appear once, in front of both documents.
    EXPECT_TRUE(jobs[0].file == res + Doc(afp, Report(), a) + Doc(afp, Report(), b));
    EXPECT_TRUE(jobs[1].file == Doc(pdf, invoice, pdf_hits.docs[0]));
    EXPECT_EQ(jobs[1].args[4], KELSAMPLE_APPL_PDF);
    EXPECT_TRUE(jobs[2].file == res + Doc(afp, Report(), c));
    EXPECT_EQ(jobs[2].args[4], KELSAMPLE_APPL_AFP);
    // The seven arguments: queue, copies, user, group, application, server print options, file.
    ASSERT_EQ(jobs[0].args.size(), 7u);
    EXPECT_EQ(jobs[0].args[0], "LASER1");
    EXPECT_EQ(jobs[0].args[1], "1");
    EXPECT_EQ(jobs[0].args[2], KELSAMPLE_ADMIN_USERID);
    EXPECT_EQ(jobs[0].args[3], KELSAMPLE_AG_AFP);
    EXPECT_EQ(jobs[0].args[4], KELSAMPLE_APPL_AFP);
    EXPECT_EQ(jobs[0].args[5], "");
    EXPECT_NE(jobs[0].args[6], jobs[1].args[6]);
    // The files went to the two print directories in turn.
    EXPECT_EQ(jobs[0].args[6].rfind(D().prt1 + "/", 0), 0u);
    EXPECT_EQ(jobs[1].args[6].rfind(D().prt2 + "/", 0), 0u);
    EXPECT_EQ(jobs[2].args[6].rfind(D().prt1 + "/", 0), 0u);
    EXPECT_EQ(jobs[0].opts, "<none>");
}

TEST_P(PrintSample, TwoPrintsInOneSecondDoNotCollide) {
    ZabPrinter prt = Printer('P');
    // The two requests follow each other at once, so a file name made from the time alone would be
    // likely to repeat. Each round has its own list, which starts at the first item.
    for (int i = 0; i < 2; ++i) {
        PrintList l;
        l.items = {{afp.ag, Report(), reports[0], false}};
        ASSERT_EQ(Print(&ses.s, &prt, nullptr, nullptr, &l), ZABCS_OKAY);
    }
    const std::vector<Job> jobs = Jobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_NE(jobs[0].args[6], jobs[1].args[6]);
    EXPECT_TRUE(jobs[0].file == jobs[1].file);
}

TEST_P(PrintSample, FaxCoverNotesAndPages) {
    const std::string opts = FaxOptions(true);
    struct Case {
        char type;
        bool opts, notes;
    } cases[] = {{'F', true, true}, {'I', true, false}, {'P', false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Each round expects exactly one job and one extract line, so those of the round before
        // have to go first.
        Reset();
        ZabPrinter prt = Printer(c.type);
        PrintList l;
        l.items = {{afp.ag, Report(), reports[0], false}};
        ASSERT_EQ(Print(&ses.s, &prt, opts.c_str(), "Please call back.", &l), ZABCS_OKAY);
        const std::vector<Job> jobs = Jobs();
        ASSERT_EQ(jobs.size(), 1u);
        // The number comes from the option text. Without options the same argument is 1.
        EXPECT_EQ(jobs[0].args[1], "2");
        // For 'F' there are nine lines, and the ninth is empty because no recipient company was
        // set. For 'I' the file has twelve empty lines, although the fax fields were passed in.
        // For 'P' there is no file at all.
        if (c.type == 'F')
            EXPECT_EQ(jobs[0].opts,
                      "Ledger figures\ncover1\nAnn\nVendor Co\n555-0100\n555-0101\nBea\n555-0199\n\n");
        else if (c.type == 'I')
            EXPECT_EQ(jobs[0].opts, std::string(12, '\n'));
        else
            EXPECT_EQ(jobs[0].opts, "<none>");
        EXPECT_EQ(jobs[0].notes, c.notes ? "Please call back." : "<none>");
        // The pages went through the extract exit, whose output is what was printed.
        const std::vector<std::string> x = ExitLines("DOCXTRAC");
        ASSERT_EQ(x.size(), 1u);
        EXPECT_NE(x[0].find(" pages=1-3,7-9 "), std::string::npos) << x[0];
        EXPECT_NE(jobs[0].args[6].find(".pages"), std::string::npos);
        // The expected content is the whole document although pages were asked for, so the range
        // can be seen only in the exit log and not in the bytes.
        EXPECT_TRUE(jobs[0].file == Resources(reports[0]->handle->rid) + Doc(afp, Report(), reports[0]));
    }
}

TEST_P(PrintSample, LargeObjectPrintsWholeInSegmentOrder) {
    ZabPrinter prt = Printer('P');
    ZabAppl* appl = afp.Appl(KELSAMPLE_APPL_BIG);
    ASSERT_NE(appl, nullptr);
    PrintList l;
    l.items = {{afp.ag, appl, big, false}};
    ASSERT_EQ(Print(&ses.s, &prt, nullptr, nullptr, &l), ZABCS_OKAY);
    const std::vector<Job> jobs = Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    // The object's own data after its descriptor, then each further segment.
    const std::string whole = Doc(afp, appl, big);
    ZabLargeObject* lo = nullptr;
    // The first handle->len bytes of the fetched data are the descriptor. It is parsed here to
    // learn how many segments the object has and to fetch them.
    ASSERT_EQ(ZabCS_DocGetLargeObject(ses.s.iconv_startup_hndl, whole.data(), big->handle->len, 1, &lo),
              ZABCS_OKAY);
    ASSERT_EQ(ZabCS_DocEndLargeObject(&lo), ZABCS_OKAY);
    ASSERT_EQ(lo->segs_num, 3u);
    // Resources lead the file only if the document has any; with rid 0 nothing goes before the
    // first segment.
    std::string expect = big->handle->rid != 0 ? Resources(big->handle->rid) : std::string();
    // Skips the descriptor, which is not printed. What follows it is segment 0.
    expect += whole.substr(big->handle->len);
    // Starts at 1 because segment 0 is already in whole. With segs_num 3 the loop fetches segments
    // 1 and 2.
    for (uint32_t seg = 1; seg < lo->segs_num; ++seg) {
        std::string part;
        ASSERT_EQ(Retrieve(&ses.s, afp, appl, big, &part, lo, static_cast<int32_t>(seg)), ZABCS_OKAY);
        expect += part;
    }
    ZabCS_LargeObjectFree(lo, 1);
    EXPECT_EQ(jobs[0].file.size(), expect.size());
    EXPECT_TRUE(jobs[0].file == expect);
}

TEST_P(PrintSample, PdfToPostScript) {
    ZabPrinter prt = Printer('P');
    // The application asks its server prints for PostScript.
    ZabAppl appl = *pdf.Appl(KELSAMPLE_APPL_PDF);
    // The copied application points into this buffer, so the buffer has to outlive both prints
    // below. Working on a copy leaves the group's own application as it was.
    std::vector<char> view(1024, '\0');
    ASSERT_EQ(ParmsSetServerQEBPrintOptions(view.data(), view.size(), "datatype=ps"), PARMS_RC_OKAY);
    appl.fixed_view = view.data();
    PrintList l;
    l.items = {{pdf.ag, &appl, pdf_hits.docs[0], false}};
    // The outcome depends on whether pdf2ps is installed on the machine, so both results are
    // accepted, each with its own checks.
    const bool have_gs = system("command -v pdf2ps > /dev/null 2>&1") == 0;
    const ZabCS rc = Print(&ses.s, &prt, nullptr, nullptr, &l);
    if (have_gs) {
        ASSERT_EQ(rc, ZABCS_OKAY);
        const std::vector<Job> jobs = Jobs();
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].file.rfind("%!PS", 0), 0u);
        EXPECT_EQ(jobs[0].args[5], "datatype=ps");
    } else {
        // Without ghostscript the conversion fails like a broken file.
        EXPECT_EQ(rc, ZABCS_FAILED);
        EXPECT_TRUE(Jobs().empty());
    }
    // A broken PDF: the tool fails, nothing is printed.
    Reset();
    // Document and handle are both copied, and the copy is pointed at the local handle. Changing
    // the offset and length through the original would spoil the shared hits.
    ZabDoc broken = *pdf_hits.docs[1];
    ZabDocHandle h = *broken.handle;
    h.off = 100;  // a piece out of the middle of the file
    h.len = 200;
    broken.handle = &h;
    l.items = {{pdf.ag, &appl, &broken, false}};
    // The print above has used up the list, so it has to start again.
    l.next = 0;
    // A local server hands its messages to the handle's hook: the failed conversion names the tool.
    struct Texts {
        std::vector<std::string> texts;
        static int Take(void* cb, const char* msg) {
            static_cast<Texts*>(cb)->texts.push_back(msg);
            return 0;
        }
    } texts;
    if (!GetParam()) {
        ses.s.msg_func = Texts::Take;
        ses.s.pri_msg_cb = &texts;
    }
    EXPECT_EQ(Print(&ses.s, &prt, nullptr, nullptr, &l), ZABCS_FAILED);
    // The collector is a local of this test, while the session lives until the fixture is gone.
    // The hook must not keep pointing at it.
    ses.s.msg_func = nullptr;
    ses.s.pri_msg_cb = nullptr;
    EXPECT_TRUE(Jobs().empty());
    if (!GetParam()) {
        bool named = false;
        // Both parts must be in the same message: the general failure text at its start and the
        // name of the tool somewhere after it.
        for (const std::string& t : texts.texts)
            named = named || (t.rfind("System call failed for command >", 0) == 0 &&
                              t.find("kelpprnt -f ") != std::string::npos);
        EXPECT_TRUE(named);
    }
}

TEST_P(PrintSample, FailingAndCancelledPrintCommands) {
    ZabPrinter prt = Printer('P');
    PrintList l;
    l.items = {{afp.ag, Report(), reports[0], false}};
    {
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement, before the print command looks for it.
        std::ofstream(D().jobs + "/fail") << "5\n";
        EXPECT_EQ(Print(&ses.s, &prt, nullptr, nullptr, &l), ZABCS_FAILED);
        // Removed at once, or the prints that follow would fail for this reason instead of the one
        // they test.
        std::filesystem::remove(D().jobs + "/fail");
        EXPECT_TRUE(Jobs().empty());
    }
    // A remote server learns of a cancel only where it reads from the connection, which it does
    // not while it waits for the print command; the time-out ends that wait.
    if (!GetParam()) {
        // Asleep for far longer than the test: the cancel kills it.
        std::ofstream(D().jobs + "/sleep") << "120\n";
        l.next = 0;
        ZabServer* s = &ses.s;
        // Print blocks until the command ends, so the cancel has to come from a second thread. The
        // half second gives the command time to start and fall asleep.
        std::thread canceller([s] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ZabCS_Cancel(s);
        });
        const ZabCS rc = Print(&ses.s, &prt, nullptr, nullptr, &l);
        // Joined before any check, so the thread cannot outlive the session it points to.
        canceller.join();
        std::filesystem::remove(D().jobs + "/sleep");
        EXPECT_EQ(rc, ZABCS_CANCEL);
        EXPECT_TRUE(Jobs().empty());
    }
    // A queue the print command could take for an option is refused before any file exists.
    ZabPrinter bad = Printer('P', "-oraw");
    l.next = 0;
    EXPECT_EQ(Print(&ses.s, &bad, nullptr, nullptr, &l), ZABCS_FAILED);
    EXPECT_TRUE(Jobs().empty());
}

TEST_P(PrintSample, NoPrintRightPrintsNothing) {
    // Group EAST may only view the PDF invoices for this test.
    ZabIdApplGroup* row = nullptr;
    // Copying the struct copies only the q_restrict pointer, so the text is duplicated before the
    // row is freed. Take frees the row itself and therefore answers ZABCS_ROW_KEPT, so that the
    // layer does not release it again.
    struct Rows {
        std::vector<ZabIdApplGroup> rows;
        static int Take(void* cb, ZabIdApplGroup* r) {
            static_cast<Rows*>(cb)->rows.push_back(*r);
            static_cast<Rows*>(cb)->rows.back().q_restrict = r->q_restrict ? strdup(r->q_restrict) : nullptr;
            ZabCS_ApplGroupIdFree(r);
            return ZABCS_ROW_KEPT;
        }
    } rows;
    ses.s.pri_cb = &rows;
    ASSERT_EQ(ZabCS_ApplGroupIdQuery(&ses.s, pdf.ag->agid, Rows::Take), ZABCS_OKAY);
    ses.s.pri_cb = nullptr;
    // Finds the group's row by its restriction text. The pointer refers to an element of the
    // vector, so nothing may be added to the vector from here on.
    for (ZabIdApplGroup& r : rows.rows)
        if (r.q_restrict != nullptr && std::string(r.q_restrict).find("'E'") != std::string::npos) row = &r;
    ASSERT_NE(row, nullptr);
    // The change is made on a copy. The original row stays as it was and is written back at the
    // end.
    ZabIdApplGroup view_only = *row;
    view_only.doc_perms = 0x1;
    ASSERT_EQ(ZabCS_ApplGroupIdUpdate(&ses.s, pdf.ag->agid, &view_only, row->id), ZABCS_OKAY);
    {
        Session alice;
        Open(&alice, KELSAMPLE_EAST_USERID, KELSAMPLE_EAST_PASSWD);
        ZabPrinter prt = Printer('P');
        PrintList l;
        // An AFP report first (printable), then the invoice: nothing at all is printed.
        l.items = {{afp.ag, Report(), reports[0], false},
                   {pdf.ag, pdf.Appl(KELSAMPLE_APPL_PDF), pdf_hits.docs[0], false}};
        // The first document alone would be allowed. The empty job list shows that rights on the
        // whole list are settled before anything is printed.
        EXPECT_EQ(Print(&alice.s, &prt, nullptr, nullptr, &l), ZABCS_PERMISSIONS);
        EXPECT_TRUE(Jobs().empty());
    }
    // The sample archive is shared with the other tests, so the old rights must return. EXPECT is
    // used so that the copies are still freed if this fails.
    EXPECT_EQ(ZabCS_ApplGroupIdUpdate(&ses.s, pdf.ag->agid, row, row->id), ZABCS_OKAY);
    for (ZabIdApplGroup& r : rows.rows) std::free(r.q_restrict);
}

// ---- Bulk text search ----

struct SearchList {
    std::vector<PrintList::Item> items;
    size_t next = 0;
    std::vector<uint32_t> found;
    // Works like PrintList::Next but ignores bare and also gives each document an id of 100 plus
    // its position, so the second item is 101.
    static int Next(void* cb, ZabApplGroup** ag, ZabAppl** appl, ZabDoc** doc, uint32_t* id) {
        auto* l = static_cast<SearchList*>(cb);
        *ag = nullptr;
        *appl = nullptr;
        *doc = nullptr;
        *id = 0;
        if (l->next >= l->items.size()) return 0;
        const size_t k = l->next++;
        *ag = l->items[k].ag;
        *appl = l->items[k].appl;
        *doc = l->items[k].doc;
        *id = static_cast<uint32_t>(100 + k);
        return 0;
    }
    // The hits arrive through the same pri_cb as the requests, which is why list and results share
    // one struct.
    static void Found(void* cb, uint32_t id, int) { static_cast<SearchList*>(cb)->found.push_back(id); }
};

TEST_P(PrintSample, LargeObjectMatchInFirstSegmentReportedOnce) {
    ZabAppl* appl = afp.Appl(KELSAMPLE_APPL_BIG);
    const std::string whole = Doc(afp, appl, big);
    // The text taken below ends 32 bytes after the descriptor, 8 skipped and 24 taken, so 40
    // leaves enough room.
    ASSERT_GT(whole.size(), big->handle->len + 40);
    // A text of the first segment, and one of a report that is not in the ledger.
    const std::string text = whole.substr(big->handle->len + 8, 24);
    // The search text is passed as a C string, and a zero byte inside would cut it short and make
    // it match more than intended.
    ASSERT_EQ(text.find('\0'), std::string::npos);
    ZabTextSearch ts{};
    ts.str = const_cast<char*>(text.c_str());
    SearchList l;
    // The report gets id 100 and must not match; the ledger gets 101 and is the only id expected.
    l.items = {{afp.ag, Report(), reports[0], false}, {afp.ag, appl, big, false}};
    ses.s.pri_cb = &l;
    ASSERT_EQ(ZabCS_DocBulkSearch(&ses.s, &ts, SearchList::Next, SearchList::Found), ZABCS_OKAY);
    ses.s.pri_cb = nullptr;
    EXPECT_EQ(l.found, (std::vector<uint32_t>{101}));
    // Two files searched: the report and the ledger's first segment; no further segment fetched.
    EXPECT_EQ(ExitLines("DOCSRCH").size(), 2u);
    EXPECT_TRUE(Jobs().empty());
}

TEST_P(PrintSample, TextSearchOfADocumentQueryFindsDocuments) {
    Group line;
    ASSERT_EQ(OpenGroup(&ses.s, KELSAMPLE_FOLDER_DOCS, KELSAMPLE_AG_LINE, &line), ZABCS_OKAY);
    ZabTextSearch ts{};
    ts.str = const_cast<char*>(KELSAMPLE_LINE_FIRST "ACC10005");
    Hits hits;
    hits.ag = line.ag;
    ses.s.pri_cb = &hits;
    const ZabCS rc =
        ZabCS_DocQuery(&ses.s, line.ag, "rdate > 0", nullptr, &ts, nullptr, 0, 'N', 0, Hits::Take);
    ses.s.pri_cb = nullptr;
    ASSERT_EQ(rc, ZABCS_OKAY);
    ASSERT_EQ(hits.keys.size(), 1u);
    EXPECT_EQ(hits.values[0][1], "ACC10005");
}

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, PrintSample, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Remote" : "Local"; });

// ---- Local settings ----

TEST(PrintSettings, ResourcesOffGivesAFilePerDocumentWithoutResources) {
    // There is no fixture here, so directories, environment and clean-up have to be handled by the
    // test itself.
    D();
    Reset();
    ASSERT_EQ(Sample::Get().BuildRc(), 0);
    Session ses;
    LocalSession(&ses);
    ASSERT_EQ(ses.Login(KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD), ZABCS_OKAY);
    // The setting goes into the configuration held by this session's handle, so it must come
    // before the print and does not touch other sessions.
    ASSERT_EQ(ZabPROF_BufferWritePrivateProfileString("CFG", "KEL_SERVER_PRINT_RESOURCES", "0",
                                                      &ses.s.con_info.u.local.yb_cfg),
              0);
    Group afp;
    Hits hits;
    ASSERT_EQ(OpenGroup(&ses.s, KELSAMPLE_FOLDER_REPORTS, KELSAMPLE_AG_AFP, &afp), ZABCS_OKAY);
    ASSERT_EQ(Search(&ses.s, afp, "kind = 'AFP'", &hits), ZABCS_OKAY);
    ASSERT_GE(hits.docs.size(), 2u);
    ZabAppl* appl = afp.Appl(KELSAMPLE_APPL_AFP);
    PrintList l;
    // With shared resources a second report handed bare would join the first file. With the
    // setting at 0 each document gets a file and job of its own.
    l.items = {{afp.ag, appl, hits.docs[0], false}, {afp.ag, appl, hits.docs[1], true}};
    ZabPrinter prt = Printer('P');
    ASSERT_EQ(Print(&ses.s, &prt, nullptr, nullptr, &l), ZABCS_OKAY);
    const std::vector<Job> jobs = Jobs();
    ASSERT_EQ(jobs.size(), 2u);
    std::string a, b;
    ASSERT_EQ(Retrieve(&ses.s, afp, appl, hits.docs[0], &a), ZABCS_OKAY);
    ASSERT_EQ(Retrieve(&ses.s, afp, appl, hits.docs[1], &b), ZABCS_OKAY);
    EXPECT_TRUE(jobs[0].file == a);
    EXPECT_TRUE(jobs[1].file == b);
    Reset();
}

// A local session of the administrator with settings of its own in the server configuration.
struct LocalAdmin {
    Session ses;
    Group afp;
    Hits hits;
    // Settings are written after the login, into the handle's own configuration, and before the
    // caller prints. An empty list gives a plain administrator session with the defaults.
    void Open(const std::vector<std::pair<const char*, const char*>>& cfg) {
        ASSERT_EQ(Sample::Get().BuildRc(), 0);
        LocalSession(&ses);
        ASSERT_EQ(ses.Login(KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD), ZABCS_OKAY);
        for (const auto& [key, value] : cfg)
            ASSERT_EQ(
                ZabPROF_BufferWritePrivateProfileString("CFG", key, value, &ses.s.con_info.u.local.yb_cfg),
                0);
        ASSERT_EQ(OpenGroup(&ses.s, KELSAMPLE_FOLDER_REPORTS, KELSAMPLE_AG_AFP, &afp), ZABCS_OKAY);
        ASSERT_EQ(Search(&ses.s, afp, "kind = 'AFP'", &hits), ZABCS_OKAY);
        ASSERT_GE(hits.docs.size(), 2u);
    }
};

TEST(PrintSettings, ControlFileNamesEveryDocumentAndItsJob) {
    D();
    Reset();
    LocalAdmin a;
    a.Open({{"KEL_SERVER_PRINT_CONTROL_FILE", "1"}});
    ZabAppl* appl = a.afp.Appl(KELSAMPLE_APPL_AFP);
    PrintList l;
    l.items = {{a.afp.ag, appl, a.hits.docs[0], false}, {a.afp.ag, appl, a.hits.docs[1], true}};
    ZabPrinter prt = Printer('P');
    ASSERT_EQ(Print(&a.ses.s, &prt, nullptr, nullptr, &l), ZABCS_OKAY);
    const std::vector<Job> jobs = Jobs();
    // One job for two documents, so both lines of the control file must name the same print file.
    ASSERT_EQ(jobs.size(), 1u);
    std::vector<std::string> cntl;
    // Only prt1 is searched because the first file of a request goes there. The last five
    // characters are compared with ".cntl".
    for (const std::string& n : Names(D().prt1))
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".cntl") == 0) cntl.push_back(D().prt1 + "/" + n);
    ASSERT_EQ(cntl.size(), 1u);
    const std::string text = Slurp(cntl[0]);
    // The request leaves the control file behind, so the test removes it; otherwise later checks
    // for leftovers would count it.
    std::filesystem::remove(cntl[0]);
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(lines[i].rfind(std::string("Application Group=") + KELSAMPLE_AG_AFP + "\trdate=", 0), 0u);
        // The second value of each hit is the report field. Checking line i against hit i also
        // proves that the lines keep the order of the documents.
        EXPECT_NE(lines[i].find("\treport=" + a.hits.values[i][1]), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find("\tRid=" + std::to_string(a.hits.docs[i]->handle->rid) + "\t"),
                  std::string::npos);
        // Compared with the end of the line, so these two fields must come last, and the path must
        // be the very one the print command received.
        const std::string tail = "\tFile=" + jobs[0].args[6] + "\tSubmitted=1";
        EXPECT_EQ(lines[i].substr(lines[i].size() - tail.size()), tail);
    }
    Reset();
}

TEST(PrintSettings, APrintCommandThatCannotRunRemovesTheJobsFiles) {
    D();
    Reset();
    LocalAdmin a;
    a.Open({});
    // Changes only this process, which is enough because a local session starts the print command
    // from here.
    setenv("KEL_PRINT_COMMAND", (D().root / "no-such-command").c_str(), 1);
    PrintList l;
    l.items = {{a.afp.ag, a.afp.Appl(KELSAMPLE_APPL_AFP), a.hits.docs[0], false}};
    // Type 'F' is chosen because it writes the options and the notes file beside the print file,
    // so all three have to be cleaned up.
    ZabPrinter prt = Printer('F');
    const std::string opts = FaxOptions(false);
    const ZabCS rc = Print(&a.ses.s, &prt, opts.c_str(), "notes", &l);
    unsetenv("KEL_PRINT_COMMAND");
    EXPECT_EQ(rc, ZABCS_FAILED);
    EXPECT_TRUE(Jobs().empty());
    EXPECT_EQ(Leftovers(), 0u) << "print file, .opts and .notes are removed";
}

TEST(PrintSettings, APrintCommandThatOutlivesTheTimeOutIsKilled) {
    D();
    Reset();
    LocalAdmin a;
    a.Open({{"KEL_SERVER_PRINT_TIMEOUT", "1"}});
    std::ofstream(D().jobs + "/sleep") << "60\n";
    PrintList l;
    l.items = {{a.afp.ag, a.afp.Appl(KELSAMPLE_APPL_AFP), a.hits.docs[0], false}};
    ZabPrinter prt = Printer('P');
    EXPECT_EQ(Print(&a.ses.s, &prt, nullptr, nullptr, &l), ZABCS_TIMEOUT);
    std::filesystem::remove(D().jobs + "/sleep");
    EXPECT_TRUE(Jobs().empty());
    EXPECT_EQ(Leftovers(), 0u);
    Reset();
}

}  // namespace
