// The Certificate message on the wire: the split of a peer's message into
// its entries, the TLS 1.3 entry extension blocks, and the writers that
// send our chain in records of at most 16384 bytes, resumable after a
// would-block.
#include "certs/cert_message.h"

#include <string.h>

#include <algorithm>

#include "extensions/extension.h"
#include "codec/der_buffer.h"
#include "keys/transcript.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirnssl/error.h"

namespace tirn {
namespace {

constexpr int kLength24 = 3;
constexpr int kLength16 = 2;
constexpr uint32_t kMaxLength24 = 0xffffff;
// Where a protected record's content is put together: after the header
// and the longest explicit IV, so making the IV cannot overwrite it.
constexpr int kContentPlace = kRecordHeaderSize + 16;

uint32_t Load24(const uint8_t* p)
{
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

void Store24(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}

// A read position inside [0, end) of one buffer; every take checks what
// is left first.
struct Cursor {
    const uint8_t* data;
    uint32_t at;
    uint32_t end;

    uint32_t Left() const { return end - at; }
    bool Take24(uint32_t& v)
    {
        if (Left() < kLength24)
            return false;
        v = Load24(data + at);
        at += kLength24;
        return true;
    }
    bool Take16(uint16_t& v)
    {
        if (Left() < kLength16)
            return false;
        v = static_cast<uint16_t>((data[at] << 8) | data[at + 1]);
        at += kLength16;
        return true;
    }
    bool Skip(uint32_t n, const uint8_t*& view)
    {
        if (Left() < n)
            return false;
        view = data + at;
        at += n;
        return true;
    }
};

// Extensions a hello carries that have no place in a certificate entry.
bool IsHelloOnly(uint16_t type)
{
    switch (type) {
    case ExtensionType::kSupportedGroups:
    case ExtensionType::kSignatureAlgorithms:
    case ExtensionType::kSignatureAlgorithmsCert:
    case ExtensionType::kKeyShare: return true;
    default: return false;
    }
}

// ---- outgoing messages ----

// One part of an outgoing message. A whole part is never split over two
// records (the empty extension block of a TLS 1.3 chain entry).
struct Part {
    const uint8_t* data;
    uint32_t length;
    bool whole;
};

constexpr uint8_t kEmptyBlock[kLength16] = {0, 0};

// Our message as a sequence of parts: head (handshake header and the
// lengths before the certificate), certificate, the leaf's extension block
// (TLS 1.3), then the chain: as stored for TLS 1.0-1.2, entry by entry
// each followed by an empty block for TLS 1.3.
class Outgoing {
public:
    Outgoing(const uint8_t* head, uint32_t headLen, const DerBuffer* cert, const uint8_t* leafBlock,
             uint32_t leafBlockLen, const DerBuffer* chain, bool tls13)
        : head_(head), headLen_(headLen), cert_(cert), leafBlock_(leafBlock), leafBlockLen_(leafBlockLen),
          chain_(chain), tls13_(tls13)
    {
    }

    // The part in hand and how much of it is placed; false at the end.
    bool Current(Part& p) const
    {
        switch (stage_) {
        case kHead: p = {head_, headLen_, false}; return true;
        case kCert: p = {cert_->data, cert_->length, false}; return true;
        case kLeafBlock: p = {leafBlock_, leafBlockLen_, leafBlockLen_ == kLength16}; return true;
        case kChain:
            if (!tls13_) {
                p = {chain_->data, chain_->length, false};
            } else {
                const uint32_t n = kLength24 + Load24(chain_->data + chainAt_);
                p = {chain_->data + chainAt_, n, false};
            }
            return true;
        case kEntryBlock: p = {kEmptyBlock, kLength16, true}; return true;
        default: return false;
        }
    }
    uint32_t Placed() const { return placed_; }
    // n more bytes of the part in hand are placed.
    void Advance(uint32_t n)
    {
        Part p;
        if (!Current(p))
            return;
        placed_ += n;
        if (placed_ < p.length)
            return;
        placed_ = 0;
        Next();
    }
    // Moves over n bytes of the message.
    void Skip(uint32_t n)
    {
        Part p;
        while (n > 0 && Current(p)) {
            const uint32_t take = std::min(n, p.length - placed_);
            Advance(take);
            n -= take;
        }
    }

private:
    enum Stage { kHead, kCert, kLeafBlock, kChain, kEntryBlock, kEnd };

    void Next()
    {
        const bool haveChain = chain_ != nullptr && chain_->length > 0;
        switch (stage_) {
        case kHead: stage_ = cert_ != nullptr && cert_->length > 0 ? kCert : kEnd; break;
        case kCert: stage_ = tls13_ ? kLeafBlock : (haveChain ? kChain : kEnd); break;
        case kLeafBlock: stage_ = haveChain ? kChain : kEnd; break;
        case kChain:
            if (!tls13_) {
                stage_ = kEnd;
            } else {
                chainAt_ += kLength24 + Load24(chain_->data + chainAt_);
                stage_ = kEntryBlock;
            }
            break;
        case kEntryBlock: stage_ = chainAt_ < chain_->length ? kChain : kEnd; break;
        default: break;
        }
        // Empty parts are passed over.
        Part p;
        if (Current(p) && p.length == 0)
            Next();
    }

    const uint8_t* head_;
    uint32_t headLen_;
    const DerBuffer* cert_;
    const uint8_t* leafBlock_;
    uint32_t leafBlockLen_;
    const DerBuffer* chain_;
    bool tls13_;
    Stage stage_ = kHead;
    uint32_t placed_ = 0;
    uint32_t chainAt_ = 0;
};

// The entries of a stored chain (each a 3-byte length and its DER), or -1
// when a length runs past the buffer.
int CountChainEntries(const DerBuffer* chain)
{
    if (chain == nullptr)
        return 0;
    int count = 0;
    Cursor c{chain->data, 0, chain->length};
    while (c.Left() > 0) {
        uint32_t n = 0;
        const uint8_t* der = nullptr;
        if (!c.Take24(n) || !c.Skip(n, der))
            return -1;
        count++;
    }
    return count;
}

bool WriteProtected(const SslConnection* conn)
{
    return conn->record.encryptionOn != 0 && conn->writeCipher.setUp != 0;
}

// Room one record needs in the output buffer beyond its content.
int RecordOverhead(const SslConnection* conn, bool tls13)
{
    if (tls13)
        return kContentPlace + kProtectedRecordReserve;
    if (!WriteProtected(conn))
        return kRecordHeaderSize;
    const CipherSpec& s = conn->cipherSpec;
    return kContentPlace + kProtectedRecordReserve + s.hashSize + s.ivSize + s.blockSize + s.tagSize + s.padSize;
}

// Up to room bytes of the message from msg into out, never splitting a
// whole part: the bytes placed.
uint32_t CopyRecordContent(Outgoing& msg, uint8_t* out, uint32_t room)
{
    uint32_t n = 0;
    Part p;
    while (n < room && msg.Current(p)) {
        const uint32_t left = p.length - msg.Placed();
        if (p.whole && msg.Placed() == 0 && left > room - n)
            break;
        const uint32_t take = std::min(left, room - n);
        memcpy(out + n, p.data + msg.Placed(), take);
        msg.Advance(take);
        n += take;
    }
    return n;
}

// Every part of a fresh message into the transcript.
int HashWholeMessage(SslConnection* conn, Outgoing msg)
{
    Part p;
    while (msg.Current(p)) {
        const int ret = UpdateTranscript(conn, p.data, p.length);
        if (ret != 0)
            return ret;
        msg.Advance(p.length);
    }
    return 0;
}

void WriteRecordHeader(const SslConnection* conn, uint8_t* out, uint32_t content)
{
    const ProtocolVersion v = IsTls13Connection(conn) ? Tls12Version() : conn->version;
    out[0] = ContentType::kHandshake;
    out[1] = v.major;
    out[2] = v.minor;
    out[3] = static_cast<uint8_t>(content >> 8);
    out[4] = static_cast<uint8_t>(content);
}

void Finish(SslConnection* conn)
{
    conn->handshake.fragmentOffset = 0;
    if (IsServerSide(conn))
        conn->serverState = ServerState::kCertificate;
}

// Sends the message from the connection's fragment offset on, one record
// at a time, flushing each unless messages are grouped.
int SendMessage(SslConnection* conn, Outgoing msg, uint32_t total, bool tls13)
{
    int ret = 0;
    // A call after a would-block first sends the record still waiting.
    if (conn->handshake.fragmentOffset > 0 && conn->output.length > 0) {
        ret = FlushOutput(conn);
        if (ret == TIRNSSL_ERR_WANT_WRITE)
            return ret;
        if (ret != 0) {
            Finish(conn);
            return ret;
        }
    }
    const uint32_t start = static_cast<uint32_t>(conn->handshake.fragmentOffset);
    if (start > total) {
        Finish(conn);
        return TC_ERR_BUFFER;
    }
    msg.Skip(start);
    const bool protect = tls13 || WriteProtected(conn);
    if (start == 0 && !protect && (ret = HashWholeMessage(conn, msg)) != 0) {
        Finish(conn);
        return ret;
    }
    const int overhead = RecordOverhead(conn, tls13);
    while (static_cast<uint32_t>(conn->handshake.fragmentOffset) < total) {
        const uint32_t want = std::min<uint32_t>(total - static_cast<uint32_t>(conn->handshake.fragmentOffset),
                                                 kMaxRecordPlaintext);
        const int reserve = overhead + static_cast<int>(want);
        if ((ret = ReserveOutput(conn, reserve)) != 0)
            break;
        IoBuffer& buf = conn->output;
        uint8_t* out = buf.data + buf.index + buf.length;
        const uint32_t content = CopyRecordContent(msg, out + (protect ? kContentPlace : kRecordHeaderSize), want);
        if (content == 0) {
            ret = TC_ERR_BUFFER;
            break;
        }
        int size;
        if (protect) {
            size = BuildRecord(conn, out, reserve, out + kContentPlace, static_cast<int>(content),
                               ContentType::kHandshake, 1, 0, 0, 0);
            if (size < 0) {
                ret = size;
                break;
            }
        } else {
            WriteRecordHeader(conn, out, content);
            size = kRecordHeaderSize + static_cast<int>(content);
        }
        buf.length += size;
        conn->handshake.fragmentOffset += static_cast<int32_t>(content);
        if (!HasOption(conn, Option::GroupMessages)) {
            ret = FlushOutput(conn);
            if (ret == TIRNSSL_ERR_WANT_WRITE)
                return ret;
            if (ret != 0)
                break;
        }
    }
    Finish(conn);
    return ret;
}

bool HaveOwnCertificate(const SslConnection* conn)
{
    const HandshakeState& hs = conn->handshake;
    return hs.certificate != nullptr && hs.certificate->data != nullptr && hs.certificate->length > 0;
}

} // namespace

int ParseCertEntryExtensions(SslConnection* /*conn*/, const uint8_t* block, uint16_t length)
{
    const int ret = CheckExtensionBlock(block, length);
    if (ret != 0)
        return ret;
    Cursor c{block, 0, length};
    while (c.Left() > 0) {
        uint16_t type = 0, size = 0;
        const uint8_t* body = nullptr;
        c.Take16(type);
        c.Take16(size);
        c.Skip(size, body);
        if (IsHelloOnly(type))
            return TIRNSSL_ERR_EXTENSION_NOT_ALLOWED;
    }
    return 0;
}

uint32_t CertEntryExtensionsSize(const SslConnection* /*conn*/)
{
    return kLength16;
}

int WriteCertEntryExtensions(SslConnection* /*conn*/, uint8_t* out)
{
    if (out == nullptr)
        return TC_ERR_BAD_ARG;
    out[0] = 0;
    out[1] = 0;
    return 0;
}

int ParseCertificateList(const uint8_t* body, uint32_t size, bool tls13, int maxEntries, CertificateList* out)
{
    if (out == nullptr || (body == nullptr && size != 0))
        return TC_ERR_BAD_ARG;
    out->count = 0;
    Cursor c{body, 0, size};
    if (tls13) {
        if (size == 0 || body[0] >= size)
            return TIRNSSL_ERR_BUFFER;
        if (body[0] != 0)
            return TIRNSSL_ERR_CERT_CONTEXT;
        c.at = 1;
    }
    uint32_t listLen = 0;
    if (!c.Take24(listLen) || listLen > kMaxCertificateList || listLen != c.Left())
        return TIRNSSL_ERR_BUFFER;
    const int limit = std::min(maxEntries, kMaxChainEntries);
    while (c.Left() > 0) {
        if (out->count >= limit)
            return TIRNSSL_ERR_CHAIN_DEPTH;
        uint32_t certLen = 0;
        const uint8_t* der = nullptr;
        if (!c.Take24(certLen) || certLen == 0 || !c.Skip(certLen, der))
            return TIRNSSL_ERR_BUFFER;
        out->entries[out->count] = {der, certLen};
        out->extensions[out->count] = {nullptr, 0};
        if (tls13) {
            uint16_t extLen = 0;
            const uint8_t* ext = nullptr;
            if (!c.Take16(extLen) || !c.Skip(extLen, ext))
                return TIRNSSL_ERR_BUFFER;
            out->extensions[out->count] = {ext, extLen};
        }
        out->count++;
    }
    return 0;
}

int WriteCertificateMessage(SslConnection* conn)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    if (HasOption(conn, Option::Anonymous) || HasOption(conn, Option::Psk))
        return 0;
    const bool empty = GetOption(conn, Option::CertSendMode) == kCertSendEmpty;
    if (!empty && !HaveOwnCertificate(conn))
        return TIRNSSL_ERR_BUFFER;
    const DerBuffer* cert = empty ? nullptr : conn->handshake.certificate;
    const DerBuffer* chain = empty ? nullptr : conn->handshake.certChain;
    if (CountChainEntries(chain) < 0)
        return TC_ERR_BUFFER;
    const uint32_t chainLen = chain != nullptr ? chain->length : 0;
    const uint32_t list = empty ? 0 : kLength24 + cert->length + chainLen;
    const uint32_t body = kLength24 + list;
    if (body > kMaxLength24)
        return TC_ERR_BUFFER;
    uint8_t head[kHandshakeHeaderSize + 2 * kLength24];
    head[0] = HandshakeType::kCertificate;
    Store24(head + 1, body);
    Store24(head + kHandshakeHeaderSize, list);
    uint32_t headLen = kHandshakeHeaderSize + kLength24;
    if (!empty) {
        Store24(head + headLen, cert->length);
        headLen += kLength24;
    }
    return SendMessage(conn, Outgoing(head, headLen, cert, nullptr, 0, chain, false),
                       kHandshakeHeaderSize + body, false);
}

int WriteTls13CertificateMessage(SslConnection* conn)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    const bool empty = GetOption(conn, Option::CertSendMode) == kCertSendEmpty;
    if (!empty && !HaveOwnCertificate(conn))
        return TIRNSSL_ERR_BUFFER;
    const DerBuffer* cert = empty ? nullptr : conn->handshake.certificate;
    const DerBuffer* chain = empty ? nullptr : conn->handshake.certChain;
    const int entries = CountChainEntries(chain);
    if (entries < 0)
        return TC_ERR_BUFFER;

