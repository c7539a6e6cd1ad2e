/* Test support of the line-data viewer tests: a document over bytes in memory, read through the
 * viewer's file-request callback, the Python fixtures and glibc iconv as the reference converter. */
#ifndef KELCLV_TESTDOC_H
#define KELCLV_TESTDOC_H

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../src/com/kelclvp.h"
#include "kelclv.h"

namespace clvtest {

// Bytes in memory with a read position. FileCB reaches them through pUserData, moves pos and
// counts the read requests, so a test can see how often the viewer went to its file.
struct Source {
    std::string data;
    size_t pos = 0;
    int reads = 0;
};

inline CsvBool FileCB(CsvDoc* doc, unsigned char req, long value, long* ret, char* buf) {
    auto* s = static_cast<Source*>(doc->pUserData);
    switch (req) {
        case 'R': {
            ++s->reads;
            // The inner min keeps the subtraction from wrapping when a seek went past the end.
            // With 10 bytes and pos 8, a request for 5 gives 2; with pos 12 it gives 0.
            size_t n =
                std::min(static_cast<size_t>(value), s->data.size() - std::min(s->pos, s->data.size()));
            if (n) memcpy(buf, s->data.data() + s->pos, n);
            s->pos += n;
            *ret = static_cast<long>(n);
            return TRUE;
        }
        case 'G':
            *ret = static_cast<long>(s->pos);
            return TRUE;
        case 'S':
            // Any position is accepted; after a seek past the end, reads still return TRUE but
            // with a count of 0.
            s->pos = static_cast<size_t>(value);
            return TRUE;
    }
    return FALSE;
}

inline CsvBool NoTableCB(CsvNum, ClvCodepageEntry**, CsvNum*) {
    return FALSE;
}

/* A CsvDoc with physical-view settings over bytes; owns its source. */
struct TestDoc {
    CsvDoc doc{};
    Source src;
    std::vector<CsvLDField> fields;
    // doc keeps the address of this object's src, so a TestDoc is used where it was built and not
    // copied.
    explicit TestDoc(std::string bytes, unsigned char fmt = 'V', unsigned char cc = 'A', CsvNum cp = 37) {
        src.data = std::move(bytes);
        doc.RecordFormat = fmt;
        doc.CarriageControl = cc;
        doc.Codepage = cp;
        doc.PrMode = 'N';
        doc.LogView.Overstrike = 'S';
        doc.pUserData = &src;
    }
    // Columns are inclusive and count from 1, the control character being column 1 when there is
    // one; order holds field numbers from 1. Values go in unchecked, which lets tests pass bad
    // ones. pLDFields points into the vector, so fields must stay unchanged while the document
    // uses it.
    void SetFields(std::vector<std::pair<int, int>> cols, std::vector<int> order, int locked = 0) {
        fields.clear();
        for (auto [s, e] : cols) {
            CsvLDField f{};
            f.StartCol = s;
            f.EndCol = e;
            fields.push_back(f);
        }
        doc.NumLDFields = static_cast<CsvNum>(fields.size());
        doc.pLDFields = fields.data();
        doc.LogView.NumLDFieldDisplayOrders = static_cast<CsvNum>(order.size());
        for (size_t i = 0; i < order.size(); ++i) doc.LogView.LDFieldDisplayOrders[i] = order[i];
        doc.LogView.NumLockedFields = locked;
    }
    ~TestDoc() { free(doc.pFixedViewBufferForAscii); }
};

struct Handle {
    ClvHandle h = nullptr;
    ZabIconvStartupHandle ic = nullptr;
    Handle(CsvNum gui, bool iconv, ClvGetCodepageCB tables = NoTableCB) {
        if (iconv) {
            EXPECT_EQ(ZabICONV_Startup(&ic, nullptr), ZABICONV_OKAY);
        }
        // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used
        // in a constructor.
        EXPECT_TRUE(ClvInit(&h, FileCB, tables, nullptr, nullptr, 0, 22, gui, iconv, ic));
    }
    ~Handle() {
        // The viewer ends before the converter it was started with.
        ClvTerm(h);
        ZabICONV_Shutdown(ic);
    }
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

/* The fixtures, made once per test program by the Python generator. */
inline std::string FixtureDir() {
    static std::string dir = [] {
        std::string d = std::string(KEL_TEST_BINARY_DIR) + "/clv_fixtures";
        std::string cmd =
            "python3 " + std::string(KEL_TEST_DATA_DIR) + "/../com/data/kelclv_fixtures.py " + d;
        // A failed generator run fails the test that asked first; the directory is kept all the
        // same, and later callers do not run the generator again.
        EXPECT_EQ(system(cmd.c_str()), 0);
        return d;
    }();
    return dir;
}

inline std::string Fixture(const std::string& name) {
    return ReadFile(FixtureDir() + "/" + name + ".bin");
}

inline std::vector<std::string> FixtureRecords(const std::string& name) {
    std::string r = ReadFile(FixtureDir() + "/" + name + ".rec");
    std::vector<std::string> out;
    // Each record is a 4-byte big-endian length and its bytes, so 00 00 01 02 announces 258 bytes.
    // A tail shorter than 4 bytes is ignored.
    for (size_t i = 0; i + 4 <= r.size();) {
        // Going through uint8_t keeps bytes of 0x80 and above from being sign-extended where char
        // is signed.
        size_t n = (size_t(uint8_t(r[i])) << 24) | (size_t(uint8_t(r[i + 1])) << 16) |
                   (size_t(uint8_t(r[i + 2])) << 8) | uint8_t(r[i + 3]);
        out.push_back(r.substr(i + 4, n));
        i += 4 + n;
    }
    return out;
}

/* glibc iconv of a whole text. */
inline std::string GlibcConvert(const std::string& in, const char* from, const char* to) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, (iconv_t)-1) << from << " to " << to;
    if (cd == (iconv_t)-1) return {};
    // Six output bytes for each input byte plus 16, so 10 bytes get room for 76; the unused part
    // is cut off below.
    std::string out(in.size() * 6 + 16, '\0');
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = out.data();
    size_t ol = out.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    EXPECT_NE(r, (size_t)-1) << "glibc could not convert";
    // A call without input writes the closing shift sequence that stateful encodings need, so it
    // comes before the length is taken.
    iconv(cd, nullptr, nullptr, &op, &ol);
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

/* The lines of the loaded page. */
inline std::vector<_CommonLinedataLine*> Lines(ClvDoc* d) {
    std::vector<_CommonLinedataLine*> v;
    for (auto* l = ClvPri(d)->pLineFirst; l; l = l->pNext) v.push_back(l);
    return v;
}

}  // namespace clvtest

#endif
