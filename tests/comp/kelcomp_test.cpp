// Compression types, the streaming codec of each type (zlib as the peer for 'O', the classic
// expanders for the LZW types) and the transcoder with its windows and buffer cases.
#include "kelcomp.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comp/kelcomp_peer.h"

using namespace kelcomp_test;

namespace {

// These are the types the tests open a codec or a transcoder side with. 'D' and 'N' copy bytes,
// 'O' is a zlib stream, and the other five are the LZW types below.
const ZabCompressType kAllTypes[] = {'D', 'N', 'L', '3', '4', '5', 'Z', 'O'};
// Listed by rising code width: 12, 13, 14, 15 and 16 bits, the values ZabCOMP_Bits gives for them.
const ZabCompressType kLzwTypes[] = {'L', '3', '4', '5', 'Z'};

// On a failure out still holds the output handed back before it, so callers check rc before they
// compare out.
struct Coded {
    ZabCompRC rc = ZAB_COMP_RC_OKAY;  // OKAY once the stream finished
    std::string out;
};

using Step = std::function<ZabCompRC(const unsigned char*, size_t, unsigned char*, size_t, size_t*)>;

// Follows the streaming protocol over `in` in pieces of inPiece bytes with an output buffer of
// outSize bytes: output is taken only when it is handed back.
Coded drive(const Step& step, const std::string& in, size_t inPiece, size_t outSize) {
    // The caller's half of the protocol is kept here in one place, so the codec and the transcoder
    // are held to the same rules. The step function hides which of the two is being driven.
    Coded r;
    std::vector<unsigned char> buf(outSize);
    const auto* base = reinterpret_cast<const unsigned char*>(in.data());
    size_t pos = 0;
    // A step that keeps handing back output would otherwise loop for good. The constant covers
    // expansion, where output calls depend on the expanded size and not on in.size(): the
    // 80000-byte sample taken through a one-byte buffer needs at least 80000 calls, however short
    // its compressed form is.
    const size_t guardMax = in.size() * 4 + 200000;
    for (size_t guard = 0; guard < guardMax; ++guard) {
        // Once the input is used up len becomes 0, which announces the end, and it stays 0 on the
        // following calls until the step reports that it has finished.
        const size_t len = std::min(inPiece, in.size() - pos);
        // The odd start value exposes a step that returns without setting the count, since the
        // finishing call must report 0.
        size_t n = 12345;
        const ZabCompRC rc = step(base + pos, len, buf.data(), outSize, &n);
        switch (rc) {
            case ZAB_COMP_RC_NEED_INPUT:
                if (len == 0) {  // asked for input after the end was announced
                    r.rc = ZAB_COMP_RC_NOT_SUPPORTED;
                    return r;
                }
                // Input advances only on this result. After a full output buffer the same piece is
                // offered again, because the step may still have unread bytes of it, and moving on
                // would lose them.
                pos += len;
                break;
            case ZAB_COMP_RC_OUTPUT_FULL:
                r.out.append(reinterpret_cast<const char*>(buf.data()), n);
                break;
            case ZAB_COMP_RC_FINISHED:
                // The finishing call brings no data of its own. Whatever was left had to be handed
                // back through the full-output result before it.
                EXPECT_EQ(n, 0u);
                return r;
            default:
                r.rc = rc;
                return r;
        }
    }
    // This is the same code as for input requested after the end, so both breaches of the protocol
    // reach the caller as a result other than OKAY.
    r.rc = ZAB_COMP_RC_NOT_SUPPORTED;  // no progress
    return r;
}

// Opens a codec, drives it over the whole input and closes it. Closing must succeed even when the
// stream failed, which holds for the failing expansions tested here. A zlib compression left
// unfinished fails on closing and has to be tested without this helper.
Coded runCodec(ZabCompressType type, int compress, const std::string& in, size_t inPiece = 65536,
               size_t outSize = 65536) {
    ZabCompress* c = nullptr;
    Coded r;
    r.rc = ZabCOMP_Init(type, compress, &c);
    if (r.rc != ZAB_COMP_RC_OKAY) return r;
    r = drive([c](const unsigned char* i, size_t is, unsigned char* o, size_t os,
                  size_t* n) { return ZabCOMP_Data(c, i, is, o, os, n); },
              in, inPiece, outSize);
    EXPECT_EQ(ZabCOMP_Term(c), ZAB_COMP_RC_OKAY);
    return r;
}

// The default piece sizes differ and are small against the sample, so input and output boundaries
// fall at different places and the transcoder has to keep state between calls. A len of 0 means up
// to the end of the document.
Coded runTranscoder(ZabCompressType from, ZabCompressType to, uint64_t off, uint64_t len,
                    const std::string& in, size_t inPiece = 7000, size_t outSize = 4096) {
    ZabCompressHandle t = nullptr;
    Coded r;
    r.rc = ZabCOMP_CompressInit(from, to, off, len, nullptr, &t);
    if (r.rc != ZAB_COMP_RC_OKAY) return r;
    r = drive([t](const unsigned char* i, size_t is, unsigned char* o, size_t os,
                  size_t* n) { return ZabCOMP_CompressData(t, i, is, o, os, n); },
              in, inPiece, outSize);
    const ZabCompRC term = ZabCOMP_CompressTerm(t);
    // After a failed run the closing result depends on whether a zlib writer was left unfinished,
    // so it is checked only for runs that succeeded. ErrorsStick covers the other results.
    if (r.rc == ZAB_COMP_RC_OKAY) {
        EXPECT_EQ(term, ZAB_COMP_RC_OKAY);
    }
    return r;
}

std::string zlibCompress(const std::string& in) {
    // compressBound gives the worst-case size, so a single call is enough. n goes in as the room
    // available and comes back as the length used, to which the string is then cut.
    uLongf n = compressBound(in.size());
    std::string out(n, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()),
                        in.size(), Z_DEFAULT_COMPRESSION),
              Z_OK);
    out.resize(n);
    return out;
}

