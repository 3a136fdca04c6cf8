// The keys, certificates and DH parameters tests/tls/certs/make_creds.sh
// makes with the openssl command line, and small helpers over them.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "generated.h"
#include "hex.h"
#include "core/internal.h"
#include "codec/der_buffer.h"
#include "x509/x509.h"
#include "process.h"
#include "tirnssl/ca_manager.h"
#include "tirnssl/credentials.h"

namespace credtest {

using tirntest::Bytes;

constexpr int kPem = TIRN_FORMAT_PEM;
constexpr int kDer = TIRN_FORMAT_DER;
constexpr int kRaw = TIRN_FORMAT_RAW;

// The folder of generated files, or "" without openssl.
inline const std::string& Dir()
{
    static const std::string dir = tirntest::HaveProgram("openssl")
                                       ? tirntest::GeneratedDir(std::string(TIRN_SOURCE_DIR) +
                                                                    "/tests/tls/certs/make_creds.sh",
                                                                "sh", "tls-creds", "done")
                                       : std::string();
    return dir;
}

inline std::string Path(const std::string& name)
{
    return Dir() + "/" + name;
}

inline std::string Text(const std::string& name)
{
    return tirntest::ReadWholeFile(Path(name));
}

inline Bytes File(const std::string& name)
{
    const std::string s = Text(name);
    return Bytes(s.begin(), s.end());
}

inline Bytes Of(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

inline Bytes Of(const DerBuffer* der)
{
    return der == nullptr ? Bytes() : Bytes(der->data, der->data + der->length);
}

inline Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A chain buffer as the loaders store it: each certificate behind its
// 3-byte length.
inline Bytes WireChain(std::initializer_list<Bytes> certs)
{
    Bytes out;
    for (const Bytes& c : certs) {
        out.push_back(static_cast<uint8_t>(c.size() >> 16));
        out.push_back(static_cast<uint8_t>(c.size() >> 8));
        out.push_back(static_cast<uint8_t>(c.size()));
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

inline bool EndsWith(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

inline int FormatOf(const std::string& name)
{
    return EndsWith(name, ".der") ? TIRN_FORMAT_DER : TIRN_FORMAT_PEM;
}

// The DER file beside a PEM one, or "" when there is none.
inline std::string DerTwin(const std::string& name)
{
    if (!EndsWith(name, ".pem"))
        return std::string();
    const std::string der = name.substr(0, name.size() - 4) + ".der";
    return access(Path(der).c_str(), R_OK) == 0 ? der : std::string();
}

inline long Size(const Bytes& b)
{
    return static_cast<long>(b.size());
}

// Whether the manager holds the CA whose DER certificate this is.
inline bool Known(CaManager* cm, const Bytes& der)
{
    DecodedCert cert;
    tirn::InitDecodedCert(&cert, der.data(), static_cast<uint32_t>(der.size()), nullptr);
    const bool parsed = tirn::ParseAndVerifyCert(&cert, TC_DER_CA_CERT, tirn::kCertParseOnly, nullptr) == 0;
    const bool known = parsed && tirn::FindCaByKeyId(cm, cert.subjectKeyId) != nullptr;
    tirn::FreeDecodedCert(&cert);
    return known;
}

// A context or connection released when it goes out of scope.
template <typename T, void (*Release)(T*)>
class Handle {
public:
    explicit Handle(T* p) : p_(p) {}
    ~Handle() { Release(p_); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    operator T*() const { return p_; }

private:
    T* p_;
};

struct Context : Handle<SslContext, TirnSSL_CTX_Free> {
    explicit Context(SslMethod* method) : Handle(TirnSSL_CTX_New(method)) {}
};

struct Connection : Handle<SslConnection, TirnSSL_FreeConnection> {
    explicit Connection(SslContext* ctx) : Handle(TirnSSL_NewConnection(ctx)) {}
};

// Loads a certificate and key from files into a context: both 1.
inline ::testing::AssertionResult LoadPair(SslContext* ctx, const std::string& cert, const std::string& key,
                                           int format = TIRN_FORMAT_PEM)
{
    const int c = TirnSSL_CTX_UseCertificateFile(ctx, Path(cert).c_str(), format);
    const int k = TirnSSL_CTX_UsePrivateKeyFile(ctx, Path(key).c_str(), format);
    if (c == 1 && k == 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << cert << " -> " << c << ", " << key << " -> " << k;
}

// A test over a fresh server context, with the library started.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Dir().empty())
            TIRN_MISSING() << "openssl is missing, or make_creds.sh failed (its output is above)";
        ASSERT_EQ(TirnSSL_Init(), 1);
        ctx_ = TirnSSL_CTX_New(TirnSSL_Tls12ServerMethod());
        ASSERT_NE(ctx_, nullptr);
    }
    void TearDown() override
    {
        TirnSSL_CTX_Free(ctx_);
        TirnSSL_Cleanup();
    }
    SslContext* ctx_ = nullptr;
};

// What a context holds of its own credentials, to see that a failed load
// changed nothing.
struct Held {
    Bytes cert, chain, key;
    int chainCount;
    uint8_t keyDesc;
    int keySize;
    uint16_t flags;
    int curve;
    bool operator==(const Held&) const = default;
};

inline Held HeldBy(const SslContext* ctx)
{
    return {Of(ctx->certificate), Of(ctx->certChain), Of(ctx->privateKey), ctx->chainCount,
            ctx->keyDesc,         ctx->keySize,       ctx->flags,          ctx->certKeyCurve};
}

} // namespace credtest

#define CREDS_OR_SKIP()                                                                                    \
    if (credtest::Dir().empty())                                                                           \
    TIRN_MISSING() << "openssl is missing, or make_creds.sh failed (its output is above)"
