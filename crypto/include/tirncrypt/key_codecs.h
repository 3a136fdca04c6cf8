/* DER key codecs: PKCS#1 RSA keys, SubjectPublicKeyInfo, PKCS#8
 * PrivateKeyInfo (located, unwrapped in place, written) and DH parameters.
 * Decoders take the input, an index (in/out) and the input length; they
 * fill the caller's key objects, which the caller frees as usual also after
 * a failure. Results are 0 (or a length) or a negative TcError code. */
#ifndef TIRNCRYPT_KEY_CODECS_H
#define TIRNCRYPT_KEY_CODECS_H

#include "tirncrypt/dh.h"
#include "tirncrypt/rsa.h"
#include "tirncrypt/types.h"

TC_BEGIN_DECLS

/* RSAPrivateKey { version, n, e, d, p, q, dP, dQ, u }: 0 with the key
 * private and the index after u. -173 for a missing argument, -140 for the
 * SEQUENCE or the version (an INTEGER of length 1), -143 for the first
 * integer that does not read. */
int tc_RsaPrivateKeyDecode(const uint8_t* input, uint32_t* index, RsaKey* key, uint32_t inputLength);

/* RSAPublicKey, or a SubjectPublicKeyInfo around one (its algorithm is not
 * looked at): n and e as pointers into the input without sign pads (each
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

TC_END_DECLS

#endif
