// The record layer of a connection: the byte sink and source of its XDR stream.
//
// Outgoing bytes collect in a plain record buffer. A full buffer, or the end of the message, closes
// one plain record; the plain records of a message lie side by side in the send buffer and, over
// the built-in socket module, go out together in one send at the end of the message (or when the
// buffer is full; under a hold, finished messages wait there too, up to the next receive or the
// hold's end), unless compression is allowed
// and the message reached 17 bytes: from then on every byte of the message runs through one 'N' to 'O'
// transcoder, and its output is cut into compressed records of at most 8192 bytes. The record that carries
// the compressor's stream end is flagged last.
//
// While output is deferred, nothing reaches the module: the records that would have gone out are
// kept in order, and later sent under the transaction id then current, or dropped. A server builds
// the next window of answers that way while its client still reads the last one.
//
// Incoming records are read whole into the receive buffer (a partly received record is continued
// by the next read, so a skip after an interrupted transfer stays in step). Over the built-in
// socket module a receive also takes what else has arrived, up to the buffer's room, so the next
// records are mostly there already; any other module is asked for exactly the bytes the record
// still lacks. Compressed payloads
// are expanded into the expansion buffer as the decoder asks for bytes.
#include <cstdlib>
#include <cstring>

#include "kelcom.h"
#include "kelxport.h"

