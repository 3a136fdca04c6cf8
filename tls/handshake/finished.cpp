// Finished, both sides: the verify data over the transcript with our sender
// tag, sent under the keys just switched on, and the peer's checked against
// what the record layer computed when its ChangeCipherSpec arrived. The
// session goes into the cache once the full handshake is proven: by the
// server when it sends its Finished, by the client when the server's
// Finished has been checked.
#include <string.h>

#include "handshake/handshake.h"
#include "internal/util.h"
#include "keys/keys.h"
#include "record/record.h"
#include "session/session_cache.h"
#include "tirncrypt/error.h"
#include "tirnssl/error.h"

namespace tirn {

namespace {

uint32_t FinishedSize(const SslConnection* conn)
{
    return HasOption(conn, Option::Tls) ? kFinishedSize : kSsl3FinishedSize;
}

void MarkHandshakeDone(SslConnection* conn)
{
    conn->handshakeState = kHandshakeDone;
}

} // namespace

int ParseFinished(ByteView body, uint32_t expectedSize, ByteView* verifyData)
{
    if (body.size != expectedSize)
        return TIRNSSL_ERR_BUFFER;
    *verifyData = body;
    return 0;
}

int WriteFinished(SslConnection* conn)
{
    if (conn->handshake.hashes == nullptr || conn->secrets == nullptr)
        return TC_ERR_BAD_ARG;
    const bool server = IsServerSide(conn);
    uint8_t data[kSsl3FinishedSize];
    int ret = ComputeFinishedData(conn, data, server ? kServerSender : kClientSender);
    if (ret == 0) {
        // The Finished always goes out at once, grouping or not.
        const uint32_t grouped = GetOption(conn, Option::GroupMessages);
        ClearOption(conn, Option::GroupMessages);
        ret = QueueHandshakeMessage(conn, HandshakeType::kFinished, data, FinishedSize(conn));
        SetOption(conn, Option::GroupMessages, grouped);
        if (ret != 0 && ret != TIRNSSL_ERR_WANT_WRITE)
            ret = ret == TIRNSSL_ERR_SOCKET || ret == TC_ERR_MEMORY ? ret : TIRNSSL_ERR_BUILD_MESSAGE;
    }
    SecureZero(data, sizeof data);
    if (ret != 0 && ret != TIRNSSL_ERR_WANT_WRITE)
        return ret;
    const bool resuming = HasOption(conn, Option::Resuming);
    if (server && !resuming) {
        const int stored = AddSessionToCache(conn);
        if (stored != 0)
            return stored;
    }
    if (server != resuming)
        MarkHandshakeDone(conn);
    return ret;
}

int ReadFinished(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size, bool sniff)
{
    ByteView data;
    int ret = ParseFinished({input + *index, size}, FinishedSize(conn), &data);
    if (ret != 0)
        return ret;
    if (!sniff) {
        if (conn->handshake.hashes == nullptr)
            return TC_ERR_BAD_ARG;
        const auto* expected = reinterpret_cast<const uint8_t*>(&conn->handshake.hashes->expectedFinished);
        if (ct::Compare(data.data, expected, data.size) != 0)
            return FailWithAlert(conn, AlertDescription::kDecryptError, TIRNSSL_ERR_VERIFY_FINISHED);
    }
    *index += size;
    const bool resuming = HasOption(conn, Option::Resuming);
    if (IsServerSide(conn)) {
        conn->clientState = ClientState::kFinished;
        if (resuming)
            MarkHandshakeDone(conn);
        return 0;
    }
    conn->serverState = ServerState::kFinished;
    if (resuming)
        return 0;
    // The server proved the keys: only now is the session worth keeping.
    if ((ret = AddSessionToCache(conn)) != 0)
        return ret;
    MarkHandshakeDone(conn);
    return 0;
}

} // namespace tirn
