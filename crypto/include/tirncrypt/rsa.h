/* RSA: the key record, public and private operations (private ones always
 * with blinding and CRT), PKCS#1 v1.5 signatures and encryption, OAEP and
 * PSS with MGF1.
 *
 * k is the modulus size in bytes. Encrypting and signing calls return k;
 * decrypting and opening calls return the length of the recovered data; the
 * rest return 0; failures are negative codes. Every call taking a key gives
 * -173 for a null key.
 *
 * Opening and decryption take exactly k input bytes (-131 otherwise), and
 * the public operation refuses a value not below n (-253), so a signature
 * s + n or one with leading zero bytes is rejected.
 *
 * Size limit: moduli of up to 2144 bits (67 digits of the big integers)
 * work; larger keys fail with -112 from the exponentiation. */
#ifndef TIRNCRYPT_RSA_H
#define TIRNCRYPT_RSA_H

#include "tirncrypt/bigint.h"
#include "tirncrypt/random.h"
#include "tirncrypt/types.h"

TC_BEGIN_DECLS

/* RsaPadType */
enum RsaPadType { TC_RSA_PAD_V15 = 0, TC_RSA_PAD_OAEP = 1, TC_RSA_PAD_PSS = 2 };

/* PKCS#1 v1.5 block types. */
enum { TC_RSA_BLOCK_SIGN = 1, TC_RSA_BLOCK_CRYPT = 2 };

/* MgfId: MGF1 over the named hash. */
enum MgfId {
    TC_MGF1_NONE = 0,
    TC_MGF1_SHA256 = 1,
    TC_MGF1_SHA384 = 2,
    TC_MGF1_SHA512 = 3,
    TC_MGF1_SHA224 = 4,
    TC_MGF1_SHA1 = 26
};

/* RsaOperation */
enum RsaOperation {
    TC_RSA_OP_PUBLIC_ENCRYPT = 0,
    TC_RSA_OP_PUBLIC_OPEN = 1,
    TC_RSA_OP_PRIVATE_SIGN = 2,
    TC_RSA_OP_PRIVATE_DECRYPT = 3
};

/* RsaKey.type */
enum { TC_RSA_KEY_UNSET = -1, TC_RSA_KEY_PUBLIC = 0, TC_RSA_KEY_PRIVATE = 1 };

/* Salt length asking for the default: the hash length, except 62 for a
 * 1024-bit modulus with a 64-byte hash (the largest salt that fits; TLS 1.3
 * peers expect salt = hash length and refuse that one). Salts longer than
 * the hash are refused (-250). */
#define TC_RSA_PSS_SALT_DEFAULT (-1)

/* Words of the modulus set-up a key keeps. */
#define TC_RSA_SETUP_WORDS 112

/* Placed by the caller; one operation at a time per key. */
typedef struct RsaKey {
    BigInt n, e, d, p, q, dP, dQ, u; /* u = q^-1 mod p */
    void* heap;                      /* heap hint, stored only */
    uint8_t* opBuffer;               /* block of the running opening or decryption */
    int32_t type;                    /* TC_RSA_KEY_* */
    int32_t state;                   /* 0 idle; 1-3 encrypt/sign; 4-6 decrypt/open */
    uint32_t length;                 /* working length of the running operation */
    RngState* rng;                   /* blinding generator of the decryption calls */
    uint8_t bufferOwned;             /* 1 when opBuffer is a copy the key releases */
    /* n's Montgomery set-up for the public operation, the library's own:
     * made when a decoder fills the key, or by the first public operation
     * on a record filled by hand, and made again whenever n has changed. */
    uint64_t nSetup[TC_RSA_SETUP_WORDS];
} RsaKey;

/* Record lifecycle. Free releases an attached buffer, wipes the private
 * values of a private key and clears all eight integers; the record stays
 * the caller's. */
int tc_RsaKeyInit(RsaKey* key, void* heap, int devId);
int tc_RsaKeyInitHeapOnly(RsaKey* key, void* heap);
int tc_RsaKeyFree(RsaKey* key);
/* Attaches the generator the decryption calls blind with. */
int tc_RsaSetRng(RsaKey* key, RngState* rng);
/* k. */
int tc_RsaOutputSize(const RsaKey* key);
/* Minimal big-endian e then n (then d, p, q); each length is in/out and
 * -131 is returned for the first that is too small (earlier ones stay
 * written). */
int tc_RsaExportPublic(const RsaKey* key, uint8_t* e, uint32_t* eSz, uint8_t* n, uint32_t* nSz);
int tc_RsaExportKey(const RsaKey* key, uint8_t* e, uint32_t* eSz, uint8_t* n, uint32_t* nSz, uint8_t* d,
                    uint32_t* dSz, uint8_t* p, uint32_t* pSz, uint8_t* q, uint32_t* qSz);

