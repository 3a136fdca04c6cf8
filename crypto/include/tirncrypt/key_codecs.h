/* DER key codecs: PKCS#1 RSA keys, SEC 1 EC private keys,
 * SubjectPublicKeyInfo for RSA and EC, PKCS#8 PrivateKeyInfo (located,
 * unwrapped in place, written, also around EC keys), DH parameters, and
 * the check that a private key belongs to a public key.
 * Decoders take the input, an index (in/out) and the input length; they
 * fill the caller's key objects, which the caller frees as usual also after
 * a failure. Results are 0 (or a length) or a negative TcError code. */
#ifndef TIRNCRYPT_KEY_CODECS_H
#define TIRNCRYPT_KEY_CODECS_H

#include "tirncrypt/dh.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/rsa.h"
#include "tirncrypt/types.h"

TC_BEGIN_DECLS

/* RSAPrivateKey { version, n, e, d, p, q, dP, dQ, u }: 0 with the key
 * private and the index after u. -173 for a missing argument, -140 for the
 * SEQUENCE or a version that is no INTEGER of length 1, -143 for a version
 * other than 0 (a multi-prime key, version 1, is refused) and for the first
 * integer that does not read. */
int tc_RsaPrivateKeyDecode(const uint8_t* input, uint32_t* index, RsaKey* key, uint32_t inputLength);

/* RSAPublicKey, or a SubjectPublicKeyInfo around one (its algorithm is not
 * looked at; parameters other than NULL, such as RSASSA-PSS's, are stepped
 * over): n and e as pointers into the input without sign pads (each
 * output optional), index after e. -173 missing input or index; -140
 * structure; -132 input ending after a header; -146 a NULL with content or
 * unused bits; -147 no BIT STRING; -143 n or e. */
int tc_RsaPublicKeyDecodeRaw(const uint8_t* input, uint32_t* index, uint32_t inputLength,
                             const uint8_t** n, uint32_t* nLength, const uint8_t** e, uint32_t* eLength);
/* n and e as unsigned big-endian values into a public key: -173 missing
 * argument, -142 a value that does not fit (both integers then cleared). */
int tc_RsaPublicKeyImportRaw(const uint8_t* n, uint32_t nLength, const uint8_t* e, uint32_t eLength,
                             RsaKey* key);
int tc_RsaPublicKeyDecode(const uint8_t* input, uint32_t* index, RsaKey* key, uint32_t inputLength);

/* PrivateKeyInfo { version, AlgorithmIdentifier, OCTET STRING key }:
 * answers the inner key's length with the index on it, and the key
 * algorithm's sum (optional). -173 missing input or index; -140 for any
 * structure fault, also a missing OCTET STRING (so a traditional key gives
 * -140). */
int UnwrapPkcs8Key(const uint8_t* input, uint32_t* index, uint32_t inputLength, uint32_t* algorithmSum);
int tc_Pkcs8KeyLocate(const uint8_t* input, uint32_t* index, uint32_t inputLength);
/* As tc_Pkcs8KeyLocate; -173 also for an index past the input length. */
int tc_Pkcs8KeyLocateChecked(const uint8_t* input, uint32_t* index, uint32_t inputLength);
/* Moves the inner key to the buffer's start, zeroes the bytes it vacated
 * and answers its length; on failure the buffer is unchanged. -173 for a
 * null buffer (or sum), codes of UnwrapPkcs8Key otherwise. */
int tc_Pkcs8UnwrapInPlace(uint8_t* buffer, uint32_t size, uint32_t* algorithmSum);
int tc_Pkcs8StripInPlace(uint8_t* buffer, uint32_t size);
/* PrivateKeyInfo with version 0 around key, with the curve OID (content
 * bytes, optional) after the algorithm. Answers the bytes written. A null
 * out stores the room needed (key + 40, or key + curve OID + 45) and
 * answers -202; -132 when *outLength is below it; -173 for a missing
 * argument or an algorithm sum that is not a key algorithm. */
int WrapPkcs8Key(uint8_t* out, uint32_t* outLength, const uint8_t* key, uint32_t keyLength,
                 uint32_t algorithmSum, const uint8_t* curveOid, uint32_t curveOidLength);

/* DH parameters SEQUENCE { p, g } into the key (q untouched): -173 missing
 * index or key, -140 missing input or bad SEQUENCE, -158 p or g (p is
 * cleared when g fails). */
