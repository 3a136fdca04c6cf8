// signature_algorithms (RFC 5246 section 7.4.1.4.1, RFC 8446 section
// 4.2.3): our pairs from the connection's suites record; the peer's go into
// the suites record the caller hands over, at most kPairListSize bytes.
#include <cstring>

#include "core/internal.h"
#include "extensions/extension.h"

namespace tirn {
namespace {

// Bit b for every RSA-PSS scheme 08 b of the list that names a hash
// (b at most 6) or an RSA-PSS key (9 to 11).
uint16_t PssSchemesOf(const uint8_t* pairs, size_t length)
{
    uint16_t bits = 0;
    for (size_t i = 0; i + 1 < length; i += 2) {
        const uint8_t b = pairs[i + 1];
        if (pairs[i] == HashAlgorithm::kIntrinsic && (b <= 6 || (b >= 9 && b <= 11)))
            bits = static_cast<uint16_t>(bits | (1u << b));
    }
    return bits;
}

} // namespace

// A ClientHello leaves it out when there are no pairs to offer.
bool WantSignatureAlgorithms(const ExtensionBlock& block, const TlsExtension*)
{
    if (block.msgBit != MessageBit::kClientHello)
        return true;
    return block.conn->handshake.suites != nullptr && block.conn->handshake.suites->pairSz > 0;
}

void WriteSignatureAlgorithms(ExtensionBlock& block, const TlsExtension*, WireWriter& out)
{
    const SslSuites* suites = block.conn->handshake.suites;
    const uint16_t n = suites == nullptr ? 0 : suites->pairSz;
    const size_t at = out.Open16();
    if (n > 0)
        out.Bytes(suites->pairs, n);
    out.Close16(at);
    if (!out.Counting())
        block.conn->handshake.pssSchemes = n > 0 ? PssSchemesOf(suites->pairs, n) : 0;
}

int ReadPairList(WireReader body, uint8_t* kept, uint16_t* keptSz, WireReader* whole)
{
    WireReader list;
    if (body.Left() < 4 || body.Left() % 2 != 0 || !body.Sub16(list) || !body.Empty())
        return TIRNSSL_ERR_BUFFER;
    const size_t n = list.Left() < kPairListSize ? list.Left() : kPairListSize;
    memcpy(kept, list.Data(), n);
    *keptSz = static_cast<uint16_t>(n);
    if (whole != nullptr)
        *whole = list;
    return 0;
}

int ParseSignatureAlgorithms(ExtensionBlock& block, WireReader body)
{
    WireReader list;
    const int ret = ReadPairList(body, block.suites->pairs, &block.suites->pairSz, &list);
    if (ret == 0)
        block.conn->handshake.pssSchemes = PssSchemesOf(list.Data(), list.Left());
    return ret;
}

// A TLS 1.3 ClientHello must carry it (RFC 8446 section 9.2).
int MissSignatureAlgorithms(ExtensionBlock& block)
{
    const bool tls13 = block.conn->version.major == kSslMajor && block.conn->version.minor >= kTls13Minor;
    if (tls13 && block.msgType == ExtensionMessage::kClientHello)
        return TIRNSSL_ERR_INCOMPLETE_DATA;
    return 0;
}

} // namespace tirn
