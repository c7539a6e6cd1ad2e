// Session state images on the sample archive, local ('L') and through the archive server program on
// 127.0.0.1 ('T'): a session saved in this process is restored in a fresh one (this program run
// again as a child), compared record by record, and used for requests, which over TCP open a new
// connection and present the saved server id.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "../../src/com/kelcsvstatep.h"
#include "../../src/sec/kelkeyp.h"
#include "../sample/kelsample_testutil.h"
#include "../srv/kelsrvd_testutil.h"

// POSIX leaves this declaration to the program. The spawn below copies the list so that the child
// keeps the parent's environment.
extern char** environ;

namespace {

using kelsample_test::Sample;

constexpr const char* kChildEnv = "KELCSV_STATE_SAMPLE_CHILD";  // "<mode><port>:<dir>"

// The daemon starts on the first call and later calls share it, so the tests of this process talk
// to one server. It is asked for port 0, and port() gives the port to connect to.
kelsrvd_test::Daemon& Server() {
    static kelsrvd_test::Daemon d({"--dir", Sample::Get().Info().root, "--name", KELSAMPLE_SERVER,
                                   "--address", "127.0.0.1", "--port", "0", "--foreground"});
    return d;
}

// Flattens what a restore must bring back into one line of text. The parent writes it to a file
// and the child compares its own, so it may hold values but no addresses.
std::string Dump(CsvServer* h) {
    _CommonServerInternalServer* s = CsServerOf(h);
    std::ostringstream o;
    const ZabServer& z = s->Server;
    // The server id goes in as the position of its first non-zero byte, not as its bytes: 0 when
    // the first byte is set, npos when the whole array is zero. A null id list prints as "-",
    // since a null char* must not be streamed.
    o << z.name << "/" << int(z.con_info.type) << "/" << s->User.userid << "/" << s->User.uid << "/"
      << z.sec_id->uid << "/" << (z.sec_id->ids ? z.sec_id->ids : "-") << "/" << z.sec_id->admin << "/"
      << z.system->passwd_exp << "/" << std::string(z.srvr_id, sizeof z.srvr_id).find_first_not_of('\0')
      << "/" << s->NumGroups << ":";
    // Groups and folders are printed in list order, so a restore that brought back the same
    // entries in another order would fail the comparison.
    for (auto* g = s->pClientGroupFirst; g != nullptr; g = g->pNext) o << g->pZabGroup->name << ",";
    o << "/folders:";
    for (auto* f = s->pFolderFirst; f != nullptr; f = f->pNext) o << f->pZabFolderOrig->name << ",";
    return o.str();
}

// The parameter is the connect type, so the test bodies run once on the local archive and once
// through the server.
class CsvStateSample : public ::testing::TestWithParam<char> {
  protected:
    // The child starts no server. The parent's is still running while the parent waits for the
    // child, and that is the one a restored TCP session has to reach.
    static void SetUpTestSuite() {
        ASSERT_EQ(Sample::Get().BuildRc(), 0) << KelSample_LastError();
        if (getenv(kChildEnv) == nullptr) {
            ASSERT_GT(Server().port(), 0);
        }
    }
    void SetUp() override {
        const char* child = getenv(kChildEnv);
        // The directory is what follows the first colon: "T40123:/tmp/a" gives "/tmp/a". The value
        // must hold a colon, or strchr returns null.
        dir_ = child != nullptr ? std::string(std::strchr(child, ':') + 1) : tmp_.path();
        // Parent and child use the same key directory, because an image is accepted only under the
        // key it was saved with.
        KelKEYP_SetDir(dir_);
        CsvInitInfo i{};
        i.GuiType = 'C';
        i.SupportFolders = 1;
        i.Codepage = 819;
        std::strcpy(i.TimezoneInfo, "GMT0");
        ASSERT_TRUE(CsvInit(&i));
    }
    void TearDown() override {
        CsvTerm();
        KelKEYP_SetDir("");
    }
    // A local logon passes the archive root and port 0, a TCP logon the server's port and no root.
    // A failed logon is recorded without stopping the test, so callers check the handle for null.
    CsvServer* On(const char* user, const char* pw) {
        CsvServer* h = nullptr;
        std::string root = Sample::Get().Info().root;
        CsvRtn r = GetParam() == CSV_CONNECT_LOCAL
                       ? CsvLogon(const_cast<char*>(KELSAMPLE_SERVER), const_cast<char*>("localhost"),
                                  const_cast<char*>(user), const_cast<char*>(pw), CSV_CONNECT_LOCAL, 0,
                                  root.data(), &h)
                       : CsvLogon(const_cast<char*>(KELSAMPLE_SERVER), const_cast<char*>("127.0.0.1"),
                                  const_cast<char*>(user), const_cast<char*>(pw), CSV_CONNECT_TCPIP,
                                  Server().port(), nullptr, &h);
        EXPECT_EQ(r.RC, CSV_RC_OKAY) << user;
        return h;
    }
    // Calls the save twice, first with a null buffer to learn the length, then with a buffer of
    // that size. A length of zero or less gives an empty string, which callers test for.
    template <class Save>
    static std::string Image(Save save) {
        const CsvNum n = save(nullptr, 0);
        std::string img(n > 0 ? static_cast<size_t>(n) : 0, '\0');
        if (n > 0) {
            // The write must report the length announced before. A save whose two passes count
            // differently fails here.
            EXPECT_EQ(save(img.data(), n), n);
        }
        return img;
    }

