// Error classes, the stored error and alert history of a connection, and
// the texts of every TLS code (crypto codes keep the crypto layer's texts).
#include <stdio.h>
#include <string.h>

#include <iterator>

#include "core/errors.h"
#include "core/internal.h"
#include "base/code_texts.h"
#include "tirncrypt/error.h"
#include "tirnssl/info.h"

namespace tirn {
namespace {

// Both ends belong to the range: GetTlsErrorText sends -299 and -101 themselves to the crypto
// layer, while -300 and -100 go to the TLS table.
constexpr int kFirstCryptoCode = -299;
constexpr int kLastCryptoCode = -101;

// Each entry carries its own code, so a text is tied to its code and not to its position in the
// list. The TIRNSSL_CLASS_ entries at the end repeat the texts of the matching TIRNSSL_ERR_ codes,
// because TirnSSL_GetError hands out the class values and callers may ask for the text of either.
constexpr CodeText kTexts[] = {
    {TIRNSSL_ERR_COOKIE_MISMATCH, "Cookie does not match one sent in HelloRetryRequest"},
    {TIRNSSL_ERR_NO_POST_HANDSHAKE_AUTH, "Client will not do post handshake authentication"},
    {TIRNSSL_ERR_KEY_SHARE_GROUP, "Key share extension did not contain a valid named group"},
    {TIRNSSL_ERR_COMPRESSION_MISMATCH, "compression mismatch error"},
    {TIRNSSL_ERR_MATCH_SUITE, "can't match cipher suite"},
    {TIRNSSL_ERR_BAD_SUITE, "unsupported cipher suite"},
    {TIRNSSL_ERR_NETWORK_FILTER, "Session stopped by network filter"},
    {TIRNSSL_ERR_TOO_MUCH_EARLY_DATA, "Too much early data"},
    {TIRNSSL_ERR_APP_DATA_READY, "Application data is available for reading"},
    {TIRNSSL_ERR_TLS13_NO_CERT, "TLS1.3 No Certificate Set Error"},
    {TIRNSSL_ERR_DATAGRAM_TOO_LARGE, "DTLS trying to send too much in single datagram error"},
    {TIRNSSL_ERR_TLS13_SECRET_CALLBACK, "TLS1.3 Secret Callback Error"},
    {TIRNSSL_ERR_ALREADY_SHUT_DOWN, "Shutdown has already occurred"},
    {TIRNSSL_ERR_CLIENT_CERT_CALLBACK, "Error importing client cert or key from callback"},
    {TIRNSSL_ERR_TSIP_MAC_SIZE, "TSIP MAC size invalid, must be sized for SHA-1 or SHA-256"},
    {TIRNSSL_ERR_TRUSTED_CA_ABSENT, "TLS Extension Trusted CA ID response absent"},
    {TIRNSSL_ERR_TRUSTED_CA_TYPE, "TLS Extension Trusted CA ID type invalid"},
    {TIRNSSL_ERR_DH_NOT_FFDHE, "Server DH parameters were not from the FFDHE set as required"},
    {TIRNSSL_ERR_DATAGRAM_RETRANSMIT, "DTLS interrupting flight transmit with retransmit"},
    {TIRNSSL_ERR_PRF_DISABLED, "Pseudo-random function is not enabled"},
    {TIRNSSL_ERR_EXTENSION_NOT_REQUESTED, "TLS Extension not requested by the client"},
    {TIRNSSL_ERR_EXTENSION_MISSING, "Required TLS extension missing"},
    {TIRNSSL_ERR_ALERT_COUNT, "Alert Count exceeded error"},
    {TIRNSSL_ERR_MULTICAST_HIGHWATER, "Multicast highwater callback returned error"},
    {TIRNSSL_ERR_SECURITY_PARAMETER, "The security parameter is invalid"},
    {TIRNSSL_ERR_EXTENSION_NOT_ALLOWED, "Extension type not allowed in handshake message type"},
    {TIRNSSL_ERR_BINDER_MISMATCH, "Binder value does not match value server calculated"},
    {TIRNSSL_ERR_MESSAGE_INCOMPLETE, "The handshake message is missing required data"},
    {TIRNSSL_ERR_KEY_SHARE_NOT_OFFERED, "The Key Share data contains group that wasn't in Client Hello"},
    {TIRNSSL_ERR_CERT_CONTEXT, "Certificate context does not match request or not empty"},
    {TIRNSSL_ERR_WRITE_DUP_READ, "Write dup read side can't write error"},
    {TIRNSSL_ERR_WRITE_DUP_WRITE, "Write dup write side can't read error"},
    {TIRNSSL_ERR_HTTP_TIMEOUT, "HTTP timeout for OCSP or CRL req"},
    {TIRNSSL_ERR_DECODE_MESSAGE, "Decode handshake message error"},
    {TIRNSSL_ERR_DATAGRAM_POOL, "Maximum DTLS pool size exceeded"},
    {TIRNSSL_ERR_EMS_REQUIRED, "Extended Master Secret must be enabled to resume EMS session"},
    {TIRNSSL_ERR_CTX_MUTEX, "Initialize ctx mutex error"},
    {TIRNSSL_ERR_INPUT_TOO_LARGE, "Input size too large Error"},
    {TIRNSSL_ERR_BUILD_VERSION, "Version needs updated after code change or version mismatch"},
    {TIRNSSL_ERR_ECC_KEY_SIZE, "ECC key too small"},
    {TIRNSSL_ERR_RSA_KEY_SIZE, "RSA key too small"},
    {TIRNSSL_ERR_OCSP_WANT_READ, "OCSP nonblock wants read"},
    {TIRNSSL_ERR_OCSP_STATUS, "Invalid OCSP Status Error"},
    {TIRNSSL_ERR_CERT_STATUS_MESSAGE, "Bad Certificate Status Message Error"},
    {TIRNSSL_ERR_UNKNOWN_PROTOCOL_NAME, "Unrecognized protocol name Error"},
    {TIRNSSL_ERR_MESSAGE_TOO_LARGE, "Handshake message too large Error"},
    {TIRNSSL_ERR_RSA_SIGNATURE_FAULT, "RSA Signature Fault Error"},
    {TIRNSSL_ERR_NO_SNI, "No Server Name Indication extension Error"},
    {TIRNSSL_ERR_DH_KEY_SIZE, "DH key too small Error"},
    {TIRNSSL_ERR_TICKET_ENCRYPT_CALLBACK, "Bad user ticket callback encrypt Error"},
    {TIRNSSL_ERR_TICKET_MESSAGE_SIZE, "Bad session ticket message Size Error"},
    {TIRNSSL_ERR_TICKET_KEY_CALLBACK_SIZE, "Bad user session ticket key callback Size Error"},
    {TIRNSSL_ERR_PEER_CLOSED_TRANSPORT, "Peer closed underlying transport Error"},
    {TIRNSSL_ERR_SNI_VERSION, "Protocol version does not support SNI Error"},
    {TIRNSSL_ERR_DUPLICATE_MESSAGE, "Duplicate HandShake message Error"},
    {TIRNSSL_ERR_MESSAGE_ORDER, "Sanity Check on message order Error"},
    {TIRNSSL_ERR_FINISHED_BEFORE_CCS, "Finished received from peer before Change Cipher Error"},
    {TIRNSSL_ERR_SESSION_SECRET_CALLBACK, "Session Secret Callback Error"},
    {TIRNSSL_ERR_SESSION_TICKET, "Session Ticket Error"},
    {TIRNSSL_ERR_SESSION_TICKET_LENGTH, "Session Ticket Too Long Error"},
    {TIRNSSL_ERR_RENEGOTIATION, "Invalid Renegotiation Error"},
    {TIRNSSL_ERR_SEND_OVERRUN, "Send Callback Out of Bounds Read Error"},
    {TIRNSSL_ERR_EXT_KEY_USAGE, "Ext Key Use server/client auth not set Error"},
    {TIRNSSL_ERR_KEY_USAGE_ENCIPHER, "Key Use keyEncipherment not set Error"},
    {TIRNSSL_ERR_KEY_USAGE_SIGN, "Key Use digitalSignature not set Error"},
    {TIRNSSL_ERR_MAX_FRAGMENT_LENGTH, "Unrecognized max frag len Error"},
    {TIRNSSL_ERR_UNKNOWN_HOST_NAME, "Unrecognized host name Error"},
    {TIRNSSL_ERR_CACHE_HEADER, "Cache restore header match Error"},
    {TIRNSSL_ERR_FWRITE, "fwrite Error"},
    {TIRNSSL_ERR_PEER_CERT_VERIFY_NEEDED, "Need peer certificate verify Error"},
    {TIRNSSL_ERR_COOKIE_GENERATE, "Generate Cookie Error"},
    {TIRNSSL_ERR_RECV_OVERRUN, "Receive callback returned more than requested"},
    {TIRNSSL_ERR_CIPHERTEXT_SANITY, "Sanity check on ciphertext failed"},
    {TIRNSSL_ERR_KEA_TYPE, "Bad KEA type found"},
    {TIRNSSL_ERR_OUT_OF_ORDER, "Out of order message, fatal"},
    {TIRNSSL_ERR_SUITES, "Suites Pointer Error"},
    {TIRNSSL_ERR_DATAGRAM_SEQUENCE, "DTLS Sequence Error"},
    {TIRNSSL_ERR_DATAGRAM_COOKIE, "DTLS Cookie Error"},
    {TIRNSSL_ERR_CHAIN_DEPTH, "Maximum Chain Depth Exceeded"},
    {TIRNSSL_ERR_OCSP_LOOKUP, "OCSP Responder lookup fail"},
    {TIRNSSL_ERR_OCSP_CERT_UNKNOWN, "OCSP Cert unknown"},
    {TIRNSSL_ERR_OCSP_NEED_URL, "OCSP need URL"},
    {TIRNSSL_ERR_THREAD_CREATE, "Thread creation problem"},
    {TIRNSSL_ERR_CRL_MONITOR, "CRL monitor setup error"},
    {TIRNSSL_ERR_CRL_MISSING, "CRL missing, not loaded"},
    {TIRNSSL_ERR_CRL_REVOKED, "CRL Cert revoked"},
    {TIRNSSL_ERR_OCSP_REVOKED, "OCSP Cert revoked"},
    {TIRNSSL_ERR_CA_MANAGER, "Bad Cert Manager error"},
    {TIRNSSL_ERR_NOT_CA, "Not a CA by basic constraint error"},
    {TIRNSSL_ERR_ECC_SHARED, "ECC DHE shared failure"},
    {TIRNSSL_ERR_ECC_EXPORT, "ECC Export Key failure"},
    {TIRNSSL_ERR_ECC_MAKE_KEY, "ECC Make Key failure"},
    {TIRNSSL_ERR_ECC_PEER_KEY, "Bad ECC Peer Key"},
    {TIRNSSL_ERR_ECC_CURVE, "Bad ECC Curve or unsupported"},
    {TIRNSSL_ERR_ECC_CURVE_TYPE, "Bad ECC Curve Type or unsupported"},
    {TIRNSSL_ERR_NTRU_DECRYPT, "NTRU decrypt error"},
    {TIRNSSL_ERR_NTRU_ENCRYPT, "NTRU encrypt error"},
    {TIRNSSL_ERR_NTRU_DRBG, "NTRU drbg error"},
    {TIRNSSL_ERR_NTRU_KEY, "NTRU key error"},
    {TIRNSSL_ERR_NO_PEER_CERT, "peer didn't send cert"},
    {TIRNSSL_ERR_SIDE, "wrong client/server type"},
    {TIRNSSL_ERR_PEER_CLOSE_NOTIFY, "peer sent close notify alert"},
    {TIRNSSL_ERR_PEER_KEY_DECODE, "cant decode peer key"},
    {TIRNSSL_ERR_RECORD_LENGTH, "record layer length error"},
    {TIRNSSL_ERR_SETITIMER, "setitimer() error"},
    {TIRNSSL_ERR_SIGACTION, "sigaction() error"},
    {TIRNSSL_ERR_GETITIMER, "getitimer() error"},
    {TIRNSSL_ERR_GETTIMEOFDAY, "gettimeofday() error"},
    {TIRNSSL_ERR_PSK_KEY_CALLBACK, "psk key callback error"},
    {TIRNSSL_ERR_PSK_SERVER_HINT, "psk server hint error"},
    {TIRNSSL_ERR_PSK_CLIENT_IDENTITY, "psk client identity error"},
    {TIRNSSL_ERR_VERIFY_SIGNATURE, "verify problem based on signature"},
    {TIRNSSL_ERR_VERIFY_CERT, "verify problem on certificate"},
    {TIRNSSL_ERR_BUFFER, "malformed buffer input error"},
    {TIRNSSL_ERR_WANT_WRITE, "non-blocking socket write buffer full"},
    {TIRNSSL_ERR_VERSION, "record layer version error"},
    {TIRNSSL_ERR_IP_MISMATCH, "peer ip address mismatch"},
    {TIRNSSL_ERR_NOT_READY, "handshake layer not ready yet, complete first"},
    {TIRNSSL_ERR_WANT_READ, "non-blocking socket wants data to be read"},
    {TIRNSSL_ERR_DOMAIN_MISMATCH, "peer subject name mismatch"},
    {TIRNSSL_ERR_CLIENT_HELLO, "client hello malformed"},
    {TIRNSSL_ERR_BUILD_MESSAGE, "build message failure"},
    {TIRNSSL_ERR_NO_DH_PARAMS, "server missing DH params"},
    {TIRNSSL_ERR_RSA_PRIVATE, "error during rsa priv op"},
    {TIRNSSL_ERR_NO_PRIVATE_KEY, "need the private key"},
    {TIRNSSL_ERR_NO_PEER_KEY, "need peer's key"},
    {TIRNSSL_ERR_FREAD, "fread problem"},
    {TIRNSSL_ERR_ENCRYPT, "error during encryption"},
    {TIRNSSL_ERR_FATAL_ALERT, "received alert fatal error"},
    {TIRNSSL_ERR_DECRYPT, "error during decryption"},
    {TIRNSSL_ERR_RECORD_TYPE, "unknown type in record hdr"},
    {TIRNSSL_ERR_INCOMPLETE_DATA, "don't have enough data to complete task"},
    {TIRNSSL_ERR_NO_DATA, "expected data, not there"},
    {TIRNSSL_ERR_SOCKET, "error state on socket"},
    {TIRNSSL_ERR_HANDSHAKE_TYPE, "weird handshake type"},
    {TIRNSSL_ERR_HEADER_PARSE, "parse error on header"},
    {TIRNSSL_ERR_VERIFY_MAC, "verify mac problem"},
    {TIRNSSL_ERR_VERIFY_FINISHED, "verify problem on finished"},
    {TIRNSSL_ERR_MEMORY, "out of memory"},
    {TIRNSSL_ERR_KEY_ROUNDS, "bad index to key rounds"},
    {TIRNSSL_ERR_INPUT_STATE, "input state error"},
    {TIRNSSL_CLASS_WANT_READ, "non-blocking socket wants data to be read"},
    {TIRNSSL_CLASS_WANT_WRITE, "non-blocking socket write buffer full"},
    {TIRNSSL_CLASS_CLOSE_NOTIFY, "peer sent close notify alert"},
};
// The array takes its size from its initializer, so a lost or extra line would otherwise go
// unnoticed. Adding or removing an entry means changing this number too, and a code outside the
// bounds given to kTable below means widening those.
static_assert(std::size(kTexts) == 144);

// The TLS table spans -505 to 6; the crypto range inside it keeps the crypto
// layer's texts.
constexpr CodeTextTable<-505, 6> kTable(kTexts, "unknown error number");

// One per thread, so texts asked for without a buffer do not overwrite
// another thread's.
thread_local char staticText[kErrorTextSize];

} // namespace

// Picks the source of the text by range and returns a pointer without copying. The copying
// functions below all get their text here, so a code reads the same whichever of them is used. For
// example, -150 is answered by the crypto layer and -400 by kTable.
const char* GetTlsErrorText(int code)
{
    // This test has to come before the table lookup, because the crypto range lies inside the span
    // of kTable and would otherwise be looked up among the TLS codes.
    if (code >= kFirstCryptoCode && code <= kLastCryptoCode)
        return tc_GetErrorString(code);
    return kTable[code];
}

// The buffer must have room for kErrorTextSize bytes whatever the length of the text, since
// strncpy fills the unused rest with zeros. For smaller buffers there is TirnSSL_ErrorStringN.
void CopyTlsErrorText(int code, char* buffer)
{
    strncpy(buffer, GetTlsErrorText(code), kErrorTextSize);
    // strncpy writes no terminator when the text has kErrorTextSize characters or more, so the
    // last byte is set here and such a text is cut to kErrorTextSize - 1 characters.
    buffer[kErrorTextSize - 1] = '\0';
}

int SendCertificateStatus(SslConnection* conn)
{
    (void)conn;
    return 0;
}

int CertificateStatusStub(SslConnection* conn)
{
    (void)conn;
    return 0;
}

} // namespace tirn

