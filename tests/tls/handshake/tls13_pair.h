// A TLS 1.3 client and server over the in-memory pair with certificates
// from tests/tls/certs/make_chains.sh: the settings of one handshake (suite,
// group, client authentication, a forced HelloRetryRequest, the family of
// the certificates) and steps that drive TirnSSL_connect and
// TirnSSL_accept to the end.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/internal.h"
#include "tirnssl/ca_manager.h"
#include "tirnssl/credentials.h"
#include "tirnssl/data.h"
#include "tirnssl/handshake.h"
#include "tirnssl/keys.h"
#include "tirnssl/ssl.h"
#include "tirnssl/tls13.h"
#include "tls/certs/chains.h"
#include "tls_pair.h"

namespace tls13test {

using tirntest::Side;
using tirntest::StepResult;
using tirntest::TlsPair;

struct Config {
    const char* suite = "TLS13-AES128-GCM-SHA256";
    int group = 23;
    bool clientAuth = false;
    bool retry = false; // the client offers no share: the server must ask
    std::string family = "p256"; // rsa, p256 or p384
    bool serverCert = true;
    bool clientCert = true; // with clientAuth
    std::function<void(Side, SslContext*)> context; // more settings per side
};

inline bool Load(SslContext* ctx, const std::string& family)
{
    const tirntest::Bytes cert = chaintest::Pem(family + ".leaf1");
    const std::string key = tirntest::ReadWholeFile(chaintest::Path(family + ".leaf.key"));
    return TirnSSL_CTX_UseCertificateBuffer(ctx, cert.data(), static_cast<long>(cert.size()), TIRN_FORMAT_PEM) == 1 &&
           TirnSSL_CTX_UsePrivateKeyBuffer(ctx, reinterpret_cast<const uint8_t*>(key.data()),
                                           static_cast<long>(key.size()), TIRN_FORMAT_PEM) == 1;
}

// The contexts of a setup; false stops the pair.
inline tirntest::ContextSetup ContextsFor(const Config& s)
{
    return [s](Side side, SslContext* ctx) {
        if (TirnSSL_CTX_SetCipherList(ctx, s.suite) != 1 || chaintest::Trust(ctx, s.family + ".root") != 1)
            return false;
        if (side == Side::Server) {
            if (s.serverCert && !Load(ctx, s.family))
                return false;
            TirnSSL_CTX_SetVerify(ctx, s.clientAuth ? TIRN_VERIFY_PEER | TIRN_VERIFY_FAIL_IF_NO_PEER_CERT
                                                    : TIRN_VERIFY_NONE,
                                  nullptr);
        } else {
            TirnSSL_CTX_SetVerify(ctx, TIRN_VERIFY_PEER, nullptr);
            if (s.clientAuth && s.clientCert && !Load(ctx, s.family))
                return false;
        }
        if (s.context)
            s.context(side, ctx);
        return true;
    };
}

// A pair for the setup with the client's groups in place.
class Pair {
public:
    explicit Pair(const Config& s, SslMethod* client = TirnSSL_Tls13ClientMethod(),
                  SslMethod* server = TirnSSL_Tls13ServerMethod())
        : pair_(client, server, ContextsFor(s))
    {
        if (!pair_.Ok())
            return;
        int group = s.group;
        ok_ = TirnSSL_SetGroups(pair_.Client(), &group, 1) == 1 &&
              (!s.retry || TirnSSL_NoKeyShares(pair_.Client()) == 1);
    }

    bool Ok() const { return ok_; }
    TlsPair& operator*() { return pair_; }
    TlsPair* operator->() { return &pair_; }
    SslConnection* Client() const { return pair_.Client(); }
    SslConnection* Server() const { return pair_.Server(); }

private:
    TlsPair pair_;
    bool ok_ = false;
};

// One handshake call: done, again after want-read or want-write, or failed.
inline StepResult HandshakeStep(SslConnection* conn, bool client)
{
    const int ret = client ? TirnSSL_connect(conn) : TirnSSL_accept(conn);
    if (ret == 1)
        return StepResult::Done;
    const int error = conn->error;
    return error == TIRNSSL_ERR_WANT_READ || error == TIRNSSL_ERR_WANT_WRITE ? StepResult::Again
                                                                             : StepResult::Failed;
}

inline tirntest::DriveResult Handshake(TlsPair& pair, int rounds = 2000)
{
    return tirntest::Drive([&] { return HandshakeStep(pair.Client(), true); },
                           [&] { return HandshakeStep(pair.Server(), false); }, rounds);
}

inline bool Retry(SslConnection* conn)
{
    return conn->error == TIRNSSL_ERR_WANT_READ || conn->error == TIRNSSL_ERR_WANT_WRITE;
}

// Writes all of data from one side while the other reads it whole; false
// when either side fails or the bound is hit.
inline bool Transfer(TlsPair& pair, Side from, const std::vector<uint8_t>& data, int rounds = 400000)
{
    SslConnection* writer = pair.Conn(from);
    SslConnection* reader = pair.Conn(tirntest::Peer(from));
    size_t sent = 0;
    std::vector<uint8_t> got;
    std::vector<uint8_t> buf(20000);
    for (int i = 0; i < rounds && got.size() < data.size(); i++) {
        if (sent < data.size()) {
            const int n = TirnSSL_write(writer, data.data() + sent, static_cast<int>(data.size() - sent));
            if (n > 0)
                sent += static_cast<size_t>(n);
            else if (!Retry(writer))
                return false;
        }
        const int n = TirnSSL_read(reader, buf.data(), static_cast<int>(buf.size()));
        if (n > 0)
            got.insert(got.end(), buf.begin(), buf.begin() + n);
        else if (!Retry(reader))
            return false;
    }
    return got == data;
}

} // namespace tls13test
