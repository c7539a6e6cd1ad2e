// The plug-in stream's byte forms against fixed bytes, the index table's compression choice, the
// compression helper against zlib itself, and the data callbacks.
#include "../../src/www/kelwww_plugin.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "kelcsv.h"

namespace {

std::vector<unsigned char> Bytes(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return std::vector<unsigned char>(b, b + n);
}

TEST(PluginHeaders, DataHeaderBytes) {
    // 258 is 0x0102, so its last bytes 0, 0, 1, 2 fix the big-endian order, which 0 and -1 alone
    // could not show.
    const struct {
        int32_t key;
        std::vector<unsigned char> last;
    } cases[] = {{-1, {0xFF, 0xFF, 0xFF, 0xFF}}, {0, {0, 0, 0, 0}}, {258, {0, 0, 1, 2}}};
    for (const auto& c : cases) {
        _DataHeader dh;
        KelWWW_FillDataHeader(&dh, c.key);
        // One byte longer than the header and filled with 0xEE: the extra byte keeps its filler
        // only if the writer stops after 12 bytes.
        unsigned char buf[KELWWW_DATA_HEADER_LEN + 1];
        memset(buf, 0xEE, sizeof buf);
        WriteDataHeaderToBuf(&dh, buf);
        std::vector<unsigned char> want = {'H', 'u', 'x', '#', 0x00, 0x00, 0x07, 0xD0};
        want.insert(want.end(), c.last.begin(), c.last.end());
        EXPECT_EQ(Bytes(buf, 12), want) << c.key;
        EXPECT_EQ(buf[12], 0xEE) << "nothing written past 12 bytes";
    }
}

// The distinct length bytes show both position and byte order. Three single characters come first,
// so toc_len starts at offset 3 and zoom at offset 13, with no alignment padding; copying the
// struct as it lies in memory would not give this layout. The floats go out as their IEEE 754
// bits, high byte first: 8.5 is 0x41080000 and 11 is 0x41300000.
TEST(PluginHeaders, FirstSegmentHeaderIsPackedBigEndian) {
    _FirstSegmentHeader h{};
    h.toc_comp = 'L';
    h.resource_comp = 'O';
    h.document_comp = '3';
    h.toc_len = 0x01020304;
    h.resource_len = 0x0A0B0C0D;
    h.doc_type = 'A';
    h.rotation = '9';
    h.zoom = 150;
    h.paper_width = 8.5f;
    h.paper_length = 11.0f;
    h.image_intensity = 'M';
    h.image_color = 'B';
    h.background_color = 'W';
    unsigned char buf[KELWWW_FIRST_SEGMENT_HEADER_LEN + 1];
    memset(buf, 0xEE, sizeof buf);
    WriteFirstSegmentHeaderToBuf(&h, buf);
    const std::vector<unsigned char> want = {'L',  'O',  '3',  0x01, 0x02, 0x03, 0x04, 0x0A, 0x0B, 0x0C,
                                             0x0D, 'A',  '9',  0x00, 0x00, 0x00, 150,  0x41, 0x08, 0x00,
                                             0x00, 0x41, 0x30, 0x00, 0x00, 'M',  'B',  'W'};
    EXPECT_EQ(Bytes(buf, 28), want);
    EXPECT_EQ(buf[28], 0xEE);
}

TEST(PluginHeaders, LineDataDescription) {
    _LineData l{};
    // The size does not count its own four bytes: 41 bytes are written and 41 - 4 = 37.
    l.Size = KELWWW_LINE_DATA_SIZE;
    l.PrMode = '1';
    l.RecordFormat = 'V';
    l.RecordLen = 133;
    l.CarriageControl = 'A';
    l.TrcPresent = 1;
    l.CodePage = 500;
    l.NumPageHeaderRows = 2;
    l.NumFieldHeaderRows = 3;
    // The literal holds 16 characters with a NUL after the first four, and its own ending NUL
    // makes 17. All 17 bytes must reach the buffer, so a string copy that stops at the first NUL
    // would fail here.
    memcpy(l.RecordDelimiter, "0D25\0abcdefghijk", 17);
    unsigned char buf[KELWWW_LINE_DATA_LEN + 1];
    memset(buf, 0xEE, sizeof buf);
    WriteLineDataToBuf(&l, buf);
    std::vector<unsigned char> want = {0, 0, 0,    37,   '1', 'V', 0, 0, 0, 133, 'A', 1,
                                       0, 0, 0x01, 0xF4, 0,   0,   0, 2, 0, 0,   0,   3};
    const auto delim = Bytes("0D25\0abcdefghijk", 17);
    want.insert(want.end(), delim.begin(), delim.end());
    EXPECT_EQ(Bytes(buf, 41), want);
    EXPECT_EQ(buf[41], 0xEE);
}

TEST(PluginHeaders, PackHeaders) {
    _DataHeader dh;
    _FirstSegmentHeader h;
    KelWWW_FillPackHeaders('O', 0, 'L', &dh, &h);
    EXPECT_EQ(dh.segment_key, -1);
    EXPECT_EQ(h.resource_comp, 'N') << "no resources: 'N' and 0";
    EXPECT_EQ(h.resource_len, 0u);
    // The same structs are filled again, so the 'N' and 0 left by the first call have to be
    // overwritten. The length 777 is 0x0309 and appears as the bytes 0, 0, 3, 9.
    KelWWW_FillPackHeaders('5', 777, 'N', &dh, &h);
    unsigned char buf[28];
    WriteFirstSegmentHeaderToBuf(&h, buf);
    const std::vector<unsigned char> want = {'N', '5', 'N', 0, 0, 0, 0, 0, 0, 3, 9, 'A', 0,   0,
                                             0,   0,   100, 0, 0, 0, 0, 0, 0, 0, 0, 'M', 'B', 'W'};
    EXPECT_EQ(Bytes(buf, 28), want);
}

// The index table: below 200 bytes it goes plain, from 200 it is compressed with 'L'.
TEST(PluginHeaders, IndexTableCompressionByLength) {
    for (uint32_t len : {199u, 200u}) {
        // The packer gets the address of the pointer and may put another buffer behind it, so the
        // table comes from malloc and is released through toc as it stands after the call.
        char* toc = static_cast<char*>(malloc(len));
        for (uint32_t i = 0; i < len; ++i) toc[i] = static_cast<char>('a' + i % 3);
        _FirstSegmentHeader h{};
        ASSERT_EQ(KelWWW_PackIndexTable(&toc, len, &h), 0);
        if (len == 199) {
            EXPECT_EQ(h.toc_comp, 'N');
            EXPECT_EQ(h.toc_len, 199u);
        } else {
            EXPECT_EQ(h.toc_comp, 'L');
            EXPECT_LT(h.toc_len, 200u);
            char* plain = nullptr;
            uint32_t plainLen = 0;
            ASSERT_TRUE(CS_CompressData(toc, h.toc_len, 'L', 'N', &plain, &plainLen));
            ASSERT_EQ(plainLen, 200u);
            EXPECT_EQ(plain[199], static_cast<char>('a' + 199 % 3));
            free(plain);
        }
        free(toc);
    }
}

// A fixed seed gives the same text on every run, because the standard defines the output of
// mt19937 exactly. The literal has ten characters, matching the modulus, so its ending NUL is
// never picked.
std::string Noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    // Text with repeats, so that it compresses, over several 65,535-byte steps.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>("abcdefgh \n"[rng() % 10]);
    return s;
}

