// KeyUpdate (RFC 8446 section 4.6.3): each side moves its own sending keys
// to the next traffic secret when it sends one, and the peer's when it
// reads one; a request for an update is answered once. The two flags of
// the record state say whether we wait for the peer's answer and whether
// we owe one. Also the public calls that start an update and ask after it.
#include <string.h>

#include "handshake/tls13.h"
#include "keys/key_schedule13.h"
#include "keys/keys.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirnssl/error.h"
#include "tirnssl/tls13.h"

namespace tirn {

namespace {

// A protected record of one KeyUpdate message and its room.
constexpr int kKeyUpdateReserve = 103;
constexpr int kKeyUpdateMessageSize = kHandshakeHeaderSize + static_cast<int>(kKeyUpdateBodySize);

uint8_t& Flags(SslConnection* conn)
{
    return conn->record.tls13Flags;
}

} // namespace

int ParseKeyUpdate(ByteView body, uint8_t* requestUpdate)
{
    if (body.size != kKeyUpdateBodySize)
        return TC_ERR_BUFFER;
    *requestUpdate = body.data[0];
    return 0;
}

int SendKeyUpdate(SslConnection* conn)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    int ret = ReserveOutput(conn, kKeyUpdateReserve);
    if (ret != 0)
        return ret;
    // An answer, or an update while one is unanswered, asks for nothing
    // more; we go on waiting for the answer we asked for, if any.
    const bool request = (Flags(conn) & (kKeyUpdateAwaited | kKeyUpdateOwed)) == 0;
    const uint8_t message[kKeyUpdateMessageSize] = {
        HandshakeType::kKeyUpdate, 0, 0, static_cast<uint8_t>(kKeyUpdateBodySize),
        request ? KeyUpdateRequest::kRequested : KeyUpdateRequest::kNotRequested};
    IoBuffer& out = conn->output;
    // Not part of any transcript.
    const int record = BuildRecord(conn, out.data + out.index + out.length, out.size - out.index - out.length,
                                   message, kKeyUpdateMessageSize, ContentType::kHandshake, 0, 0, 0, 0);
    if (record < 0)
        return TIRNSSL_ERR_BUILD_MESSAGE;
    out.length += record;
    if (request)
        Flags(conn) |= kKeyUpdateAwaited;
    Flags(conn) &= static_cast<uint8_t>(~kKeyUpdateOwed);
    ret = FlushOutput(conn);
    if (ret != 0 && ret != TIRNSSL_ERR_WANT_WRITE)
        return ret;
    // The record is built: what we send next goes under the next keys,
    // whether or not this one has left yet.
    ret = ExpandTrafficSecrets(conn, kSecretKeyUpdate, kDirectionOwn, 1);
    if (ret == 0)
        ret = SetupRecordCiphers(conn, kSetupWrite);
    return ret;
}

int ReadKeyUpdate(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size)
{
    uint8_t request = 0;
    int ret = ParseKeyUpdate({input + *index, size}, &request);
    if (ret != 0)
        return ret;
    switch (request) {
    case KeyUpdateRequest::kRequested: Flags(conn) |= kKeyUpdateOwed; break;
    case KeyUpdateRequest::kNotRequested: Flags(conn) = 0; break;
    default: return FailWithAlert(conn, AlertDescription::kIllegalParameter, TIRNSSL_ERR_SECURITY_PARAMETER);
    }
    *index += size;
    ret = ExpandTrafficSecrets(conn, kSecretKeyUpdate, kDirectionPeer, 1);
    if (ret == 0)
        ret = SetupRecordCiphers(conn, kSetupRead);
    if (ret != 0 || (Flags(conn) & kKeyUpdateOwed) == 0)
        return ret;
    ret = SendKeyUpdate(conn);
    // The answer may still wait in the output: the reader says so, and the
    // next call flushes it.
    if (ret == 0 && conn->output.length > 0)
        return TIRNSSL_ERR_WANT_WRITE;
    return ret;
}

} // namespace tirn

using namespace tirn;

extern "C" {

int TirnSSL_UpdateKeys(SslConnection* conn)
{
    if (conn == nullptr || !IsTls13Connection(conn))
        return TC_ERR_BAD_ARG;
    // Our keys may only move once our own Finished is out.
    if (!HandshakeComplete(conn))
        return TIRNSSL_ERR_NOT_READY;
    const int ret = SendKeyUpdate(conn);
    if (ret != 0)
        return ret;
    if (conn->output.length > 0) {
        conn->error = TIRNSSL_ERR_WANT_WRITE;
        return TIRNSSL_UPDATE_KEYS_PENDING;
    }
    return TIRNSSL_UPDATE_KEYS_DONE;
}

int TirnSSL_KeyUpdatePending(SslConnection* conn, int* pending)
{
    if (conn == nullptr || pending == nullptr || !IsTls13Connection(conn))
        return TC_ERR_BAD_ARG;
    *pending = (conn->record.tls13Flags & kKeyUpdateAwaited) != 0 ? 1 : 0;
    return 0;
}

} // extern "C"
