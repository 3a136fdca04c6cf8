// Every number of a connection's handshake progress, named once: the
// server-message and client-message states, the handshake state, the
// received-message bits (ReceivedMessages), and the connect and accept
// states of the four machines. The TLS 1.0-1.2 and TLS 1.3 machines of one
// side share one state byte and hand a connection over at the states
// pinned at the end, so those numbers must stay equal.
#ifndef TIRN_TLS_CORE_STATES_H
#define TIRN_TLS_CORE_STATES_H

#include <cstdint>

namespace tirn {

// How far the server's messages have come: sent by a server, handled by a
// client. TLS 1.3 fills in 2, 4 and 6.
namespace ServerState {
constexpr uint8_t kNone = 0;
constexpr uint8_t kHelloVerifyRequest = 1;
constexpr uint8_t kHelloRetryRequest = 2; // also: a server's suite choice asks for one
constexpr uint8_t kServerHello = 3;
constexpr uint8_t kEncryptedExtensions = 4;
constexpr uint8_t kCertificate = 5;
constexpr uint8_t kCertificateVerify = 6;
constexpr uint8_t kKeyExchange = 7;
constexpr uint8_t kHelloDone = 8; // or the resumption's equivalent
constexpr uint8_t kFinished = 10;
} // namespace ServerState

// How far the client's messages have come: sent by a client, handled by a
// server.
namespace ClientState {
constexpr uint8_t kNone = 0;
constexpr uint8_t kSecondHelloAwaited = 11; // a TLS 1.3 server after its HelloRetryRequest
constexpr uint8_t kHello = 12;
constexpr uint8_t kKeyExchange = 13; // or the resumption's equivalent
constexpr uint8_t kFinished = 15;
} // namespace ClientState

// The handshake state once the Finished exchange is complete; it never
// changes after that.
constexpr uint8_t kHandshakeDone = 16;

// ReceivedMessages: the bits of the messages a connection has received.
namespace Received {
constexpr uint32_t kHelloRequest = 0x1;
constexpr uint32_t kClientHelloCount = 0x6; // a 2-bit count
constexpr uint32_t kClientHelloOne = 0x2;
constexpr uint32_t kServerHelloCount = 0x18; // a 2-bit count
constexpr uint32_t kServerHelloOne = 0x8;
constexpr uint32_t kHelloVerifyRequest = 0x20;
constexpr uint32_t kNewSessionTicket = 0x40;
constexpr uint32_t kHelloRetryRequest = 0x100;
constexpr uint32_t kEncryptedExtensions = 0x200;
constexpr uint32_t kCertificate = 0x400;
constexpr uint32_t kCertificateStatus = 0x800;
constexpr uint32_t kServerKeyExchange = 0x1000;
constexpr uint32_t kCertificateRequest = 0x2000;
constexpr uint32_t kServerHelloDone = 0x4000;
constexpr uint32_t kCertificateVerify = 0x8000;
constexpr uint32_t kClientKeyExchange = 0x10000;
constexpr uint32_t kFinished = 0x20000;
constexpr uint32_t kChangeCipherSpec = 0x80000;
} // namespace Received

// Connect states of the TLS 1.0-1.2 client (TirnSSL_connect).
namespace Connect12 {
constexpr uint8_t kSendHello = 0;
constexpr uint8_t kReadServerFlight = 1;
constexpr uint8_t kAfterServerFlight = 2;
constexpr uint8_t kBeforeCertificate = 3;
constexpr uint8_t kSendCertificate = 4;
constexpr uint8_t kSendKeyExchange = 5;
constexpr uint8_t kSendCertificateVerify = 6;
constexpr uint8_t kSendChangeCipherSpec = 7;
constexpr uint8_t kSendFinished = 8;
constexpr uint8_t kReadServerFinished = 9;
constexpr uint8_t kDone = 10;
} // namespace Connect12

// Accept states of the TLS 1.0-1.2 server (TirnSSL_accept); the numbers in
// between are no states.
namespace Accept12 {
constexpr uint8_t kReadClientHello = 0;
constexpr uint8_t kAfterClientHello = 2;
constexpr uint8_t kSendServerHello = 4;
constexpr uint8_t kSendCertificate = 5;
constexpr uint8_t kCertificateStatus = 7;
constexpr uint8_t kSendKeyExchange = 9;
constexpr uint8_t kSendCertificateRequest = 10;
constexpr uint8_t kSendHelloDone = 11;
constexpr uint8_t kReadClientFlight = 12;
constexpr uint8_t kAfterClientFlight = 13;
constexpr uint8_t kSendChangeCipherSpec = 14;
constexpr uint8_t kSendFinished = 15;
constexpr uint8_t kReadResumedFinished = 16;
constexpr uint8_t kDone = 17;
} // namespace Accept12

// Connect states of the TLS 1.3 client (Tls13Connect); 4 and 5 are none.
namespace Connect13 {
constexpr uint8_t kSendHello = 0;
constexpr uint8_t kReadServerHello = 1;
constexpr uint8_t kAfterServerHello = 2; // the second ClientHello after a retry
constexpr uint8_t kReadServerFlight = 3;
constexpr uint8_t kSendCertificate = 6;
constexpr uint8_t kSendCertificateVerify = 7;
constexpr uint8_t kSendFinished = 8;
constexpr uint8_t kDone = 9;
} // namespace Connect13

// Accept states of the TLS 1.3 server (Tls13Accept); the numbers in
// between are no states.
namespace Accept13 {
constexpr uint8_t kReadHello = 0;
constexpr uint8_t kSendHelloRetry = 2;
constexpr uint8_t kReadSecondHello = 4;
constexpr uint8_t kSendServerHello = 5;
constexpr uint8_t kSendEncryptedExtensions = 7; // with the handshake secrets
constexpr uint8_t kSendCertificateRequest = 8;
constexpr uint8_t kSendCertificate = 9;
constexpr uint8_t kSendCertificateVerify = 10;
constexpr uint8_t kSendFinished = 11;
constexpr uint8_t kReadClientFinished = 13;
constexpr uint8_t kDone = 15;
} // namespace Accept13

// Until these states the hellos may still change the version, and the
// record reader lets a record of another version pass.
constexpr uint8_t kConnectVersionSettled = Connect12::kSendCertificate;
constexpr uint8_t kAcceptVersionSettled = Accept12::kSendServerHello;

// ---- the hand-overs between the machines of one side ----

// Both client machines start by writing the ClientHello.
static_assert(Connect13::kSendHello == Connect12::kSendHello);
// A TLS 1.3 client whose server settled lower goes on reading the server's
// flight in the TLS 1.0-1.2 machine from the state it read the ServerHello in.
static_assert(Connect13::kReadServerHello == Connect12::kReadServerFlight);
// A TLS 1.0-1.2 client machine that finds TLS 1.3 chosen hands over in the
// state after the server's first flight, the TLS 1.3 one's after ServerHello.
static_assert(Connect13::kAfterServerHello == Connect12::kAfterServerFlight);
// Both server machines start by reading the ClientHello...
static_assert(Accept13::kReadHello == Accept12::kReadClientHello);
// ...and go on from the state after it in whichever machine the version
// chosen calls for.
static_assert(Accept13::kSendHelloRetry == Accept12::kAfterClientHello);
// A retry's ClientHello is awaited before the one that answers it counts.
static_assert(ClientState::kSecondHelloAwaited < ClientState::kHello);

} // namespace tirn

#endif