namespace {

constexpr ZabCompressType kPlainType = ZAB_COMP_TYPE_NONE;

bool Compresses(ZabCompressType type) {
    return type != ZAB_COMP_TYPE_DISABLED && type != ZAB_COMP_TYPE_NONE;
}

// Empty plain buffer, after the records that wait in the send buffer: write position after the
// header room.
void ResetPlain(ZabXportXDR* st) {
    st->out_buf = st->out_gather_buf + st->out_gather_len;
    st->out_index = ZABXPORT_REC_PLAIN_HDR;
    st->out_size = st->out_buf_max - ZABXPORT_REC_PLAIN_HDR;
}

void ResetPending(ZabXportXDR* st) {
    st->out_comp_bytes = 0;
    st->out_comp_index = ZABXPORT_REC_COMP_HDR;
}

// Keeps len bytes back after the ones kept before.
bool Keep(ZabXportXDR* st, const unsigned char* buf, int len) {
    if (st->out_kept_max - st->out_kept_len < len) {
        size_t max = st->out_kept_max > 0 ? static_cast<size_t>(st->out_kept_max) : ZABXPORT_GATHER_MAX;
        const size_t need = static_cast<size_t>(st->out_kept_len) + static_cast<size_t>(len);
        while (max < need) max *= 2;
        if (max > 0x7FFFFFFFu) return false;
        void* grown = std::realloc(st->out_kept_buf, max);
        if (grown == nullptr) return false;
        st->out_kept_buf = static_cast<unsigned char*>(grown);
        st->out_kept_max = static_cast<int>(max);
    }
    std::memcpy(st->out_kept_buf + st->out_kept_len, buf, static_cast<size_t>(len));
    st->out_kept_len += len;
    return true;
}

// Hands bytes to the module (what it took, or -1); while output is deferred they are kept instead.
int SendOut(ZabXportXDR* st, const unsigned char* buf, int len) {
    if (st->out_defer) return Keep(st, buf, len) ? len : -1;
    if (st->funcs.send == nullptr) return -1;
    return st->funcs.send(st->com_pri, buf, len);
}

// Sends the plain records that wait in the send buffer. A short count from the module fails them.
bool SendGathered(ZabXportXDR* st) {
    const int len = st->out_gather_len;
    if (len == 0) return true;
    st->out_gather_len = 0;
    st->out_held = 0;
    return SendOut(st, st->out_gather_buf, len) == len;
}

// Gives every whole record in p the transaction id. A plain record cannot carry 0xFFFFFFFF as its
// id in any case: the peer reads that first word as the compressed record's mark.
void SetRecordIds(unsigned char* p, int len, ZabXportXactID id) {
    for (int off = 0; len - off >= ZABXPORT_REC_PLAIN_HDR;) {
        unsigned char* rec = p + off;
        const uint32_t length = ZabXDR_GetUnsignedInt(rec + 4);
        if (ZabXDR_GetUnsignedInt(rec) == ZABXPORT_REC_COMP_MARK) {
            ZabXDR_PutUnsignedInt(id, rec + 8);
        } else {
            ZabXDR_PutUnsignedInt(id, rec);
        }
        if (length < ZABXPORT_REC_PLAIN_HDR) return;  // never written by this layer
        off += static_cast<int>(length);
    }
}

// Sends the record of `length` bytes at out_ptr, writing its header first when none of it has
// gone out yet. A short count from the module fails the record. Over the built-in socket module a
// plain record stays in the send buffer, which goes out when it has no room for another record;
// any other module gets one call per record.
int ZabXPORTP_XDRFlushRecord(ZabXportXDR* st, int length, bool compressed) {
    unsigned char* rec = st->out_ptr;
    if (st->out_comp_bytes == 0) {
        if (compressed) {
            ZabXDR_PutUnsignedInt(ZABXPORT_REC_COMP_MARK, rec);
            ZabXDR_PutUnsignedInt(static_cast<uint32_t>(length), rec + 4);
            ZabXDR_PutUnsignedInt(st->out_id, rec + 8);
            ZabXDR_PutUnsignedInt(st->out_comp_type, rec + 12);
            ZabXDR_PutUnsignedInt(st->out_flags, rec + 16);
        } else {
            ZabXDR_PutUnsignedInt(st->out_id, rec);
            ZabXDR_PutUnsignedInt(static_cast<uint32_t>(length), rec + 4);
        }
    }
    if (!compressed && st->funcs.send == ZabCOM_Send && rec == st->out_gather_buf + st->out_gather_len) {
        st->out_gather_len += length;
        ResetPending(st);
        if (st->out_gather_max - st->out_gather_len < ZABXPORT_REC_MAX) return SendGathered(st) ? 1 : 0;
        return 1;
    }
    if (compressed && st->out_hold && st->funcs.send == ZabCOM_Send && st->out_comp_bytes == 0 &&
        (st->out_flags & ZABXPORT_REC_FLAG_LAST) != 0) {
        // The last record of a held message joins the send buffer. The message's plain bytes
        // there are all compressed by now.
        if (st->out_gather_max - st->out_gather_len < length && !SendGathered(st)) return 0;
        std::memcpy(st->out_gather_buf + st->out_gather_len, rec, static_cast<size_t>(length));
        st->out_gather_len += length;
        ResetPending(st);
        if (st->out_gather_max - st->out_gather_len < ZABXPORT_REC_MAX) return SendGathered(st) ? 1 : 0;
        return 1;
    }
    if (!SendGathered(st)) return 0;
    const int want = length - st->out_comp_bytes;
    const int sent = SendOut(st, rec + st->out_comp_bytes, want);
    if (sent > 0 && sent <= want) st->out_comp_bytes += sent;
    if (st->out_comp_bytes != length) return 0;
    ResetPending(st);
    return 1;
}

int SendPending(ZabXportXDR* st) {
    st->out_ptr = st->out_comp_buf;
    return ZabXPORTP_XDRFlushRecord(st, st->out_comp_index, true);
}

// The message is complete: it goes out now, or, under a hold, waits with the ones before it.
bool EndMessage(ZabXportXDR* st) {
    if (st->out_hold && st->funcs.send == ZabCOM_Send) {
        st->out_held = st->out_gather_len;
        return true;
    }
    return SendGathered(st);
}

// Sends the compressed record held in out_comp_buf as the last of its message, and ends it.
int SendLast(ZabXportXDR* st) {
    st->out_flags |= ZABXPORT_REC_FLAG_LAST;
    const int ok = SendPending(st) && EndMessage(st) ? 1 : 0;
    st->out_do_compress = 0;  // the compressed buffer stays for the next message
    st->out_flags = 0;
    ResetPending(st);
    ResetPlain(st);
    return ok;
}

// Closes a record of the outgoing message; done is 1 at the end of the message.
int ZabXPORTP_XDRCompressRecord(ZabXportXDR* st, int done) {
    const int plain = st->out_index - ZABXPORT_REC_PLAIN_HDR;
    // A whole short message in this one call: the compressed record may be the last one's again.
    bool memo = false;
    if (!st->out_do_compress) {
        if (!st->allow_compression || plain < ZABXPORT_COMPRESS_MIN) {
            st->out_ptr = st->out_buf;
            st->out_comp_bytes = 0;
            int ok = ZabXPORTP_XDRFlushRecord(st, st->out_index, false);
            if (done && !EndMessage(st)) ok = 0;
            ResetPlain(st);
            return ok;
        }
        st->out_flags = 0;
        if (st->out_comp_buf == nullptr) {
            st->out_comp_buf = static_cast<unsigned char*>(std::malloc(st->out_comp_max));
            if (st->out_comp_buf == nullptr) return 0;
        }
        memo = done && plain <= ZABXPORT_MEMO_PLAIN_MAX;
        if (memo && st->out_memo_plain_len == plain &&
            std::memcmp(st->out_memo_plain, st->out_buf + ZABXPORT_REC_PLAIN_HDR,
                        static_cast<size_t>(plain)) == 0) {
            // A fresh zlib stream of the same bytes is the same stream.
            ResetPending(st);
            std::memcpy(st->out_comp_buf + ZABXPORT_REC_COMP_HDR, st->out_memo_comp,
                        static_cast<size_t>(st->out_memo_comp_len));
            st->out_comp_index = ZABXPORT_REC_COMP_HDR + st->out_memo_comp_len;
            return SendLast(st);
        }
        if (ZabCOMP_CompressInit(kPlainType, st->out_comp_type, 0, 0, nullptr, &st->out_comp_hndl) !=
            ZAB_COMP_RC_OKAY) {
            return 0;
        }
        st->out_do_compress = 1;
        ResetPending(st);
    }

    const unsigned char* in = st->out_buf + ZABXPORT_REC_PLAIN_HDR;
    size_t in_size = static_cast<size_t>(plain);
    if (done && in_size == 0) in = nullptr;  // an empty input announces the end to the compressor
    for (;;) {
        size_t n = 0;
        const ZabCompRC rc =
            ZabCOMP_CompressData(st->out_comp_hndl, in, in_size, st->out_comp_buf + st->out_comp_index,
                                 static_cast<size_t>(st->out_comp_max - st->out_comp_index), &n);
        switch (rc) {
            case ZAB_COMP_RC_NEED_INPUT:
                if (!done || in_size == 0) {
                    // More stream bytes will come; an empty input that asks for more is a
                    // compressor that will never finish.
                    ResetPlain(st);
                    return done ? 0 : 1;
                }
                in = nullptr;
                in_size = 0;
                break;
            case ZAB_COMP_RC_OUTPUT_FULL: {
                const int end = st->out_comp_index + static_cast<int>(n);
                if (n > static_cast<size_t>(st->out_comp_max - st->out_comp_index)) return 0;
                if (end > ZABXPORT_REC_MAX) {
                    // Send a full record; what did not fit opens the next one's payload.
                    st->out_comp_index = ZABXPORT_REC_MAX;
                    if (!SendPending(st)) return 0;
                    const int rest = end - ZABXPORT_REC_MAX;
                    std::memmove(st->out_comp_buf + ZABXPORT_REC_COMP_HDR,
                                 st->out_comp_buf + ZABXPORT_REC_MAX, static_cast<size_t>(rest));
                    st->out_comp_index = ZABXPORT_REC_COMP_HDR + rest;
                    st->out_flags |= ZABXPORT_REC_FLAG_CONTINUE;
                } else {
                    st->out_comp_index = end;
                }
                break;
            }
            case ZAB_COMP_RC_FINISHED: {
                // The compressor reached its stream end: the pending record is the last one.
                const int comp = st->out_comp_index - ZABXPORT_REC_COMP_HDR;
                if (memo && (st->out_flags & ZABXPORT_REC_FLAG_CONTINUE) == 0 &&
                    comp <= ZABXPORT_MEMO_COMP_MAX) {
                    std::memcpy(st->out_memo_plain, st->out_buf + ZABXPORT_REC_PLAIN_HDR,
                                static_cast<size_t>(plain));
                    std::memcpy(st->out_memo_comp, st->out_comp_buf + ZABXPORT_REC_COMP_HDR,
                                static_cast<size_t>(comp));
                    st->out_memo_plain_len = plain;
                    st->out_memo_comp_len = comp;
                }
                return SendLast(st);
            }
            default:
                return 0;
        }
    }
}

// Receives until `want` bytes of the record that starts at in_ahead_beg are there. A short count
// is kept, so the next read continues the record where the connection stopped.
bool ReceiveUpTo(ZabXportXDR* st, int want) {
    while (st->in_ahead_end - st->in_ahead_beg < want) {
        if (st->funcs.recv == nullptr) return false;
        // What waits to go out goes before any wait for the peer, which may be waiting for it
        // (unless it is deferred: then the peer's answer is what it waits for).
        if (!st->out_defer && st->out_gather_len > 0 && !SendGathered(st)) return false;
        const int need = want - (st->in_ahead_end - st->in_ahead_beg);
        unsigned char* at = st->in_ahead_buf + st->in_ahead_end;
        int room = need;
        int got;
        if (st->funcs.recv == ZabCOM_Recv) {
            room = st->in_ahead_max - st->in_ahead_end;
            got = ZabCOM_RecvAhead(st->com_pri, at, need, room);
        } else {
            got = st->funcs.recv(st->com_pri, at, need);
        }
        if (got > 0 && got <= room) st->in_ahead_end += got;
        if (got < need || got > room) {
            st->in_comp_bytes = st->in_ahead_end - st->in_ahead_beg;
            return false;
        }
    }
    return true;
}

// Reads the next whole record and loads it.
int ZabXPORTP_XDRGetRecord(ZabXportXDR* st) {
    if (st->in_broken) return 0;
    // The record before is done with: when a whole record no longer fits after the bytes that
    // came with it, they move to the front.
    if (st->in_ahead_beg == st->in_ahead_end) {
        st->in_ahead_beg = st->in_ahead_end = 0;
    } else if (st->in_ahead_max - st->in_ahead_beg < ZABXPORT_REC_MAX) {
        const int kept = st->in_ahead_end - st->in_ahead_beg;
        std::memmove(st->in_ahead_buf, st->in_ahead_buf + st->in_ahead_beg, static_cast<size_t>(kept));
        st->in_ahead_beg = 0;
        st->in_ahead_end = kept;
    }
    if (!ReceiveUpTo(st, ZABXPORT_REC_PLAIN_HDR)) return 0;
    unsigned char* rec = st->in_ahead_buf + st->in_ahead_beg;
    const uint32_t first = ZabXDR_GetUnsignedInt(rec);
    const uint32_t length = ZabXDR_GetUnsignedInt(rec + 4);
    const bool compressed = first == ZABXPORT_REC_COMP_MARK;
    const uint32_t header = compressed ? ZABXPORT_REC_COMP_HDR : ZABXPORT_REC_PLAIN_HDR;
    if (length < header || length > ZABXPORT_REC_MAX) {
        // No conforming peer sends this, and the stream cannot be found again after it.
        st->in_broken = 1;
        return 0;
    }
    st->in_comp_hsize = static_cast<int>(length);
    if (!ReceiveUpTo(st, st->in_comp_hsize)) return 0;
    st->in_comp_bytes = 0;
    st->in_comp_buf = rec;
    st->in_ahead_beg += st->in_comp_hsize;

    if (compressed) {
        st->in_id = ZabXDR_GetUnsignedInt(st->in_comp_buf + 8);
        const uint32_t type = ZabXDR_GetUnsignedInt(st->in_comp_buf + 12);
        // A type word that is no letter at all cannot name a codec; 0 makes the expander refuse it.
        st->in_comp_type = type <= 0xFF ? static_cast<ZabCompressType>(type) : 0;
        st->in_flags = ZabXDR_GetUnsignedInt(st->in_comp_buf + 16);
        st->in_comp_index = ZABXPORT_REC_COMP_HDR;
    } else {
        st->in_id = first;
        st->in_comp_type = kPlainType;
        st->in_flags = 0;
        st->in_comp_index = ZABXPORT_REC_PLAIN_HDR;
    }
    st->in_comp_size = st->in_comp_hsize - st->in_comp_index;

    st->in_is_compressed = Compresses(st->in_comp_type) ? 1 : 0;
    if (st->in_is_compressed) {
        if (st->in_buf == nullptr) {
            st->in_buf = static_cast<unsigned char*>(std::malloc(st->in_buf_max));
            if (st->in_buf == nullptr) return 0;
        }
        if ((st->in_flags & ZABXPORT_REC_FLAG_CONTINUE) == 0) {
            st->in_comp_state = ZABXPORT_IN_COMP_NONE;
            if (ZabCOMP_CompressInit(st->in_comp_type, kPlainType, 0, 0, nullptr, &st->in_comp_hndl) !=
                ZAB_COMP_RC_OKAY) {
                return 0;
            }
            st->in_comp_state = ZABXPORT_IN_COMP_OPEN;
        }
        st->in_ptr = st->in_buf;
    } else {
        st->in_ptr = st->in_comp_buf + st->in_comp_index;
    }
    st->in_size = 0;
    st->in_index = 0;
    st->in_done = -1;
    return 1;
}

void EndCompressedMessage(ZabXportXDR* st) {
    st->in_comp_state = ZABXPORT_IN_COMP_NONE;
    std::free(st->in_buf);
    st->in_buf = nullptr;
}

// Makes more bytes of the current compressed record ready.
int Expand(ZabXportXDR* st) {
    const bool last = (st->in_flags & ZABXPORT_REC_FLAG_LAST) != 0;
    if (st->in_comp_state == ZABXPORT_IN_COMP_NONE) return 0;  // a continuation with no message open
    if (st->in_comp_state == ZABXPORT_IN_COMP_ENDED) {
        // The stream ended in an earlier record; what follows up to the last flag must be empty.
        if (st->in_done == -1 && st->in_comp_size != 0) return 0;
        st->in_done = 1;
        if (last) EndCompressedMessage(st);
        return 1;
    }
    if (st->in_done == -1 && st->in_comp_size == 0 && !last) {
        st->in_done = 1;  // nothing to feed: an empty input would end the stream too early
        return 1;
    }
    if (st->in_buf == nullptr) {
        st->in_buf = static_cast<unsigned char*>(std::malloc(st->in_buf_max));
        if (st->in_buf == nullptr) return 0;
    }
    const bool feeding = st->in_done == -1;
    const unsigned char* in = feeding ? st->in_comp_buf + st->in_comp_index : nullptr;
    const size_t in_size = feeding ? static_cast<size_t>(st->in_comp_size) : 0;
    size_t n = 0;
    const ZabCompRC rc = ZabCOMP_CompressData(st->in_comp_hndl, in_size ? in : nullptr, in_size, st->in_buf,
                                              static_cast<size_t>(st->in_buf_max), &n);
    switch (rc) {
        case ZAB_COMP_RC_OUTPUT_FULL:
            if (n > static_cast<size_t>(st->in_buf_max)) return 0;
            st->in_ptr = st->in_buf;
            st->in_size = static_cast<int>(n);
            st->in_index = 0;
            return 1;
        case ZAB_COMP_RC_NEED_INPUT:
            if (!last) {
                st->in_done = 1;
                return 1;
            }
            if (!feeding || in_size == 0) return 0;  // the stream's end never came
            st->in_done = 0;                         // drain the end with empty input
            return 1;
        case ZAB_COMP_RC_FINISHED:
            st->in_done = 1;
            if (last) {
                EndCompressedMessage(st);
            } else {
                st->in_comp_state = ZABXPORT_IN_COMP_ENDED;
            }
            return 1;
        default:
            return 0;
    }
}

}  // namespace

