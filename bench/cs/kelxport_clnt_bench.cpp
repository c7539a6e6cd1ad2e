// The client request engine over loopback: document-query rows per second and retrieval MB/s
// against a server thread that answers with this system's own record layer, socket module and
// messages, holding the answers of each request and building each window of them while the client
// reads the last one, as the server does (a counting module of plain calls once, to learn the
// message sizes), side by side with a plain TCP request-reply loop that moves the same message
// sizes (a request, then the answer's messages with a small acknowledgement after each window).
// Rows are compressed as the protocol asks; the plain loop moves bytes only.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kelcom.h"
#include "kelxdrcs.h"
#include "kelxport.h"
#include "kelxport_bench_fd.h"
#include "kelxport_bench_start.h"

namespace {

using kelxportbench::FdRecv;
using kelxportbench::FdSend;

// A multiple of the 25-row window, so the last row also closes a window: 1000 rows make 40 windows
// and 40 acknowledgements.
constexpr int kRows = 1000;
constexpr size_t kDocBytes = 8u << 20;
// The 8388608 document bytes split into 256 pieces of 32767 and a last one of 256, 257 in all.
constexpr uint32_t kPiece = 32767;

// Small answers go out at once: without this, a sender of many small messages waits for the
// peer's delayed acknowledgement at the end of every window.
void NoDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Binds to port 0, so the system picks a free port, and getsockname reads back which one. On
// failure the socket is closed, *port is left as it was and the result is -1.
int Listen(int* port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(s);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return s;
}

// The static local is initialised once, even when a client and a server thread arrive together,
// and both then share the one handle for the rest of the process.
ZabIconvStartupHandle Startup() {
    static ZabIconvStartupHandle h = [] {
        ZabIconvStartupHandle s = nullptr;
        ZabICONV_Startup(&s, nullptr);
        return s;
    }();
    return h;
}

// A group with a string and an integer field, and one document row of it.
struct Catalog {
    // grp.flds and row.flds point at arrays inside the same object, so a copy would still refer to
    // the original's arrays. Each side builds a Catalog of its own.
    ZabApplGroup grp{};
    ZabFieldFixedInfo flds[2]{};
    ZabDoc row{};
    ZabField values[2]{};
    Catalog() {
        grp.agid = 5;
        std::strcpy(grp.name, "Statements");
        grp.flds_num = 2;
        grp.flds = flds;
        std::strcpy(flds[0].db_name, "acct");
        flds[0].type = 'S';
        flds[0].info.str.type = 'V';
        flds[0].info.str.len = 32;
        std::strcpy(flds[1].db_name, "num");
        flds[1].type = 'I';
        std::strcpy(row.table_name, "SEG1");
        // The cast only satisfies the field's type: this is a string literal and must not be
        // written through.
        values[0].str = const_cast<char*>("ACCOUNT-0004711-STATEMENT");
        values[1].i = 4711;
        row.flds = values;
    }
};

// The archive side: answers version, document query, retrieval and disconnect requests.
class ArchiveThread {
  public:
    // The listening socket and the document are ready before the thread starts, so port() is valid
    // as soon as the constructor returns, and a client that connects before accept runs waits in
    // the backlog.
    explicit ArchiveThread(bool counting) : counting_(counting) {
        lsn_ = Listen(&port_);
        doc_.assign(kDocBytes, 'x');
        th_ = std::thread([this] { Serve(); });
    }
    // The join returns only once Serve has ended, so a connected client must have disconnected or
    // closed its end by then. The listener is closed after the join, so accept never works on a
    // descriptor that has been given up.
    ~ArchiveThread() {
        ::shutdown(lsn_, SHUT_RDWR);  // a session that never connected leaves accept waiting
        th_.join();
        ::close(lsn_);
    }
    int port() const { return port_; }
    // Differences of the totals in Counting. With counting off those totals never move, so these
    // stay 0.
    size_t req_bytes = 0, row_bytes = 0, ack_bytes = 0, piece_bytes = 0;