// zlib's one-shot inflate; false when the stream is not exactly `size` bytes of valid data.
bool zlibExpand(const std::string& in, size_t size, std::string* out) {
    // The spare byte makes a stream that is too long visible. One extra byte still fits and leaves
    // n at size + 1, while a longer stream makes uncompress fail for lack of room. Without it, the
    // two cases could not be told apart from a buffer that was sized wrongly.
    out->assign(size + 1, '\0');
    uLongf n = size + 1;
    if (uncompress(reinterpret_cast<Bytef*>(out->data()), &n, reinterpret_cast<const Bytef*>(in.data()),
                   in.size()) != Z_OK)
        return false;
    out->resize(n);
    return n == size;
}

// Data in the given type, made by an independent writer where there is one.
std::string encodeAs(ZabCompressType type, const std::string& plain) {
    if (type == 'D' || type == 'N') return plain;
    if (type == 'O') return zlibCompress(plain);
    // The LZW types are written by the codec under test. Their format is checked separately by
    // giving the output to gzip where that is installed.
    const Coded c = runCodec(type, 1, plain);
    EXPECT_EQ(c.rc, ZAB_COMP_RC_OKAY);
    return c.out;
}

// Expanded form of data in the given type; 'O' through zlib itself.
bool decodeAs(ZabCompressType type, const std::string& data, size_t expect, std::string* plain) {
    // The expected size is used for 'O' alone. For the other types a wrong length shows up when
    // the caller compares the bytes, so a true result does not yet mean that the content matches.
    if (type == 'D' || type == 'N') {
        *plain = data;
        return true;
    }
    if (type == 'O') return zlibExpand(data, expect, plain);
    const Coded c = runCodec(type, 0, data);
    *plain = c.out;
    return c.rc == ZAB_COMP_RC_OKAY;
}

const std::string& sample() {
    // The 80000 bytes are text up to 50000, random data up to 65000 and long runs after that, so
    // one document has parts that compress well and a part that does not. The seeds are fixed and
    // the string is built once. The window tests below depend on its size.
    static const std::string s = textBytes(50000, 31) + randomBytes(15000, 32) + repetitiveBytes(15000);
    return s;
}

}  // namespace

// ---- Types ----

TEST(CompTypes, DoICompressAndBits) {
    struct Case {
        ZabCompressType type;
        uint64_t bytes;
        int compresses;
        int bits;
    };
    // The limit lies at 200 bytes: 'Z' is not compressed at 199 and is at 200. The copy types give
    // 0 at any size listed, and an unknown type, including lower-case 'z' and the zero byte, gives
    // -1. The width does not depend on the size.
    const Case cases[] = {
        {'Z', 199, 0, 16},      {'Z', 200, 1, 16},  {'L', 200, 1, 12}, {'3', 5000, 1, 13}, {'4', 200, 1, 14},
        {'5', 1u << 20, 1, 15}, {'O', 200, 1, 0},   {'O', 199, 0, 0},  {'D', 5000, 0, 0},  {'N', 5000, 0, 0},
        {'X', 5000, -1, 0},     {'z', 5000, -1, 0}, {0, 0, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, static_cast<char>(c.type)) + " " + std::to_string(c.bytes));
        EXPECT_EQ(ZabCOMP_DoICompressWithSize(c.type, c.bytes), c.compresses);
        EXPECT_EQ(ZabCOMP_Bits(c.type), c.bits);
        // The call without a size has to answer as for 200 bytes, the smallest size at which a
        // compressing type says yes.
        EXPECT_EQ(ZabCOMP_DoICompress(c.type), ZabCOMP_DoICompressWithSize(c.type, 200));
    }
}

