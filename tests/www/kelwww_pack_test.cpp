// The packing run of the command line: the program run as a shell runs it, its stream read back by
// the independent stream reader (Python struct and zlib), the resource-extraction stand-in and its
// failures, and CompressFile's choices.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../../src/www/kelwww_plugin.h"
#include "kel_testutil.h"
#include "kelwww_conv_afp.h"

namespace {

using kel_test::ReadFile;
using kel_test::WriteFile;

const std::string kProgram = std::string(KEL_TEST_BINARY_DIR) + "/../../src/www/ferrogate/ferrogate";
const std::string kSourceDir = std::string(KEL_TEST_DATA_DIR) + "/../www";

struct Result {
    int status = -1;
    std::string out, err;
};

// gtest builds a new object for each test, so each one starts with its own directory holding a
// copy of the program, its ini file and an empty cache. The tests put their input there, call Run,
// and take the resulting stream apart with Read and Value.
class Pack : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        mkdir((dir_ / "cache").c_str(), 0700);
        std::filesystem::copy_file(kProgram, dir_ / "ferrogate");
        chmod((dir_ / "ferrogate").c_str(), 0700);
        WriteFile(dir_ / "kelwww.ini", "[configuration]\nCacheDir=cache\nCodepage=819\n");
    }
    void TearDown() override {
        // The cache starts empty, so anything in it now was left by the test's runs; this is
        // checked after failing runs too.
        EXPECT_TRUE(std::filesystem::is_empty(dir_ / "cache")) << "a .res or .msg file was left";
    }
    // Runs the program in the test directory with the arguments (a shell command line tail).
    Result Run(const std::string& args, const std::string& env = "") {
        // The assignment in env stands directly before the program and holds for that one run. The
        // shell splits args, so '' in it reaches the program as an empty argument. Both outputs go
        // to files, since the stream is binary.
        const std::string cmd =
            "cd " + dir_.path() + " && " + env + " ./ferrogate " + args + " > out.bin 2> err.txt";
        Result r;
        const int st = system(cmd.c_str());
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = ReadFile(dir_ / "out.bin");
        r.err = ReadFile(dir_ / "err.txt");
        return r;
    }
    // The stream as the reader sees it: "name=value" lines of the headers and the sizes.
    std::string Read(const std::string& file, bool http) {
        // With http set, the script takes off the HTTP lines first and prints the length they
        // announce beside the length it measured. Both binary parts are printed in hex, so their
        // bytes cannot break the one-line-per-value form that Value depends on.
        const std::string script =
            "import sys\nsys.path.insert(0, '" + kSourceDir +
            "')\nimport plugin_reader as r\n"
            "data = open(sys.argv[1], 'rb').read()\n"
            "if sys.argv[2] == '1':\n"
            "    h, data = r.split_http(data)\n"
            "    print('http_type=' + h['content-type']); print('http_length=%d' % "
            "int(h['content-length']))\n"
            "    print('body_length=%d' % len(data))\n"
            "s = r.read_stream(data)\n"
            "for k, v in list(s['data_header'].items()) + list(s['first_segment_header'].items()):\n"
            "    print('%s=%s' % (k, v.decode('latin-1') if isinstance(v, bytes) else v))\n"
            "print('resources=' + s['resources'].hex())\nprint('document=' + s['document'].hex())\n";
        WriteFile(dir_ / "read.py", script);
        FILE* p = popen(("python3 " + dir_ / "read.py" + " " + file + " " + (http ? "1" : "0")).c_str(), "r");
        std::string out;
        char buf[4096];
        size_t n;
        while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        if (p != nullptr) pclose(p);
        return out;
    }
    static std::string Value(const std::string& lines, const std::string& name) {
        const size_t pos = lines.find(name + "=");
        if (pos == std::string::npos || (pos > 0 && lines[pos - 1] != '\n')) return "<none>";
        const size_t start = pos + name.size() + 1;
        return lines.substr(start, lines.find('\n', start) - start);
    }
    static std::string Hex(const std::string& s) {
        static const char k[] = "0123456789abcdef";
        std::string h;
        // The unsigned type keeps bytes from 0x80 up from giving a negative index: E9 gives 14 and
        // 9, so e9.
        for (unsigned char c : s) {
            h += k[c >> 4];
            h += k[c & 15];
        }
        return h;
    }
    static std::string Unhex(const std::string& h) {
        // Takes digits and lower-case letters, the form that hex() in the script prints: e is 14
        // and 9 is 9, so e9 gives 14 * 16 + 9 = 233.
        auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        std::string s;
        for (size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(v(h[i]) * 16 + v(h[i + 1]));
        return s;
    }
    static std::string Expand(const std::string& data, char type) {
        if (type == 'N') return data;
        char* out = nullptr;
        uint32_t len = 0;
        // The stored letter is the type the data has and N the type wanted, so the call unpacks.
        // <bad> matches no expected document, so a failed call also fails the comparison.
        if (!CS_CompressData(data.data(), static_cast<uint32_t>(data.size()), type, 'N', &out, &len))
            return "<bad>";
        std::string s(out, len);
        free(out);
        return s;
    }

    kel_test::TempDir dir_{"kelwwwpack"};
};