// plain as zlib's own compress writes it; empty when zlib fails.
std::string Zlib(const std::string& plain) {
    std::string packed(compressBound(plain.size()), '\0');
    uLongf packedLen = packed.size();
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedLen,
                 reinterpret_cast<const Bytef*>(plain.data()), plain.size()) != Z_OK)
        return {};
    packed.resize(packedLen);
    return packed;
}

// zlib's own uncompress reads the result, so a mistake that the helper makes alike in both
// directions cannot hide. 300,000 bytes take more than four steps of 65,535.
TEST(CompressData, ZlibOutputIsReadByZlib) {
    const std::string plain = Noise(300000, 7);
    char* out = nullptr;
    uint32_t outLen = 0;
    ASSERT_TRUE(CS_CompressData(plain.data(), static_cast<uint32_t>(plain.size()), 'N', 'O', &out, &outLen));
    std::string back(plain.size(), '\0');
    uLongf backLen = back.size();
    ASSERT_EQ(
        uncompress(reinterpret_cast<Bytef*>(back.data()), &backLen, reinterpret_cast<Bytef*>(out), outLen),
        Z_OK);
    EXPECT_EQ(backLen, plain.size());
    EXPECT_EQ(back, plain);
    free(out);
}

TEST(CompressData, ExpandsWhatZlibWrote) {
    const std::string plain = Noise(200000, 11);
    const std::string packed = Zlib(plain);
    ASSERT_FALSE(packed.empty());
    char* out = nullptr;
    uint32_t outLen = 0;
    ASSERT_TRUE(
        CS_CompressData(packed.data(), static_cast<uint32_t>(packed.size()), 'O', 'N', &out, &outLen));
    EXPECT_EQ(std::string(out, outLen), plain);
    free(out);
}

