// What goes on the wire: every protocol number the TLS layer writes or
// compares, named once (RFC 5246, 5746, 7627, 7919, 8422, 8446). Numbers that only
// live inside the library (option bits, state bytes, key kinds) are not here.
#ifndef TIRN_TLS_CORE_PROTOCOL_H
#define TIRN_TLS_CORE_PROTOCOL_H

#include <cstdint>

namespace tirn {

// Protocol version as it sits in memory: major first. Read as one 16-bit
// little-endian value TLS 1.2 is 0x0303 and TLS 1.3 0x0403. The records and
// the methods keep this form; the wire form is below.
struct ProtocolVersion {
    uint8_t major;
    uint8_t minor;
};

constexpr uint8_t kSslMajor = 3;
constexpr uint8_t kDatagramMajor = 254;
constexpr uint8_t kTls10Minor = 1;
constexpr uint8_t kTls11Minor = 2;
constexpr uint8_t kTls12Minor = 3;
constexpr uint8_t kTls13Minor = 4;

constexpr ProtocolVersion Tls11Version() { return {kSslMajor, kTls11Minor}; }
constexpr ProtocolVersion Tls12Version() { return {kSslMajor, kTls12Minor}; }
constexpr ProtocolVersion Tls13Version() { return {kSslMajor, kTls13Minor}; }

// The 16-bit in-memory form of a version (major in the low byte).
constexpr uint16_t VersionValue(ProtocolVersion v)
{
    return static_cast<uint16_t>(v.major | (v.minor << 8));
}

// Versions as the wire carries them: major byte first, so big-endian.
namespace WireVersion {
constexpr uint16_t kTls10 = 0x0301;
constexpr uint16_t kTls11 = 0x0302;
constexpr uint16_t kTls12 = 0x0303;
constexpr uint16_t kTls13 = 0x0304;
} // namespace WireVersion

constexpr uint16_t WireValue(ProtocolVersion v)
{
    return static_cast<uint16_t>((v.major << 8) | v.minor);
}

constexpr ProtocolVersion FromWire(uint16_t wire)
{
    return {static_cast<uint8_t>(wire >> 8), static_cast<uint8_t>(wire & 0xff)};
}

// Record content types.
namespace ContentType {
constexpr uint8_t kChangeCipherSpec = 20;
constexpr uint8_t kAlert = 21;
constexpr uint8_t kHandshake = 22;
constexpr uint8_t kApplicationData = 23;
} // namespace ContentType

// Handshake message types.
namespace HandshakeType {
constexpr uint8_t kHelloRequest = 0;
constexpr uint8_t kClientHello = 1;
constexpr uint8_t kServerHello = 2;
constexpr uint8_t kNewSessionTicket = 4;
constexpr uint8_t kEndOfEarlyData = 5;
constexpr uint8_t kEncryptedExtensions = 8;
constexpr uint8_t kCertificate = 11;
constexpr uint8_t kServerKeyExchange = 12;
constexpr uint8_t kCertificateRequest = 13;
constexpr uint8_t kServerHelloDone = 14;
constexpr uint8_t kCertificateVerify = 15;
constexpr uint8_t kClientKeyExchange = 16;
constexpr uint8_t kFinished = 20;
constexpr uint8_t kKeyUpdate = 24;
constexpr uint8_t kMessageHash = 254; // stands for ClientHello1 after a HelloRetryRequest
} // namespace HandshakeType

namespace AlertLevel {
constexpr uint8_t kWarning = 1;
constexpr uint8_t kFatal = 2;
} // namespace AlertLevel

namespace AlertDescription {
constexpr uint8_t kCloseNotify = 0;
constexpr uint8_t kUnexpectedMessage = 10;
constexpr uint8_t kBadRecordMac = 20;
constexpr uint8_t kDecryptionFailed = 21;
constexpr uint8_t kRecordOverflow = 22;
constexpr uint8_t kDecompressionFailure = 30;
constexpr uint8_t kHandshakeFailure = 40;
constexpr uint8_t kNoCertificate = 41;
constexpr uint8_t kBadCertificate = 42;
constexpr uint8_t kUnsupportedCertificate = 43;
constexpr uint8_t kCertificateRevoked = 44;
constexpr uint8_t kCertificateExpired = 45;
constexpr uint8_t kCertificateUnknown = 46;
constexpr uint8_t kIllegalParameter = 47;
constexpr uint8_t kUnknownCa = 48;
constexpr uint8_t kAccessDenied = 49;
constexpr uint8_t kDecodeError = 50;
constexpr uint8_t kDecryptError = 51;
constexpr uint8_t kProtocolVersion = 70;
constexpr uint8_t kInsufficientSecurity = 71;
constexpr uint8_t kInternalError = 80;
constexpr uint8_t kInappropriateFallback = 86;
constexpr uint8_t kUserCanceled = 90;
constexpr uint8_t kNoRenegotiation = 100;
constexpr uint8_t kMissingExtension = 109;
constexpr uint8_t kUnsupportedExtension = 110;
constexpr uint8_t kUnrecognizedName = 112;
constexpr uint8_t kBadCertificateStatusResponse = 113;
constexpr uint8_t kUnknownPskIdentity = 115;
constexpr uint8_t kCertificateRequired = 116;
constexpr uint8_t kNoApplicationProtocol = 120;
} // namespace AlertDescription

// Hello extension types.
namespace ExtensionType {
constexpr uint16_t kStatusRequest = 5;
constexpr uint16_t kSupportedGroups = 10;
constexpr uint16_t kEcPointFormats = 11;
constexpr uint16_t kSignatureAlgorithms = 13;
constexpr uint16_t kEncryptThenMac = 22;
constexpr uint16_t kExtendedMasterSecret = 23;
constexpr uint16_t kSupportedVersions = 43;
constexpr uint16_t kCookie = 44;
constexpr uint16_t kCertificateAuthorities = 47;
constexpr uint16_t kSignatureAlgorithmsCert = 50;
constexpr uint16_t kKeyShare = 51;
constexpr uint16_t kRenegotiationInfo = 0xff01; // RFC 5746
} // namespace ExtensionType

// TLS_EMPTY_RENEGOTIATION_INFO_SCSV among a ClientHello's suites (RFC 5746).
constexpr uint8_t kRenegotiationScsv[2] = {0x00, 0xff};

// Named groups (supported_groups, key_share, ServerKeyExchange curves).
namespace NamedGroup {
constexpr uint16_t kSecp224r1 = 21;
constexpr uint16_t kSecp256k1 = 22;
constexpr uint16_t kSecp256r1 = 23;
constexpr uint16_t kSecp384r1 = 24;
constexpr uint16_t kSecp521r1 = 25;
constexpr uint16_t kX25519 = 29;
constexpr uint16_t kX448 = 30;
constexpr uint16_t kFfdhe2048 = 256;
constexpr uint16_t kFfdhe3072 = 257;
constexpr uint16_t kFfdhe4096 = 258;
constexpr uint16_t kFfdhe6144 = 259;
constexpr uint16_t kFfdhe8192 = 260;
} // namespace NamedGroup

constexpr uint8_t kPointFormatUncompressed = 0;
constexpr uint8_t kCompressionNull = 0;
constexpr uint8_t kEcCurveTypeNamed = 3; // ServerKeyExchange ECParameters

// TLS 1.2 hash and signature algorithm bytes; a signature scheme is the
// two side by side (hash first).
namespace HashAlgorithm {
constexpr uint8_t kNone = 0;
constexpr uint8_t kMd5 = 1;
constexpr uint8_t kSha1 = 2;
constexpr uint8_t kSha224 = 3;
constexpr uint8_t kSha256 = 4;
constexpr uint8_t kSha384 = 5;
constexpr uint8_t kSha512 = 6;
constexpr uint8_t kIntrinsic = 8; // first byte of the RSA-PSS schemes
} // namespace HashAlgorithm

namespace SignatureAlgorithm {
constexpr uint8_t kAnonymous = 0;
constexpr uint8_t kRsa = 1;
constexpr uint8_t kDsa = 2;
constexpr uint8_t kEcdsa = 3;
} // namespace SignatureAlgorithm

namespace SignatureScheme {
constexpr uint16_t kRsaPkcs1Sha1 = 0x0201;
constexpr uint16_t kEcdsaSha1 = 0x0203;
constexpr uint16_t kRsaPkcs1Sha224 = 0x0301;
constexpr uint16_t kEcdsaSha224 = 0x0303;
constexpr uint16_t kRsaPkcs1Sha256 = 0x0401;
constexpr uint16_t kEcdsaSecp256r1Sha256 = 0x0403;
constexpr uint16_t kRsaPkcs1Sha384 = 0x0501;
constexpr uint16_t kEcdsaSecp384r1Sha384 = 0x0503;
constexpr uint16_t kRsaPkcs1Sha512 = 0x0601;
constexpr uint16_t kEcdsaSecp521r1Sha512 = 0x0603;
constexpr uint16_t kRsaPssRsaeSha256 = 0x0804;
constexpr uint16_t kRsaPssRsaeSha384 = 0x0805;
constexpr uint16_t kRsaPssRsaeSha512 = 0x0806;
constexpr uint16_t kRsaPssPssSha256 = 0x0809;
constexpr uint16_t kRsaPssPssSha384 = 0x080a;
constexpr uint16_t kRsaPssPssSha512 = 0x080b;
} // namespace SignatureScheme

// Sizes the wire fixes.
constexpr int kRecordHeaderSize = 5;
constexpr int kDatagramHeaderSize = 13;
constexpr int kHandshakeHeaderSize = 4;
constexpr int kMaxRecordPlaintext = 16384;
constexpr int kRandomSize = 32;
constexpr int kSessionIdSize = 32;
constexpr int kSecretSize = 48;

} // namespace tirn

#endif