  private:
    struct Counting {
        int fd;
        size_t in = 0, out = 0;
    };
    // Stands in for the socket module's send when counting: com is the Counting itself, and a
    // short send adds just the bytes that went out.
    static int Send(void* com, const void* buf, int len) {
        auto* c = static_cast<Counting*>(com);
        const int n = FdSend(&c->fd, buf, len);
        c->out += static_cast<size_t>(n > 0 ? n : 0);
        return n;
    }
    static int Recv(void* com, void* buf, int len) {
        auto* c = static_cast<Counting*>(com);
        const int n = FdRecv(&c->fd, buf, len);
        c->in += static_cast<size_t>(n > 0 ? n : 0);
        return n;
    }

    // Reads one message, either a request or an acknowledgement. Each call uses up an id, set in
    // out_id before the record is looked for, so client and server must count messages in step.
    bool Read(ZabXDR* x, ZabXPortRequest* req) {
        ZabXportXDR* st = ZabXPORTP_XDRState(x);
        st->out_id = next_id_++;
        // Comes before the early return because Await frees its request even when Read fails, and
        // the free must then find null pointers rather than stack contents.
        std::memset(static_cast<void*>(req), 0, sizeof *req);
        if (!ZabXPORTP_XDRSkipRecord(x)) return false;
        x->x_op = ZABXDR_OP_DECODE;
        const int ok = ZabXPORTP_XDRRequest(x, req);
        x->x_op = ZABXDR_OP_FREE;
        return ok != 0;
    }
    // Answers under the id of the message read last, which is next_id_ - 1 since Read has already
    // counted on. If encoding fails, the record is not ended and the result is false.
    bool Write(ZabXDR* x, ZabXPortResponse* resp) {
        ZabXPORTP_XDRNewRecord(x, next_id_ - 1);
        x->x_op = ZABXDR_OP_ENCODE;
        const int ok = ZabXPORTP_XDRResponse(x, resp) && ZabXPORTP_XDREndRecord(x);
        x->x_op = ZABXDR_OP_FREE;
        return ok != 0;
    }

    // The end of a window of answers, as the server handles it: the next window is built while
    // the client reads this one, and goes out once the client's acknowledgement is read.
    struct Window {
        // True while a finished window's acknowledgement is still unread.
        bool due = false;
        // Does nothing when no acknowledgement is outstanding. Otherwise it reads one and then
        // releases the answers deferred since the last End; a failure of either step gives false,
        // which stops the caller's loop.
        bool Await(ArchiveThread* a, ZabXDR* x) {
            if (!due) return true;
            due = false;
            ZabXPortRequest ack;
            const bool ok = a->Read(x, &ack);
            ZabXDR_Free(ZabXDR_Adapt<ZabXPORTP_XDRRequest>, &ack);
            // The answers built meanwhile carry the acknowledgement's id.
            return ok && ZabXPORTP_XDRDefer(x, ZABXPORT_DEFER_SEND) != 0;
        }
        // Settles the previous window before opening the next, so the server is never more than
        // one window ahead. For rows: at i = 24 there is nothing to await and rows 25 to 49 are
        // deferred; at i = 49 the acknowledgement for rows 0 to 24 is read, rows 25 to 49 go out,
        // and deferring starts again.
        bool End(ArchiveThread* a, ZabXDR* x) {
            if (!Await(a, x)) return false;
            due = true;
            return ZabXPORTP_XDRDefer(x, ZABXPORT_DEFER_BEGIN) != 0;
        }
    };