std::string LargeDocument() {
    std::vector<kelwww_afp::PageSpec> pages;
    for (int i = 0; i < 40; ++i)
        pages.push_back({{"Page text of the packed document " + std::to_string(i)}, i % 7 == 0});
    return kelwww_afp::Document(pages);
}

// Without a parameter file: no resources, and standard output carries the two HTTP lines.
TEST_F(Pack, StandardOutputWithoutResources) {
    const std::string doc = LargeDocument();
    WriteFile(dir_ / "in.afp", doc);
    const Result r = Run("-a in.afp", "KELWWW_MIMETYPE_AFP=application/x-test");
    ASSERT_EQ(r.status, 0) << r.err;
    WriteFile(dir_ / "stream.bin", r.out);
    const std::string s = Read(dir_ / "stream.bin", true);
    EXPECT_EQ(Value(s, "http_type"), "application/x-test");
    EXPECT_EQ(Value(s, "http_length"), Value(s, "body_length"));
    EXPECT_EQ(Value(s, "key"), "Hux#");
    EXPECT_EQ(Value(s, "version"), "2000");
    EXPECT_EQ(Value(s, "segment_key"), "-1");
    EXPECT_EQ(Value(s, "toc_comp"), "N");
    EXPECT_EQ(Value(s, "toc_len"), "0");
    EXPECT_EQ(Value(s, "resource_comp"), "N");
    EXPECT_EQ(Value(s, "resource_len"), "0");
    EXPECT_EQ(Value(s, "doc_type"), "A");
    EXPECT_EQ(Value(s, "zoom"), "100");
    EXPECT_EQ(Value(s, "image_intensity"), "M");
    EXPECT_EQ(Value(s, "image_color"), "B");
    EXPECT_EQ(Value(s, "background_color"), "W");
    EXPECT_EQ(Value(s, "paper_width"), "0.0");
    EXPECT_EQ(Value(s, "document_comp"), "L") << "a document below 30,000 bytes that shrinks";
    const std::string packed = Unhex(Value(s, "document"));
    // toc_len and resource_len are both 0 here, so everything in the stream but the packed
    // document is 40 bytes of headers.
    EXPECT_EQ(std::stoul(Value(s, "http_length")), 40 + packed.size());
    EXPECT_EQ(Expand(packed, 'L'), doc);
}

// With a parameter file the extraction tool pulls the resource groups out of the input; a small
// input stays uncompressed, and the stream goes to the output file without HTTP lines.
TEST_F(Pack, ResourcesFromTheExtractionTool) {
    const std::string res = kelwww_afp::Resources();
    const std::string doc = kelwww_afp::Document({{{"One small page"}, false}});
    WriteFile(dir_ / "in.afp", res + doc);
    WriteFile(dir_ / "kelwww.parms", "RESTYPE=ALL\n");
    const Result r = Run("-a in.afp -p '' -o stream.bin");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << "nothing on standard output";
    const std::string s = Read(dir_ / "stream.bin", false);
    const std::string comp = Value(s, "resource_comp");
    ASSERT_EQ(comp.size(), 1u) << s;
    // resource_len counts the bytes as stored, after any compression, so it is compared before
    // Expand.
    EXPECT_EQ(Value(s, "resource_len"), std::to_string(Unhex(Value(s, "resources")).size()));
    EXPECT_EQ(Expand(Unhex(Value(s, "resources")), comp[0]), res);
    EXPECT_EQ(Value(s, "document_comp"), "L");
    // The document part is the whole input, resource groups included: extraction copies them and
    // does not take them out.
    EXPECT_EQ(Expand(Unhex(Value(s, "document")), 'L'), res + doc);
    // Input under 200 bytes goes as it is.
    WriteFile(dir_ / "tiny.afp", doc.substr(0, 150));
    ASSERT_EQ(Run("-a tiny.afp -o tiny.bin").status, 0);
    const std::string t = Read(dir_ / "tiny.bin", false);
    EXPECT_EQ(Value(t, "document_comp"), "N");
    EXPECT_EQ(Unhex(Value(t, "document")), doc.substr(0, 150));
}