TEST(CompTypes, ChoosingRequestAndResponseTypes) {
    struct Case {
        ZabCompressType act, req;
        uint64_t len;
        ZabCompressType wantReq, wantResp;
    };
    // With 'N' requested, the length picks the type: below 200 'N' with response 'D', from 200
    // 'L', from 30000 '3', from 60000 '4', from 90000 '5' and from 120000 'Z'. Length 0 keeps a
    // compressed actual type and turns 'N' into 'Z'. An actual type of 'D' is left alone, and an
    // explicit request stays as it is with response 'D'.
    const Case cases[] = {
        {'O', 'N', 5000, 'L', 'L'},   {'O', 'N', 150, 'N', 'D'},    {'O', 'N', 120000, 'Z', 'Z'},
        {'O', 'N', 0, 'O', 'O'},      {'Z', 'L', 5000, 'L', 'D'},   {'N', 'O', 100, 'O', 'D'},
        {'Z', 'D', 100000, 'D', 'D'}, {'N', 'N', 0, 'Z', 'Z'},      {'L', 'N', 0, 'L', 'L'},
        {'N', 'N', 199, 'N', 'D'},    {'N', 'N', 200, 'L', 'L'},    {'N', 'N', 29999, 'L', 'L'},
        {'N', 'N', 30000, '3', '3'},  {'N', 'N', 59999, '3', '3'},  {'N', 'N', 60000, '4', '4'},
        {'N', 'N', 90000, '5', '5'},  {'N', 'N', 119999, '5', '5'}, {'O', 'N', 1u << 30, 'Z', 'Z'},
        {'D', 'N', 50000, 'N', 'D'},  {'X', 'N', 50000, 'N', '?'},  {'Z', 'X', 50000, 'X', '?'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("act ") + static_cast<char>(c.act) + " req " + static_cast<char>(c.req) +
                     " len " + std::to_string(c.len));
        // The response starts as '?' so that the rows with an unknown type 'X' can show that
        // neither value was touched.
        ZabCompressType req = c.req, resp = '?';
        ZabCOMP_CompType(c.act, &req, &resp, c.len);
        EXPECT_EQ(req, c.wantReq);
        EXPECT_EQ(resp, c.wantResp);
    }
    struct Det {
        ZabCompressType in;
        uint64_t len;
        ZabCompressType out;
    };
    // The type is replaced in place by the same size steps, with two differences from the choice
    // above: a short document gives 'D' and not 'N', and 'D' itself is replaced, so 200000 bytes
    // of 'D' become 'Z'.
    const Det dets[] = {
        {'O', 0, 'O'}, {'O', 150, 'D'}, {'N', 5000, 'L'}, {'L', 70000, '4'}, {'D', 200000, 'Z'}};
    for (const auto& d : dets) {
        ZabCompressType t = d.in;
        ZabCOMP_DetermineCompType(&t, d.len);
        EXPECT_EQ(t, d.out) << d.in << " " << d.len;
    }
}

// ---- Streaming codec ----

TEST(CompCodec, ZlibTypeSpeaksZlibBothWays) {
    // Empty input still has to produce a complete zlib stream, and there the very first call
    // already announces the end.
    const std::string inputs[] = {sample(), randomBytes(40000, 33), "", "x"};
    struct Split {
        size_t inPiece, outSize;
    };
    // The uneven pairs stress one side at a time. With {1000, 1} a single input piece takes many
    // output calls, and with {1, 100} many input calls pass before the output buffer fills.
    const Split splits[] = {{65536, 65536}, {1000, 1}, {1, 100}, {7, 33}, {1u << 20, 1u << 20}};
    for (const auto& in : inputs) {
        for (const auto& sp : splits) {
            SCOPED_TRACE("size " + std::to_string(in.size()) + " in " + std::to_string(sp.inPiece) + " out " +
                         std::to_string(sp.outSize));
            // Both directions are checked against zlib itself and not against each other, so a
            // mistake shared by our compressor and expander cannot cancel out.
            const Coded c = runCodec('O', 1, in, sp.inPiece, sp.outSize);
            ASSERT_EQ(c.rc, ZAB_COMP_RC_OKAY);
            std::string back;
            EXPECT_TRUE(zlibExpand(c.out, in.size(), &back));
            EXPECT_TRUE(back == in);
            const Coded e = runCodec('O', 0, zlibCompress(in), sp.inPiece, sp.outSize);
            ASSERT_EQ(e.rc, ZAB_COMP_RC_OKAY);
            EXPECT_TRUE(e.out == in);
        }
    }
}

TEST(CompCodec, TruncatedOrCorruptZlibStreamFails) {
    const std::string z = zlibCompress(sample());
    // The streams are cut in half, cut by the last checksum byte, cut to one header byte, and
    // empty. The fifth has a valid header, but the three low bits of its first 0xFF select the
    // reserved block type. The last does not name the deflate method in its first byte.
    const std::string cases[] = {z.substr(0, z.size() / 2),
                                 z.substr(0, z.size() - 1),
                                 z.substr(0, 1),
                                 "",
                                 std::string("\x78\x9c\xff\xff\xff\xff", 6),
                                 "plain text, not zlib at all"};
    for (const auto& in : cases) {
        for (size_t outSize : {size_t{1}, size_t{4096}, size_t{1} << 20}) {
            SCOPED_TRACE("size " + std::to_string(in.size()) + " out " + std::to_string(outSize));
            EXPECT_EQ(runCodec('O', 0, in, 3000, outSize).rc, ZAB_COMP_RC_FAILED);
        }
    }
}