    // Body of the server thread: serves a single connection, one request after another, until a
    // disconnect request, a failed read or a failed write. A failed accept, as after the
    // destructor's shutdown, ends it at once.
    void Serve() {
        const int fd = ::accept(lsn_, nullptr, nullptr);
        if (fd < 0) return;
        NoDelay(fd);
        Counting conn{fd};
        ZabXDR* x = ZabXPORTP_XDRAllocate();
        ZabXPORTP_XDRCreate(x, Startup(), 819, 13488);
        ZabXportXDR* st = ZabXPORTP_XDRState(x);
        // com_pri must suit the functions installed: the counting pair expects a Counting, while
        // the socket module works on the handle that ZabCOM_Info sets up.
        if (counting_) {
            st->funcs.send = Send;
            st->funcs.recv = Recv;
            st->com_pri = &conn;
        } else {
            ZabCOM_GetFuncs(&st->funcs);
            ZabCOM_Info(&st->com_pri, &conn.fd, nullptr, 0);
        }
        Catalog cat;
        for (bool more = true; more;) {
            ZabXPortRequest req;
            const size_t in0 = conn.in;
            if (!Read(x, &req)) break;
            req_bytes = conn.in - in0;
            ZabXPortResponse resp;
            ZabXPORTP_InitResponse(&resp);
            resp.func = req.func;
            // Set anew for each request, because a retrieval switches compression off on this same
            // stream.
            ZabXPORTP_XDRCompression(x, st->mod_2208);
            ZabXPORTP_XDRHold(x, 1);  // as the server's request processing does
            switch (req.func) {
                case XPORT_DOC_QUERY2: {
                    Window w;
                    for (int i = 0; i < kRows && more; ++i) {
                        cat.values[1].i = 4711 + i;  // rows differ, as those of a real hit list do
                        resp.parms.doc_query2.appl_grp = &cat.grp;
                        resp.parms.doc_query2.doc = &cat.row;
                        const size_t out0 = conn.out;
                        more = Write(x, &resp);
                        // w.due is false only during the first window, so the size kept is that of
                        // row i = 24, the last one written before deferring starts.
                        if (!w.due) row_bytes = conn.out - out0;  // rows built ahead wait
                        if ((i + 1) % 25 == 0) {
                            const size_t a0 = conn.in;
                            more = more && w.End(this, x);
                            // The first End reads nothing and leaves conn.in unchanged; the test
                            // keeps that from storing a size of 0. The first real size comes at i
                            // = 49.
                            if (a0 != conn.in) ack_bytes = conn.in - a0;
                        }
                    }
                    // Collects the last window's acknowledgement and sends whatever is still
                    // deferred, so that the closing answer follows all the rows.
                    more = more && w.Await(this, x);
                    // An answer without a document marks the end of the rows.
                    resp.parms.doc_query2.doc = nullptr;
                    more = more && Write(x, &resp);
                    break;
                }
                case XPORT_DOC_GET: {
                    ZabXPORTP_XDRCompression(x, 0);  // data answers travel in their own form
                    Window w;
                    uint32_t n = 0;
                    for (size_t off = 0; off < doc_.size() && more; off += kPiece, ++n) {
                        ZabXPortRespData& d = resp.parms.doc_get;
                        d.comp_type = 'D';
                        d.ann_type = 'U';
                        // The full 32767 except for the last piece, where 8388608 - 256 * 32767
                        // leaves 256.
                        d.size = static_cast<uint32_t>(std::min<size_t>(kPiece, doc_.size() - off));
                        d.buf = doc_.data() + off;
                        const size_t out0 = conn.out;
                        more = Write(x, &resp);
                        if (!w.due) piece_bytes = conn.out - out0;
                        // With 257 pieces the last one closes no window: it is built deferred
                        // after the 128th End, and the Await below sends it.
                        if ((n + 1) % 2 == 0) more = more && w.End(this, x);
                    }
                    more = more && w.Await(this, x);
                    // Clears size and buffer, so the closing answer carries no data.
                    resp.parms.doc_get = {};
                    more = more && Write(x, &resp);
                    break;
                }
                case XPORT_SERVER_DISCONNECT:
                    Write(x, &resp);
                    more = false;
                    break;
                // The version request that opens a session ends up here and gets an answer with
                // just its function code filled in.
                default:
                    more = Write(x, &resp);
                    break;
            }
            // The call stands on the left of && so that holding is ended even when more is already
            // false.
            more = ZabXPORTP_XDRHold(x, 0) != 0 && more;
            ZabXDR_Free(ZabXDR_Adapt<ZabXPORTP_XDRRequest>, &req);
        }
        // Only the socket module has a handle to give back. This comes before the stream is freed,
        // since st belongs to x, and the descriptor itself is closed below.
        if (!counting_) {
            st->funcs.srvr_disconnect(st->com_pri, ZABCOM_DISCONNECT_FORGET);
            st->funcs.srvr_term(st->com_pri);
        }
        ZabXPORTP_XDRDestroy(x, 819);
        ZabXPORTP_XDRFree(x);
        ::close(fd);
    }