// A failing tool: its status, the notice and its message lines on standard error, no files left.
TEST_F(Pack, ExtractionToolFailure) {
    WriteFile(dir_ / "in.afp", LargeDocument());
    WriteFile(dir_ / "fail.parms", "FAIL 12\n");
    const Result r = Run("-a in.afp -p fail.parms -o stream.bin");
    // The tool's own return code, 12, becomes the program's exit status and also appears in the
    // notice.
    EXPECT_EQ(r.status, 12);
    EXPECT_NE(r.err.find("Resource failuer... rc=12\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("KELJ002E Resource extraction stopped as asked\nKELJ003I Second message line\n"),
              std::string::npos)
        << r.err;
    // No output file may exist after a failure, so a caller cannot mistake a partial stream for a
    // result.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "stream.bin"));
    const Result missing = Run("-a in.afp -p nosuch.parms -o stream.bin");
    EXPECT_EQ(missing.status, 8);
    EXPECT_NE(missing.err.find("nosuch.parms cannot be read"), std::string::npos) << missing.err;
}

TEST_F(Pack, CommandLineErrors) {
    const struct {
        const char* args;
        int status;
        const char* err;
    } cases[] = {{"-a in.afp -o nodir/out.bin", 1, "Unable to open output file 'nodir/out.bin'.\n"},
                 {"-a missing.afp", 1, "Unable to compress input file!\n"},
                 {"-a ''", 1, "Usage:"},
                 {"-v", 1, ", AFP Plugin Release 2000.\n"}};
    // The input exists, so the first case gets as far as the output file, whose directory is
    // missing.
    WriteFile(dir_ / "in.afp", LargeDocument());
    for (const auto& c : cases) {
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE((r.err + r.out).find(c.err), std::string::npos) << c.args << ": " << r.err << r.out;
    }
}

// CompressFile: by size, unchanged when compression would grow it, refused over 4 GiB.
TEST_F(Pack, CompressFileChoices) {
    // 199 and 200 lie on both sides of the limit for leaving data alone; 40000 and 130000 each
    // fall in the range of another method. Runs of one letter shrink well, so the size alone
    // decides.
    const struct {
        std::string data;
        char want;
    } cases[] = {{std::string(199, 'a'), 'N'},
                 {std::string(200, 'a'), 'L'},
                 {std::string(40000, 'b'), '3'},
                 {std::string(130000, 'c'), 'Z'}};
    for (const auto& c : cases) {
        WriteFile(dir_ / "f.bin", c.data);
        char type = 'N';
        char* out = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(CompressFile((dir_ / "f.bin").c_str(), &type, &out, &len), 0);
        EXPECT_EQ(type, c.want) << c.data.size();
        EXPECT_EQ(Expand(std::string(out, len), type), c.data);
        free(out);
    }
    // Bytes that do not shrink are handed over unchanged as 'N'.
    std::string noise(5000, '\0');
    // A fixed start value gives the same bytes on every run. The multiplication wraps modulo 2^32,
    // and the top 8 bits are taken because the low bits of such a generator repeat quickly.
    uint32_t x = 12345;
    for (char& ch : noise) ch = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    WriteFile(dir_ / "noise.bin", noise);
    char type = 'N';
    char* out = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(CompressFile((dir_ / "noise.bin").c_str(), &type, &out, &len), 0);
    // By size alone 5000 bytes would be compressed, as the 200 above were, so N here comes from
    // the result not being smaller.
    EXPECT_EQ(type, 'N');
    EXPECT_EQ(std::string(out, len), noise);
    free(out);
    // A sparse file over 4 GiB is refused before anything is read.
    ASSERT_EQ(truncate((dir_ / "noise.bin").c_str(), (1LL << 32) + 10), 0);
    // 2^32 + 10 is just over what the uint32_t length can express; cut to 32 bits it would look
    // like 10 bytes.
    type = 'N';
    EXPECT_EQ(CompressFile((dir_ / "noise.bin").c_str(), &type, &out, &len), 1);
    // out still held the pointer freed above, so null shows that the refused call cleared it.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CompressFile((dir_ / "none.bin").c_str(), &type, &out, &len), 1);
}

}  // namespace
