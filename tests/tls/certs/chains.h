// The certificate chains tests/tls/certs/make_chains.sh makes with the
// openssl command line, and helpers that put them into Certificate
// messages and connections.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "generated.h"
#include "hex.h"
#include "process.h"
#include "tirnssl/ca_manager.h"
#include "tirnssl/credentials.h"
#include "tirnssl/ssl.h"

namespace chaintest {

using tirntest::Bytes;

// The folder of generated chains, or "" without openssl.
inline const std::string& Dir()
{
    static const std::string dir =
        tirntest::HaveProgram("openssl")
            ? tirntest::GeneratedDir(std::string(TIRN_SOURCE_DIR) + "/tests/tls/certs/make_chains.sh", "sh",
                                     "tls-chains", "done")
            : std::string();
    return dir;
}

inline std::string Path(const std::string& name)
{
    return Dir() + "/" + name;
}

// The DER (name.der) or PEM (name.pem) bytes of a certificate.
inline Bytes Der(const std::string& name)
{
    const std::string s = tirntest::ReadWholeFile(Path(name + ".der"));
    return Bytes(s.begin(), s.end());
}

inline Bytes Pem(const std::string& name)
{
    const std::string s = tirntest::ReadWholeFile(Path(name + ".pem"));
    return Bytes(s.begin(), s.end());
}

inline void Put24(Bytes& out, size_t n)
{
    out.push_back(static_cast<uint8_t>(n >> 16));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
}

// A Certificate message body over these certificates (DER), in the TLS
// 1.3 form with empty entry blocks when tls13.
inline Bytes Body(const std::vector<Bytes>& certs, bool tls13)
{
    Bytes list;
    for (const Bytes& c : certs) {
        Put24(list, c.size());
        list.insert(list.end(), c.begin(), c.end());
        if (tls13) {
            list.push_back(0);
            list.push_back(0);
        }
    }
    Bytes body;
    if (tls13)
        body.push_back(0);
    Put24(body, list.size());
    body.insert(body.end(), list.begin(), list.end());
    return body;
}

// The certificates by name, as DER.
inline std::vector<Bytes> Certs(std::initializer_list<std::string> names)
{
    std::vector<Bytes> out;
    for (const std::string& n : names)
        out.push_back(Der(n));
    return out;
}

// Trusts the CA in name.pem: 1 from the loader.
inline int Trust(SslContext* ctx, const std::string& name)
{
    const Bytes pem = Pem(name);
    return TirnSSL_CTX_LoadCaBuffer(ctx, pem.data(), static_cast<long>(pem.size()), TIRN_FORMAT_PEM);
}

} // namespace chaintest

#define CHAINS_OR_SKIP()                                                                                   \
    if (chaintest::Dir().empty())                                                                          \
    TIRN_MISSING() << "openssl is missing, or make_chains.sh failed (its output is above)"
