// A gateway whose archive server "PEER" is the scripted gateway peer in front of the archive server
// program over the sample archive: printer queries, index updates and (unless forwarded) prints
// are answered and recorded by the peer, everything else by the real server.
#ifndef KELWWW_UPD_PEERTEST_H
#define KELWWW_UPD_PEERTEST_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "cs/peer/kelpeer.h"
#include "kelwww_upd_testutil.h"
#include "srv/kelsrvd_testutil.h"

namespace kelwww_test {

// Requests travel from the gateway to the peer and from there to the daemon. Derived fixtures
// adjust the chain through PeerArgs and MoreIni, and tests read what the peer recorded through
// Records.
class PeerGateway : public DocGateway {
  protected:
    // The order is forced by the ports: the peer needs the daemon's, and ExtraIni needs the
    // peer's, so the base class is set up last.
    void SetUp() override {
        const kelsample_test::Sample& sm = kelsample_test::Sample::Get();
        ASSERT_EQ(sm.BuildRc(), 0) << KelSample_LastError();
        AddAudience();
        // Port 0 lets the system pick a free port, which port() then reports.
        daemon_ = std::make_unique<kelsrvd_test::Daemon>(
            std::vector<std::string>{"--dir", sm.Info().root, "--name", KELSAMPLE_SERVER, "--address",
                                     "127.0.0.1", "--port", "0", "--foreground"},
            sm.Info().dir);
        ASSERT_GT(daemon_->port(), 0);
        record_ = dir_ / "peer.jsonl";
        std::vector<std::string> args = {"upstream=" + std::to_string(daemon_->port()), "record=" + record_};
        for (const std::string& a : PeerArgs()) args.push_back(a);
        peer_ = std::make_unique<kelpeer::ScriptPeer>(kelpeer::Script("gw_peer.py"), "serve", args,
                                                      kelpeer::Timing{20000, 60000, true});
        ASSERT_GT(peer_->port(), 0);
        DocGateway::SetUp();
    }
    // The peer goes before the daemon it forwards to. A test may have stopped it already; StopPeer
    // then does nothing more.
    void TearDown() override {
        StopPeer();
        daemon_.reset();
        DocGateway::TearDown();
    }
    virtual std::vector<std::string> PeerArgs() const { return {}; }
    // MoreIni is appended after the server's keys, so its text has to open a section of its own or
    // its keys would fall into this one.
    std::string ExtraIni() const override {
        return "[@SRV@_PEER]\nHOST=127.0.0.1\nPROTOCOL=2\nPORT=" + std::to_string(peer_->port()) + "\n" +
               MoreIni();
    }
    virtual std::string MoreIni() const { return ""; }

    // Ends the peer; its verdict.
    std::string StopPeer() {
        // Later calls return the verdict kept from the first.
        if (!peer_) return stopped_;
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(peer_->port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            // The terminating zero is not sent, only the 12 bytes of the line. A failed connection
            // is passed over, and the verdict is still fetched.
            const char stop[] = "GWPEER-STOP\n";
            (void)!write(fd, stop, sizeof stop - 1);
        }
        if (fd >= 0) close(fd);
        stopped_ = peer_->Result();
        peer_.reset();
        return stopped_;
    }

    // The records of the peer of one kind ("update", "print", "printers"), one JSON text each.
    std::vector<std::string> Records(const std::string& kind) const {
        // The file is read afresh on each call, so a test can count again after further requests.
        std::vector<std::string> out;
        const std::string all = kel_test::ReadFile(record_);
        size_t at = 0;
        while (at < all.size()) {
            size_t nl = all.find('\n', at);
            if (nl == std::string::npos) nl = all.size();
            const std::string line = all.substr(at, nl - at);
            // The closing quote is part of the pattern, so "print" does not also match "printers".
            if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) out.push_back(line);
            at = nl + 1;
        }
        return out;
    }

    // Nothing is escaped here, so both values must already be fit for a query string.
    static std::string Peer(const char* user, const char* passwd) {
        return std::string("_s=PEER&_u=") + user + "&_p=" + passwd;
    }
    static std::string Alice() { return Peer(KELSAMPLE_EAST_USERID, KELSAMPLE_EAST_PASSWD); }
    static std::string Admin() { return Peer(KELSAMPLE_ADMIN_USERID, KELSAMPLE_ADMIN_PASSWD); }
    static std::string Outsider() { return Peer(KELSAMPLE_OUTSIDER_USERID, KELSAMPLE_OUTSIDER_PASSWD); }

    // Declared before the peer and so destroyed after it.
    std::unique_ptr<kelsrvd_test::Daemon> daemon_;
    std::unique_ptr<kelpeer::ScriptPeer> peer_;
    std::string record_;
    std::string stopped_;
};

}  // namespace kelwww_test

#endif
