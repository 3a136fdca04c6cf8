// A side of the in-memory pair that signs wrongly, for rows that must see
// the peer refuse its signature: over other data than the parameters or
// the transcript it should sign (the digest it signs has one bit flipped),
// or, set up by the row's context, with a key its certificate does not
// hold. Everything else it sends is as it should be, so the peer's
// signature check is the only thing that can stop the handshake.
#pragma once

#include <cstdint>
#include <vector>

#include "core/internal.h"
#include "handshake/handshake.h"

namespace hstest {

enum class BadSigning {
    OtherKey, // a key of the certificate's type that the certificate does not hold
    OtherData, // the right key over a digest with its first bit flipped
};

inline const char* Describe(BadSigning b)
{
    return b == BadSigning::OtherKey ? "another key" : "other data";
}

// While it lives, conn signs over other data; one at a time.
class SignsOtherData {
public:
    explicit SignsOtherData(const SslConnection* conn)
    {
        who() = conn;
        tirn::SetSigningHook(Flip);
    }
    ~SignsOtherData()
    {
        tirn::SetSigningHook(nullptr);
        who() = nullptr;
    }
    SignsOtherData(const SignsOtherData&) = delete;
    SignsOtherData& operator=(const SignsOtherData&) = delete;

    // How many signatures it made wrongly.
    static int& Made()
    {
        static int n = 0;
        return n;
    }

private:
    static const SslConnection*& who()
    {
        static const SslConnection* conn = nullptr;
        return conn;
    }

    static int Flip(SslConnection* conn, tirn::SigScheme scheme, const uint8_t* digest, uint32_t size,
        uint8_t* out, uint32_t* outSize, tirn::Signer sign)
    {
        if (conn != who() || size == 0)
            return sign(conn, scheme, digest, size, out, outSize);
        std::vector<uint8_t> other(digest, digest + size);
        other[0] ^= 0x80;
        Made()++;
        return sign(conn, scheme, other.data(), size, out, outSize);
    }
};

} // namespace hstest