TEST(CompressData, LzwRoundTripOverManySteps) {
    const std::string plain = Noise(250000, 3);
    for (char type : {'L', '3', '4', '5', 'Z'}) {
        char* packed = nullptr;
        uint32_t packedLen = 0;
        ASSERT_TRUE(CS_CompressData(plain.data(), static_cast<uint32_t>(plain.size()), 'N', type, &packed,
                                    &packedLen))
            << type;
        char* back = nullptr;
        uint32_t backLen = 0;
        ASSERT_TRUE(CS_CompressData(packed, packedLen, type, 'N', &back, &backLen)) << type;
        EXPECT_EQ(std::string(back, backLen), plain) << type;
        free(packed);
        free(back);
    }
}

// A broken stream is a failure with no partial output, not a success.
TEST(CompressData, TruncatedOrCorruptStreamFails) {
    const std::string plain = Noise(100000, 5);
    const std::string packed = Zlib(plain);
    ASSERT_FALSE(packed.empty());
    const size_t packedLen = packed.size();
    std::string corrupt = packed;
    // XOR with a value other than 0 changes the byte whatever it was. The middle lies past the
    // two-byte zlib header, so the damage is in the data, and the Adler-32 checksum that ends the
    // stream covers the case where the damaged data still decodes.
    corrupt[packedLen / 2] ^= 0x55;
    const struct {
        const char* what;
        std::string data;
        char in;
    } cases[] = {{"truncated zlib", packed.substr(0, packedLen / 2), 'O'},
                 {"corrupt zlib", corrupt, 'O'},
                 {"not LZW", std::string("plain text, no header"), 'L'}};
    for (const auto& c : cases) {
        // Both results start with values a failed call must clear: a caller that sees null and 0
        // has nothing to free or read. The address 1 is only compared, never followed.
        char* out = reinterpret_cast<char*>(1);
        uint32_t outLen = 99;
        EXPECT_FALSE(
            CS_CompressData(c.data.data(), static_cast<uint32_t>(c.data.size()), c.in, 'N', &out, &outLen))
            << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
        EXPECT_EQ(outLen, 0u) << c.what;
    }
    char* out = nullptr;
    uint32_t outLen = 0;
    EXPECT_FALSE(CS_CompressData("x", 1, 'N', '?', &out, &outLen)) << "unknown type";
}

TEST(CompressData, EmptyInputGivesAnEmptyBuffer) {
    char* out = nullptr;
    uint32_t outLen = 7;
    // A null input of length 0 is a success, and the result is still a buffer the caller must
    // free, so a null result is kept for failure.
    ASSERT_TRUE(CS_CompressData(nullptr, 0, 'N', 'N', &out, &outLen));
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(outLen, 0u);
    free(out);
}

TEST(DataCallbacks, AppendBlocksInOrder) {
    SESSION s{};
    CsvFolder folder{};
    folder.pUserData = &s;
    std::string want;
    for (int i = 0; i < 500; ++i) {
        // Blocks of 1 to 17 bytes; each is destroyed at the end of its round, so the callbacks
        // have to copy the data and not keep the pointer.
        std::string block(static_cast<size_t>(i % 17 + 1), static_cast<char>('A' + i % 26));
        want += block;
        ASSERT_TRUE(DataCallback(&folder, block.data(), static_cast<long>(block.size())));
        // Only the first byte of each block goes to the resources, so 500 rounds leave 500 bytes
        // and index 25 holds 'A' + 25, which is 'Z'. The two buffers grow side by side in one
        // session and must not mix.
        ASSERT_TRUE(ResourceDataCallback(&folder, block.data(), 1));
    }
    EXPECT_EQ(std::string(s.pDocData, s.DocDataSize), want);
    EXPECT_EQ(s.ResourceDataSize, 500u);
    EXPECT_EQ(s.pResData[25], 'Z');
    free(s.pDocData);
    free(s.pResData);
}

TEST(DataCallbacks, RefuseWhatCannotBeHeld) {
    SESSION s{};
    CsvFolder folder{};
    char block[4] = {'a', 'b', 'c', 'd'};
    EXPECT_FALSE(DataCallback(&folder, block, 4)) << "no session";
    EXPECT_FALSE(DataCallback(nullptr, block, 4));
    folder.pUserData = &s;
    EXPECT_FALSE(DataCallback(&folder, block, -1));
    ASSERT_TRUE(DataCallback(&folder, block, 4));
    // A buffer that would pass the 32-bit size is refused and left as it was.
    const uint32_t real = s.DocDataSize;
    // Only the count is raised; the buffer still holds 4 bytes. 4294967293 + 4 would wrap to 1 in
    // 32 bits, so the callback has to refuse before it resizes or writes anything.
    s.DocDataSize = UINT32_MAX - 2;
    EXPECT_FALSE(DataCallback(&folder, block, 4));
    EXPECT_EQ(s.DocDataSize, UINT32_MAX - 2);
    s.DocDataSize = real;
    EXPECT_EQ(std::string(s.pDocData, s.DocDataSize), "abcd");
    free(s.pDocData);
}

}  // namespace
