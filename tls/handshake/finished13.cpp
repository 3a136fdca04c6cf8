// Finished in TLS 1.3: the HMAC of the transcript under the sender's
// Finished key. The Finished keys live in the MAC-secret slots: a server
// derives both when it writes its own, a client when it reads the
// server's. Around the two Finished messages the application keys come in.
#include <string.h>

#include "handshake/tls13.h"
#include "internal/util.h"
#include "keys/key_schedule13.h"
#include "keys/keys.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirnssl/error.h"

namespace tirn {

namespace {

uint8_t* FinishedKey(SslConnection* conn, bool client)
{
    return client ? conn->keys.clientWriteMacSecret : conn->keys.serverWriteMacSecret;
}

void MarkComplete(SslConnection* conn)
{
    conn->clientState = ClientState::kFinished;
    conn->handshakeState = kHandshakeDone;
}

} // namespace

int WriteTls13Finished(SslConnection* conn)
{
    if (conn == nullptr || conn->handshake.hashes == nullptr || conn->secrets == nullptr)
        return TC_ERR_BAD_ARG;
    const bool server = IsServerSide(conn);
    int ret = server ? DeriveFinishedKeys(conn, kSideSelectBoth) : 0;
    uint8_t verifyData[TC_MAX_DIGEST_SIZE];
    uint32_t size = 0;
    if (ret == 0)
        ret = ComputeFinishedMac(conn, FinishedKey(conn, !server), verifyData, &size);
    if (ret == 0) {
        // The Finished goes out at once, grouping or not.
        const uint32_t grouped = GetOption(conn, Option::GroupMessages);
        ClearOption(conn, Option::GroupMessages);
        ret = QueueHandshakeMessage(conn, HandshakeType::kFinished, verifyData, size);
        SetOption(conn, Option::GroupMessages, grouped);
        if (ret != 0 && ret != TIRNSSL_ERR_WANT_WRITE && ret != TIRNSSL_ERR_SOCKET && ret != TC_ERR_MEMORY)
            ret = TIRNSSL_ERR_BUILD_MESSAGE;
    }
    SecureZero(verifyData, sizeof verifyData);
    // What follows the Finished is keyed before the flush's result counts:
    // a want-write leaves the record queued, everything else done.
    const int sent = ret;
    if (ret != 0 && ret != TIRNSSL_ERR_WANT_WRITE)
        return ret;
    if (server) {
        ret = ComputeMasterSecret(conn);
        if (ret == 0)
            ret = ExpandTrafficSecrets(conn, kSecretApplication, kDirectionBoth, 1);
        if (ret == 0)
            ret = SetupRecordCiphers(conn, kSetupWrite);
        if (ret == 0)
            conn->serverState = ServerState::kFinished;
    } else {
        ret = SetupRecordCiphers(conn, kSetupBoth);
        if (ret == 0)
            MarkComplete(conn);
    }
    return ret != 0 ? ret : sent;
}

int ReadTls13Finished(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size)
{
    if (conn->handshake.hashes == nullptr || conn->secrets == nullptr)
        return TC_ERR_BAD_ARG;
    const bool server = IsServerSide(conn);
    // A client derives both keys from the handshake traffic secrets now; a
    // server made them when it wrote its own Finished.
    int ret = server ? 0 : DeriveFinishedKeys(conn, kSideSelectBoth);
    uint8_t expected[TC_MAX_DIGEST_SIZE];
    uint32_t expectedSize = 0;
    if (ret == 0)
        ret = ComputeFinishedMac(conn, FinishedKey(conn, server), expected, &expectedSize);
    ByteView received;
    if (ret == 0)
        ret = ParseFinished({input + *index, size}, expectedSize, &received);
    if (ret == 0 && ct::Compare(expected, received.data, expectedSize) != 0)
        ret = FailWithAlert(conn, AlertDescription::kDecryptError, TIRNSSL_ERR_VERIFY_FINISHED);
    SecureZero(expected, sizeof expected);
    if (ret != 0)
        return ret;
    *index += size;
    if (!server) {
        conn->serverState = ServerState::kFinished;
        return 0;
    }
    if ((ret = SetupRecordCiphers(conn, kSetupRead)) != 0)
        return ret;
    MarkComplete(conn);
    return 0;
}

} // namespace tirn