TEST(CompCodec, LzwTypesInLargeAndSmallBuffers) {
    const std::string in = textBytes(200000, 34) + randomBytes(80000, 35);  // more than one LZW piece
    for (ZabCompressType t : kLzwTypes) {
        SCOPED_TRACE(std::string(1, static_cast<char>(t)));
        // The result made with one input piece and a large output buffer is the reference. The
        // smaller buffers must reproduce it byte for byte, since piece sizes may not influence the
        // stream.
        const Coded whole = runCodec(t, 1, in, in.size(), 300000);
        ASSERT_EQ(whole.rc, ZAB_COMP_RC_OKAY);
        ASSERT_GE(whole.out.size(), 3u);
        // The third header byte carries the block-mode flag 0x80 and the code width, so 'Z' gives
        // 0x90 and 'L' gives 0x8C.
        EXPECT_EQ(static_cast<unsigned char>(whole.out[2]), 0x80 | ZabCOMP_Bits(t));
        for (size_t outSize : {size_t{ZAB_COMP_MIN_LZW_OUT}, size_t{1000}, size_t{70000}}) {
            const Coded c = runCodec(t, 1, in, 100000, outSize);
            ASSERT_EQ(c.rc, ZAB_COMP_RC_OKAY);
            EXPECT_TRUE(c.out == whole.out) << outSize;
            const Coded e = runCodec(t, 0, whole.out, 70000, outSize);
            ASSERT_EQ(e.rc, ZAB_COMP_RC_OKAY);
            EXPECT_TRUE(e.out == in) << outSize;
        }
    }
    // Skipping leaves the test at this point, after the checks that need no outside tool have run.
    if (!peerAvailable(kGzip)) GTEST_SKIP() << kGzip << " is not installed";
    const PeerRun r = runPeer({kGzip, "-d", "-c"}, toClassic(runCodec('Z', 1, in).out));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out == in);
}

TEST(CompCodec, LzwOutputBelowSeventeenBytesFails) {
    for (int compress : {1, 0}) {
        ZabCompress* c = nullptr;
        ASSERT_EQ(ZabCOMP_Init('Z', compress, &c), ZAB_COMP_RC_OKAY);
        // The literal is split so that the letters of "abc" are not read as further hex digits of
        // \x90. The expander sees a 16-bit header and three data bytes, while the compressor takes
        // the same six bytes as plain input.
        unsigned char in[] =
            "\xF1\xD9\x90"
            "abc";
        unsigned char out[ZAB_COMP_MIN_LZW_OUT];
        size_t n = 0;
        EXPECT_EQ(ZabCOMP_Data(c, in, 6, out, ZAB_COMP_MIN_LZW_OUT - 1, &n), ZAB_COMP_RC_FAILED);
        // One byte more of output room makes the same call succeed, so the refusal before it must
        // leave the codec usable and the input unread.
        EXPECT_EQ(ZabCOMP_Data(c, in, 6, out, ZAB_COMP_MIN_LZW_OUT, &n), ZAB_COMP_RC_NEED_INPUT);
        ZabCOMP_Term(c);
    }
}

TEST(CompCodec, LzwHeaderFailuresMapToTheirCodes) {
    const std::string at16 = runCodec('Z', 1, sample()).out;
    const std::string at12 = runCodec('L', 1, sample()).out;
    struct Case {
        const char* what;
        ZabCompressType type;
        std::string in;
        ZabCompRC rc;
    };
    // The type sets an upper limit on the width and the header gives the real one, so 12-bit data
    // opens as 'Z' but 16-bit data does not open as 'L'. In the last row the 9-bit codes, low bits
    // first, are 0x041 for 'A' and then 0x1FF, while the next free code is only 257.
    const Case cases[] = {
        {"plain text", 'Z', "this is not compressed", ZAB_COMP_RC_NOT_COMPRESSED},
        {"16-bit data for a 12-bit type", 'L', at16, ZAB_COMP_RC_INVALID_BITS},
        {"12-bit data for a 16-bit type", 'Z', at12, ZAB_COMP_RC_OKAY},
        {"code beyond the table", 'Z', std::string("\xF1\xD9\x90\x41\xFE\xFF\xFF", 7), ZAB_COMP_RC_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Coded e = runCodec(c.type, 0, c.in);
        EXPECT_EQ(e.rc, c.rc);
        if (c.rc == ZAB_COMP_RC_OKAY) {
            EXPECT_TRUE(e.out == sample());
        }
    }
}

TEST(CompCodec, CopyTypesWithTwoBuffersAndWithOne) {
    const std::string in = textBytes(10000, 36);
    for (ZabCompressType t : {'D', 'N'}) {
        for (int compress : {1, 0}) {
            for (size_t outSize : {size_t{1}, size_t{999}, size_t{20000}}) {
                const Coded c = runCodec(t, compress, in, 3000, outSize);
                ASSERT_EQ(c.rc, ZAB_COMP_RC_OKAY);
                EXPECT_TRUE(c.out == in);
            }
        }
    }
    // With one buffer the input is handed back as the output, then the next input is asked for.
    ZabCompress* c = nullptr;
    ASSERT_EQ(ZabCOMP_Init('N', 1, &c), ZAB_COMP_RC_OKAY);
    unsigned char buf[64] = "hello";
    size_t n = 0;
    // Passing one pointer for both buffers selects the case without copying: n reports the input
    // length and the bytes stay where they are.
    EXPECT_EQ(ZabCOMP_Data(c, buf, 5, buf, sizeof buf, &n), ZAB_COMP_RC_OUTPUT_FULL);
    EXPECT_EQ(n, 5u);
    // The repeated call with the same length means that the output has been taken. It must not
    // hand the five bytes back a second time.
    EXPECT_EQ(ZabCOMP_Data(c, buf, 5, buf, sizeof buf, &n), ZAB_COMP_RC_NEED_INPUT);
    // The end is passed on as an empty output first, and the call after it finishes. A caller must
    // therefore accept a full-output result with a count of 0.
    EXPECT_EQ(ZabCOMP_Data(c, buf, 0, buf, sizeof buf, &n), ZAB_COMP_RC_OUTPUT_FULL);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ZabCOMP_Data(c, buf, 0, buf, sizeof buf, &n), ZAB_COMP_RC_FINISHED);
    EXPECT_EQ(memcmp(buf, "hello", 5), 0);
    EXPECT_EQ(ZabCOMP_Term(c), ZAB_COMP_RC_OKAY);
}

