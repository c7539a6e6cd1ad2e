// The record layer of a connection, through an in-memory communication module behind the funcs
// table: how messages are cut into plain and compressed records, that the compressed payloads are
// one zlib stream (zlib itself is the peer), how records are read back, skipped and refused, and
// how streamed document data is expanded and handed over.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../src/cs/kelsockp.h"
#include "cs/kelxport_testutil.h"
#include "kelcom.h"
#include "kelxport.h"

namespace {

using namespace kelxporttest;

// Test messages: text that compresses well, or random bytes that do not.
Bytes Message(size_t n, bool random, unsigned seed = 1) {
    Bytes b(n);
    std::mt19937 gen(seed);
    static const char kText[] = "The archive answers each request with rows, data and results. ";
    for (size_t i = 0; i < n; ++i) {
        b[i] = random ? static_cast<unsigned char>(gen())
                      : static_cast<unsigned char>(kText[i % (sizeof kText - 1)]);
    }
    return b;
}

// zlib as the peer: a complete zlib stream inflates to exactly `expect`.
Bytes Inflate(const Bytes& z, bool* complete) {
    z_stream s{};
    EXPECT_EQ(inflateInit(&s), Z_OK);
    Bytes out;
    unsigned char buf[16384];
    s.next_in = const_cast<unsigned char*>(z.data());
    s.avail_in = static_cast<uInt>(z.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = buf;
        s.avail_out = sizeof buf;
        rc = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
        if (rc == Z_BUF_ERROR && s.avail_in == 0) break;
    }
    *complete = rc == Z_STREAM_END && s.avail_in == 0;
    inflateEnd(&s);
    return out;
}

Bytes Deflate(const Bytes& in) {
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    Bytes out(n);
    EXPECT_EQ(compress(out.data(), &n, in.data(), static_cast<uLong>(in.size())), Z_OK);
    out.resize(n);
    return out;
}

// ---- Writing ----

TEST(RecordWrite, PlainMessagesAreCutIntoRecordsOfAtMost8192Bytes) {
    struct Case {
        const char* what;
        size_t size;
        bool allow;
        std::vector<uint32_t> lengths;
    } cases[] = {
        {"12 bytes: one record of 20", 12, false, {20}},
        {"12 bytes stay plain with compression allowed", 12, true, {20}},
        {"16 bytes stay plain with compression allowed", 16, true, {24}},
        {"20000 bytes without compression", 20000, false, {8192, 8192, 3640}},
        {"exactly one full record ends with an empty one", 8184, false, {8192, 8}},
        {"one byte more", 8185, false, {8192, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stream s;
        ZabXPORTP_XDRCompression(s.xdrs, c.allow ? 1 : 0);
        const Bytes msg = Message(c.size, false);
        ASSERT_TRUE(s.Write(0x01020304u, msg, 1000));
        const std::vector<Record> recs = Parse(s.conn.sent);
        ASSERT_EQ(recs.size(), c.lengths.size());
        Bytes joined;
        for (size_t i = 0; i < recs.size(); ++i) {
            EXPECT_FALSE(recs[i].compressed);
            EXPECT_EQ(recs[i].length, c.lengths[i]);
            EXPECT_EQ(recs[i].id, 0x01020304u);
            Append(joined, recs[i].payload);
        }
        EXPECT_EQ(joined, msg);
    }
}

TEST(RecordWrite, CompressedMessagesAreOneZlibStreamOverFlaggedRecords) {
    struct Case {
        const char* what;
        size_t size;
        bool random;
    } cases[] = {
        {"17 bytes: the smallest compressed message", 17, false},
        {"9000 bytes of text", 9000, false},
        {"9000 random bytes: several records", 9000, true},
        {"exactly one full plain buffer", 8184, true},
        {"100000 random bytes", 100000, true},
        {"300000 bytes of text", 300000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stream s;
        ZabXPORTP_XDRCompression(s.xdrs, 1);
        const Bytes msg = Message(c.size, c.random, 7);
        ASSERT_TRUE(s.Write(77, msg, 333));
        const std::vector<Record> recs = Parse(s.conn.sent);
        ASSERT_FALSE(recs.empty());
        Bytes z;
        for (size_t i = 0; i < recs.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(recs[i].compressed);
            EXPECT_LE(recs[i].length, 8192u);
            EXPECT_EQ(recs[i].id, 77u);
            EXPECT_EQ(recs[i].type, uint32_t{'O'});
            const uint32_t want = (i == 0 ? 0u : 1u) | (i + 1 == recs.size() ? 2u : 0u);
            EXPECT_EQ(recs[i].flags, want);
            if (i + 1 < recs.size()) {
                EXPECT_EQ(recs[i].length, 8192u);  // only the last is short
            }
            Append(z, recs[i].payload);
        }
        ASSERT_GE(z.size(), 2u);
        EXPECT_EQ(z[0], 0x78);  // the default zlib header
        EXPECT_EQ(z[1], 0x9C);
        bool complete = false;
        EXPECT_EQ(Inflate(z, &complete), msg);
        EXPECT_TRUE(complete);
    }
}

TEST(RecordWrite, EachMessageStartsAFreshStream) {
    Stream s;
    ZabXPORTP_XDRCompression(s.xdrs, 1);
    const Bytes a = Message(5000, false, 1), b = Message(40, true, 2), c = Message(10, false);
    ASSERT_TRUE(s.Write(1, a));
    ASSERT_TRUE(s.Write(2, b));
    ASSERT_TRUE(s.Write(3, c));
    const std::vector<Record> recs = Parse(s.conn.sent);
    ASSERT_EQ(recs.size(), 3u);
    const Bytes* msgs[] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(recs[i].id, uint32_t(i + 1));
        EXPECT_EQ(recs[i].flags, 2u);
        bool complete = false;
        EXPECT_EQ(Inflate(recs[i].payload, &complete), *msgs[i]);
        EXPECT_TRUE(complete);
    }
    EXPECT_FALSE(recs[2].compressed);
    EXPECT_EQ(recs[2].payload, c);
}

TEST(RecordWrite, RepeatedShortMessagesCarryZlibsOwnStream) {
    // Repeats of a short message reuse the stream made for it; a message of the same length that
    // differs in one byte, or one too long to keep, is compressed anew. Each payload is what
    // zlib's own compress gives for its message.
    Stream s;
    ZabXPORTP_XDRCompression(s.xdrs, 1);
    const Bytes a = Message(132, false, 1), b = Message(300, true, 4), big = Message(600, false);
    Bytes a2 = a;
    a2[70] ^= 1;
    const Bytes* order[] = {&a, &a, &b, &a, &a2, &a2, &big, &big, &a};
    for (uint32_t i = 0; i < 9; ++i) ASSERT_TRUE(s.Write(i + 1, *order[i]));
    const std::vector<Record> recs = Parse(s.conn.sent);
    ASSERT_EQ(recs.size(), 9u);
    for (size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recs[i].id, uint32_t(i + 1));
        EXPECT_EQ(recs[i].flags, 2u);
        EXPECT_EQ(recs[i].payload, Deflate(*order[i]));
    }
}

TEST(RecordWrite, AShortSendFailsTheMessage) {
    struct Case {
        const char* what;
        bool allow;
        size_t size;
        size_t cut;
    } cases[] = {
        {"plain, inside the first record", false, 20000, 100},
        {"plain, in the last record", false, 20000, 8192 * 2 + 10},
        {"compressed", true, 50000, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stream s;
        ZabXPORTP_XDRCompression(s.xdrs, c.allow ? 1 : 0);
        s.conn.send_cut = c.cut;
        EXPECT_FALSE(s.Write(5, Message(c.size, true), 4096));
        // The next message starts clean once the connection takes bytes again.
        s.conn.send_cut = 0;
        s.conn.sent.clear();
        const Bytes msg = Message(30, false);
        ASSERT_TRUE(s.Write(6, msg));
        const std::vector<Record> recs = Parse(s.conn.sent);
        ASSERT_FALSE(recs.empty());
        EXPECT_EQ(recs[0].id, 6u);
    }
}

// ---- Reading ----

TEST(RecordRead, WhatIsWrittenReadsBackAcrossRecordBoundaries) {
    struct Case {
        const char* what;
        bool allow;
        size_t size;
        bool random;
        size_t piece;
    } cases[] = {
        {"plain, unit by unit", false, 20000, true, 4},
        {"plain, odd pieces", false, 30001, false, 4097},
        {"compressed text, unit by unit", true, 100000, false, 4},
        {"compressed random, one byte at a time", true, 20000, true, 1},
        {"compressed, all at once", true, 200000, true, 200000},
        {"small compressed message", true, 17, false, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stream w;
        ZabXPORTP_XDRCompression(w.xdrs, c.allow ? 1 : 0);
        const Bytes msg = Message(c.size, c.random, 3);
        ASSERT_TRUE(w.Write(9, msg, 1024));
        Stream r;
        r.conn.inbox = w.conn.sent;
        Bytes got;
        ASSERT_TRUE(r.Read(9, msg.size(), got, c.piece));
        EXPECT_EQ(got, msg);
    }
}

TEST(RecordRead, ZlibStreamsSplitByAPeerAreExpanded) {
    const Bytes msg = Message(30000, false, 5);
    const Bytes z = Deflate(msg);
    ASSERT_GT(z.size(), 40u);
    const Bytes head(z.begin(), z.begin() + 30), tail(z.begin() + 30, z.end());
    struct Case {
        const char* what;
        Bytes wire;
    } cases[] = {
        {"one record flagged last", CompRecord(4, 2, z)},
        {"two records",
         [&] {
             Bytes w = CompRecord(4, 0, head);
             Append(w, CompRecord(4, 3, tail));
             return w;
         }()},
        {"the stream ends at a record boundary, an empty last record follows",
         [&] {
             Bytes w = CompRecord(4, 0, z);
             Append(w, CompRecord(4, 3, {}));
             return w;
         }()},
        {"an empty record in the middle",
         [&] {
             Bytes w = CompRecord(4, 0, head);
             Append(w, CompRecord(4, 1, {}));
             Append(w, CompRecord(4, 3, tail));
             return w;
         }()},
        {"the last record is empty and carries the stream's end",
         [&] {
             Bytes w = CompRecord(4, 0, head);
             Append(w, CompRecord(4, 1, tail));
             Append(w, CompRecord(4, 3, {}));
             return w;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stream r;
        r.conn.inbox = c.wire;
        Append(r.conn.inbox, PlainRecord(4, {1, 2, 3, 4}));  // the next message follows
        Bytes got;
        ASSERT_TRUE(r.Read(4, msg.size(), got, 1000));
        EXPECT_EQ(got, msg);
        Bytes next;
        ASSERT_TRUE(r.Read(4, 4, next));
        EXPECT_EQ(next, (Bytes{1, 2, 3, 4}));
        EXPECT_EQ(r.conn.rpos, r.conn.inbox.size());
    }
}

TEST(RecordRead, BrokenCompressedMessagesFail) {
    const Bytes msg = Message(3000, false);
    const Bytes z = Deflate(msg);
    Bytes corrupt = z;
    corrupt[corrupt.size() / 2] ^= 0x55;
    corrupt[corrupt.size() / 2 + 1] ^= 0xAA;
    struct Case {
        const char* what;
        Bytes wire;
    } cases[] = {
        {"the first record of a message carries the continuation flag", CompRecord(4, 1, z)},
        {"a continuation after the message's last record",
         [&] {
             Bytes w = CompRecord(4, 2, z);
             Append(w, CompRecord(4, 3, z));
             return w;
         }()},
        {"data after the stream's end",
         [&] {
             Bytes w = CompRecord(4, 0, z);
             Append(w, CompRecord(4, 3, {9, 9, 9}));
             return w;
         }()},
        {"a stream cut short before its end", CompRecord(4, 2, Bytes(z.begin(), z.end() - 6))},
        {"corrupt deflate data", CompRecord(4, 2, corrupt)},
        {"an unknown type", CompRecord(4, 2, z, 'X')},
        {"a type word that is no letter", CompRecord(4, 2, z, 0x14F)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stream r;
        r.conn.inbox = c.wire;
        Bytes got;
        // Ask for one byte more than the message so a premature end shows as a failure too.
        EXPECT_FALSE(r.Read(4, msg.size() + 1, got, 512));
    }
}

TEST(RecordRead, EmptyPlainRecordsArePassedOver) {
    Stream r;
    Append(r.conn.inbox, PlainRecord(2, {}));
    Append(r.conn.inbox, PlainRecord(2, {1, 2}));
    Append(r.conn.inbox, PlainRecord(2, {}));
    Append(r.conn.inbox, PlainRecord(2, {3, 4, 5, 6}));
    Bytes got;
    ASSERT_TRUE(r.Read(2, 6, got, 3));
    EXPECT_EQ(got, (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(RecordRead, LengthsOutsideTheHeaderAndTheBoundBreakTheConnection) {
    struct Case {
        const char* what;
        uint32_t first;
        uint32_t length;
        bool ok;
    } cases[] = {
        {"plain length 7", 3, 7, false},
        {"plain length 0", 3, 0, false},
        {"plain length 8: empty", 3, 8, true},
        {"plain length 8193", 3, 8193, false},
        {"plain length 0xFFFFFFFF", 3, 0xFFFFFFFFu, false},
        {"compressed length 19", 0xFFFFFFFFu, 19, false},
        {"compressed length 8", 0xFFFFFFFFu, 8, false},
        {"compressed length 20: empty", 0xFFFFFFFFu, 20, true},
        {"compressed length 8193", 0xFFFFFFFFu, 8193, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stream r;
        PutBe32(r.conn.inbox, c.first);
        PutBe32(r.conn.inbox, c.length);
        if (c.first == 0xFFFFFFFFu) {
            PutBe32(r.conn.inbox, 3);
            PutBe32(r.conn.inbox, 'N');
            PutBe32(r.conn.inbox, 0);
        }
        r.conn.inbox.resize(r.conn.inbox.size() + 9000, 0);  // enough bytes for any length
        Bytes more = PlainRecord(3, {7, 7, 7, 7});
        Bytes wire = r.conn.inbox;
        if (c.ok) {
            wire.resize(c.length);  // exactly the record, then a good one
            Append(wire, more);
        }
        r.conn.inbox = wire;
        Bytes got;
        EXPECT_EQ(r.Read(3, 4, got), c.ok);
        if (!c.ok) {
            EXPECT_EQ(r.st()->in_broken, 1);
            // Nothing is read any more on this connection, not even by a skip.
            const size_t at = r.conn.rpos;
            EXPECT_FALSE(r.Read(3, 4, got));
            EXPECT_EQ(ZabXPORTP_XDRSkipRecord(r.xdrs), 0);
            EXPECT_EQ(r.conn.rpos, at);
        } else {
            EXPECT_EQ(got, (Bytes{7, 7, 7, 7}));
        }
    }
}

TEST(RecordRead, ARecordOfAnotherTransactionFailsInTheMiddleOfAMessage) {
    Stream r;
    Append(r.conn.inbox, PlainRecord(5, {1, 2, 3, 4}));
    Append(r.conn.inbox, PlainRecord(6, {5, 6, 7, 8}));
    Bytes got;
    EXPECT_FALSE(r.Read(5, 8, got));
}

TEST(RecordRead, ARefusedRecordIsNeverHandedOutLater) {
    // A read of transaction 1 meets a record of transaction 4 and fails; a read that follows (after
    // a skip that broke on a malformed header, or none) must not hand out that record's bytes.
    const Bytes payload = Message(64, false);
    Bytes malformed;
    PutBe32(malformed, 1);
    PutBe32(malformed, 3);  // below the header
    struct Case {
        const char* what;
        Bytes wire;
        bool skip;
    } cases[] = {
        {"plain, read again", PlainRecord(4, payload), false},
        {"compressed, read again", CompRecord(4, 0x2, Deflate(payload)), false},
        {"plain, then a skip that breaks", PlainRecord(4, payload), true},
        {"compressed, then a skip that breaks", CompRecord(4, 0x2, Deflate(payload)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stream r;
        r.conn.inbox = c.wire;
        Append(r.conn.inbox, malformed);
        Bytes got;
        EXPECT_FALSE(r.Read(1, 4, got));
        if (c.skip) {
            EXPECT_EQ(ZabXPORTP_XDRSkipRecord(r.xdrs), 0);
            EXPECT_EQ(r.st()->in_broken, 1);
        }
        EXPECT_FALSE(r.Read(1, 4, got));
        EXPECT_FALSE(r.Read(1, 4, got, 1));
    }
}

TEST(RecordRead, SkipPassesOverOlderExchangesWhole) {
    Stream w;
    ZabXPORTP_XDRCompression(w.xdrs, 1);
    ASSERT_TRUE(w.Write(1, Message(20000, true, 1)));  // compressed, several records
    ASSERT_TRUE(w.Write(2, Message(12, false)));       // plain
    ZabXPORTP_XDRCompression(w.xdrs, 0);
    ASSERT_TRUE(w.Write(3, Message(9000, false)));  // plain, two records
    const Bytes want = Message(40000, false, 9);
    ZabXPORTP_XDRCompression(w.xdrs, 1);
    ASSERT_TRUE(w.Write(4, want));
    Stream r;
    r.conn.inbox = w.conn.sent;
    r.st()->out_id = 4;
    ASSERT_EQ(ZabXPORTP_XDRSkipRecord(r.xdrs), 1);
    EXPECT_EQ(r.st()->in_id, 4u);
    Bytes got;
    ASSERT_TRUE(r.Read(4, want.size(), got, 999));
    EXPECT_EQ(got, want);
    // The current record already belongs to the exchange: a second skip reads nothing.
    const size_t at = r.conn.rpos;
    ASSERT_EQ(ZabXPORTP_XDRSkipRecord(r.xdrs), 1);
    EXPECT_EQ(r.conn.rpos, at);
}

TEST(RecordRead, SkipResetsTheCodeScheme) {
    Stream r;
    Append(r.conn.inbox, PlainRecord(8, {0, 0, 0, 1}));
    r.xdrs->x_cs = ZABXDR_CS_ONES_COMPLEMENT;
    r.st()->out_id = 8;
    ASSERT_EQ(ZabXPORTP_XDRSkipRecord(r.xdrs), 1);
    EXPECT_EQ(r.xdrs->x_cs, ZABXDR_CS_NONE);
}

TEST(RecordRead, AnInterruptedRecordIsContinuedByTheNextRead) {
    Stream w;
    ZabXPORTP_XDRCompression(w.xdrs, 1);
    ASSERT_TRUE(w.Write(1, Message(30000, true, 4)));
    const Bytes want = Message(500, false);
    ASSERT_TRUE(w.Write(2, want));
    const std::vector<size_t> cuts = {3, 8, 100, 8192 + 5, 8192 + 20};
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        Stream r;
        r.conn.inbox = w.conn.sent;
        r.conn.recv_cut = cut;  // the transfer is cut off, as a cancel cuts it
        Bytes got;
        EXPECT_FALSE(r.Read(1, 30000, got, 4096));
        r.conn.recv_cut = 0;
        r.st()->out_id = 2;
        ASSERT_EQ(ZabXPORTP_XDRSkipRecord(r.xdrs), 1);
        ASSERT_TRUE(r.Read(2, want.size(), got));
        EXPECT_EQ(got, want);
    }
}

TEST(RecordRead, TheStreamsOwnProceduresRunOverTheRecords) {
    Stream w;
    ZabXPORTP_XDRCompression(w.xdrs, 1);
    ZabXPORTP_XDRNewRecord(w.xdrs, 11);
    w.xdrs->x_op = ZABXDR_OP_ENCODE;
    for (int32_t i = 0; i < 5000; ++i) ASSERT_EQ(ZabXDR_int(w.xdrs, &i), 1);
    unsigned char tail[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(ZabXDR_opaque(w.xdrs, tail, 5), 1);
    ASSERT_EQ(ZabXPORTP_XDREndRecord(w.xdrs), 1);

    Stream r;
    r.conn.inbox = w.conn.sent;
    r.st()->out_id = 11;
    ASSERT_EQ(ZabXPORTP_XDRSkipRecord(r.xdrs), 1);
    r.xdrs->x_op = ZABXDR_OP_DECODE;
    for (int32_t i = 0; i < 5000; ++i) {
        int32_t v = -1;
        ASSERT_EQ(ZabXDR_int(r.xdrs, &v), 1);
        ASSERT_EQ(v, i);
    }
    unsigned char back[5] = {};
    ASSERT_EQ(ZabXDR_opaque(r.xdrs, back, 5), 1);
    EXPECT_EQ(std::memcmp(back, tail, 5), 0);
}

// ---- Streamed document data ----

struct Sink {
    Bytes data;
    std::vector<size_t> pieces;
    std::vector<char*> kept;  // buffers the function took over
    bool keep = false;
};

int SinkFunc(void* pri, char* buf, uint32_t len) {
    auto* s = static_cast<Sink*>(pri);
    s->data.insert(s->data.end(), buf, buf + len);
    s->pieces.push_back(len);
    if (s->keep) {
        s->kept.push_back(buf);
        return 0;
    }
    return 1;
}

struct Expansion {
    ZabCompressHandle hndl = nullptr;
    char* out = nullptr;
    uint32_t out_size = 0;
    ~Expansion() {
        ZabCOMP_CompressTerm(hndl);
        std::free(out);
    }
};

TEST(DecompressData, PassThroughPiecesAreHandedOverInTheirOwnBuffer) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "the function keeps the buffer" : "the function leaves it");
        for (ZabCompressType type : {ZabCompressType{'N'}, ZabCompressType{'D'}}) {
            Sink sink;
            sink.keep = keep;
            Expansion e;
            char* piece = static_cast<char*>(std::malloc(1000));
            std::memset(piece, 'x', 1000);
            char* resp_buf = piece;
            int free_in = -1;
            EXPECT_EQ(ZabXPORTP_DecompressData(type, piece, 1000, &e.out_size, &sink, SinkFunc, 1, &e.hndl,
                                               &resp_buf, &e.out, 0, &free_in),
                      ZABCS_OKAY);
            ASSERT_EQ(sink.pieces, std::vector<size_t>{1000});
            EXPECT_EQ(e.out, nullptr);  // a pass-through buffer never lands in the output slot
            if (keep) {
                EXPECT_EQ(sink.kept, std::vector<char*>{piece});
                EXPECT_EQ(resp_buf, nullptr);
                EXPECT_EQ(free_in, 0);
            } else {
                EXPECT_EQ(resp_buf, piece);
                EXPECT_EQ(free_in, 1);
            }
            // The end of the data: nothing more is handed over.
            char* none = nullptr;
            EXPECT_EQ(ZabXPORTP_DecompressData(type, nullptr, 0, &e.out_size, &sink, SinkFunc, 0, &e.hndl,
                                               &none, &e.out, 0, &free_in),
                      ZABCS_OKAY);
            EXPECT_EQ(sink.pieces.size(), 1u);
            std::free(piece);
        }
    }
}

TEST(DecompressData, ZlibDataIsExpandedIntoPiecesOfTheBufferSize) {
    const Bytes doc = Message(200000, false, 2);
    const Bytes z = Deflate(doc);
    struct Case {
        const char* what;
        uint32_t resp_buf_size;
        size_t piece_max;
        bool keep;
        size_t in_piece;
    } cases[] = {
        {"default pieces of 32767", 0, 32767, false, 1000},
        {"pieces of 4096", 4096, 4096, false, 333},
        {"the function keeps every buffer", 0, 32767, true, 5000},
        {"the whole input at once", 0, 32767, false, 1u << 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sink sink;
        sink.keep = c.keep;
        Expansion e;
        for (size_t off = 0; off < z.size(); off += c.in_piece) {
            Bytes piece(z.begin() + static_cast<long>(off),
                        z.begin() + static_cast<long>(std::min(z.size(), off + c.in_piece)));
            char* resp_buf = reinterpret_cast<char*>(piece.data());
            int free_in = -1;
            ASSERT_EQ(ZabXPORTP_DecompressData('O', resp_buf, static_cast<uint32_t>(piece.size()),
                                               &e.out_size, &sink, SinkFunc, off == 0 ? 1 : 0, &e.hndl,
                                               &resp_buf, &e.out, c.resp_buf_size, &free_in),
                      ZABCS_OKAY);
            EXPECT_EQ(free_in, 1);
            EXPECT_NE(resp_buf, nullptr);
        }
        char* none = nullptr;
        int free_in = -1;
        ASSERT_EQ(ZabXPORTP_DecompressData('O', nullptr, 0, &e.out_size, &sink, SinkFunc, 0, &e.hndl, &none,
                                           &e.out, c.resp_buf_size, &free_in),
                  ZABCS_OKAY);
        EXPECT_EQ(sink.data, doc);
        for (size_t n : sink.pieces) EXPECT_LE(n, c.piece_max);
        EXPECT_EQ(*std::max_element(sink.pieces.begin(), sink.pieces.end()), c.piece_max);
        if (c.keep) {
            // Every piece came in a buffer of its own, and none is left in the output slot.
            std::vector<char*> distinct = sink.kept;
            std::sort(distinct.begin(), distinct.end());
            EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
            for (char* b : sink.kept) {
                EXPECT_NE(b, e.out);
                std::free(b);
            }
        }
    }
}

TEST(DecompressData, FailuresBecomeTheLayersCodes) {
    const Bytes z = Deflate(Message(5000, false));
    Bytes corrupt = z;
    for (size_t i = 10; i < corrupt.size(); i += 7) corrupt[i] ^= 0x5A;
    struct Case {
        const char* what;
        ZabCompressType type;
        Bytes data;
        ZabCS rc;
        bool handle;
    } cases[] = {
        {"an unknown type cannot be opened", 'X', z, ZABCS_FAILED, false},
        {"corrupt zlib data", 'O', corrupt, ZABCS_FAILED, true},
        {"LZW data without its header", 'Z', Bytes(300, 'a'), ZABCS_FAILED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sink sink;
        Expansion e;
        Bytes piece = c.data;
        char* resp_buf = reinterpret_cast<char*>(piece.data());
        int free_in = -1;
        EXPECT_EQ(ZabXPORTP_DecompressData(c.type, resp_buf, static_cast<uint32_t>(piece.size()), &e.out_size,
                                           &sink, SinkFunc, 1, &e.hndl, &resp_buf, &e.out, 0, &free_in),
                  c.rc);
        EXPECT_EQ(e.hndl != nullptr, c.handle);
    }
}

TEST(DecompressData, APieceWithoutAnOpenExpansionFails) {
    Sink sink;
    Expansion e;
    char data[4] = {1, 2, 3, 4};
    char* resp_buf = data;
    int free_in = -1;
    EXPECT_EQ(ZabXPORTP_DecompressData('O', data, 4, &e.out_size, &sink, SinkFunc, 0, &e.hndl, &resp_buf,
                                       &e.out, 0, &free_in),
              ZABCS_FAILED);
    EXPECT_TRUE(sink.pieces.empty());
}

}  // namespace

// ---- Over the built-in socket module ----

// Both ends of a socketpair, each with a record layer stream over the built-in module.
class SocketStreams : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd_), 0);
        for (int i = 0; i < 2; ++i) {
            x_[i] = ZabXPORTP_XDRAllocate();
            ASSERT_NE(x_[i], nullptr);
            ASSERT_EQ(ZabXPORTP_XDRCreate(x_[i], nullptr, 0, 13488), 1);
            ZabXportXDR* st = ZabXPORTP_XDRState(x_[i]);
            ZabCOM_GetFuncs(&st->funcs);
            ASSERT_EQ(ZabCOM_Info(&st->com_pri, &fd_[i], nullptr, 0), ZABCS_OKAY);
        }
    }
    void TearDown() override {
        for (int i = 0; i < 2; ++i) {
            if (x_[i] == nullptr) continue;
            ZabCOMP_FreeHandle(static_cast<SockHandle*>(ZabXPORTP_XDRState(x_[i])->com_pri));
            ZabXPORTP_XDRFree(x_[i]);
        }
        CloseWriter();
        if (fd_[1] >= 0) ::close(fd_[1]);
    }
    void CloseWriter() {
        if (fd_[0] >= 0) ::close(fd_[0]);
        fd_[0] = -1;
    }
    ZabXDR* writer() { return x_[0]; }
    ZabXDR* reader() { return x_[1]; }
    int raw_writer() const { return fd_[0]; }
    int raw_reader() const { return fd_[1]; }
    // What has arrived at the reader's end, taken off the socket.
    Bytes Arrived() {
        Bytes all;
        unsigned char buf[65536];
        ssize_t n;
        while ((n = ::recv(fd_[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) all.insert(all.end(), buf, buf + n);
        return all;
    }
    long ReceiveCalls() {
        return static_cast<SockHandle*>(ZabXPORTP_XDRState(reader())->com_pri)->recv_calls;
    }
    bool Write(uint32_t id, const Bytes& msg) {
        ZabXPORTP_XDRNewRecord(writer(), id);
        return ZabXPORTP_XDRPutBytes(writer(), msg.data(), static_cast<uint32_t>(msg.size())) == 1 &&
               ZabXPORTP_XDREndRecord(writer()) == 1;
    }
    bool Read(uint32_t id, Bytes& out, size_t n) {
        ZabXPORTP_XDRState(reader())->out_id = id;
        out.assign(n, 0);
        return ZabXPORTP_XDRSkipRecord(reader()) == 1 &&
               ZabXPORTP_XDRGetBytes(reader(), out.data(), static_cast<uint32_t>(n)) == 1;
    }

  private:
    int fd_[2] = {-1, -1};
    ZabXDR* x_[2] = {nullptr, nullptr};
};

TEST_F(SocketStreams, RecordsThatArrivedAreTakenWithOneReceive) {
    // Two messages of three and two records, written before anything is read: the first receive
    // takes all of them, and the second message is read from what arrived with the first.
    const Bytes a = Message(20000, true, 3), b = Message(12000, false);
    ASSERT_TRUE(Write(1, a));
    ASSERT_TRUE(Write(2, b));
    Bytes got;
    ASSERT_TRUE(Read(1, got, a.size()));
    EXPECT_EQ(got, a);
    EXPECT_EQ(ReceiveCalls(), 1);
    ASSERT_TRUE(Read(2, got, b.size()));
    EXPECT_EQ(got, b);
    EXPECT_EQ(ReceiveCalls(), 1);
}

TEST_F(SocketStreams, AMessageLongerThanTheBufferIsReadWhole) {
    const Bytes a = Message(300000, true, 5), b = Message(12, false);
    std::thread w([&] { EXPECT_TRUE(Write(9, a) && Write(10, b)); });
    Bytes got;
    const bool ok = Read(9, got, a.size());
    Bytes next;
    const bool ok2 = Read(10, next, b.size());
    w.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(got, a);
    ASSERT_TRUE(ok2);
    EXPECT_EQ(next, b);
}

TEST_F(SocketStreams, APeerThatClosesInsideARecordFailsTheRead) {
    // A whole record, then half of the next one's payload, then the end of the connection.
    Bytes wire = PlainRecord(4, Message(100, false));
    const Bytes second = PlainRecord(4, Message(1000, false));
    wire.insert(wire.end(), second.begin(), second.begin() + 500);
    ASSERT_EQ(::send(raw_writer(), wire.data(), wire.size(), 0), static_cast<ssize_t>(wire.size()));
    CloseWriter();
    Bytes got;
    ASSERT_TRUE(Read(4, got, 100));
    EXPECT_EQ(got, Message(100, false));
    EXPECT_EQ(ZabXPORTP_XDRGetBytes(reader(), got.data(), 4), 0);
    EXPECT_EQ(ZabXPORTP_XDRState(reader())->in_comp_bytes, 500);
    EXPECT_EQ(ZabXPORTP_XDRSkipRecord(reader()), 0);  // the record never completes
}

TEST_F(SocketStreams, HeldMessagesGoOutTogetherAndUnchanged) {
    // Plain and compressed messages, one of several compressed records, written under a hold:
    // only the full records of the long one leave before the hold ends, and then the bytes are
    // those written without a hold.
    ZabXPORTP_XDRCompression(writer(), 1);
    const Bytes msgs[] = {Message(100, false), Message(10, false), Message(30000, true, 7),
                          Message(500, false)};
    Bytes unheld;
    for (uint32_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(Write(i + 1, msgs[i]));
        const Bytes sent = Arrived();
        EXPECT_FALSE(sent.empty()) << i;
        unheld.insert(unheld.end(), sent.begin(), sent.end());
    }
    ZabXPORTP_XDRHold(writer(), 1);
    for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(Write(i + 1, msgs[i]));
    const Bytes early = Arrived();
    ASSERT_EQ(ZabXPORTP_XDRHold(writer(), 1), 1);
    EXPECT_EQ(Arrived(), Bytes());
    ASSERT_EQ(ZabXPORTP_XDRHold(writer(), 0), 1);
    Bytes held = early;
    const Bytes rest = Arrived();
    held.insert(held.end(), rest.begin(), rest.end());
    EXPECT_EQ(held, unheld);
    EXPECT_LT(early.size() + 500, unheld.size());
}

TEST_F(SocketStreams, HeldMessagesGoOutBeforeTheLayerWaitsToRead) {
    // The writer holds a question and then reads the answer; the peer answers only once the
    // question arrived. A hold that kept the question would leave both waiting.
    ZabXPORTP_XDRHold(writer(), 1);
    const Bytes question = Message(3000, false), answer = Message(50, false);
    ASSERT_TRUE(Write(5, question));
    std::thread peer([&] {
        Bytes got;
        pollfd p{raw_reader(), POLLIN, 0};
        if (::poll(&p, 1, 10000) == 1 && Read(5, got, question.size()) && got == question) {
            ZabXPORTP_XDRNewRecord(reader(), 5);
            ZabXPORTP_XDRPutBytes(reader(), answer.data(), static_cast<uint32_t>(answer.size()));
            ZabXPORTP_XDREndRecord(reader());
        } else {
            ::shutdown(raw_reader(), SHUT_RDWR);
        }
    });
    ZabXPORTP_XDRState(writer())->out_id = 5;
    Bytes got(answer.size());
    const bool ok = ZabXPORTP_XDRSkipRecord(writer()) == 1 &&
                    ZabXPORTP_XDRGetBytes(writer(), got.data(), static_cast<uint32_t>(got.size())) == 1;
    peer.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(got, answer);
}

TEST_F(SocketStreams, DeferredMessagesWaitThroughAReadAndTakeTheIdThenCurrent) {
    // As a server builds a window ahead: under a hold, messages of every shape (plain, short
    // compressed, compressed over several records, and more than the send buffer holds) are
    // deferred while the writer reads its peer's acknowledgement. None leaves before the send;
    // then they carry the acknowledgement's id and equal what was written directly under it.
    ZabXPORTP_XDRCompression(writer(), 1);
    std::vector<Bytes> msgs = {Message(100, false), Message(30000, true, 7), Message(10, false)};
    for (unsigned i = 0; i < 50; ++i) msgs.push_back(Message(1000, true, 100 + i));
    Bytes direct;
    for (const Bytes& m : msgs) {
        ASSERT_TRUE(Write(2, m));
        const Bytes sent = Arrived();
        direct.insert(direct.end(), sent.begin(), sent.end());
    }

    ZabXPORTP_XDRHold(writer(), 1);
    const Bytes window = Message(200, false);
    ASSERT_TRUE(Write(1, window));
    ASSERT_EQ(ZabXPORTP_XDRDefer(writer(), ZABXPORT_DEFER_BEGIN), 1);
    Bytes got;
    ASSERT_TRUE(Read(1, got, window.size()));  // the window left when the deferral began
    EXPECT_EQ(got, window);
    for (const Bytes& m : msgs) ASSERT_TRUE(Write(1, m));
    EXPECT_GT(ZabXPORTP_XDRDeferred(writer()), ZABXPORT_GATHER_MAX);

    const Bytes ack = Message(24, false);
    ZabXPORTP_XDRNewRecord(reader(), 2);
    ASSERT_EQ(ZabXPORTP_XDRPutBytes(reader(), ack.data(), static_cast<uint32_t>(ack.size())), 1);
    ASSERT_EQ(ZabXPORTP_XDREndRecord(reader()), 1);
    ZabXPORTP_XDRState(writer())->out_id = 2;
    Bytes ack_got(ack.size());
    ASSERT_EQ(ZabXPORTP_XDRSkipRecord(writer()), 1);
    ASSERT_EQ(ZabXPORTP_XDRGetBytes(writer(), ack_got.data(), static_cast<uint32_t>(ack_got.size())), 1);
    EXPECT_EQ(ack_got, ack);
    EXPECT_EQ(Arrived(), Bytes());

    ASSERT_EQ(ZabXPORTP_XDRDefer(writer(), ZABXPORT_DEFER_SEND), 1);
    ASSERT_EQ(ZabXPORTP_XDRHold(writer(), 0), 1);
    EXPECT_EQ(Arrived(), direct);
}

TEST_F(SocketStreams, DroppedMessagesNeverLeave) {
    // A cancel in place of the acknowledgement: what was built ahead is forgotten, and the answer
    // written next goes out alone.
    ZabXPORTP_XDRCompression(writer(), 1);
    ZabXPORTP_XDRHold(writer(), 1);
    ASSERT_EQ(ZabXPORTP_XDRDefer(writer(), ZABXPORT_DEFER_BEGIN), 1);
    for (unsigned i = 0; i < 50; ++i) ASSERT_TRUE(Write(3, Message(1000, true, i)));
    ASSERT_EQ(ZabXPORTP_XDRDefer(writer(), ZABXPORT_DEFER_DROP), 1);
    EXPECT_EQ(ZabXPORTP_XDRDeferred(writer()), 0);
    const Bytes answer = Message(60, false);
    ASSERT_TRUE(Write(4, answer));
    ASSERT_EQ(ZabXPORTP_XDRHold(writer(), 0), 1);
    const std::vector<Record> recs = Parse(Arrived());
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].id, 4u);
}

TEST_F(SocketStreams, AFullSendBufferGoesOutUnderAHold) {
    // Held messages beyond the send buffer's room leave, in order, while the hold lasts.
    ZabXPORTP_XDRHold(writer(), 1);
    std::vector<Bytes> msgs;
    for (unsigned i = 0; i < 60; ++i) msgs.push_back(Message(1000, true, 100 + i));
    for (uint32_t i = 0; i < 60; ++i) ASSERT_TRUE(Write(i + 1, msgs[i]));
    pollfd p{raw_reader(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 1);
    ASSERT_EQ(ZabXPORTP_XDRHold(writer(), 0), 1);
    for (uint32_t i = 0; i < 60; ++i) {
        Bytes got;
        ASSERT_TRUE(Read(i + 1, got, msgs[i].size())) << i;
        EXPECT_EQ(got, msgs[i]) << i;
    }
}