ZabXDR* ZabXPORTP_XDRAllocate(void) {
    auto* xdrs = static_cast<ZabXDR*>(std::calloc(1, sizeof(ZabXDR)));
    auto* st = static_cast<ZabXportXDR*>(std::calloc(1, sizeof(ZabXportXDR)));
    auto* in_rec = static_cast<unsigned char*>(std::malloc(ZABXPORT_AHEAD_MAX));
    auto* out_rec = static_cast<unsigned char*>(std::malloc(ZABXPORT_GATHER_MAX));
    if (xdrs == nullptr || st == nullptr || in_rec == nullptr || out_rec == nullptr) {
        std::free(out_rec);
        std::free(in_rec);
        std::free(st);
        std::free(xdrs);
        return nullptr;
    }
    st->in_ahead_buf = in_rec;
    st->in_ahead_max = ZABXPORT_AHEAD_MAX;
    st->in_comp_buf = in_rec;
    st->in_comp_max = ZABXPORT_REC_MAX;
    st->out_gather_buf = out_rec;
    st->out_gather_max = ZABXPORT_GATHER_MAX;
    st->out_buf = out_rec;
    st->out_buf_max = ZABXPORT_REC_MAX;
    st->com_pri = nullptr;
    xdrs->resv1 = st;
    return xdrs;
}

