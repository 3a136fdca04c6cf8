// The key operations the handshakes run: RSA PKCS#1 v1.5 and PSS
// signatures, ECDSA, ECDH and finite-field DH over the connection's random
// generator, with the size and type checks that wire values need before
// they reach the primitives. Every call answers 0 or a negative code unless
// its comment says otherwise.
#ifndef TIRN_TLS_KEYS_KEY_OPS_H
#define TIRN_TLS_KEYS_KEY_OPS_H

#include <cstdint>

#include "core/internal.h"

namespace tirn {

// Largest RSA signature the library makes or opens (4096 bits).
constexpr uint32_t kMaxRsaSignature = 512;

// Whether a signature number stands for RSA-PSS (with an RSA or an RSA-PSS
// key); every other RSA number signs with PKCS#1 v1.5.
bool IsPssSignature(int sigAlgo);

// The HashType and MGF of an RSA-PSS scheme's TLS hash number: 4 SHA-256,
// 5 SHA-384, 6 SHA-512; -173 for any other. mgf may be null.
int TlsPssHashParams(int tlsHash, int* hashType, int* mgf);

// Signs in (a DigestInfo, the 36-byte MD5 || SHA-1 of TLS 1.1, or the
// digest for PSS) into out, whose capacity *outLen holds; *outLen becomes
// the signature's length. A primitive that gives no signature (0) fails
// with -318.
int TlsRsaSign(SslConnection* conn, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen, int sigAlgo,
               int hashId, RsaKey* key);
// Opens sig (exactly the modulus size) in place and points *out at the
// recovered data: its length, or a negative code.
int TlsRsaVerify(SslConnection* conn, uint8_t* sig, uint32_t sigLen, uint8_t** out, int sigAlgo, int hashId,
                 RsaKey* key);
// A peer's signature over expected (what TlsRsaSign was given): opened in
// place and compared. 0; the opening's code; -330 when it opens to
// something else.
int TlsRsaVerifySignature(SslConnection* conn, uint8_t* sig, uint32_t sigLen, const uint8_t* expected,
                          uint32_t expectedLen, int sigAlgo, int hashId, RsaKey* key);
// The fault check after signing: sigCopy (a copy of the new signature,
// overwritten) must open to signedData. -173 missing buffers, -132 above
// 512 bytes, -403 (PKCS#1 v1.5) or -329 (PSS) when it does not.
int TlsRsaSignCheck(SslConnection* conn, uint8_t* sigCopy, uint32_t sigLen, const uint8_t* signedData,
                    uint32_t signedLen, int sigAlgo, int hashId, RsaKey* key);
// PKCS#1 v1.5 encryption: decrypts in place (*out points into in), or
// encrypts into out of capacity *outLen; *outLen becomes the length.
int TlsRsaDecrypt(SslConnection* conn, uint8_t* in, uint32_t inLen, uint8_t** out, uint32_t* outLen, RsaKey* key);
int TlsRsaEncrypt(SslConnection* conn, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen,
                  RsaKey* key);

// ECDSA over a digest: a DER signature into out (capacity *outLen in,
// length out); verification stores the verdict in conn->eccVerifyResult
// and gives -330 unless the signature is valid.
int TlsEccSign(SslConnection* conn, const uint8_t* hash, uint32_t hashLen, uint8_t* out, uint32_t* outLen,
               EccKey* key);
int TlsEccVerify(SslConnection* conn, const uint8_t* sig, uint32_t sigLen, const uint8_t* hash, uint32_t hashLen,
                 EccKey* key);
// ECDH: the x coordinate into out, which must hold the field size
// (*outLen in, length out); both keys on one curve, the peer's a public
// point on it.
int TlsEccSharedSecret(SslConnection* conn, EccKey* privateKey, EccKey* peerKey, uint8_t* out, uint32_t* outLen);
// A new key on the peer key's curve, else on the curve the connection
// recorded, else by the ephemeral key size; records its curve and clears
// the negotiated group.
int TlsEccMakeKey(SslConnection* conn, EccKey* key, EccKey* peerKey);

// Finite-field DH with the connection's generator. TlsDhAgree checks the
// peer's value first (against prime when one is given or there is no key,
// else against the key): -342 when it is outside 2..p-2.
int TlsDhGenerateKeyPair(SslConnection* conn, DhKey* dhKey, uint8_t* priv, uint32_t* privLen, uint8_t* pub,
                         uint32_t* pubLen);
int TlsDhAgree(SslConnection* conn, DhKey* dhKey, const uint8_t* priv, uint32_t privLen, const uint8_t* peerPub,
               uint32_t peerPubLen, uint8_t* out, uint32_t* outLen, const uint8_t* prime, uint32_t primeLen);

} // namespace tirn

#endif
