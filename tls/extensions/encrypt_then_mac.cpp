// encrypt_then_mac (RFC 7366): an empty body both ways. A server answers
// it only when the suite it chose is a block cipher (section 3: never for
// an AEAD or stream suite).
#include "core/internal.h"
#include "extensions/extension.h"
#include "keys/suites.h"
#include "tirncrypt/error.h"

namespace tirn {

bool WantEncryptThenMac(const ExtensionBlock& block, const TlsExtension*)
{
    if (block.msgBit != MessageBit::kServerHello)
        return true;
    const SuiteNameEntry* row = FindSuite(block.conn->suite[0], block.conn->suite[1]);
    return row != nullptr && row->cipherType == kCipherTypeBlock;
}

int ParseEncryptThenMac(ExtensionBlock& block, WireReader body)
{
    if (!body.Empty())
        return TIRNSSL_ERR_BUFFER;
    SslConnection* conn = block.conn;
    const bool disallowed = HasOption(conn, Option::EtmDisallowed);
    if (block.msgType == ExtensionMessage::kServerHello) {
        // an answer to a hello that did not offer it
        if (disallowed)
            return TIRNSSL_ERR_MESSAGE_ORDER;
        SetOption(conn, Option::Etm);
        return 0;
    }
    if (disallowed)
        return 0;
    TlsExtension* node = nullptr;
    if (PushExtension(&conn->handshake.extensions, ExtensionType::kEncryptThenMac, nullptr, &node) != 0)
        return TC_ERR_MEMORY;
    node->respond = 1;
    SetOption(conn, Option::Etm);
    return 0;
}

} // namespace tirn