int ZabXPORTP_XDRCreate(ZabXDR* xdrs, ZabIconvStartupHandle iconv_startup_hndl, ZabIconvCP cp,
                        ZabIconvCP network_cp) {
    const int ok = ZabXDR_Create(xdrs, iconv_startup_hndl, cp, network_cp);
    if (!ok) return ok;
    xdrs->get_bytes = ZabXPORTP_XDRGetBytes;
    xdrs->put_bytes = ZabXPORTP_XDRPutBytes;
    ZabXportXDR* st = ZabXPORTP_XDRState(xdrs);
    st->in_id = 0;
    st->in_done = 1;
    st->in_size = 0;
    st->in_index = 0;
    st->in_is_compressed = 0;
    st->in_buf_max = ZABXPORT_REC_MAX;
    std::free(st->in_buf);
    st->in_buf = nullptr;
    st->in_comp_bytes = 0;
    st->in_ahead_beg = st->in_ahead_end = 0;
    st->in_comp_buf = st->in_ahead_buf;
    st->in_comp_hsize = 0;
    st->in_comp_size = 0;
    st->in_comp_index = ZABXPORT_REC_PLAIN_HDR;
    st->in_comp_type = kPlainType;
    st->in_ptr = st->in_comp_buf;
    st->in_flags = 0;
    st->in_comp_state = ZABXPORT_IN_COMP_NONE;
    st->in_broken = 0;
    st->out_id = 0;
    st->out_gather_len = 0;
    st->out_hold = st->out_held = 0;
    st->out_defer = st->out_kept_len = 0;
    st->out_memo_plain_len = st->out_memo_comp_len = 0;
    ResetPlain(st);
    st->out_do_compress = 0;
    st->out_comp_max = ZABXPORT_REC_COMP_MAX;
    ResetPending(st);
    st->out_comp_type = ZAB_COMP_TYPE_ZLIB;
    st->out_ptr = st->out_buf;
    st->out_flags = 0;
    st->mod_2114 = st->mod_2208 = st->mod_2209 = st->mod_2210 = st->mod_2219 = 0;
    st->allow_compression = 0;
    return ok;
}