int tc_DhKeyDecode(const uint8_t* input, uint32_t* index, DhKey* key, uint32_t inputLength);
/* The same into byte buffers; the lengths are capacities in, magnitude
 * lengths out. -140 structure, -132 a capacity below the magnitude, -173 a
 * missing output. */
int tc_DhParamsDecodeRaw(const uint8_t* input, uint32_t inputLength, uint8_t* p, uint32_t* pLength,
                         uint8_t* g, uint32_t* gLength);

/* ECPrivateKey { version, private key (tag 04, 06 or 07, at most 66
 * bytes), [0] curve OID optional, [1] BIT STRING point optional } into the
 * key, the curve taken from [0], else from the point's or the scalar's
 * length. Answers the key import's result. -173 missing argument or empty
 * input; -140 structure; -132 a scalar above 66 or a point above 134
 * bytes, an OID or BIT STRING ending early; -144 [0] without an OID; -172
 * a curve OID that is not a table curve's bytes; -171 another element
 * where [1] belongs; -147 [1] without a BIT STRING. */
int tc_EccPrivateKeyDecode(const uint8_t* input, uint32_t* index, EccKey* key, uint32_t inputLength);
/* The public point of a SubjectPublicKeyInfo with a named curve, or of an
 * ECPrivateKey that carries [0] and [1]: 0 with the index after the point.
 * -173 missing argument or empty input; -140 structure or explicit curve
 * parameters; -132 input ending early or an empty BIT STRING; -144 no
 * curve OID; -172 an unknown curve; -171 an ECPrivateKey without [0] or
 * [1], or a point the curve does not take; -147/-146 the BIT STRING. */
int tc_EccPublicKeyDecode(const uint8_t* input, uint32_t* index, EccKey* key, uint32_t inputLength);
/* The X9.63 point, with the SubjectPublicKeyInfo around it when
 * withHeader is set. Answers the bytes written; with a null out the room
 * needed (point length, plus 51 with the header); -132 when outSize is
 * below that room; -173 a missing key, or a key without a named curve when
 * the header is asked for; codes of the point export otherwise. */
int tc_EccPublicKeyEncode(const EccKey* key, uint8_t* out, uint32_t outSize, int withHeader);
int tc_EccPublicKeyEncodedSize(const EccKey* key, int withHeader);
/* ECPrivateKey (version 1, the scalar at the curve's size, [0] the curve,
 * [1] the point when withPublic is set). A null out stores the size and
 * answers -202; otherwise the size when *outLength holds it, else -173.
 * -173 also for a missing key or length pointer and a key without a curve;
 * -125 without memory. */
int EncodeEccPrivateKey(const EccKey* key, uint8_t* out, uint32_t* outLength, int withPublic);
/* Take the output size by value and answer the bytes written. */
int tc_EccKeyToDer(const EccKey* key, uint8_t* out, uint32_t outSize);
int tc_EccPrivateKeyToDer(const EccKey* key, uint8_t* out, uint32_t outSize);
/* Size of the ECPrivateKey of EncodeEccPrivateKey, or a negative code. */
int tc_EccKeyDerSize(const EccKey* key, int withPublic);
/* PrivateKeyInfo with the curve OID around that ECPrivateKey: answers the
 * bytes written and stores them in *outLength. A null out stores the room
 * needed and answers -202; -132 when *outLength is below it. */
int EncodeEccPkcs8(const EccKey* key, uint8_t* out, uint32_t* outLength, int withPublic);
int tc_EccKeyToPkcs8(const EccKey* key, uint8_t* out, uint32_t* outLength);
int tc_EccPrivateKeyToPkcs8(const EccKey* key, uint8_t* out, uint32_t* outLength);

/* Whether a private key (DER; PKCS#1 RSA or ECPrivateKey) belongs to a
 * public key of the algorithm with that sum: for RSA an RSAPublicKey or
 * SubjectPublicKeyInfo, compared by n and e; for EC an X9.63 point or a
 * SubjectPublicKeyInfo, checked as a key pair. 1 for a match, -120 for
 * RSA values that differ, a decoder's or the key check's code, 0 for other
 * algorithms; -173 for a missing input. */
int MatchPrivateKeyToPublic(const uint8_t* privateKey, uint32_t privateLength, const uint8_t* publicKey,
                            uint32_t publicLength, uint32_t algorithmSum);

/* MatchPrivateKeyToPublic with a parsed certificate's public key and key
 * algorithm; -173 for a missing argument. */
struct DecodedCert;
int tc_CertCheckPrivateKey(const uint8_t* privateKey, uint32_t privateLength, const struct DecodedCert* cert);

TC_END_DECLS

#endif
