// Conversion of AFP documents to line data through the staged viewer tool: the lines and page breaks
// it writes, a failing tool, a cancelled one, a long output recompressed (zlib reads it back), and
// the private temporary file that is gone afterwards on every path.
#include <zlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../sadb/keldbstore_testutil.h"
#include "../www/kelwww_conv_afp.h"
#include "kelcssm.h"
#include "kelparms.h"

namespace {

using keldb_test::TempDir;
using keldb_test::WriteFile;
using kelwww_afp::Field;

// The expected text has one form feed for each 0xD3A8AF field and one line for each 0xD3EE9B
// field. The second 0xD3A8AF is followed by 0xD3A9A8 with no 0xD3A9AF between them, so that case
// is covered too.
std::string Afp() {
    return Field(0xD3A8A8, "") + Field(0xD3A8AF, "") + Field(0xD3EE9B, "Hello") + Field(0xD3EE9B, "World") +
           Field(0xD3A9AF, "") + Field(0xD3A8AF, "") + Field(0xD3EE9B, "Page two") + Field(0xD3A9A8, "");
}

struct Out {
    std::string data;
    static int Func(void* cb, char* buf, uint32_t len) {
        static_cast<Out*>(cb)->data.append(buf, len);
        return 1;
    }
};

class SMConvert : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef KELCSSM_VIEW_STAGED
        GTEST_SKIP() << "the viewer tool is staged only by a build that stages its run-time files";
#endif
        std::filesystem::create_directories(cache + "/data/G1/DOC");
        std::filesystem::create_directories(tmpdir);
        // The path has to agree with the agid_name and handle name set below, and the bytes are
        // stored uncompressed to match comp_type 'N'.
        WriteFile(cache + "/data/G1/DOC/1AAA", Afp());
        ASSERT_EQ(ZabCSSM_Startup(srvr.get()), ZABCS_OKAY);
        std::strcpy(ag.agid_name, "G1");
        ag.sm_cache_exp_doc = 30;
        std::strcpy(h.name, "1AAA");
        h.comp_type = 'N';
        doc.handle = &h;
        appl.doc_type = 'A';
        srvr->pri_cb = &out;
    }
    void TearDown() override {
        // TearDown runs after a skip as well, when the server was not started and tmpdir was not
        // created; is_empty would throw on the missing directory.
        if (IsSkipped()) return;
        ZabCSSM_Shutdown(srvr.get());
        std::free(appl.fixed_view);
        // No temporary input file stays behind, whatever happened.
        EXPECT_TRUE(std::filesystem::is_empty(tmpdir));
    }
    void Options(const char* cmd) {
        // TearDown frees this buffer, so call Options at most once in a test; without a call the
        // pointer stays null, which free accepts.
        appl.fixed_view = static_cast<char*>(std::calloc(1, 4096));
        ASSERT_EQ(ParmsSetAfpToLineCommand(appl.fixed_view, 4096, cmd), 0);
    }
    ZabCS Convert(char out_comp = 'N') {
        ZabSMMask mask = 0;
        return ZabCSSM_DocGet(srvr.get(), &ag, &appl, nullptr, &doc, 'L', out_comp, nullptr, &mask,
                              Out::Func);
    }

    // Declaration order matters: the paths, the environment and the server are built from tmp, and
    // the server is destroyed before the directory.
    TempDir tmp{"kelcssmconv"};
    std::string cache = tmp / "cache";
    std::string tmpdir = tmp / "t";
    kel_test::ScopedEnv tmpenv{"KEL_TMP", tmpdir.c_str()};
    kel_test::ScopedEnv console{"KEL_CONSOLE", (tmp / "console").c_str()};
    keldb_test::ServerPtr srvr = keldb_test::LocalServer(cache);
    ZabApplGroup ag{};
    ZabAppl appl{};
    ZabDocHandle h{};
    ZabDoc doc{};
    Out out;
};

TEST_F(SMConvert, PagesAndTextBecomeLines) {
    ASSERT_EQ(Convert(), ZABCS_OKAY);
    EXPECT_EQ(out.data, "\fHello\nWorld\n\fPage two\n");
}

TEST_F(SMConvert, FailingToolIsAFailure) {
    Options("--fail=3");
    EXPECT_EQ(Convert(), ZABCS_FAILED);
    EXPECT_EQ(out.data, "");
}

TEST_F(SMConvert, CancelledToolIsKilled) {
    Options("--sleep=30");
    // The cancel is raised before the conversion starts, so it is already pending while the tool
    // sleeps; it is cleared before TearDown shuts the server down.
    ZabCS_CancelRaise(srvr.get());
    EXPECT_EQ(Convert(), ZABCS_CANCEL);
    ZabCS_CancelClear(srvr.get());
}

TEST_F(SMConvert, LongOutputRecompressed) {
    Options("--big=300000");
    ASSERT_EQ(Convert('O'), ZABCS_OKAY);
    std::string plain(400000, '\0');
    // n goes in as the buffer's capacity and comes back as the real length, expected to be 23 +
    // 300000 = 300023, which fits in 400000.
    uLongf n = plain.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(plain.data()), &n,
                         reinterpret_cast<const Bytef*>(out.data.data()), out.data.size()),
              Z_OK);
    plain.resize(n);
    EXPECT_EQ(plain.size(), std::string("\fHello\nWorld\n\fPage two\n").size() + 300000);
    EXPECT_EQ(plain.substr(0, 7), "\fHello\n");
}

TEST_F(SMConvert, OnlyAfpToLineData) {
    // The stored bytes are still AFP, so the refusal depends on the application's document type
    // alone.
    appl.doc_type = 'P';
    EXPECT_EQ(Convert(), ZABCS_FAILED);
}

}  // namespace