int ZabXPORTP_XDRDestroy(ZabXDR* xdrs, ZabIconvCP cp) {
    return ZabXDR_Destroy(xdrs, cp);
}

int ZabXPORTP_XDRFree(ZabXDR* xdrs) {
    if (xdrs == nullptr) return 1;
    if (ZabXportXDR* st = ZabXPORTP_XDRState(xdrs)) {
        ZabCOMP_CompressTerm(st->in_comp_hndl);
        ZabCOMP_CompressTerm(st->out_comp_hndl);
        std::free(st->in_buf);
        std::free(st->in_ahead_buf);
        std::free(st->out_gather_buf);
        std::free(st->out_comp_buf);
        std::free(st->out_kept_buf);
        std::free(st);
    }
    std::free(xdrs);
    return 1;
}

int ZabXPORTP_XDRHold(ZabXDR* xdrs, int hold) {
    ZabXportXDR* st = ZabXPORTP_XDRState(xdrs);
    st->out_hold = hold != 0 ? 1 : 0;
    if (hold != 0 || st->out_held == 0) return 1;
    return SendGathered(st) ? 1 : 0;
}

int ZabXPORTP_XDRDefer(ZabXDR* xdrs, int mode) {
    ZabXportXDR* st = ZabXPORTP_XDRState(xdrs);
    if (mode == ZABXPORT_DEFER_BEGIN) {
        const bool sent = SendGathered(st);
        st->out_defer = 1;
        ResetPlain(st);
        return sent ? 1 : 0;
    }
    if (!st->out_defer) return 1;
    st->out_defer = 0;
    if (mode == ZABXPORT_DEFER_DROP) {
        st->out_kept_len = 0;
        st->out_gather_len = st->out_held = 0;
        ResetPlain(st);
        return 1;
    }
    // Held messages written since stay in the send buffer and go out after the kept ones.
    SetRecordIds(st->out_kept_buf, st->out_kept_len, st->out_id);
    SetRecordIds(st->out_gather_buf, st->out_gather_len, st->out_id);
    const int len = st->out_kept_len;
    st->out_kept_len = 0;
    if (len == 0) return 1;
    return st->funcs.send != nullptr && st->funcs.send(st->com_pri, st->out_kept_buf, len) == len ? 1 : 0;
}

