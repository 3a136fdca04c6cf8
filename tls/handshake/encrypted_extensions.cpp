// EncryptedExtensions: the server's answers that need no place in the
// ServerHello, under the handshake keys; here only its group preference.
#include "extensions/extension.h"
#include "handshake/tls13.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirnssl/error.h"

namespace tirn {

// The body has to be exactly one vector with a 16-bit length: 00 00 is an empty list, while 00 00
// 00 leaves a byte over and is refused.
int ParseEncryptedExtensions(ByteView body, EncryptedExtensionsMsg* out)
{
    *out = {};
    WireReader r = ReaderOf(body);
    if (!Vector16(r, &out->extensions) || !r.Empty())
        return TIRNSSL_ERR_BUFFER;
    return 0;
}

int WriteTls13EncryptedExtensions(SslConnection* conn)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    uint32_t extSize = 0;
    int ret = GetExtensionResponseSize(conn, ExtensionMessage::kEncryptedExtensions, &extSize);
    if (ret != 0)
        return ret;
    const uint8_t none = 0;
    // The message has no fields ahead of its extension block, so the view passed has length zero.
    ret = QueueHello(conn, HandshakeType::kEncryptedExtensions, {&none, 0}, extSize, WriteExtensionResponse);
    // A want-write means the message is already queued whole, so the state advances as on success;
    // the code is still returned so that the caller knows output is waiting.
    if (ret == 0 || ret == TIRNSSL_ERR_WANT_WRITE)
        conn->serverState = ServerState::kEncryptedExtensions;
    return ret;
}

int ReadTls13EncryptedExtensions(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size)
{
    EncryptedExtensionsMsg m;
    if (ParseEncryptedExtensions({input + *index, size}, &m) != 0)
        return FailWithAlert(conn, AlertDescription::kDecodeError, TIRNSSL_ERR_BUFFER);
    // The cast loses nothing, as a 16-bit length prefix cannot exceed 65535.
    const int ret = ParseExtensions(conn, m.extensions.data, static_cast<uint16_t>(m.extensions.size),
                                    ExtensionMessage::kEncryptedExtensions, nullptr);
    if (ret != 0)
        return ret;
    *index += size;
    // Reached only once the extensions are accepted; on an earlier failure neither the index nor
    // this state has moved.
    conn->serverState = ServerState::kEncryptedExtensions;
    return 0;
}

} // namespace tirn