TEST(CompCodec, ReopeningStartsANewStream) {
    const std::string first = textBytes(30000, 37), second = randomBytes(20000, 38);
    for (ZabCompressType t : kAllTypes) {
        for (int compress : {1, 0}) {
            SCOPED_TRACE(std::string(1, static_cast<char>(t)) + (compress ? " compress" : " expand"));
            ZabCompress* c = nullptr;
            for (const std::string* plain : {&first, &second}) {
                // On the second round c is still open, so this call has to reset the codec without
                // a close in between. The two inputs differ in content and length, so a table or
                // buffered bytes left from the first would spoil the second.
                ASSERT_EQ(ZabCOMP_Init(t, compress, &c), ZAB_COMP_RC_OKAY);
                const std::string in = compress ? *plain : encodeAs(t, *plain);
                const Coded r = drive([c](const unsigned char* i, size_t is, unsigned char* o, size_t os,
                                          size_t* n) { return ZabCOMP_Data(c, i, is, o, os, n); },
                                      in, 4000, 5000);
                ASSERT_EQ(r.rc, ZAB_COMP_RC_OKAY);
                std::string back;
                // When expanding, the output is already the plain text; the comma expression
                // copies it and yields true, so both directions share one assertion.
                ASSERT_TRUE(compress ? decodeAs(t, r.out, plain->size(), &back) : (back = r.out, true));
                EXPECT_TRUE(back == *plain);
            }
            EXPECT_EQ(ZabCOMP_Term(c), ZAB_COMP_RC_OKAY);
        }
    }
    // Another type or direction closes the old codec and opens a new one.
    ZabCompress* c = nullptr;
    ASSERT_EQ(ZabCOMP_Init('Z', 1, &c), ZAB_COMP_RC_OKAY);
    ASSERT_EQ(ZabCOMP_Init('Z', 0, &c), ZAB_COMP_RC_OKAY);
    ASSERT_EQ(ZabCOMP_Init('O', 0, &c), ZAB_COMP_RC_OKAY);
    // A failed open also closes the codec that was there and clears the pointer, so nothing is
    // left to close afterwards.
    EXPECT_EQ(ZabCOMP_Init('Q', 0, &c), ZAB_COMP_RC_NOT_SUPPORTED);
    EXPECT_EQ(c, nullptr);
}

TEST(CompCodec, ClosingAnUnfinishedZlibCompressionFails) {
    ZabCompress* c = nullptr;
    ASSERT_EQ(ZabCOMP_Init('O', 1, &c), ZAB_COMP_RC_OKAY);
    const std::string in = sample();
    std::vector<unsigned char> out(100);
    size_t n = 0;
    // A 100-byte buffer fills long before the sample is compressed, which leaves the zlib stream
    // open when the codec is closed.
    EXPECT_EQ(ZabCOMP_Data(c, reinterpret_cast<const unsigned char*>(in.data()), in.size(), out.data(),
                           out.size(), &n),
              ZAB_COMP_RC_OUTPUT_FULL);
    EXPECT_EQ(ZabCOMP_Term(c), ZAB_COMP_RC_FAILED);
    EXPECT_EQ(ZabCOMP_Term(nullptr), ZAB_COMP_RC_OKAY);
}

// ---- Transcoder ----