    kel_test::TempDir tmp_{"kelcsvstatesample"};
    std::string dir_;
};

// The parent saves, logs off and starts the child, which gets the state through files in dir_
// alone. The skip keeps a process that already is the child from spawning another.
TEST_P(CsvStateSample, SessionCarriedToAFreshProcess) {
    if (getenv(kChildEnv) != nullptr) GTEST_SKIP() << "the parent's half";
    CsvServer* h = On(KELSAMPLE_EAST_USERID, KELSAMPLE_EAST_PASSWD);
    ASSERT_NE(h, nullptr);
    CsvNum groups = 0;
    // Groups and folders are requested before the saves, since an image can carry only what the
    // session holds by then.
    ASSERT_EQ(CsvGetNumGroupsForUser(h, &groups).RC, CSV_RC_OKAY);
    ASSERT_EQ(CsvFolderQuery(h).RC, CSV_RC_OKAY);
    CsvSetPassword(h, const_cast<char*>(KELSAMPLE_EAST_PASSWD));
    const std::string srv = Image([&](char* b, CsvNum n) { return CsvSaveServer(h, b, n); });
    const std::string fnm = Image([&](char* b, CsvNum n) { return CsvSaveFolderNames(h, b, n); });
    ASSERT_FALSE(srv.empty());
    EXPECT_EQ(srv.find(KELSAMPLE_EAST_PASSWD), std::string::npos);
    kel_test::WriteFile(dir_ + "/image.srv", srv);
    kel_test::WriteFile(dir_ + "/image.fnm", fnm);
    // The dump reads the live session, so it has to be taken before the logoff.
    kel_test::WriteFile(dir_ + "/expected", Dump(h));
    CsvLogoff(h, TRUE);  // the connection goes, the logon stays with the server

    std::string exe(4096, '\0');
    // readlink adds no terminating NUL and returns the byte count, so resize cuts the buffer to
    // the path and c_str() ends it.
    exe.resize(static_cast<size_t>(readlink("/proc/self/exe", exe.data(), exe.size())));
    // Parameterized tests are numbered in the order of the Values list at the end, so /0 is local
    // and /1 is TCP. The leading star matches the "Roads/" prefix.
    std::string filter =
        std::string("--gtest_filter=*CsvStateSample.RestoredChild/") + (GetParam() == 'L' ? "0" : "1");
    std::vector<char*> argv = {exe.data(), filter.data(), nullptr};
    std::vector<std::string> envs = {std::string(kChildEnv) + "=" + GetParam() +
                                     std::to_string(Server().port()) + ":" + dir_};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, kChildEnv, std::strlen(kChildEnv)) != 0) envs.emplace_back(*e);
    // The pointers are taken once envs is complete. Growing the vector moves its strings, and
    // pointers taken earlier could dangle.
    std::vector<char*> envp;
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // An exit code of 0 also comes from a run whose filter matched nothing or whose test was
    // skipped. The result file is the proof that the restore ran to its end.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(kel_test::ReadFile(dir_ + "/child.result"), "restored\n");
}

