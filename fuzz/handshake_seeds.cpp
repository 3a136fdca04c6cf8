// Writes the seeds of the handshake fuzz targets: per mode, our client and
// our server (both with the targets' fixed generators) run a full handshake
// through byte queues; the client's flights behind the mode byte seed the
// server target, the server's flights seed the client target. Each seed is
// then replayed the way its target runs it, to show it still gets through.
// Built and run by hand (see fuzz/CMakeLists.txt).
#include <cstdio>
#include <string>
#include <vector>

#include "handshake_fuzz.h"

namespace {

bool Write(const std::string& path, uint8_t mode, const std::vector<uint8_t>& flights)
{
    std::vector<uint8_t> seed(1, mode);
    seed.insert(seed.end(), flights.begin(), flights.end());
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = fwrite(seed.data(), 1, seed.size(), f) == seed.size();
    return fclose(f) == 0 && ok;
}

// One side's call; 1 finished, 0 wants more, -1 failed.
int Step(SslConnection* conn, bool server, bool& done)
{
    if (done)
        return 1;
    const int ret = server ? TirnSSL_accept(conn) : TirnSSL_connect(conn);
    if (ret == 1) {
        done = true;
        return 1;
    }
    return hsfuzz::Wants(conn, ret) ? 0 : -1;
}

// The handshake of one mode; the two sides' flights in toServer/toClient.
// Both sides run the mode, so negotiating ones speak TLS 1.3; with
// tls12Peer the side not in test speaks TLS 1.2 only (the CBC modes have
// no TLS 1.3 suite to agree on).
bool Pair(int mode, bool serverInTest, bool tls12Peer, std::vector<uint8_t>& toServer,
          std::vector<uint8_t>& toClient)
{
    toServer.clear();
    toClient.clear();
    const hsfuzz::Mode m = hsfuzz::ModeOf(static_cast<uint8_t>(mode));
    hsfuzz::Mode peer = m;
    peer.negotiate = peer.negotiate && !tls12Peer;
    SslContext* cctx = hsfuzz::ClientContext(serverInTest ? peer : m);
    SslContext* sctx = hsfuzz::ServerContext(serverInTest ? m : peer);
    hsfuzz::Queue cin, sin;
    cin.live = sin.live = true;
    SslConnection* c = cctx ? hsfuzz::Open(cctx, hsfuzz::kClientSide, &cin, &toServer) : nullptr;
    SslConnection* s = sctx ? hsfuzz::Open(sctx, hsfuzz::kServerSide, &sin, &toClient) : nullptr;
    bool cdone = false, sdone = false, failed = c == nullptr || s == nullptr;
    for (int round = 0; round < hsfuzz::kMaxCalls && !failed && !(cdone && sdone); round++) {
        cin.data = toClient.data();
        cin.size = toClient.size();
        failed = Step(c, false, cdone) < 0;
        sin.data = toServer.data();
        sin.size = toServer.size();
        failed = failed || Step(s, true, sdone) < 0;
    }
    if (failed || !(cdone && sdone))
        fprintf(stderr, "mode %d: handshake failed (client error %d, server error %d)\n", mode,
                c ? c->error : 0, s ? s->error : 0);
    TirnSSL_FreeConnection(c);
    TirnSSL_FreeConnection(s);
    TirnSSL_CTX_Free(cctx);
    TirnSSL_CTX_Free(sctx);
    return !failed && cdone && sdone;
}

// The target's run of one seed: true when the handshake finished.
bool Replay(uint8_t mode, const std::vector<uint8_t>& flights, bool server)
{
    const hsfuzz::Mode m = hsfuzz::ModeOf(mode);
    SslContext* ctx = server ? hsfuzz::ServerContext(m) : hsfuzz::ClientContext(m);
    hsfuzz::Queue in {flights.data(), flights.size(), 0};
    SslConnection* conn =
        ctx ? hsfuzz::Open(ctx, server ? hsfuzz::kServerSide : hsfuzz::kClientSide, &in, nullptr) : nullptr;
    int ret = 0;
    for (int i = 0; conn != nullptr && i < hsfuzz::kMaxCalls; i++) {
        ret = server ? TirnSSL_accept(conn) : TirnSSL_connect(conn);
        if (!hsfuzz::Wants(conn, ret))
            break;
    }
    TirnSSL_FreeConnection(conn);
    TirnSSL_CTX_Free(ctx);
    return ret == 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <fuzz/corpus directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    int bad = 0;
    for (uint8_t mode = 0; mode < hsfuzz::kModeCount; mode++) {
        for (const bool server : {true, false}) {
            std::vector<uint8_t> toServer, toClient;
            const bool ok = Pair(mode, server, false, toServer, toClient) ||
                            (hsfuzz::ModeOf(mode).cbc && Pair(mode, server, true, toServer, toClient));
            if (!ok) {
                bad++;
                continue;
            }
            const std::vector<uint8_t>& flights = server ? toServer : toClient;
            const char* target = server ? "server" : "client";
            if (!Write(dir + "/handshake_" + target + "/mode" + std::to_string(mode) + ".bin", mode, flights))
                return 1;
            const bool done = Replay(mode, flights, server);
            bad += done ? 0 : 1;
            printf("mode %u, %s: %zu bytes; replay %s\n", mode, target, flights.size(), done ? "finishes" : "stops");
        }
    }
    TirnSSL_Cleanup();
    return bad == 0 ? 0 : 1;
}
