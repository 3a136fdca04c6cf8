// The one reassembler of handshake messages, for both versions: the content
// of handshake records is cut into messages, each handed whole to the
// dispatcher of the connection's version. A message may be split at any
// byte, its header included, over any number of records (RFC 5246 section
// 6.2.1, RFC 8446 section 5.1), during the handshake and after it.
#include <string.h>

#include <algorithm>

#include "internal/util.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"

namespace tirn {

namespace {

uint32_t BodySize(const uint8_t* header)
{
    return (uint32_t {header[1]} << 16) | (uint32_t {header[2]} << 8) | header[3];
}

// TLS 1.3 messages go to the TLS 1.3 dispatcher; a TLS 1.3 endpoint whose
// peer settled lower reads the messages after the hello with the older one.
bool Tls13Messages(const SslConnection* conn)
{
    const SslMethod* method = conn->ctx != nullptr ? conn->ctx->method : nullptr;
    return IsTls13Connection(conn) && method != nullptr
        && IsAtLeastTls13(VersionValue({method->major, method->minor}));
}

// Messages after which the peer's keys change: nothing of the same record
// may follow them (RFC 8446 section 5.1). A retry is no such ServerHello,
// nor one that settled a lower version.
bool KeysChangeAfter(const SslConnection* conn, uint8_t type)
{
    if (type == HandshakeType::kServerHello)
        return !IsServerSide(conn) && IsTls13Connection(conn) && conn->serverState == ServerState::kServerHello;
    return type == HandshakeType::kFinished || type == HandshakeType::kKeyUpdate;
}

// One whole message: body at input + body, size bytes, header before it.
// recordLeft is what the record still holds after it.
int Dispatch(SslConnection* conn, uint8_t* input, uint32_t body, uint32_t size, int32_t recordLeft)
{
    const uint8_t type = input[body - kHandshakeHeaderSize];
    const bool tls13 = Tls13Messages(conn);
    uint32_t at = body;
    const int ret = tls13 ? Hooks().dispatch13(conn, input, &at, type, size, body + size)
                          : Hooks().dispatch12(conn, input, &at, type, size, body + size);
    if (ret != 0 && ret != TIRNSSL_ERR_WANT_WRITE)
        return ret;
    // A dispatcher takes exactly its message.
    if (ret == 0 && at != body + size)
        return TIRNSSL_ERR_FATAL_ALERT;
    if (tls13 && recordLeft != 0 && KeysChangeAfter(conn, type))
        return Refuse(conn, TIRNSSL_ERR_OUT_OF_ORDER);
    return ret;
}

// The header is in: a block for the whole message, the header in it.
int StartBlock(SslConnection* conn, const uint8_t* header)
{
    HandshakeFragment& f = conn->fragment;
    const uint32_t size = BodySize(header);
    if (size > kMaxHandshakeBody)
        return TIRNSSL_ERR_MESSAGE_TOO_LARGE;
    f.size = size + kHandshakeHeaderSize;
    f.message = static_cast<uint8_t*>(TirnSSL_Malloc(f.size));
    if (f.message == nullptr) {
        f.size = 0;
        return TC_ERR_MEMORY;
    }
    memcpy(f.message, header, kHandshakeHeaderSize);
    f.held = kHandshakeHeaderSize;
    f.headerHeld = 0;
    return 0;
}

} // namespace

bool HandshakeFragmentPending(const SslConnection* conn)
{
    return conn->fragment.message != nullptr || conn->fragment.headerHeld != 0;
}

void DropHandshakeFragment(SslConnection* conn)
{
    HandshakeFragment& f = conn->fragment;
    if (f.message != nullptr)
        SecureZero(f.message, f.size);
    TirnSSL_Free(f.message);
    memset(&f, 0, sizeof f);
}

int ReassembleHandshake(SslConnection* conn, uint8_t* data, int32_t index, int32_t contentEnd, int32_t* pos)
{
    HandshakeFragment& f = conn->fragment;
    *pos = index;
    // In TLS 1.3 a handshake record lets one more ChangeCipherSpec come.
    if (Tls13Messages(conn))
        conn->receivedMessages &= ~Received::kChangeCipherSpec;
    // No handshake content is empty, not even a piece of a message.
    if (contentEnd <= index)
        return TIRNSSL_ERR_HEADER_PARSE;
    if (f.message == nullptr && f.headerHeld == 0) {
        if (contentEnd - index >= kHandshakeHeaderSize) {
            const uint32_t size = BodySize(data + index);
            if (size > kMaxHandshakeBody)
                return TIRNSSL_ERR_MESSAGE_TOO_LARGE;
            const uint32_t body = static_cast<uint32_t>(index) + kHandshakeHeaderSize;
            if (size <= static_cast<uint32_t>(contentEnd) - body) {
                // Whole in this record: read where it lies.
                *pos = static_cast<int32_t>(body + size);
                return Dispatch(conn, data, body, size, contentEnd - *pos);
            }
            const int ret = StartBlock(conn, data + index);
            if (ret != 0)
                return ret;
            *pos = static_cast<int32_t>(body);
        }
    }
    if (f.message == nullptr) {
        // A header cut short: its bytes wait for the rest.
        const int32_t take = std::min<int32_t>(kHandshakeHeaderSize - f.headerHeld, contentEnd - *pos);
        memcpy(f.header + f.headerHeld, data + *pos, static_cast<size_t>(take));
        f.headerHeld = static_cast<uint8_t>(f.headerHeld + take);
        *pos += take;
        if (f.headerHeld < kHandshakeHeaderSize)
            return 0;
        const int ret = StartBlock(conn, f.header);
        if (ret != 0) {
            f.headerHeld = 0;
            return ret;
        }
    }
    const uint32_t take = std::min<uint32_t>(f.size - f.held, static_cast<uint32_t>(contentEnd - *pos));
    memcpy(f.message + f.held, data + *pos, take);
    f.held += take;
    *pos += static_cast<int32_t>(take);
    if (f.held < f.size)
        return 0;
    // Complete: dispatched from its block, which is dropped afterwards
    // whatever the dispatcher made of it.
    const int ret = Dispatch(conn, f.message, kHandshakeHeaderSize, f.size - kHandshakeHeaderSize, contentEnd - *pos);
    DropHandshakeFragment(conn);
    return ret;
}

} // namespace tirn