TEST_P(CsvStateSample, RestoredChild) {
    const char* child = getenv(kChildEnv);
    if (child == nullptr) GTEST_SKIP() << "runs as the child of SessionCarriedToAFreshProcess";
    std::string srv = kel_test::ReadFile(dir_ + "/image.srv");
    std::string fnm = kel_test::ReadFile(dir_ + "/image.fnm");
    CsvServer* h = CsvRestoreServer(srv.data(), static_cast<CsvNum>(srv.size()), KELSAMPLE_SERVER,
                                    KELSAMPLE_EAST_USERID, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(CsvRestoreFolderList(h, fnm.data(), static_cast<CsvNum>(fnm.size())));
    // Compared before the requests below, which may change the session's lists.
    EXPECT_EQ(Dump(h), kel_test::ReadFile(dir_ + "/expected"));
    EXPECT_EQ(CsvComparePassword(h, const_cast<char*>(KELSAMPLE_EAST_PASSWD)), 0);
    // Requests of the restored session: a new connection, the server's own answers.
    EXPECT_EQ(CsvFolderQueryByName(h, const_cast<char*>(KELSAMPLE_FOLDER_REPORTS)).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvRetrievePrinters(h).RC, CSV_RC_OKAY);
    EXPECT_EQ(CsvGetNumPrinters(h), 0);
    CsvLogoff(h, FALSE);
    // A failed ASSERT returns before this point and a failed EXPECT sets HasFailure, so the file
    // appears only after a clean pass.
    if (!HasFailure()) kel_test::WriteFile(dir_ + "/child.result", "restored\n");
}

// The same add fails in two ways: the ordinary user is stopped for lack of permission, while the
// administrator gets further and meets a server failure. In both cases the printer count must stay
// 0.
TEST_P(CsvStateSample, PrintersOfTheSample) {
    if (getenv(kChildEnv) != nullptr) GTEST_SKIP();
    char name[] = "SAMPLEP";
    CsvPrinterInfo add{name, nullptr, nullptr, 'P'};
    const struct {
        const char *user, *pw;
        CsvRC rc;
        CsvMsgID msg;
    } rows[] = {
        {KELSAMPLE_EAST_USERID, KELSAMPLE_EAST_PASSWD, CSV_RC_NO_PERMISSION, CSV_MSG_NO_PERMISSION},
        {KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD, CSV_RC_MISC_ERROR, CSV_MSG_SERVER_FAILED_PRINTER},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.user);
        CsvServer* h = On(row.user, row.pw);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(CsvRetrievePrinters(h).RC, CSV_RC_OKAY);
        EXPECT_EQ(CsvGetNumPrinters(h), 0) << "the sample has no printers";
        CsvRtn r = CsvPrinterAdd(h, &add);
        EXPECT_EQ(r.RC, row.rc);
        EXPECT_EQ(r.Msg.ID, row.msg);
        EXPECT_EQ(CsvGetNumPrinters(h), 0);
        ASSERT_EQ(CsvRetrievePrtOpts(h).RC, CSV_RC_OKAY);
        CsvLogoff(h, FALSE);
    }
}

// Saves and restores within one process. The order of the restores matters: the session first,
// then its folder list, then the open folder that belongs to an entry of that list.
TEST_P(CsvStateSample, OpenedFolderRestoredAndClosed) {
    if (getenv(kChildEnv) != nullptr) GTEST_SKIP();
    CsvServer* h = On(KELSAMPLE_EAST_USERID, KELSAMPLE_EAST_PASSWD);
    ASSERT_NE(h, nullptr);
    CsvFolder* cf = nullptr;
    ASSERT_EQ(CsvOpenFolder(h, const_cast<char*>(KELSAMPLE_FOLDER_DOCS), &cf).RC, CSV_RC_OKAY);
    ASSERT_NE(cf, nullptr);
    CsvSetPassword(h, const_cast<char*>(KELSAMPLE_EAST_PASSWD));
    std::string srv = Image([&](char* b, CsvNum n) { return CsvSaveServer(h, b, n); });
    std::string fnm = Image([&](char* b, CsvNum n) { return CsvSaveFolderNames(h, b, n); });
    std::string fld = Image([&](char* b, CsvNum n) { return CsvSaveFolder(b, cf, n); });
    ASSERT_FALSE(fld.empty());
    EXPECT_EQ(static_cast<CsvNum>(fld.size()), CsvFolderCalculateSaveLength(cf));
    // What the criteria model held, criterion by criterion.
    auto model = [](CsvFolder* f) {
        // A criterion of type C with operators 1 and the choices East and West becomes
        // "C1[East,West,]0;" when it has no segments.
        std::string m = std::to_string(f->NumCrit) + "/" + std::to_string(f->NumQueryCrit) + ":";
        for (CsvNum k = 0; k < f->NumCrit; ++k) {
            const CsvCrit& c = f->Crit[k];
            m += std::string(1, static_cast<char>(c.Type)) + std::to_string(c.PermittedSearchOperators) + "[";
            for (CsvNum n = 0; n < c.NumChoices; ++n) m += std::string(c.ppChoices[n]) + ",";
            m += "]" + std::to_string(c.NumSegments) + ";";
        }
        return m;
    };
    // Taken before the close, after which cf must not be read.
    const std::string want = model(cf);
    CsvCloseFolder(h, cf, TRUE);
    CsvLogoff(h, TRUE);

    CsvServer* r = CsvRestoreServer(srv.data(), static_cast<CsvNum>(srv.size()), KELSAMPLE_SERVER,
                                    KELSAMPLE_EAST_USERID, nullptr);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(CsvRestoreFolderList(r, fnm.data(), static_cast<CsvNum>(fnm.size())));
    CsvFolder* back = CsvRestoreFolder(r, fld.data(), static_cast<CsvNum>(fld.size()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(model(back), want);
    // Two empty models would also be equal, so the text must hold the choices the sample is known
    // to have.
    EXPECT_NE(want.find("East,West"), std::string::npos) << want;
    // The folder's own close releases what the restore built.
    CsvCloseFolder(r, back, TRUE);
    CsvLogoff(r, FALSE);
}

// The order here fixes the test numbers that the parent puts into the child's filter.
INSTANTIATE_TEST_SUITE_P(Roads, CsvStateSample, ::testing::Values(CSV_CONNECT_LOCAL, CSV_CONNECT_TCPIP));

}  // namespace
