// User exits through the stand-in exit libraries of the test root's exits directory: what each
// exit is handed, how its result maps onto the request layer's codes and which message a failure
// leaves; missing libraries and entry points; libraries outside the exits directory.
#include <gtest/gtest.h>
#include <limits.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kel_testutil.h"
#include "kelcfg.h"
#include "kelexits.h"

using kel_test::ReadFile;
using kel_test::ScopedEnv;
using kel_test::TempDir;
using kel_test::WriteFile;

namespace {

// Callers append a library name straight to this result, as in ExitsDir() + "kelutbl", so they
// count on the text ending with its separator.
std::string ExitsDir() {
    char dir[PATH_MAX];
    KelYB_GetExitDir(dir, sizeof dir);
    return dir;
}

// Messages reach the handle's message hook; every text is kept.
int Collect(void* cb, const char* msg) {
    // cb is the vector that SetUp stores in pri_msg_cb. push_back copies the text into a string,
    // so the message buffer need not outlive the call.
    static_cast<std::vector<std::string>*>(cb)->push_back(msg);
    return 0;
}

// The handle, group and document hold raw pointers into members of this fixture: grp_.flds into
// flds_, doc_.flds into vals_, doc_.handle to hndl_. A test that refills the vectors has to set
// those pointers again before it calls an exit.
class ExitTest : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef KELCSX_EXITS_STAGED
        GTEST_SKIP() << "the stand-in exits are staged only with KEL_STAGE";
#endif
        ASSERT_TRUE(tmp_.ok());
        // Zeroed memory leaves every field not set below as null or 0. It comes from calloc, so
        // TearDown must release it with free and not delete.
        srvr_ = static_cast<ZabServer*>(std::calloc(1, sizeof(ZabServer)));
        srvr_->msg_func = Collect;
        srvr_->pri_msg_cb = &msgs_;
        srvr_->iconv_startup_hndl = reinterpret_cast<ZabIconvStartupHandle>(&msgs_);  // only passed on
        BuildGroup();
    }
    // This also runs after SetUp has skipped the test; srvr_ is still null then, which free
    // accepts.
    void TearDown() override {
        std::free(srvr_);
    }

    // A group with one field of every kind; the exit-marked ones carry 0x40.
    void BuildGroup() {
        struct F {
            const char* name;
            ZabFieldType type;
            ZabFldMask mask;
        };
        // Marked are acct, rdate, rfax and scover, the four that the fax test expects in the log,
        // while the cache test expects all eight. The type 'T' of rdate is the one that reaches
        // the exits as 0.
        const F f[] = {{"acct", 'S', 0x40}, {"amount", 'D', 0}, {"rdate", 'T', 0x40}, {"cnt", 'I', 0},
                       {"small", 'N', 0},   {"big", 'B', 0},    {"rfax", 'S', 0x40},  {"scover", 'S', 0x40}};
        // Both vectors get their full size before data() is taken further down, so filling them
        // cannot move the storage the group and document point to.
        flds_.assign(std::size(f), ZabFieldFixedInfo{});
        vals_.assign(std::size(f), ZabField{});
        for (size_t i = 0; i < std::size(f); ++i) {
            std::strcpy(flds_[i].db_name, f[i].name);
            flds_[i].type = f[i].type;
            flds_[i].mask = f[i].mask;
        }
        grp_ = ZabApplGroup{};
        std::strcpy(grp_.name, "Statements");
        std::strcpy(grp_.agid_name, "AAA");
        grp_.agid = 5012;
        grp_.flds_num = static_cast<ZabIndex>(flds_.size());
        grp_.flds = flds_.data();
        // Positions follow the table above. rdate at index 2 keeps its zeroed value, which the
        // cache exit logs as "-".
        vals_[0].str = acct_;
        vals_[1].d = 12.5;
        vals_[3].i = -7;
        vals_[4].n = 3;
        vals_[5].b = 1234567890123LL;
        // Null strings are a case of their own: the cache exit logs them as <null>, and the fax
        // test gets no cover page line from the null scover.
        vals_[6].str = nullptr;
        vals_[7].str = nullptr;
        hndl_ = ZabDocHandle{};
        std::memcpy(hndl_.name, "123FAAA12345", 12);  // all 12 characters, no terminator
        // Four different numbers, so that the logged "off=10 len=20 comp=30/40" would show two of
        // them being swapped.
        hndl_.off = 10;
        hndl_.len = 20;
        hndl_.comp_off = 30;
        hndl_.comp_len = 40;
        doc_ = ZabDoc{};
        doc_.flds = vals_.data();
        doc_.handle = &hndl_;
    }

    // Splits the exit log into lines without their line feeds and counts on each line ending in
    // one. For "a\nb\n" the starts are 0 and 2, and the loop stops at 4. An empty log gives an
    // empty vector.
    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        const std::string all = ReadFile(log_);
        for (size_t p = 0; p < all.size();) {
            const size_t lf = all.find('\n', p);
            lines.push_back(all.substr(p, lf - p));
            p = lf + 1;
        }
        return lines;
    }
    // With no messages the result is the empty string, which the security test compares against to
    // show that nothing was reported.
    std::string AllMessages() const {
        std::string s;
        for (const auto& m : msgs_) s += m + "\n";
        return s;
    }

    // Declaration order matters here: members are initialized from top to bottom, log_ and
    // console_ ask tmp_ for paths, and env_ takes its value from log_.
    TempDir tmp_;
    std::string log_ = tmp_.File("exit.log");
    ScopedEnv env_{"KEL_TEST_EXIT_LOG", log_.c_str()};
    ScopedEnv console_{"KEL_CONSOLE", tmp_.File("console").c_str()};
    std::vector<std::string> msgs_;
    ZabServer* srvr_ = nullptr;
    std::vector<ZabFieldFixedInfo> flds_;
    std::vector<ZabField> vals_;
    char acct_[8] = "A-17";
    ZabApplGroup grp_{};
    ZabDocHandle hndl_{};
    ZabDoc doc_{};
};