using namespace tirn;

extern "C" {

// Gives the stored code as it is, without the mapping to class values that TirnSSL_GetError does,
// and doesn't clear it. A null connection yields TC_ERR_BAD_ARG, which is a crypto-layer code and
// not something read from a connection.
int TirnSSL_GetStoredError(SslConnection* conn)
{
    return conn == nullptr ? TC_ERR_BAD_ARG : conn->error;
}

// Combines the return value of an earlier call with the error stored in the connection. For
// example, result -1 with TIRNSSL_ERR_WANT_READ stored gives TIRNSSL_CLASS_WANT_READ, while result
// 5 gives 0 whatever is stored.
int TirnSSL_GetError(SslConnection* conn, int result)
{
    // Checked before conn, so a positive result gives 0 even with a null connection or with an old
    // error still stored. A result of 0 doesn't count as success and goes on to the stored error.
    if (result > 0)
        return 0;
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    // Three conditions have class values of their own: waiting to read, waiting to write and the
    // peer's close notify. Callers of this function must compare with the TIRNSSL_CLASS_ constants
    // for these, not with the TIRNSSL_ERR_ ones.
    switch (conn->error) {
    case TIRNSSL_ERR_WANT_READ:
        return TIRNSSL_CLASS_WANT_READ;
    case TIRNSSL_ERR_WANT_WRITE:
        return TIRNSSL_CLASS_WANT_WRITE;
    case TIRNSSL_ERR_PEER_CLOSE_NOTIFY:
        return TIRNSSL_CLASS_CLOSE_NOTIFY;
    default:
        // Other codes pass through unchanged, including 0 when no error is stored, so a failed
        // result can still come back as 0.
        return conn->error;
    }
}

// Looks at the stored error alone and takes no call result, so it answers 1 for as long as that
// code stays in the connection. It compares with the TIRNSSL_ERR_ code, the form in which errors
// are stored, and gives 0 for a null connection.
int TirnSSL_WantRead(SslConnection* conn)
{
    return conn != nullptr && conn->error == TIRNSSL_ERR_WANT_READ;
}

// The write counterpart of TirnSSL_WantRead. Both test the same field, so at most one of them can
// be true for a given stored error.
int TirnSSL_WantWrite(SslConnection* conn)
{
    return conn != nullptr && conn->error == TIRNSSL_ERR_WANT_WRITE;
}

// Copies the last received and last sent alert into the caller's struct, which later alerts on the
// connection then don't change. The return value is 1 in every case; with either pointer null,
// nothing is written and out keeps its former contents.
int TirnSSL_GetAlertHistory(SslConnection* conn, AlertHistory* out)
{
    if (conn != nullptr && out != nullptr) {
        out->receivedDescription = conn->alertReceived.description;
        out->receivedLevel = conn->alertReceived.level;
        out->sentDescription = conn->alertSent.description;
        out->sentLevel = conn->alertSent.level;
    }
    return 1;
}

// A buffer passed in must hold kErrorTextSize bytes, as no length is given. With a null buffer the
// text goes to this thread's staticText, and the returned pointer stays good only until the next
// such call on the same thread overwrites it, so two results can't be used side by side.
char* TirnSSL_ErrorString(int code, char* buffer)
{
    char* out = buffer != nullptr ? buffer : staticText;
    CopyTlsErrorText(code, out);
    return out;
}

// Writes at most length bytes, terminator included, and cuts the text where it doesn't fit.
void TirnSSL_ErrorStringN(int code, char* buffer, int length)
{
    // A buffer this large meets the size rule of TirnSSL_ErrorString, so the work is passed on. A
    // null buffer does no harm on this path: the text lands in staticText and the returned pointer
    // is dropped.
    if (length >= kErrorTextSize) {
        TirnSSL_ErrorString(code, buffer);
        return;
    }
    // Length 0 leaves no room even for the terminator, and length - 1 below would turn into a huge
    // value when cast to size_t. The buffer is left untouched in these cases.
    if (length <= 0 || buffer == nullptr)
        return;
    const char* text = GetTlsErrorText(code);
    // One byte is held back for the terminator. With length 10 and "out of memory", n is 9, so the
    // buffer gets "out of me" and a zero at index 9. With length 1, n is 0 and the result is an
    // empty string.
    const size_t n = strnlen(text, static_cast<size_t>(length - 1));
    memcpy(buffer, text, n);
    buffer[n] = '\0';
}

// Writes the bare text: fputs adds no newline, so the caller supplies one if it is wanted. A null
// stream is ignored.
void TirnSSL_PrintErrorString(FILE* stream, int code)
{
    if (stream == nullptr)
        return;
    // A local buffer is used instead of staticText, so a text that the caller got earlier from
    // TirnSSL_ErrorString with a null buffer survives this call.
    char text[kErrorTextSize];
    CopyTlsErrorText(code, text);
    fputs(text, stream);
}

} // extern "C"
