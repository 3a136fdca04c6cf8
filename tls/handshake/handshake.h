// The TLS 1.0-1.2 handshake: the connect and accept machines, the inbound
// dispatcher, and each message's reader and writer for the connection. The
// message files hold the wire form apart (handshake/messages.h); what is
// declared here acts on a connection.
#ifndef TIRN_TLS_HANDSHAKE_HANDSHAKE_H
#define TIRN_TLS_HANDSHAKE_HANDSHAKE_H

#include <cstdint>

#include "certs/cert_message.h"
#include "core/internal.h"
#include "handshake/messages.h"
#include "record/record.h"
#include "tirnssl/error.h"

namespace tirn {

// Message types the order check knows besides the handshake types.
constexpr uint8_t kHelloVerifyRequestType = 3;
constexpr uint8_t kHelloRetryRequestType = 6;
constexpr uint8_t kCertificateStatusType = 22;
constexpr uint8_t kChangeCipherSpecOrder = 55;

constexpr uint8_t kCompressionZlib = 221;

// Inbound (dispatch12.cpp). The record layer hands over one whole message
// whose body starts at input + *index; on success *index is past it.
int DispatchHandshakeMessage(SslConnection* conn, uint8_t* input, uint32_t* index, uint8_t type, uint32_t size,
                             uint32_t total);
// The handshake front the data calls run while the handshake is not done:
// 0 once it is done, else the code stored.
int NegotiateHandshake(SslConnection* conn);
// Duplicate and order rules of one message type; marks it received.
int CheckMessageOrder(SslConnection* conn, uint8_t type);

// Outbound (send12.cpp). The message (type and body) is queued whole as
// records of at most 16384 bytes, plain or protected, added to the
// transcript once, and flushed unless messages are grouped; a want-write
// leaves it queued and the next handshake call sends the rest.
int QueueHandshakeMessage(SslConnection* conn, uint8_t type, const uint8_t* body, uint32_t size);
// A whole message (header included) built in its own block.
int SendHandshakeInFragments(SslConnection* conn, const uint8_t* message, uint32_t size);

// A hello: its fields, then the extension block of extSize bytes that
// writeBlock (the extension unit's request or response writer) puts after
// them, queued as one message.
using ExtensionBlockWriter = int (*)(SslConnection* conn, uint8_t* out, uint32_t outSize, uint8_t msgType,
                                     uint32_t* length);
int QueueHello(SslConnection* conn, uint8_t type, ByteView fields, uint32_t extSize, ExtensionBlockWriter writeBlock);

template <typename Msg>
int QueueHelloMessage(SslConnection* conn, uint8_t type, const Msg& m, void (*writeFields)(const Msg&, WireWriter&),
                      uint32_t extSize, ExtensionBlockWriter writeBlock)
{
    WireWriter count;
    writeFields(m, count);
    uint8_t fields[2 + kRandomSize + 1 + kSessionIdSize + 2 + kSuiteListSize + 2 + 1 + 255];
    if (count.Size() > sizeof fields)
        return TIRNSSL_ERR_BUILD_MESSAGE;
    WireWriter w(fields, sizeof fields);
    writeFields(m, w);
    return QueueHello(conn, type, {fields, static_cast<uint32_t>(w.Size())}, extSize, writeBlock);
}

// Message readers for the connection (the message files).
int ReadClientHello(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size);
int ReadServerHello(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size);
int FinishServerHello(SslConnection* conn);
// The version test of a ServerHello on its own: 0 or -326.
int AcceptServerVersion(SslConnection* conn, ProtocolVersion version);
int ReadServerKeyExchange(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size);
int ReadCertificateRequest(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size);
int ReadServerHelloDone(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size);
int ReadClientKeyExchange(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size);
int ReadCertificateVerify(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size);
int ReadFinished(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size, bool sniff);
int ReadPeerCertificate(SslConnection* conn, const uint8_t* input, uint32_t* index, uint32_t size);

// Message writers for the connection.
int WriteClientHello(SslConnection* conn);
int WriteServerHello(SslConnection* conn);
int WriteOwnCertificate(SslConnection* conn);
int WriteServerKeyExchange(SslConnection* conn);
int WriteCertificateRequest(SslConnection* conn);
int WriteServerHelloDone(SslConnection* conn);
int WriteClientKeyExchange(SslConnection* conn);
int WriteCertificateVerify(SslConnection* conn);
int WriteFinished(SslConnection* conn);

// Server resumption from the session cache (server12.cpp).
int ResumeServerSession(SslConnection* conn, const SslSuites* peer);

// The own private key decoded into the handshake key slot, and the largest
// signature it makes (signature.cpp).
int LoadOwnPrivateKey(SslConnection* conn, uint32_t* signatureSize);

// Signatures of ServerKeyExchange and CertificateVerify (signature.cpp).
constexpr uint32_t kMaxSignedDigest = 64 + 19; // a DigestInfo of SHA-512 at most
// The hash of data a signature covers: from TLS 1.2 the scheme's hash (2 to
// 6, else -133), below MD5 || SHA-1 for RSA and SHA-1 for ECDSA.
int DigestForSignature(const SslConnection* conn, SigScheme scheme, const uint8_t* data, uint32_t size,
                       uint8_t* out, uint32_t* outSize);
// The same choice over the CertificateVerify digests taken after the
// ClientKeyExchange.
int CertVerifyDigest(const SslConnection* conn, SigScheme scheme, const HandshakeDigests& digests, uint8_t* out,
                     uint32_t* outSize);
// Signs a digest with the own key in the handshake key slot; an RSA
// signature is checked right after it was made.
int SignDigest(SslConnection* conn, SigScheme scheme, const uint8_t* digest, uint32_t digestSize, uint8_t* out,
               uint32_t* outSize);
// Tests only: a hook that makes every handshake signature in the signer's
// place and is handed that signer (a peer that signs the wrong data, a fuzz
// target that keeps the signatures it made); null, the default, signs
// directly.
using Signer = int (*)(SslConnection* conn, SigScheme scheme, const uint8_t* digest, uint32_t digestSize,
    uint8_t* out, uint32_t* outSize);
using SigningHook = int (*)(SslConnection* conn, SigScheme scheme, const uint8_t* digest, uint32_t digestSize,
    uint8_t* out, uint32_t* outSize, Signer sign);
void SetSigningHook(SigningHook hook);
// Checks the peer's signature over a digest with its certificate key: 0,
// -316 without a key of the scheme's kind, -133 for an unusable scheme,
// failed otherwise.
int VerifyPeerSignature(SslConnection* conn, SigScheme scheme, const uint8_t* digest, uint32_t digestSize,
                        ByteView signature, int failed);

// A new key object of kind (kKeyDh, kKeyEcc) into key, which the caller has
// emptied.
template <typename Key>
int MakeKeyObject(SslConnection* conn, int kind, Key*& key)
{
    void* made = nullptr;
    const int ret = AllocKeyObject(conn, kind, &made);
    key = static_cast<Key*>(made);
    return ret;
}

// Whether the connection holds its own certificate and private key.
bool HasOwnCredentials(const SslConnection* conn);

// Whether our suite list holds the suite.
bool SuiteInOwnList(const SslConnection* conn, const uint8_t suite[2]);

// Whether the negotiated suite is anonymous, or a static-ECDH one.
bool AnonymousSuite(const SslConnection* conn);
bool StaticEcdhSuite(const SslConnection* conn);

// The TLS 1.1/1.2 machines (client12.cpp, server12.cpp): 1 once the
// handshake is done, -1 with the code stored otherwise.
int Tls12Connect(SslConnection* conn);
int Tls12Accept(SslConnection* conn);

// What both machines do first on every call (machine12.cpp). A fatal code
// stored by an earlier call sticks: the alert that may wait in the output
// goes out and the call fails again. Otherwise a want-read or want-write is
// forgotten, waiting output is flushed and, when it finished the message of
// a writing state, *state moves to next. 0 to go on, or -1.
int EnterHandshakeCall(SslConnection* conn, uint8_t* state, bool writingState, uint8_t next);
// Stores code (a generic one when a step gave none) and answers -1; the
// failure ends with one fatal alert, the code's (AlertForCode) when nothing
// on the way sent one.
int StopHandshakeCall(SslConnection* conn, int code);
// A call the connection cannot take (wrong side, no credentials): code
// stored, -1, and nothing on the wire, since no handshake began.
int RefuseHandshakeCall(SslConnection* conn, int code);
// Reads records until done says the peer's messages have come.
int ReadUntil(SslConnection* conn, bool (*done)(const SslConnection* conn));
// The handshake-done callback and the release of the handshake resources;
// 1, or -1 with the callback's code stored.
int FinishHandshakeCall(SslConnection* conn);

// What the TLS 1.3 machines provide to these ones: a connection whose
// version is TLS 1.3 runs there; their ClientHello writer is used for a
// TLS 1.3 connection. Tests may put others in place (null: the real ones).
struct Tls13Handover {
    int (*connect)(SslConnection* conn);
    int (*accept)(SslConnection* conn);
    int (*writeClientHello)(SslConnection* conn);
};
const Tls13Handover& Tls13Machines();
void SetTls13Machines(const Tls13Handover* machines);

} // namespace tirn

#endif