// ---- Fax and printer options ----

TEST_F(ExitTest, FaxOptionsFromTheExit) {
    char fax[] = "555-1234";
    // rfax is the one option field given a value. acct is marked and filled too, but its name is
    // no fax option, so it appears in the log line and not in the text.
    vals_[6].str = fax;
    char* opts = reinterpret_cast<char*>(1);
    ASSERT_EQ(ZabCSX_DocPrinterOptions(srvr_, &grp_, &doc_, &opts), ZABCS_OKAY);
    ASSERT_NE(opts, nullptr);
    EXPECT_STREQ(opts, "[@_PRINT_OPTIONS_@]\nRFax=555-1234\n") << "only what the exit filled";
    // The option text belongs to the caller, who releases it with free.
    std::free(opts);
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0], "FAXOPTS ag=Statements doc=123FAAA12345 fields=acct:S,rdate:0,rfax:S,scover:S")
        << "only marked fields; a type the exits do not know comes as 0";
}

TEST_F(ExitTest, FaxOptionsAllAndNone) {
    // A bogus non-null start value makes the null check below meaningful: the call itself has to
    // clear the pointer when there is no text.
    char* opts = reinterpret_cast<char*>(1);
    ASSERT_EQ(ZabCSX_DocPrinterOptions(srvr_, &grp_, &doc_, &opts), ZABCS_OKAY);
    EXPECT_EQ(opts, nullptr) << "an exit that fills nothing gives no text";

    // Every option from its own field; the cover page comes without a terminator.
    const char* names[] = {"rattn", "rcomp", "rfax", "sname", "scomp", "sphone", "sfax", "scover"};
    // Fourteen characters. Seven options are expected with all of them, but SCoverPage with the
    // first eight only, COVERPAG, which shows that the unterminated field is read within its
    // bounds.
    char value[] = "COVERPAGE-LONG";
    flds_.assign(std::size(names), ZabFieldFixedInfo{});
    vals_.assign(std::size(names), ZabField{});
    for (size_t i = 0; i < std::size(names); ++i) {
        std::strcpy(flds_[i].db_name, names[i]);
        flds_[i].type = 'S';
        flds_[i].mask = 0x40;
        vals_[i].str = value;
    }
    // assign may have replaced the storage of both vectors, so the group and the document are
    // pointed at it again.
    grp_.flds = flds_.data();
    grp_.flds_num = static_cast<ZabIndex>(flds_.size());
    doc_.flds = vals_.data();
    ASSERT_EQ(ZabCSX_DocPrinterOptions(srvr_, &grp_, &doc_, &opts), ZABCS_OKAY);
    ASSERT_NE(opts, nullptr);
    // The lines are expected in the reverse order of names, from scover down to rattn. Note that
    // sname comes out as SFrom.
    EXPECT_STREQ(opts,
                 "[@_PRINT_OPTIONS_@]\nSCoverPage=COVERPAG\nSFax=COVERPAGE-LONG\nSPhone=COVERPAGE-LONG\n"
                 "SCompany=COVERPAGE-LONG\nSFrom=COVERPAGE-LONG\nRFax=COVERPAGE-LONG\n"
                 "RCompany=COVERPAGE-LONG\nRAttn=COVERPAGE-LONG\n");
    std::free(opts);
}