/* Encrypting and signing: k bytes to out (outLen >= k, else -131; k <= 10
 * gives -234; inLen > k - 11 gives -131 whatever the padding). Signing
 * needs rng for blinding (-236 without). tc_RsaSign pads in with block
 * type 1 as it is (the caller builds the DigestInfo). */
int tc_RsaPublicEncrypt(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen, RsaKey* key,
                        RngState* rng);
int tc_RsaPublicEncryptPadded(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen, RsaKey* key,
                              RngState* rng, int padType, int hashType, int mgf, const uint8_t* label,
                              uint32_t labelLen);
int tc_RsaSign(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen, RsaKey* key, RngState* rng);
int tc_RsaPssSign(const uint8_t* mHash, uint32_t mHashLen, uint8_t* out, uint32_t outLen, int hashType, int mgf,
                  RsaKey* key, RngState* rng);
int tc_RsaPssSignSalt(const uint8_t* mHash, uint32_t mHashLen, uint8_t* out, uint32_t outLen, int hashType,
                      int mgf, int saltLen, RsaKey* key, RngState* rng);

/* Decrypting (the key's attached generator blinds; -236 without one). The
 * in-place forms work in the input buffer and point *out into it; the
 * others copy to out without revealing through their memory accesses where
 * the message starts, and write nothing when it does not fit (-131). Bad
 * padding gives -131 only; a ciphertext outside 2..n-2 gives -253. An empty
 * message cannot be told from bad padding and is refused with -131 too (the
 * encrypting calls never make one). */
int tc_RsaPrivateDecryptInPlace(uint8_t* in, uint32_t inLen, uint8_t** out, RsaKey* key);
int tc_RsaPrivateDecrypt(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen, RsaKey* key);
int tc_RsaPrivateDecryptInPlacePadded(uint8_t* in, uint32_t inLen, uint8_t** out, RsaKey* key, int padType,
                                      int hashType, int mgf, const uint8_t* label, uint32_t labelLen);
int tc_RsaPrivateDecryptPadded(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen, RsaKey* key,
                               int padType, int hashType, int mgf, const uint8_t* label, uint32_t labelLen);

/* Opening a signature: the recovered data (a DigestInfo or raw digests for
 * v1.5, salt || H for PSS) for the caller to compare. */
int tc_RsaVerifyInPlace(uint8_t* in, uint32_t inLen, uint8_t** out, RsaKey* key);
int tc_RsaVerify(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen, RsaKey* key);
int tc_RsaVerifyWithPadding(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen, RsaKey* key,
                            int padType);
int tc_RsaVerifyWithPaddingHash(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen, RsaKey* key,
                                int padType, int hashType);
int tc_RsaPssVerifyInPlace(uint8_t* in, uint32_t inLen, uint8_t** out, int hashType, int mgf, RsaKey* key);
int tc_RsaPssVerifyInPlaceSalt(uint8_t* in, uint32_t inLen, uint8_t** out, int hashType, int mgf, int saltLen,
                               RsaKey* key);
int tc_RsaPssVerify(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen, int hashType, int mgf,
                    RsaKey* key);
int tc_RsaPssVerifySalt(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen, int hashType, int mgf,
                        int saltLen, RsaKey* key);
/* PSS opening (default salt) followed by the check against mHash: the
 * opened length, or -173/-250/-193 as tc_RsaPssCheckPaddingSalt. */
int tc_RsaPssVerifyCheckInPlace(uint8_t* in, uint32_t inLen, uint8_t** out, const uint8_t* mHash,
                                uint32_t mHashLen, int hashType, int mgf, RsaKey* key);
int tc_RsaPssVerifyCheck(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t outLen, const uint8_t* mHash,
                         uint32_t mHashLen, int hashType, int mgf, RsaKey* key);

/* Compare recovered PSS data (salt || H) with a message hash: 0 when H
 * equals Hash(8 zero bytes || mHash || salt), -193 when not; -173 for null
 * arguments or a hash length that is not the type's digest size; -250 for
 * a data length that does not fit the salt length (the hash length in the
 * first form; in the second -1 is the default for modBits). */
int tc_RsaPssCheckPadding(const uint8_t* mHash, uint32_t mHashLen, const uint8_t* data, uint32_t dataLen,
                          int hashType);
int tc_RsaPssCheckPaddingSalt(const uint8_t* mHash, uint32_t mHashLen, const uint8_t* data, uint32_t dataLen,
                              int hashType, int saltLen, int modBits);

TC_END_DECLS

#endif