int ZabXPORTP_XDRDeferred(ZabXDR* xdrs) {
    const ZabXportXDR* st = ZabXPORTP_XDRState(xdrs);
    return st->out_defer ? st->out_kept_len + st->out_gather_len : 0;
}

void ZabXPORTP_XDRCompression(ZabXDR* xdrs, int compress) {
    ZabXPORTP_XDRState(xdrs)->allow_compression = compress;
}

int ZabXPORTP_XDRNewRecord(ZabXDR* xdrs, ZabXportXactID xact_id) {
    ZabXDR_Reset(xdrs);
    ZabXportXDR* st = ZabXPORTP_XDRState(xdrs);
    // Full records of a message left unfinished go out as they would have without the send
    // buffer; finished messages under a hold wait on.
    if (st->out_gather_len > st->out_held) SendGathered(st);
    st->out_id = xact_id;
    ResetPlain(st);
    st->out_do_compress = 0;
    ResetPending(st);
    st->out_comp_type = ZAB_COMP_TYPE_ZLIB;
    st->out_flags = 0;
    return 1;
}

namespace {

// PutBytes beyond its one-unit case: apart, so that case stays a few instructions.
[[gnu::noinline]] int PutBytesAny(ZabXportXDR* st, const unsigned char* src, uint32_t len) {
    while (len > 0) {
        const uint32_t n =
            len < static_cast<uint32_t>(st->out_size) ? len : static_cast<uint32_t>(st->out_size);
        std::memcpy(st->out_buf + st->out_index, src, n);
        st->out_index += static_cast<int>(n);
        st->out_size -= static_cast<int>(n);
        src += n;
        len -= n;
        if (st->out_size == 0 && !ZabXPORTP_XDRCompressRecord(st, 0)) return 0;
    }
    return 1;
}

}  // namespace