TEST_F(ExitTest, FaxExitFailure) {
    std::strcpy(flds_[1].db_name, "fail");
    flds_[1].mask = 0x40;
    char* opts = nullptr;
    EXPECT_EQ(ZabCSX_DocPrinterOptions(srvr_, &grp_, &doc_, &opts), ZABCS_FAILED);
    EXPECT_EQ(opts, nullptr);
    EXPECT_NE(AllMessages().find("The userexit >" + ExitsDir() + "kelufax< failed.  rc=5"), std::string::npos)
        << AllMessages();
}

// ---- Security ----

TEST_F(ExitTest, SecurityResults) {
    struct Case {
        const char* user;
        const char* password;
        ZabCSXitSecurityAction action;
        ZabCS rc;
        const char* exit_rc;  // logged result when the exit failed, else null
    };
    // Results 3 and 42 both become ZABCS_FAILED, so a code outside the known set is treated like a
    // plain failure. These two rows are also the ones that must leave a message.
    const Case cases[] = {
        {"alice", "secret", ZABCSXIT_SECURITY_USER_LOGIN, ZABCS_OKAY, nullptr},
        {"alice", "wrong-pw-1", ZABCSXIT_SECURITY_USER_LOGIN, ZABCS_PERMISSIONS, nullptr},
        {"nobody", "pw", ZABCSXIT_SECURITY_USER_LOGIN, ZABCS_PERMISSIONS, nullptr},
        {"val", "pw", ZABCSXIT_SECURITY_USER_LOGIN, ZABCS_NOT_AVAILABLE, nullptr},
        {"chg", "pw", ZABCSXIT_SECURITY_USER_LOGIN, ZABCS_PASSWD_CHNG, nullptr},
        {"fail", "pw", ZABCSXIT_SECURITY_USER_LOGIN, ZABCS_FAILED, "3"},
        {"odd", "pw", ZABCSXIT_SECURITY_USER_LOGIN, ZABCS_FAILED, "42"},
        {"bob", "Top-Secret-9", ZABCSXIT_SECURITY_USER_ADD, ZABCS_PERMISSIONS, nullptr},
    };
    for (const Case& c : cases) {
        // Cleared for each case, since the checks below look at the whole collected text.
        msgs_.clear();
        // In a login the acting user is the one logging in; the add request is made by bob.
        const char* act = c.action == ZABCSXIT_SECURITY_USER_LOGIN ? c.user : "bob";
        EXPECT_EQ(ZabCSX_Security(srvr_, act, c.user, c.password, nullptr, "Next-Pw-77", c.action), c.rc)
            << c.user;
        const std::string all = AllMessages();
        if (c.exit_rc != nullptr) {
            EXPECT_NE(all.find("The userexit >" + ExitsDir() + "kelusec< failed.  rc=" + c.exit_rc),
                      std::string::npos)
                << c.user << ": " << all;
        } else {
            EXPECT_EQ(all, "") << c.user << ": codes 0, 1, 2 and 4 are no failures";
        }
        // The search covers the whole message, including the directory of the exit, so for the
        // failing rows a path that contains "pw" would trip this check.
        EXPECT_EQ(all.find(c.password), std::string::npos) << "a password is never logged";
        EXPECT_EQ(all.find("Next-Pw-77"), std::string::npos);
    }
    // val is asked once more because srvr_msg holds the text of one call and the loop went on to
    // other users after val.
    EXPECT_EQ(ZabCSX_Security(srvr_, "val", "val", "pw", nullptr, nullptr, ZABCSXIT_SECURITY_USER_LOGIN),
              ZABCS_NOT_AVAILABLE);
    EXPECT_STREQ(srvr_->srvr_msg, "security exit says 4") << "the exit's text for the user";
    const std::string log = ReadFile(log_);
    // This line stems from the loop, where a new password was passed; the call just above passes
    // null for it. The log tells only whether a password was there, not its value.
    EXPECT_NE(log.find("SECURITY act=val cur=val new=<null> action=0 cur_pw=yes new_pw=yes"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("SECURITY act=bob cur=bob new=<null> action=1"), std::string::npos) << log;
}

TEST_F(ExitTest, SecurityMessageIsBounded) {
    EXPECT_EQ(ZabCSX_Security(srvr_, "long", "long", "pw", nullptr, nullptr, ZABCSXIT_SECURITY_USER_LOGIN),
              ZABCS_OKAY);
    // strnlen would return the full size if no terminator were found, so size minus one means the
    // text fills the buffer and its last byte is the terminator.
    EXPECT_EQ(strnlen(srvr_->srvr_msg, sizeof srvr_->srvr_msg), sizeof srvr_->srvr_msg - 1)
        << "an unterminated text from the exit is terminated";
}

// ---- External cache ----

TEST_F(ExitTest, ExternalCacheServesTheDocument) {
    std::filesystem::create_directories(tmp_.File("cache/AAA"));
    // The explicit length 8 keeps the zero byte and the four characters after it. A document is
    // binary data, so the comparison below uses the returned length too.
    WriteFile(tmp_.File("cache/AAA/123FAAA12345"), std::string("doc\0data", 8));
    ScopedEnv dir("KEL_TEST_SMXC_DIR", tmp_.File("cache").c_str());
    char* buf = nullptr;
    unsigned long len = 0;
    ASSERT_EQ(ZabCSX_SMExit(srvr_, &grp_, &doc_, &buf, &len), ZABCS_OKAY);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(std::string(buf, len), std::string("doc\0data", 8));
    std::free(buf);
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0],
              "SMEXTCAC ag=Statements agid=5012 agid_name=AAA doc=123FAAA12345 off=10 len=20 comp=30/40 "
              "fields=acct:S=A-17,amount:D=12.50,rdate:0=-,cnt:I=-7,small:N=3,big:B=1234567890123,"
              "rfax:S=<null>,scover:S=<null>")
        << "every field with its value";

    // Ten bytes are nine characters and the terminator. The terminator is needed because the last
    // two bytes of the array still hold the "45" of the previous name.
    std::memcpy(hndl_.name, "NOSUCHOBJ", 10);
    // buf and len still carry the values of the successful call, so the next two checks prove that
    // a failure resets both.
    EXPECT_EQ(ZabCSX_SMExit(srvr_, &grp_, &doc_, &buf, &len), ZABCS_FAILED);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_NE(AllMessages().find("kelusmxc< failed.  rc=4"), std::string::npos) << AllMessages();
}