    // The leaf's block: two zero bytes, or one made once and held until the
    // message is out.
    const uint32_t blockSize = empty ? 0 : CertEntryExtensionsSize(conn);
    const uint8_t* block = kEmptyBlock;
    if (blockSize > kLength16) {
        if (conn->handshake.tls13CertExtensions == nullptr) {
            int ret = AllocDerBuffer(&conn->handshake.tls13CertExtensions, blockSize, TC_DER_CERT, conn->heap);
            if (ret == 0)
                ret = WriteCertEntryExtensions(conn, conn->handshake.tls13CertExtensions->data);
            if (ret != 0) {
                FreeDerBuffer(&conn->handshake.tls13CertExtensions);
                return ret;
            }
        }
        block = conn->handshake.tls13CertExtensions->data;
    }
    const uint32_t chainLen = chain != nullptr ? chain->length : 0;
    uint32_t body = 1 + kLength24;
    if (!empty)
        body += kLength24 + cert->length + blockSize + chainLen + kLength16 * static_cast<uint32_t>(entries);
    if (body > kMaxLength24)
        return TC_ERR_BUFFER;
    uint8_t head[kHandshakeHeaderSize + 1 + 2 * kLength24];
    head[0] = HandshakeType::kCertificate;
    Store24(head + 1, body);
    head[kHandshakeHeaderSize] = 0; // certificate_request_context
    Store24(head + kHandshakeHeaderSize + 1, body - 1 - kLength24);
    uint32_t headLen = kHandshakeHeaderSize + 1 + kLength24;
    if (!empty) {
        Store24(head + headLen, cert->length);
        headLen += kLength24;
    }
    const int ret = SendMessage(conn, Outgoing(head, headLen, cert, block, blockSize, chain, true),
                                kHandshakeHeaderSize + body, true);
    if (ret != TIRNSSL_ERR_WANT_WRITE)
        FreeDerBuffer(&conn->handshake.tls13CertExtensions);
    return ret;
}

} // namespace tirn
