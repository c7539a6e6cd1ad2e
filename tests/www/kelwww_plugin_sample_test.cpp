// The stream headers, the applet reply and the line-data rendering over documents of the sample
// archive, fetched through the data callbacks and read back by the independent stream reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "../../src/www/kelwww_conv.h"
#include "../../src/www/kelwww_logon.h"
#include "../../src/www/kelwww_plugin.h"
#include "kelwww_cmd_testutil.h"

namespace {

::testing::Environment* const kConverter = ::testing::AddGlobalTestEnvironment(new kelwww_test::ConverterEnv);

const std::string kSourceDir = std::string(KEL_TEST_DATA_DIR) + "/../www";

// What a request does once its document is open; set by each test.
std::function<void(CONFIG*, SESSION*, CsvServer*, CsvDoc*)> gWithDoc;
const char* gSql = nullptr;
const char* gGroup = nullptr;

// Logs on, opens the folder, finds the first hit of gSql, opens its document through the data
// callback, hands it to gWithDoc, and ends as the commands do.
int OpenAndRun(CONFIG* pConfig, SESSION* pSession) {
    if (CS_Logon(pConfig, pSession) != 0) return 1;
    CsvServer* server = pSession->csv.pServer;
    CsvFolder* folder = nullptr;
    if (CS_OpenFolder(pConfig, pSession, &folder) != 0) return 1;
    int rc = 1;
    CsvRtn r =
        CsvSearchFolderWithSQL(server, folder, const_cast<char*>(gSql), const_cast<char*>(""),
                               const_cast<char*>(""), const_cast<char*>(gGroup), FALSE, nullptr, nullptr);
    CsvHit* hit = r.RC == CSV_RC_OKAY ? CsvGetFirstHit(server, folder) : nullptr;
    EXPECT_NE(hit, nullptr) << gSql;
    if (hit != nullptr) {
        CsvDoc* doc = nullptr;
        folder->pUserData = pSession;
        r = CsvOpenDoc(server, folder, hit, &doc, FALSE, FALSE, DataCallback, nullptr);
        folder->pUserData = nullptr;
        EXPECT_EQ(r.RC, CSV_RC_OKAY);
        if (doc != nullptr) {
            gWithDoc(pConfig, pSession, server, doc);
            CsvCloseDoc(doc);
            rc = 0;
        }
    }
    CsvCloseFolder(server, folder, TRUE);
    CsvLogoff(server, TRUE);
    pSession->csv.pServer = nullptr;
    return rc;
}

class PluginSample : public kelwww_test::SampleGateway {
  protected:
    std::string Reader(const std::string& script, const std::string& data) {
        kel_test::WriteFile(dir_ / "data.bin", data);
        kel_test::WriteFile(dir_ / "read.py", "import sys, zlib\nsys.path.insert(0, '" + kSourceDir +
                                                  "')\nimport plugin_reader as r\n"
                                                  "data = open(sys.argv[1], 'rb').read()\n" +
                                                  script);
        const std::string b(1, cfg_.OutputDelims.cBegin), e(1, cfg_.OutputDelims.cEnd);
        FILE* p = popen(
            ("python3 " + dir_ / "read.py" + " " + dir_ / "data.bin" + " '" + b + "' '" + e + "'").c_str(),
            "r");
        std::string out;
        char buf[4096];
        size_t n;
        while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        if (p != nullptr) pclose(p);
        return out;
    }
};

std::string Bytes(const void* p, size_t n) {
    return std::string(static_cast<const char*>(p), n);
}

// The segmented report: data header 0, the index table of the next-segment address, typed by its
// length, and the line-data description; the reader takes the stream apart again.
TEST_F(PluginSample, SegmentedDocumentStream) {
    gSql = "kind = 'BIG'";
    gGroup = KELSAMPLE_AG_AFP;
    std::string stream;
    _FirstSegmentHeader fsh{};
    gWithDoc = [&](CONFIG* c, SESSION* s, CsvServer*, CsvDoc* doc) {
        EXPECT_EQ(doc->NumSegments, 3);
        _DataHeader dh;
        _LineData ld;
        char* toc = nullptr;
        char url[] = "/cgi-bin/ferrogate?_f=Reports&_d=X&_a=g&_seg=";
        ASSERT_EQ(KelWWW_FillPluginHeaders(c, doc, url, 'N', 0, 'N', &dh, &fsh, &ld, &toc), 0);
        EXPECT_EQ(dh.segment_key, 0);
        ASSERT_NE(toc, nullptr);
        unsigned char b[41];
        WriteDataHeaderToBuf(&dh, b);
        stream += Bytes(b, 12);
        WriteFirstSegmentHeaderToBuf(&fsh, b);
        stream += Bytes(b, 28);
        if (fsh.doc_type == 'L') {
            WriteLineDataToBuf(&ld, b);
            stream += Bytes(b, 41);
        }
        stream += Bytes(toc, fsh.toc_len);
        stream += Bytes(s->pDocData, s->DocDataSize);
        free(toc);
    };
    const kelwww_test::Reply r =
        Run("_a=r&_f=Reports&" + kelwww_test::AdminLogon(), "", "POST", "Mozilla/5.0", OpenAndRun);
    ASSERT_EQ(r.rc, 0) << r.body;
    const std::string out = Reader(
        "s = r.read_stream(data)\nh = s['first_segment_header']\n"
        "print(s['data_header']['segment_key'], h['doc_type'].decode(), h['toc_comp'].decode(), "
        "h['toc_len'],\n"
        "      len(s['toc']), s['line_data']['Size'] if s['line_data'] else '-', len(s['document']) > 0)\n",
        stream);
    const std::string comp(1, fsh.toc_comp);
    EXPECT_EQ(out, "0 L " + comp + " " + std::to_string(fsh.toc_len) + " " + std::to_string(fsh.toc_len) +
                       " 37 True\n")
        << out;
    EXPECT_TRUE(fsh.toc_comp == 'N' || fsh.toc_comp == 'L');
}

// A statement: one segment (key -1, no table); the applet reply's lines and its DATA block of the
// text rendered by the viewer: lines with "\n" and a form feed after each page.
TEST_F(PluginSample, StatementAppletReply) {
    gSql = "account = 'ACC10000'";
    gGroup = KELSAMPLE_AG_LINE;
    std::string reply, text;
    size_t physLen = 0, logLen = 0;
    gWithDoc = [&](CONFIG* c, SESSION* s, CsvServer* server, CsvDoc* doc) {
        _DataHeader dh;
        _FirstSegmentHeader fsh;
        _LineData ld;
        char* toc = reinterpret_cast<char*>(1);
        ASSERT_EQ(KelWWW_FillPluginHeaders(c, doc, nullptr, 'N', 0, 'N', &dh, &fsh, &ld, &toc), 0);
        EXPECT_EQ(dh.segment_key, -1);
        EXPECT_EQ(fsh.toc_comp, 0);
        EXPECT_EQ(fsh.toc_len, 0u);
        EXPECT_EQ(toc, nullptr);
        EXPECT_EQ(ld.Size, 37u);
        char* plain = nullptr;
        uint32_t len = 0;
        ASSERT_TRUE(Util_ConvertLineToAscii(c, doc, s->pDocData, s->DocDataSize, &plain, &len));
        text.assign(plain, len);
        char* packed = nullptr;
        uint32_t packedLen = 0;
        ASSERT_TRUE(CS_CompressData(plain, len, 'N', 'O', &packed, &packedLen));
        free(plain);
        s->pOutDrv->setContentType("text/plain");
        KelWWW_AppletBeginLine(c, s);
        EXPECT_EQ(KelWWW_AppletFirstReplyLines(c, s, server, doc), 0);
        char* phys = nullptr;
        char* logical = nullptr;
        CsvGetBuffers(doc, &phys, &logical);
        ASSERT_NE(doc->pFixedViewBufferForAscii, nullptr) << "rebuilt by the rendering";
        ASSERT_NE(logical, nullptr);
        physLen = strlen(doc->pFixedViewBufferForAscii) + 1;  // ASCII texts: UTF-8 of the same length
        logLen = strlen(logical) + 1;
        KelWWW_AppletDataBlock(s, packed, packedLen);
        free(packed);
    };
    const kelwww_test::Reply r =
        Run("_a=r&_f=Customer+Documents&" + kelwww_test::AdminLogon(), "", "POST", "Mozilla/5.0", OpenAndRun);
    ASSERT_EQ(r.rc, 0) << r.body;
    EXPECT_EQ(text.compare(0, 10, KELSAMPLE_LINE_FIRST), 0) << text.substr(0, 40);
    const size_t pages = static_cast<size_t>(std::count(text.begin(), text.end(), '\f'));
    EXPECT_GE(pages, static_cast<size_t>(KELSAMPLE_LINE_PAGES_MIN));
    EXPECT_LE(pages, static_cast<size_t>(KELSAMPLE_LINE_PAGES_MAX));
    EXPECT_EQ(text.back(), '\f');
    const std::string out = Reader(
        "a = r.read_applet(data, sys.argv[2].encode('latin-1'), sys.argv[3].encode('latin-1'))\n"
        "for n, v in a['lines']: print(n + '=' + v)\n"
        "for n, x in a['blocks']: print(n, len(zlib.decompress(x)))\n",
        r.body);
    EXPECT_NE(out.find("NumSegments=1\nNumPagesInSegment="), std::string::npos) << out;
    EXPECT_NE(out.find("PermToPrint=1\nPermToCopy=1\nPermToViewNotes=1\nPermToAddNotes=1\n"),
              std::string::npos)
        << out;
    // The view texts with their NUL, then the document text, each read back through zlib.
    EXPECT_NE(
        out.find("PrivateNotesSupported=1\nPHYSICAL_BUFFER " + std::to_string(physLen) + "\nLOGICAL_BUFFER " +
                 std::to_string(logLen) + "\nDATA " + std::to_string(text.size()) + "\n"),
        std::string::npos)
        << out;
    EXPECT_EQ(out.find("Groups="), std::string::npos) << "the administrator is in no group";
}

}  // namespace