// ---- Document search and extract ----

TEST_F(ExitTest, SearchAndExtractGetTheCallersArguments) {
    WriteFile(tmp_.File("in.txt"), "page one\fpage two with needle\f");
    ZabAppl appl{};
    std::strcpy(appl.name, "Monthly");
    char s1[] = "needle", s2[] = "hay";
    // The list is built from its tail, as first needs the address of second. The exit must see it
    // in link order: needle|hay.
    ZabTextSearch second{0, s2, nullptr};
    ZabTextSearch first{0, s1, &second};
    // Neither 0 nor 1, so a call that left the result unset would be noticed.
    int found = -1;
    const std::string in = tmp_.File("in.txt");
    ASSERT_EQ(ZabCSX_DocSearch(srvr_, &grp_, &appl, &first, in.c_str(), &found), ZABCS_OKAY);
    EXPECT_EQ(found, 1);
    const std::string out = tmp_.File("out.txt");
    ASSERT_EQ(ZabCSX_DocExtract(srvr_, &grp_, &appl, "2", in.c_str(), out.c_str()), ZABCS_OKAY);
    EXPECT_EQ(ReadFile(out), ReadFile(in));
    // Read before the failing search below, which would otherwise be able to add to the log and
    // upset the count of two.
    const auto log = Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "DOCSRCH ag=Statements appl=Monthly text=needle|hay file=" + in + " iconv=set");
    EXPECT_EQ(log[1], "DOCXTRAC ag=Statements appl=Monthly pages=2 in=" + in + " out=" + out + " iconv=set");

    EXPECT_EQ(ZabCSX_DocSearch(srvr_, &grp_, &appl, &first, tmp_.File("missing").c_str(), &found),
              ZABCS_FAILED);
    EXPECT_NE(AllMessages().find("kelusdoc< failed.  rc=2"), std::string::npos) << AllMessages();
}