    bool counting_;
    int lsn_ = -1;
    int port_ = 0;
    uint32_t next_id_ = 1;
    std::string doc_;
    std::thread th_;
};

// A session with the archive thread, at level 2219.
struct Session {
    ZabServer srvr{};
    // Constructed before the constructor body asks for its port, and destroyed after the
    // destructor body has sent the disconnect that lets its thread finish.
    ArchiveThread archive;
    bool ok = false;
    explicit Session(bool counting = false) : archive(counting) {
        srvr.con_info.type = ZAB_CONNECT_TYPE_TCPIP;
        std::strcpy(srvr.con_info.u.net.hostname, "127.0.0.1");
        srvr.con_info.u.net.u.tcpip.port = static_cast<uint16_t>(archive.port());
        srvr.os_clnt = {ZAB_OS_LINUX, 819};
        srvr.iconv_startup_hndl = Startup();
        ok = ZabXPORT_ClientRequest(&srvr, XPORT_VERSION, 2219u) == ZABCS_OKAY;
        srvr.con_info.flags1 = 0x50100000u;
        srvr.con_info.flags2 = 0x145u;
    }
    // Without this request the server thread would stay in Read and the join in archive's
    // destructor would not return.
    ~Session() {
        srvr.con_info.flags1 |= ZAB_FLAGS1_DISCONNECT;
        ZabXPORT_ClientRequest(&srvr, XPORT_SERVER_DISCONNECT);
    }
};

// pri is the server's pri_cb, so the caller must have pointed that at an int64_t before the
// request.
int CountRow(void* pri, ZabDoc*) {
    ++*static_cast<int64_t*>(pri);
    return ZABCS_ROW_RELEASE;
}

int CountData(void* pri, char*, uint32_t len) {
    *static_cast<int64_t*>(pri) += len;
    return 1;
}

size_t MeasuredRowBytes();

// The session is set up outside the timed loop. The rows are counted by the callback, so the rate
// rests on rows delivered, not on kRows.
void BM_EngineDocQuery(benchmark::State& state) {
    Session s;
    if (!s.ok) {
        state.SkipWithError("no session");
        return;
    }
    Catalog cat;
    int64_t rows = 0;
    s.srvr.pri_cb = &rows;
    for (auto _ : state) {
        const ZabCS rc = ZabXPORT_ClientRequest(&s.srvr, XPORT_DOC_QUERY2, &cat.grp, "num > 0", nullptr,
                                                nullptr, nullptr, 0, static_cast<int>('N'), 0u, CountRow);
        if (rc != ZABCS_OKAY) state.SkipWithError("query failed");
    }
    state.SetItemsProcessed(rows);
    // Asked for after the loop, because the first call runs a whole counting session that must not
    // be timed.
    state.counters["row_bytes"] = static_cast<double>(MeasuredRowBytes());
}
// Real time, because much of the work is done in the server thread, which this thread's CPU time
// would leave out.
BENCHMARK(BM_EngineDocQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineRetrieval(benchmark::State& state) {
    Session s;
    if (!s.ok) {
        state.SkipWithError("no session");
        return;
    }
    Catalog cat;
    int64_t bytes = 0;
    s.srvr.pri_cb = &bytes;
    for (auto _ : state) {
        const ZabCS rc = ZabXPORT_ClientRequest(&s.srvr, XPORT_DOC_GET, &cat.grp, nullptr, nullptr, &cat.row,
                                                nullptr, static_cast<int>('A'), static_cast<int>('D'),
                                                static_cast<int>('N'), CountData);
        if (rc != ZABCS_OKAY) state.SkipWithError("retrieval failed");
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_EngineRetrieval)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plain loop: one request of req bytes, then count answers of each bytes with a small
// acknowledgement after every window answers, and a last answer.
void PlainExchange(int fd, size_t req, size_t each, int count, int window, size_t ack,
                   std::vector<char>& buf) {
    FdSend(&fd, buf.data(), static_cast<int>(req));
    // PlainServer runs the same loop with send and receive swapped. Count, window and sizes must
    // agree on both sides, or each ends up waiting for the other.
    for (int i = 0; i < count; ++i) {
        FdRecv(&fd, buf.data(), static_cast<int>(each));
        if ((i + 1) % window == 0) FdSend(&fd, buf.data(), static_cast<int>(ack));
    }
    FdRecv(&fd, buf.data(), 24);
}

// Ends after the agreed number of exchanges, or earlier when a request arrives short because the
// client has closed.
void PlainServer(int lsn, size_t req, size_t each, int count, int window, size_t ack, int iterations) {
    int fd = ::accept(lsn, nullptr, nullptr);
    NoDelay(fd);
    // The extra 64 bytes leave room for the 24-byte last answer even if the measured sizes are
    // very small.
    std::vector<char> buf(std::max(each, req) + 64, 'y');
    for (int k = 0; k < iterations; ++k) {
        if (FdRecv(&fd, buf.data(), static_cast<int>(req)) != static_cast<int>(req)) break;
        for (int i = 0; i < count; ++i) {
            FdSend(&fd, buf.data(), static_cast<int>(each));
            if ((i + 1) % window == 0) FdRecv(&fd, buf.data(), static_cast<int>(ack));
        }
        FdSend(&fd, buf.data(), 24);
    }
    ::close(fd);
}

void RunPlain(benchmark::State& state, size_t req, size_t each, int count, int window, size_t ack) {
    int port = 0;
    const int lsn = Listen(&port);
    // The server is told in advance how many exchanges the timed loop will make, so no stop
    // message is needed.
    const int iterations = static_cast<int>(state.max_iterations);
    std::thread server(PlainServer, lsn, req, each, count, window, ack, iterations);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    NoDelay(fd);
    std::vector<char> buf(std::max(each, req) + 64, 'z');
    int done = 0;
    for (auto _ : state) {
        PlainExchange(fd, req, each, count, window, ack, buf);
        ++done;
    }
    ::close(fd);
    // The client's end is closed first, so a server still waiting for a request sees the end of
    // the connection and the join returns.
    server.join();
    ::close(lsn);
    (void)done;
}

// Message sizes as the engine's exchange puts them on the wire (measured once).
struct Sizes {
    size_t req = 200, row = 100, ack = 100, piece = kPiece + 40;
};
// Runs one query and one retrieval over a counting session on first use and keeps the result. The
// benchmarks call it outside their timed loops.
const Sizes& Measured() {
    static const Sizes s = [] {
        Sizes z;
        Session session(true);
        Catalog cat;
        int64_t n = 0;
        session.srvr.pri_cb = &n;
        ZabXPORT_ClientRequest(&session.srvr, XPORT_DOC_QUERY2, &cat.grp, "num > 0", nullptr, nullptr,
                               nullptr, 0, static_cast<int>('N'), 0u, CountRow);
        // Taken before the retrieval, whose own request would overwrite req_bytes. The
        // acknowledgement size is likewise measured only by the query, and both plain benchmarks
        // use these two values.
        z.req = session.archive.req_bytes;
        z.row = session.archive.row_bytes;
        z.ack = session.archive.ack_bytes;
        ZabXPORT_ClientRequest(&session.srvr, XPORT_DOC_GET, &cat.grp, nullptr, nullptr, &cat.row, nullptr,
                               static_cast<int>('A'), static_cast<int>('D'), static_cast<int>('N'),
                               CountData);
        z.piece = session.archive.piece_bytes;
        return z;
    }();
    return s;
}

size_t MeasuredRowBytes() {
    return Measured().row;
}

void BM_PlainDocQuery(benchmark::State& state) {
    const Sizes& z = Measured();
    // The window of 25 has to match the one in Serve for the two benchmarks to be comparable.
    RunPlain(state, z.req, z.row, kRows, 25, z.ack);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
    state.counters["row_bytes"] = static_cast<double>(z.row);
}
BENCHMARK(BM_PlainDocQuery)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_PlainRetrieval(benchmark::State& state) {
    const Sizes& z = Measured();
    // Rounded up: (8388608 + 32766) / 32767 gives 257, the number of pieces Serve sends.
    const int pieces = static_cast<int>((kDocBytes + kPiece - 1) / kPiece);
    // All 257 messages have the full measured size, although the engine's last piece is shorter;
    // the rate below still counts just the document's bytes.
    RunPlain(state, z.req, z.piece, pieces, 2, z.ack);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kDocBytes));
}
BENCHMARK(BM_PlainRetrieval)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

// Main checks the conversion tables before any benchmark runs, which Startup relies on, as it does
// not look at the result of its own start-up call.
int main(int argc, char** argv) {
    return kelxportbench::Main(argc, argv);
}