// The two counters are updated apart: merged into one vector add, each call waited on the last
// call's combined store.
[[gnu::optimize("no-tree-slp-vectorize")]] int ZabXPORTP_XDRPutBytes(ZabXDR* xdrs, const void* addr,
                                                                     uint32_t len) {
    ZabXportXDR* st = ZabXPORTP_XDRState(xdrs);
    const auto* src = static_cast<const unsigned char*>(addr);
    if (len == 4 && st->out_size > 4) {
        // One unit, the common call, that leaves the record unfilled: a copy of fixed size.
        std::memcpy(st->out_buf + st->out_index, src, 4);
        st->out_index += 4;
        st->out_size -= 4;
        return 1;
    }
    return PutBytesAny(st, src, len);
}

int ZabXPORTP_XDREndRecord(ZabXDR* xdrs) {
    return ZabXPORTP_XDRCompressRecord(ZabXPORTP_XDRState(xdrs), 1);
}

namespace {

// GetBytes beyond its one-unit case.
[[gnu::noinline]] int GetBytesAny(ZabXportXDR* st, unsigned char* dst, uint32_t len) {
    if (st->in_broken) return 0;
    while (len > 0) {
        // What is left of the current record belongs to its own exchange only: a record of
        // another transaction that a read refused, or that a failed skip left behind, is never
        // handed out.
        const bool used_up = st->in_done == 1 && st->in_index >= st->in_size;
        if (!used_up && st->in_id != st->out_id) return 0;
        if (st->in_index < st->in_size) {
            const uint32_t ready = static_cast<uint32_t>(st->in_size - st->in_index);
            const uint32_t n = len < ready ? len : ready;
            std::memcpy(dst, st->in_ptr + st->in_index, n);
            st->in_index += static_cast<int>(n);
            dst += n;
            len -= n;
            continue;
        }
        if (st->in_done == 1) {
            if (!ZabXPORTP_XDRGetRecord(st)) return 0;
            if (st->in_id != st->out_id) return 0;
            continue;
        }
        if (!st->in_is_compressed) {
            st->in_ptr = st->in_comp_buf + st->in_comp_index;
            st->in_size = st->in_comp_size;
            st->in_index = 0;
            st->in_done = 1;
            continue;
        }
        if (!Expand(st)) return 0;
    }
    return 1;
}

}  // namespace