// ---- Table space: which library runs ----

TEST_F(ExitTest, TableSpaceLibraryChoice) {
    // Without a path the default library kelutbl in the exits directory runs.
    EXPECT_EQ(ZabCSX_DBTableSpaceCreate(srvr_, &grp_, "ts1", nullptr), ZABCS_OKAY);
    EXPECT_EQ(ZabCSX_DBTableSpaceCreate(srvr_, &grp_, "ts2", "relative/lib"), ZABCS_OKAY) << "ignored";
    EXPECT_EQ(ZabCSX_DBTableSpaceCreate(srvr_, &grp_, "ts3", (ExitsDir() + "kelutbl").c_str()), ZABCS_OKAY);
    EXPECT_EQ(ZabCSX_DBTableSpaceCreate(srvr_, &grp_, "bad", nullptr), ZABCS_FAILED);
    const auto log = Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "TBLSPCRT ag=Statements agid=5012 agid_name=AAA tblspace=ts1");
    EXPECT_EQ(log[2], "TBLSPCRT ag=Statements agid=5012 agid_name=AAA tblspace=ts3");
    EXPECT_NE(AllMessages().find("kelutbl< failed.  rc=7"), std::string::npos) << AllMessages();
}

TEST_F(ExitTest, LibrariesThatCannotBeLoaded) {
    struct Case {
        const char* what;
        std::string path;
        const char* why;  // part of the loader's text in the message
    };
    // A copy of a working exit outside the exits directory, and a link to it from inside.
    std::filesystem::copy_file(ExitsDir() + "kelutbl", tmp_.File("kelutbl"));
    // The link has to live in the shared exits directory, so the process id keeps test runs at the
    // same time from clashing over its name.
    const std::string link = ExitsDir() + "kelutbl.link-" + std::to_string(getpid());
    std::filesystem::create_symlink(tmp_.File("kelutbl"), link);
    // The last three paths all lead to the same copied library: directly, through the link, and by
    // climbing to the root and down again. The climb shows that a path merely beginning with the
    // exits directory is not enough.
    const Case cases[] = {
        {"missing library", ExitsDir() + "kelutbl.missing", "cannot open shared object file"},
        {"library without its entry", ExitsDir() + "kelutbl.noentry", "undefined symbol: TBLSPCRT"},
        {"library outside the exits directory", tmp_.File("kelutbl"), "not in the exits directory"},
        {"link out of the exits directory", link, "not in the exits directory"},
        {"path climbing out", ExitsDir() + "../../../../../../../../../../.." + tmp_.File("kelutbl"),
         "not in the exits directory"},
    };
    for (const Case& c : cases) {
        msgs_.clear();
        EXPECT_EQ(ZabCSX_DBTableSpaceCreate(srvr_, &grp_, "ts", c.path.c_str()), ZABCS_FAILED) << c.what;
        const std::string all = AllMessages();
        EXPECT_NE(all.find("Unable to load module >" + c.path + "<.  rc="), std::string::npos)
            << c.what << ": " << all;
        EXPECT_NE(all.find(c.why), std::string::npos) << c.what << ": " << all;
    }
    // The link is outside the temporary directory and must be removed by hand. The loop uses
    // EXPECT, not ASSERT, so a failed case does not return before this line.
    std::filesystem::remove(link);
    // The copied library works, so had it been called it would have written a TBLSPCRT line here.
    EXPECT_EQ(ReadFile(log_), "") << "no exit ran";
}

}  // namespace