TEST(Transcoder, EveryPairOfTypesWithWindows) {
    const std::string& plain = sample();
    struct Window {
        uint64_t off, len;
    };
    // The middle window covers bytes 30000 to 69999 and so crosses from text into random data at
    // 50000 and into the runs at 65000. A length beyond the end is cut, so 100 bytes from the last
    // one give a single byte. An offset past the end gives an empty document and no error.
    const Window windows[] = {
        {0, 0},          // all of it
        {0, 5000},       // the start
        {30000, 40000},  // the middle, across several middle buffers
        {70000, 0},      // the end
        {plain.size() - 1, 100},
        {plain.size() + 10, 0},  // the last byte; past the end
    };
    for (ZabCompressType from : kAllTypes) {
        const std::string in = encodeAs(from, plain);
        for (ZabCompressType to : kAllTypes) {
            for (const auto& w : windows) {
                SCOPED_TRACE(std::string(1, static_cast<char>(from)) + " to " + static_cast<char>(to) +
                             " off " + std::to_string(w.off) + " len " + std::to_string(w.len));
                // The offset is tested first because substr throws when the position lies beyond
                // the end, as it does for 80010 in 80000.
                const std::string want = w.off >= plain.size()
                                             ? std::string()
                                             : plain.substr(w.off, w.len ? w.len : std::string::npos);
                const Coded r = runTranscoder(from, to, w.off, w.len, in);
                ASSERT_EQ(r.rc, ZAB_COMP_RC_OKAY);
                std::string got;
                ASSERT_TRUE(decodeAs(to, r.out, want.size(), &got));
                EXPECT_TRUE(got == want) << got.size() << " bytes, want " << want.size();
            }
        }
    }
}

TEST(Transcoder, WindowOfAnLzwDocumentAsPlainBytes) {
    const std::string& plain = sample();
    const Coded r = runTranscoder('Z', 'N', 1000, 500, encodeAs('Z', plain), 65536, 65536);
    ASSERT_EQ(r.rc, ZAB_COMP_RC_OKAY);
    EXPECT_EQ(r.out, plain.substr(1000, 500));
}

TEST(Transcoder, PlainToPlainPassesTheInputThrough) {
    ZabCompressHandle t = nullptr;
    int same = 0;
    // The flag tells the caller that the output is the input unchanged, which requires copy types
    // on both sides and no window.
    ASSERT_EQ(ZabCOMP_CompressInit('N', 'N', 0, 0, &same, &t), ZAB_COMP_RC_OKAY);
    EXPECT_EQ(same, 1);
    unsigned char buf[32] = "pass me through";
    size_t n = 0;
    EXPECT_EQ(ZabCOMP_CompressData(t, buf, 15, buf, sizeof buf, &n), ZAB_COMP_RC_OUTPUT_FULL);
    EXPECT_EQ(n, 15u);
    EXPECT_EQ(memcmp(buf, "pass me through", 15), 0);
    EXPECT_EQ(ZabCOMP_CompressData(t, buf, 15, buf, sizeof buf, &n), ZAB_COMP_RC_NEED_INPUT);
    EXPECT_EQ(ZabCOMP_CompressData(t, buf, 0, buf, sizeof buf, &n), ZAB_COMP_RC_OUTPUT_FULL);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ZabCOMP_CompressData(t, buf, 0, buf, sizeof buf, &n), ZAB_COMP_RC_FINISHED);
    // Reopened with a window or with a compressing side the flag stays clear.
    struct Case {
        ZabCompressType from, to;
        uint64_t off;
    };
    for (const Case& c : {Case{'N', 'N', 5}, Case{'N', 'Z', 0}, Case{'O', 'D', 0}}) {
        // The start value is neither answer, so a flag that is not written fails the check.
        same = 7;
        ASSERT_EQ(ZabCOMP_CompressInit(c.from, c.to, c.off, 0, &same, &t), ZAB_COMP_RC_OKAY);
        EXPECT_EQ(same, 0);
    }
    EXPECT_EQ(ZabCOMP_CompressTerm(t), ZAB_COMP_RC_OKAY);
}

