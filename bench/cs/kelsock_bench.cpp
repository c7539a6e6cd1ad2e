// Socket module throughput over loopback: bytes sent and received through ZabCOM_Send and
// ZabCOM_Recv in pieces of several sizes, beside plain blocking write and read of the same pieces on
// an ordinary socket. The other end is a plain socket drained or fed by a thread.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/cs/kelsock_testutil.h"
#include "kelcom.h"

namespace {

using namespace kelsock_test;

constexpr size_t kPerIteration = 16u << 20;

// A loopback listener with one client: either the module's handle or a plain blocking socket.
struct Link {
    Listener listener;
    Fd peer;   // the accepted end, plain
    Fd plain;  // plain client (when not through the module)
    void* com = nullptr;

    explicit Link(bool module) {
        if (!listener.ok()) return;
        if (module) {
            ZabConnectInfo info = ClientInfo("127.0.0.1", listener.port());
            if (ZabCOM_ClientConnect(&com, &info, nullptr) != ZABCS_OKAY) return;
        } else {
            plain = Dial(listener.port());
            if (plain.get() < 0) return;
        }
        peer = listener.Accept();
    }
    ~Link() {
        EndPeer();
        if (com != nullptr) ZabCOM_ClientDisconnect(com);
    }
    bool ok() const { return peer.get() >= 0; }
    // Ends the peer's socket in both directions, so the peer thread's read or write returns.
    void EndPeer() {
        if (peer.get() >= 0) shutdown(peer.get(), SHUT_RDWR);
    }
};

bool PlainRead(int fd, char* p, size_t n) {
    while (n > 0) {
        const ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

void Send(benchmark::State& state, bool module) {
    const size_t piece = static_cast<size_t>(state.range(0));
    Link link(module);
    if (!link.ok()) {
        state.SkipWithError("no loopback connection");
        return;
    }
    std::thread sink([&] {
        std::vector<char> buf(1 << 16);
        while (read(link.peer.get(), buf.data(), buf.size()) > 0) {
        }
    });
    const std::string data(piece, 'x');
    for (auto _ : state) {
        for (size_t done = 0; done < kPerIteration; done += piece) {
            const bool ok = module ? ZabCOM_Send(link.com, data.data(), static_cast<int>(piece)) ==
                                         static_cast<int>(piece)
                                   : WriteAll(link.plain.get(), data.data(), piece);
            if (!ok) {
                state.SkipWithError("send failed");
                break;
            }
        }
    }
    link.EndPeer();
    sink.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPerIteration));
}

void Recv(benchmark::State& state, bool module) {
    const size_t piece = static_cast<size_t>(state.range(0));
    Link link(module);
    if (!link.ok()) {
        state.SkipWithError("no loopback connection");
        return;
    }
    std::thread source([&] {
        const std::string data(1 << 16, 'y');
        while (WriteAll(link.peer.get(), data.data(), data.size())) {
        }
    });
    std::string buf(piece, '\0');
    for (auto _ : state) {
        for (size_t done = 0; done < kPerIteration; done += piece) {
            const bool ok =
                module ? ZabCOM_Recv(link.com, buf.data(), static_cast<int>(piece)) == static_cast<int>(piece)
                       : PlainRead(link.plain.get(), buf.data(), piece);
            if (!ok) {
                state.SkipWithError("receive failed");
                break;
            }
        }
    }
    link.EndPeer();
    source.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPerIteration));
}

void BM_ModuleSend(benchmark::State& state) {
    Send(state, true);
}
void BM_PlainWrite(benchmark::State& state) {
    Send(state, false);
}
void BM_ModuleRecv(benchmark::State& state) {
    Recv(state, true);
}
void BM_PlainRead(benchmark::State& state) {
    Recv(state, false);
}

// 512 bytes (small records), 8192 (the record size of the protocol), 64 KiB (bulk data).
BENCHMARK(BM_ModuleSend)->Arg(512)->Arg(8192)->Arg(65536)->UseRealTime();
BENCHMARK(BM_PlainWrite)->Arg(512)->Arg(8192)->Arg(65536)->UseRealTime();
BENCHMARK(BM_ModuleRecv)->Arg(512)->Arg(8192)->Arg(65536)->UseRealTime();
BENCHMARK(BM_PlainRead)->Arg(512)->Arg(8192)->Arg(65536)->UseRealTime();

}  // namespace
