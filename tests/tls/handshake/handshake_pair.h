// Full TLS 1.0-1.2 handshakes between our client and our server over the
// in-memory pair: credentials made with openssl (tests/tls/certs), a
// settings row per case, and the drive that runs both machines to the end.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "../certs/creds.h"
#include "core/internal.h"
#include "tirnssl/ca_manager.h"
#include "tirnssl/credentials.h"
#include "tirnssl/data.h"
#include "tirnssl/handshake.h"
#include "tirnssl/keys.h"
#include "tls_pair.h"

namespace hstest {

using tirntest::Side;
using tirntest::StepResult;
using tirntest::TlsPair;

enum class Key { None, Rsa, Ec };

inline const char* CertFile(Key k)
{
    return k == Key::Rsa ? "rsa.crt.pem" : "ec.crt.pem";
}

inline const char* KeyFile(Key k)
{
    return k == Key::Rsa ? "rsa.p8.pem" : "ec.p8.pem";
}

// One handshake's settings.
struct Config {
    Key serverKey = Key::Rsa;
    Key clientKey = Key::None;
    const char* suites = nullptr; // both sides' cipher list
    bool verifyClient = false;    // the server asks for (and requires) a client certificate
    bool dh = true;               // the server has DH parameters
    const char* serverTrusts = nullptr; // the CA the server checks client chains with, when not the client's own
    const char* clientTrusts = nullptr; // the CA the client checks the server with, when not the server's own
    std::function<void(Side, SslContext*)> context; // more settings per side
};

inline bool Load(SslContext* ctx, Key key)
{
    if (key == Key::None)
        return true;
    return TirnSSL_CTX_UseCertificateFile(ctx, credtest::Path(CertFile(key)).c_str(), credtest::kPem) == 1 &&
           TirnSSL_CTX_UsePrivateKeyFile(ctx, credtest::Path(KeyFile(key)).c_str(), credtest::kPem) == 1;
}

inline tirntest::ContextSetup Contexts(const Config& s)
{
    return [s](Side side, SslContext* ctx) {
        bool ok = true;
        if (side == Side::Server) {
            ok = Load(ctx, s.serverKey);
            if (ok && s.dh)
                ok = TirnSSL_CTX_SetDhParamsFile(ctx, credtest::Path("ffdhe2048.pem").c_str(), credtest::kPem) == 1;
            if (ok && s.verifyClient) {
                TirnSSL_CTX_SetVerify(ctx, TIRN_VERIFY_PEER | TIRN_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
                const char* ca = s.serverTrusts != nullptr ? s.serverTrusts
                                 : s.clientKey != Key::None ? CertFile(s.clientKey)
                                                            : nullptr;
                if (ca != nullptr)
                    ok = TirnSSL_CTX_LoadCaLocations(ctx, credtest::Path(ca).c_str(), nullptr) == 1;
            }
        } else {
            ok = Load(ctx, s.clientKey);
            TirnSSL_CTX_SetVerify(ctx, TIRN_VERIFY_PEER, nullptr);
            const char* ca = s.clientTrusts != nullptr ? s.clientTrusts : CertFile(s.serverKey);
            if (ok)
                ok = TirnSSL_CTX_LoadCaLocations(ctx, credtest::Path(ca).c_str(), nullptr) == 1;
        }
        if (ok && s.suites != nullptr)
            ok = TirnSSL_CTX_SetCipherList(ctx, s.suites) == 1;
        if (ok && s.context)
            s.context(side, ctx);
        return ok;
    };
}

// One call of a side's handshake as a drive step.
inline StepResult HandshakeStep(SslConnection* conn, Side side)
{
    const int ret = side == Side::Client ? TirnSSL_connect(conn) : TirnSSL_accept(conn);
    if (ret == 1)
        return StepResult::Done;
    const int err = conn->error;
    return err == TIRNSSL_ERR_WANT_READ || err == TIRNSSL_ERR_WANT_WRITE ? StepResult::Again : StepResult::Failed;
}

inline tirntest::DriveResult Handshake(TlsPair& pair, int maxRounds = 2000)
{
    return tirntest::Drive([&] { return HandshakeStep(pair.Client(), Side::Client); },
                           [&] { return HandshakeStep(pair.Server(), Side::Server); }, maxRounds);
}

} // namespace hstest

namespace hstest {

// Writes data on one side and reads it all on the other, stepping both
// until it has arrived; true when the bytes came through unchanged.
inline bool Carry(TlsPair& pair, Side from, const std::vector<uint8_t>& data, int maxRounds = 20000)
{
    SslConnection* w = pair.Conn(from);
    SslConnection* r = pair.Conn(tirntest::Peer(from));
    size_t sent = 0;
    std::vector<uint8_t> got;
    for (int round = 0; round < maxRounds && got.size() < data.size(); round++) {
        if (sent < data.size()) {
            const int n = TirnSSL_write(w, data.data() + sent, static_cast<int>(data.size() - sent));
            if (n > 0)
                sent += static_cast<size_t>(n);
            else if (w->error != TIRNSSL_ERR_WANT_WRITE && w->error != TIRNSSL_ERR_WANT_READ)
                return false;
        }
        uint8_t buf[4096];
        const int n = TirnSSL_read(r, buf, sizeof buf);
        if (n > 0)
            got.insert(got.end(), buf, buf + n);
        else if (r->error != TIRNSSL_ERR_WANT_READ && r->error != TIRNSSL_ERR_WANT_WRITE)
            return false;
    }
    return got == data;
}

} // namespace hstest