TEST(Transcoder, InputAndOutputInOneBuffer) {
    const std::string& plain = sample();
    struct Case {
        ZabCompressType from, to;
        uint64_t off, len;
    };
    const Case cases[] = {{'Z', 'O', 0, 0},
                          {'O', 'L', 0, 0},
                          {'N', 'Z', 0, 0},
                          {'Z', 'N', 0, 0},
                          {'O', 'N', 3000, 9000},
                          // Expanded straight into the caller's buffer, cut at the window's end.
                          {'Z', 'N', 0, 60000},
                          {'O', 'D', 0, 60000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, static_cast<char>(c.from)) + " to " + static_cast<char>(c.to));
        const std::string in = encodeAs(c.from, plain);
        ZabCompressHandle t = nullptr;
        ASSERT_EQ(ZabCOMP_CompressInit(c.from, c.to, c.off, c.len, nullptr, &t), ZAB_COMP_RC_OKAY);
        // The caller's one buffer: each input piece is placed in it and the output comes back in it.
        std::vector<unsigned char> buf(3000);
        std::string out;
        size_t pos = 0;
        ZabCompRC rc = ZAB_COMP_RC_NEED_INPUT;
        size_t len = 0;
        // The output overwrites the input in the shared buffer, and the loop does not put the
        // input back before it calls again with the same len. The transcoder must therefore have
        // saved its unread input before it writes. The start value of rc makes the first pass load
        // a piece.
        for (int guard = 0; guard < 100000 && rc != ZAB_COMP_RC_FINISHED; ++guard) {
            if (rc == ZAB_COMP_RC_NEED_INPUT) {
                len = std::min(buf.size(), in.size() - pos);
                std::memcpy(buf.data(), in.data() + pos, len);
                pos += len;
            }
            size_t n = 0;
            rc = ZabCOMP_CompressData(t, buf.data(), len, buf.data(), buf.size(), &n);
            ASSERT_TRUE(rc == ZAB_COMP_RC_NEED_INPUT || rc == ZAB_COMP_RC_OUTPUT_FULL ||
                        rc == ZAB_COMP_RC_FINISHED)
                << rc;
            if (rc == ZAB_COMP_RC_OUTPUT_FULL) out.append(reinterpret_cast<const char*>(buf.data()), n);
        }
        ASSERT_EQ(rc, ZAB_COMP_RC_FINISHED);
        EXPECT_EQ(ZabCOMP_CompressTerm(t), ZAB_COMP_RC_OKAY);
        const std::string want = plain.substr(c.off, c.len ? c.len : std::string::npos);
        std::string got;
        ASSERT_TRUE(decodeAs(c.to, out, want.size(), &got)) << out.size() << " " << got.size();
        EXPECT_TRUE(got == want);
    }
}

TEST(Transcoder, ErrorsStick) {
    struct Case {
        const char* what;
        ZabCompressType from, to;
        std::string in;
        ZabCompRC rc, term;
    };
    const std::string z = zlibCompress(sample());
    std::string badLzw = encodeAs('Z', sample());
    // The length of the stream stays the same. Forty bytes are 320 bits, so whole codes of up to
    // 16 bits lie inside the damage and read as all ones.
    badLzw.replace(20000, 40, 40, '\xFF');  // codes far above the table
    // The term column is the closing result. It is a failure only where a zlib writer had already
    // begun, so a missing LZW header leaves it OKAY, as does an unfinished LZW writer. Cutting
    // four bytes from the zlib stream removes just its checksum, and that alone must fail the run.
    const Case cases[] = {
        {"LZW without its header", 'Z', 'O', "no header here", ZAB_COMP_RC_NOT_COMPRESSED, ZAB_COMP_RC_OKAY},
        // The zlib side had data when the error came: closing it reports the unfinished stream.
        {"LZW corrupt in the middle", 'Z', 'O', badLzw, ZAB_COMP_RC_FAILED, ZAB_COMP_RC_FAILED},
        {"LZW too wide", 'L', 'N', encodeAs('Z', sample()), ZAB_COMP_RC_INVALID_BITS, ZAB_COMP_RC_OKAY},
        {"zlib cut short", 'O', 'N', z.substr(0, z.size() - 4), ZAB_COMP_RC_FAILED, ZAB_COMP_RC_OKAY},
        {"zlib cut short, recompressed", 'O', 'Z', z.substr(0, z.size() / 3), ZAB_COMP_RC_FAILED,
         ZAB_COMP_RC_OKAY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZabCompressHandle t = nullptr;
        ASSERT_EQ(ZabCOMP_CompressInit(c.from, c.to, 0, 0, nullptr, &t), ZAB_COMP_RC_OKAY);
        const Coded r = drive([t](const unsigned char* i, size_t is, unsigned char* o, size_t os,
                                  size_t* n) { return ZabCOMP_CompressData(t, i, is, o, os, n); },
                              c.in, 2000, 4096);
        EXPECT_EQ(r.rc, c.rc);
        unsigned char out[64];
        size_t n = 99;
        // A further call must repeat the first error and not go on or report the end, and it must
        // reset n from 99 to 0 so that a caller takes no stale output.
        EXPECT_EQ(ZabCOMP_CompressData(t, out, 0, out + 32, 32, &n), c.rc);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(ZabCOMP_CompressTerm(t), c.term);
    }
}

TEST(Transcoder, OpeningResults) {
    ZabCompressHandle t = nullptr;
    EXPECT_EQ(ZabCOMP_CompressInit('Z', 'O', 0, 0, nullptr, &t), ZAB_COMP_RC_OKAY);
    ASSERT_NE(t, nullptr);
    // A handle is reused for the next document.
    EXPECT_EQ(ZabCOMP_CompressInit('O', 'Z', 10, 20, nullptr, &t), ZAB_COMP_RC_OKAY);
    ASSERT_NE(t, nullptr);
    // The handle is open here, so the failed call has to release it and clear it. The next call
    // then fails starting from a null handle.
    EXPECT_EQ(ZabCOMP_CompressInit('Q', 'Z', 0, 0, nullptr, &t), ZAB_COMP_RC_NOT_SUPPORTED);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(ZabCOMP_CompressInit('Z', '?', 0, 0, nullptr, &t), ZAB_COMP_RC_NOT_SUPPORTED);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(ZabCOMP_CompressTerm(nullptr), ZAB_COMP_RC_OKAY);
}

TEST(Transcoder, OutputBufferOfSeventeenBytes) {
    const std::string& plain = sample();
    const ZabCompressType pairs[][2] = {{'O', 'Z'}, {'Z', 'L'}, {'N', '5'}, {'L', 'O'}, {'Z', 'N'}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::string(1, static_cast<char>(p[0])) + " to " + static_cast<char>(p[1]));
        const Coded r = runTranscoder(p[0], p[1], 0, 0, encodeAs(p[0], plain), 5000, ZAB_COMP_MIN_LZW_OUT);
        ASSERT_EQ(r.rc, ZAB_COMP_RC_OKAY);
        std::string got;
        ASSERT_TRUE(decodeAs(p[1], r.out, plain.size(), &got));
        EXPECT_TRUE(got == plain);
        // A width other than 0 picks the pairs that end in an LZW type, which gzip can read once
        // the magic bytes are swapped.
        if (ZabCOMP_Bits(p[1]) != 0 && peerAvailable(kGzip)) {
            const PeerRun peer = runPeer({kGzip, "-d", "-c"}, toClassic(r.out));
            EXPECT_EQ(peer.exitCode, 0);
            EXPECT_TRUE(peer.out == plain);
        }
    }
    // Below that the LZW side refuses at once.
    EXPECT_EQ(runTranscoder('O', 'Z', 0, 0, encodeAs('O', plain), 5000, ZAB_COMP_MIN_LZW_OUT - 1).rc,
              ZAB_COMP_RC_FAILED);
}

