// The archive server's side of the protocol on hostile requests: one message is read from a
// connection held in memory, run through the request layer on a local handle without a login and
// answered. Whatever the message, the read stops at its end (the client's next message stays
// unread), a request that was read is answered by one well framed response of its own code that
// the client decodes, and a message that does not read breaks the stream without an answer.
//
// Input: a flags field (byte 0 bit 0: the message is a request the client encodes, of code byte 1
// with the prefix of levels byte 2, with the rest XORed in from byte 3 * 4 on; bit 1: the rest is
// the wire as it stands, not framed as one message), then the message.
#include <string.h>
#include <unistd.h>

#include <string>

#include "../../src/cs/kelxportsrvp.h"
#include "cs/xdrfuzz.h"
#include "cs/xportfuzz.h"
#include "kelcfg.h"
#include "kelcsmsg.h"
#include "kelfuzz.h"
#include "kelprof.h"
#include "kelxportsrv.h"

namespace {

using xdrfuzz::Bytes;
using xportfuzz::MemConn;
using xportfuzz::Stream;

constexpr uint32_t kId = 7;

void Once() {
    static bool done = false;
    if (done) return;
    done = true;
    const std::string console = kelfuzz::TempDir().File("console");
    kelfuzz::WriteFile(console, "");
    setenv(ZABCS_MSG_CONSOLE_ENV, console.c_str(), 1);
}

// A local server over an empty tree, marked as a server-side session.
void Handle(ZabServer* s) {
    memset(s, 0, sizeof *s);
    strcpy(s->name, "LOCAL");
    strcpy(s->instance_name, "T");
    s->con_info.type = ZAB_CONNECT_TYPE_LOCAL;
    s->con_info.u.local.uid = geteuid();
    s->con_info.u.local.gid = getegid();
    s->con_info.flags1 |= ZAB_FLAGS1_SERVER_SESSION;
    s->os_srvr = {ZAB_OS_LINUX, 819};
    s->iconv_startup_hndl = xdrfuzz::Startup();
    char section[64];
    ZabCFG_GetSectionName("T", section, sizeof section);
    const std::string root = kelfuzz::TempDir().path() + "/";
    ZabPROF_BufferWritePrivateProfileString(section, "DIRECTORY", root.c_str(), &s->con_info.u.local.yb_cfg);
}

// A request of code func as the client encodes it, with a prefix claiming the levels bits.
Bytes Encoded(unsigned func, unsigned levels) {
    ZabServer prefix{};
    if (levels & 1) prefix.con_info.flags1 |= ZAB_FLAGS1_LEVEL_2114;
    if (levels & 2) prefix.con_info.flags1 |= ZAB_FLAGS1_LEVEL_2208;
    if (levels & 4) prefix.con_info.flags2 |= ZAB_FLAGS2_LEVEL_2209;
    if (levels & 8) prefix.con_info.flags2 |= ZAB_FLAGS2_LEVEL_2210;
    if (levels & 16) prefix.con_info.flags2 |= ZAB_FLAGS2_LEVEL_2219;
    prefix.con_info.flags1 |= ZAB_FLAGS1_NO_RECORD_COMPRESS;
    prefix.os_clnt = {ZAB_OS_LINUX, 819};
    ZabXPortRequest req;
    ZabXPORTP_InitRequest(&req, 1, &prefix, static_cast<ZabXPortFunc>(func % (XPORT_FUNC_MAX + 1)), 0, 0, 0);
    Stream c(0);
    ZabXPORTP_XDRNewRecord(c.x(), kId);
    c.x()->x_op = ZABXDR_OP_ENCODE;
    const bool ok = ZabXPORTP_XDRRequest(c.x(), &req) == 1 && ZabXPORTP_XDREndRecord(c.x()) == 1;
    c.x()->x_op = ZABXDR_OP_FREE;
    Bytes out;
    if (ok) xportfuzz::Payloads(c.conn.sent, &out);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Once();
    kelfuzz::Fields f(data, size, 2);
    const std::string& rest = f[1];
    Bytes wire;
    if (f.Flag(0) & 2) {
        wire.assign(rest.begin(), rest.end());
    } else {
        Bytes msg(rest.begin(), rest.end());
        if (f.Flag(0) & 1) {
            Bytes t = Encoded(f.Flag(1), f.Flag(2));
            const size_t at = f.Flag(3) * 4u;
            for (size_t i = 0; i < msg.size() && at + i < t.size(); ++i) t[at + i] ^= msg[i];
            msg = t;
        }
        wire = xportfuzz::PlainMessage(kId, msg);
    }
    const size_t first = wire.size();
    // The client's next message, which the read of this one must leave alone.
    const Bytes next = xportfuzz::PlainMessage(kId + 1, Bytes{0, 0, 0, 1});
    wire.insert(wire.end(), next.begin(), next.end());

    ZabServer s;
    Handle(&s);
    MemConn conn;
    conn.inbox = wire;
    KELFUZZ_CHECK(
        ZabXPORT_ServerSpecialInit(&s, &conn, kId - 1, xportfuzz::MemRecv, xportfuzz::MemSend) == ZABCS_OKAY,
        "no server state");
    ZabXPortPri* pri = ZabXPORTP_ServerState(&s);
    // The stream converts as a server's does: host code page to the network's.
    ZabXPORTP_XDRDestroy(pri->xdrs, 819);
    KELFUZZ_CHECK(ZabXPORTP_XDRCreate(pri->xdrs, xdrfuzz::Startup(), 819, 13488) == 1, "no converters");
    ZabXportXDR* st = ZabXPORTP_XDRState(pri->xdrs);
    st->funcs.recv = xportfuzz::MemRecv;
    st->funcs.send = xportfuzz::MemSend;
    st->com_pri = &conn;
    st->in_id = st->out_id = kId - 1;

    const ZabCS got = ZabXPORT_ServerRequestGet(&s);
    if (!(f.Flag(0) & 2) || got == ZABCS_OKAY)
        KELFUZZ_CHECK(conn.rpos <= first || got != ZABCS_OKAY || (f.Flag(0) & 2),
                      "the read went %zu bytes past its message", conn.rpos - first);
    if (got != ZABCS_OKAY) {
        KELFUZZ_CHECK(conn.sent.empty(), "a message that does not read was answered");
    } else {
        const int func = ZabXPORT_GetCurrentFunc(&s);
        const bool continues = ZabXPORTP_ServerContinues(*pri->in_req);
        int done = 0;
        ZabXPORT_ServerRequestProcess(&s, nullptr, 0, nullptr, nullptr, nullptr, &done);
        if (!(f.Flag(0) & 2) && !continues)
            KELFUZZ_CHECK(conn.rpos <= first, "request %d read %zu bytes past its message", func,
                          conn.rpos - first);
        const size_t before = conn.sent.size();
        if (ZabXPORT_ServerResponseSend(&s) == ZABCS_OKAY) {
            KELFUZZ_CHECK(conn.sent.size() > before, "request %d: a response sent is empty", func);
            // Plain or compressed records, each whole; the final response is the last message.
            uint32_t last = 0;
            for (size_t pos = 0; pos < conn.sent.size();) {
                KELFUZZ_CHECK(conn.sent.size() - pos >= 8, "request %d: a record header cut", func);
                const uint32_t word = xportfuzz::Be32(&conn.sent[pos]);
                const uint32_t len = xportfuzz::Be32(&conn.sent[pos + 4]);
                const size_t hdr = word == ZABXPORT_REC_COMP_MARK ? 20 : 8;
                KELFUZZ_CHECK(len >= hdr && len <= conn.sent.size() - pos, "request %d: a record of %u bytes",
                              func, len);
                last = hdr == 20 ? xportfuzz::Be32(&conn.sent[pos + 8]) : word;
                pos += len;
            }
            // The client reads the final response as its engine does.
            Stream c(0);
            c.conn.inbox = conn.sent;
            c.x()->resv3 = pri->xdrs->resv3;
            ZabXportXDR* cs = c.st();
            cs->mod_2114 = st->mod_2114;
            cs->mod_2208 = st->mod_2208;
            cs->mod_2209 = st->mod_2209;
            cs->mod_2210 = st->mod_2210;
            cs->mod_2219 = st->mod_2219;
            cs->out_id = last;
            ZabXPortResponse resp;
            ZabXPORTP_InitResponse(&resp);
            bool read = ZabXPORTP_XDRSkipRecord(c.x()) == 1;
            // Rows and pieces may come first: the final response is the last message.
            while (read && c.st()->in_id != last) read = ZabXPORTP_XDRSkipRecord(c.x()) == 1;
            c.x()->x_op = ZABXDR_OP_DECODE;
            read = read && ZabXPORTP_XDRResponse(c.x(), &resp) == 1;
            c.x()->x_op = ZABXDR_OP_FREE;
            KELFUZZ_CHECK(read, "request %d: the client cannot read its answer", func);
            ZabXDR_Free(ZabXDR_Adapt<ZabXPORTP_XDRResponse>, &resp);
        }
        ZabXPORT_ResponseFree(&s);
        ZabXPORT_RequestFree(&s);
    }
    ZabXPORT_ServerSpecialTerm(&s);
    if (s.sec_id != nullptr) {
        free(s.sec_id->ids);
        free(s.sec_id);
    }
    free(s.con_info.u.local.yb_cfg);
    return 0;
}
