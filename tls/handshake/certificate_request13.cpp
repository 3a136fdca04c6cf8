// CertificateRequest in TLS 1.3: an empty request context and the
// signature_algorithms the server takes in a client's CertificateVerify.
// The client answers with its certificate when it holds one and a key that
// can sign one of those schemes, otherwise with an empty Certificate.
#include "extensions/extension.h"
#include "handshake/tls13.h"
#include "keys/keys.h"
#include "record/record.h"
#include "tirncrypt/error.h"
#include "tirnssl/error.h"

namespace tirn {

int ParseTls13CertificateRequest(ByteView body, CertificateRequestMsg13* out)
{
    *out = {};
    WireReader r = ReaderOf(body);
    if (!Vector8(r, &out->context) || !Vector16(r, &out->extensions) || !r.Empty())
        return TIRNSSL_ERR_BUFFER;
    return 0;
}

void WriteTls13CertificateRequestHead(ByteView context, WireWriter& w)
{
    w.U8(static_cast<uint8_t>(context.size));
    WriteView(w, context);
}

int WriteTls13CertificateRequest(SslConnection* conn)
{
    if (conn == nullptr || conn->handshake.suites == nullptr)
        return TC_ERR_BAD_ARG;
    BuildSignatureAlgorithms(conn->handshake.suites, true, true, true);
    TlsExtension* node = FindExtension(conn->handshake.extensions, ExtensionType::kSignatureAlgorithms);
    if (node == nullptr)
        return TIRNSSL_ERR_EXTENSION_MISSING;
    node->respond = 0;
    uint32_t extSize = 0;
    int ret = GetExtensionRequestSize(conn, ExtensionMessage::kCertificateRequest, &extSize);
    if (ret != 0)
        return ret;
    uint8_t head[1];
    WireWriter w(head, sizeof head);
    WriteTls13CertificateRequestHead({}, w);
    ret = QueueHello(conn, HandshakeType::kCertificateRequest, {head, static_cast<uint32_t>(w.Size())}, extSize,
                     WriteExtensionRequest);
    if (ret == 0 || ret == TIRNSSL_ERR_WANT_WRITE)
        conn->certificateRequested = 1;
    return ret;
}

int ReadTls13CertificateRequest(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size)
{
    CertificateRequestMsg13 m;
    int ret = ParseTls13CertificateRequest({input + *index, size}, &m);
    // A request inside the handshake has no context: only a post-handshake
    // one would, and those are not taken.
    if (ret == 0 && m.context.size != 0)
        ret = TIRNSSL_ERR_BUFFER;
    if (ret != 0)
        return ret;
    if (m.extensions.size == 0)
        return TIRNSSL_ERR_SECURITY_PARAMETER;
    SslSuites peer = {};
    ret = ParseExtensions(conn, m.extensions.data, static_cast<uint16_t>(m.extensions.size),
                          ExtensionMessage::kCertificateRequest, &peer);
    if (ret != 0)
        return ret;
    if (HasOwnCredentials(conn)) {
        if (ChooseSigAndHash(conn, peer.pairs, peer.pairSz) != 0)
            return TIRNSSL_ERR_SECURITY_PARAMETER;
        SetOption(conn, Option::CertSendMode, kCertSend);
    } else {
        SetOption(conn, Option::CertSendMode, kCertSendEmpty);
    }
    *index += size;
    return 0;
}

} // namespace tirn