namespace {

// One context serves both functions, as the run passes a single private pointer to each of them.
struct FuncCtx {
    std::string in;
    size_t pos = 0;
    size_t piece = 0;
    std::string out;
    size_t stopAfter = SIZE_MAX;  // output calls before the output function refuses
};

// Hands out a pointer into the string without copying, so in must not change during the run. When
// the data is used up the size is 0, which announces the end, and a return of 0 means carry on.
int feed(void* pri, const unsigned char** in_buf, size_t* in_size) {
    auto* c = static_cast<FuncCtx*>(pri);
    const size_t n = std::min(c->piece, c->in.size() - c->pos);
    *in_buf = reinterpret_cast<const unsigned char*>(c->in.data()) + c->pos;
    *in_size = n;
    c->pos += n;
    return 0;
}

// The refusal comes before the bytes are stored, so out holds exactly the accepted calls. With the
// default count the limit is not reached in practice.
int take(void* pri, const unsigned char* out_buf, size_t bytes) {
    auto* c = static_cast<FuncCtx*>(pri);
    if (c->stopAfter == 0) return 1;
    --c->stopAfter;
    c->out.append(reinterpret_cast<const char*>(out_buf), bytes);
    return 0;
}

}  // namespace

TEST(Transcoder, DrivenByInputAndOutputFunctions) {
    const std::string& plain = sample();
    FuncCtx ctx;
    ctx.in = encodeAs('O', plain);
    ctx.piece = 1500;
    ZabCompressHandle t = nullptr;
    ASSERT_EQ(ZabCOMP_CompressInit('O', 'Z', 0, 0, nullptr, &t), ZAB_COMP_RC_OKAY);
    unsigned char out[2048];
    EXPECT_EQ(ZabCOMP_CompressDataWFunc(t, out, sizeof out, feed, take, &ctx), ZAB_COMP_RC_FINISHED);
    EXPECT_EQ(ZabCOMP_CompressTerm(t), ZAB_COMP_RC_OKAY);
    // Opening treats a handle that is not null as one to reuse, so the closed one has to be
    // cleared before the next open.
    t = nullptr;
    std::string got;
    ASSERT_TRUE(decodeAs('Z', ctx.out, plain.size(), &got));
    EXPECT_TRUE(got == plain);

    // An output function that refuses stops the run with the result at hand.
    FuncCtx stop;
    stop.in = plain;
    stop.piece = 1000;
    stop.stopAfter = 2;
    ASSERT_EQ(ZabCOMP_CompressInit('N', 'N', 0, 0, nullptr, &t), ZAB_COMP_RC_OKAY);
    EXPECT_EQ(ZabCOMP_CompressDataWFunc(t, out, 700, feed, take, &stop), ZAB_COMP_RC_OUTPUT_FULL);
    // Two accepted calls of 700 bytes make 1400. The second spans two input pieces, taking the
    // last 300 bytes of the first and 400 of the next, so output buffers are filled across piece
    // boundaries.
    EXPECT_EQ(stop.out, plain.substr(0, 1400));
    EXPECT_EQ(ZabCOMP_CompressTerm(t), ZAB_COMP_RC_OKAY);
}