int ZabXPORTP_XDRGetBytes(ZabXDR* xdrs, void* addr, uint32_t len) {
    ZabXportXDR* st = ZabXPORTP_XDRState(xdrs);
    auto* dst = static_cast<unsigned char*>(addr);
    if (len == 4 && st->in_index + 4 <= st->in_size && st->in_id == st->out_id && !st->in_broken) {
        // One unit from the ready bytes of the exchange's record: a copy of fixed size.
        std::memcpy(dst, st->in_ptr + st->in_index, 4);
        st->in_index += 4;
        return 1;
    }
    return GetBytesAny(st, dst, len);
}

int ZabXPORTP_XDRSkipRecord(ZabXDR* xdrs) {
    ZabXportXDR* st = ZabXPORTP_XDRState(xdrs);
    while (st->in_id != st->out_id || st->in_comp_bytes != 0) {
        if (!ZabXPORTP_XDRGetRecord(st)) return 0;
    }
    ZabXDR_Reset(xdrs);
    return 1;
}

int ZabXPORTP_XDRSkipRecordBounded(ZabXDR* xdrs, uint32_t* budget) {
    ZabXportXDR* st = ZabXPORTP_XDRState(xdrs);
    while (st->in_id != st->out_id || st->in_comp_bytes != 0) {
        if (*budget == 0) return -1;
        --*budget;
        if (!ZabXPORTP_XDRGetRecord(st)) return 0;
    }
    ZabXDR_Reset(xdrs);
    return 1;
}

ZabCS ZabXPORTP_DecompressData(ZabCompressType compress_type, char* in_buf, uint32_t in_size,
                               uint32_t* out_size, void* pri_cb, ZabDataRetrieveFunc func, int cur_comp_hndl,
                               ZabCompressHandle* comp_hndl, char** comp_in_buf, char** comp_out_buf,
                               uint32_t resp_buf_size, int* free_in_buf) {
    *free_in_buf = 1;
    if (cur_comp_hndl) {
        const ZabCompRC rc = ZabCOMP_CompressInit(compress_type, kPlainType, 0, 0, nullptr, comp_hndl);
        if (rc != ZAB_COMP_RC_OKAY) return ZabCS_ConvertCompRC(rc);
    }
    if (*comp_hndl == nullptr) return ZABCS_FAILED;  // a piece with no expansion open
    const bool pass = !Compresses(compress_type);
    if (in_buf == nullptr) in_size = 0;
    if (pass && in_size == 0) return ZABCS_OKAY;  // nothing is buffered on the way through
    for (;;) {
        unsigned char* out;
        size_t out_room;
        if (pass) {
            out = reinterpret_cast<unsigned char*>(in_buf);
            out_room = in_size;
        } else {
            if (*comp_out_buf == nullptr) {
                const uint32_t size = resp_buf_size != 0 ? resp_buf_size : ZABXPORT_DATA_PIECE;
                *comp_out_buf = static_cast<char*>(std::malloc(size));
                if (*comp_out_buf == nullptr) return ZABCS_MEMORY;
                *out_size = size;
            }
            out = reinterpret_cast<unsigned char*>(*comp_out_buf);
            out_room = *out_size;
        }
        size_t n = 0;
        const ZabCompRC rc = ZabCOMP_CompressData(*comp_hndl, reinterpret_cast<unsigned char*>(in_buf),
                                                  in_size, out, out_room, &n);
        switch (rc) {
            case ZAB_COMP_RC_OUTPUT_FULL:
                if (n == 0 || func == nullptr) break;
                if (n > out_room) return ZABCS_FAILED;
                if (func(pri_cb, reinterpret_cast<char*>(out), static_cast<uint32_t>(n)) == 0) {
                    // The data function took the buffer over.
                    if (pass) {
                        if (comp_in_buf != nullptr) *comp_in_buf = nullptr;
                        *free_in_buf = 0;
                    } else {
                        *comp_out_buf = nullptr;
                    }
                }
                break;
            case ZAB_COMP_RC_NEED_INPUT:
            case ZAB_COMP_RC_FINISHED:
                return ZABCS_OKAY;
            default:
                return ZabCS_ConvertCompRC(rc);
        }
    }
}
