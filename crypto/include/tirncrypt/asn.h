/* DER readers and writers, the OID table keyed by byte sum and kind, the
 * AlgorithmIdentifier codec, DigestInfo and the serial-number INTEGER.
 *
 * Readers take the input, an index (in/out) and maxIndex, one past the last
 * byte they may touch. On success the index is left on the first content
 * byte (header readers) or just past the element (INTEGER, OID and
 * AlgorithmIdentifier readers); on failure it is left unchanged unless a
 * reader says otherwise. Lengths: short form, or 0x81..0x84 and 1 to 4
 * big-endian bytes; more length bytes or a value of 2^31 or more is refused;
 * the byte 0x80 reads as the length 0 (except in BIT STRING headers).
 * Results are 0 (or a length) on success and a negative TcError code. */
#ifndef TIRNCRYPT_ASN_H
#define TIRNCRYPT_ASN_H

#include "tirncrypt/bigint.h"
#include "tirncrypt/types.h"

TC_BEGIN_DECLS

/* Which OID table a sum is looked up in. */
enum OidKind {
    TC_OID_HASH = 0,
    TC_OID_SIGNATURE = 1,
    TC_OID_KEY = 2,
    TC_OID_CURVE = 3,
    TC_OID_BLOCK_CIPHER = 4,
    TC_OID_CERT_EXTENSION = 6,
    TC_OID_ACCESS_METHOD = 7,
    TC_OID_CERT_POLICY = 8,
    TC_OID_OTHER_NAME = 9,
    TC_OID_EXT_KEY_USAGE = 10,
    TC_OID_KEY_DERIVATION = 11,
    TC_OID_KEY_WRAP = 12,
    TC_OID_KEY_AGREEMENT = 13,
    TC_OID_PASSWORD_ENCRYPTION = 14,
    TC_OID_HMAC = 15,
    TC_OID_ANY = 21 /* no table check */
};

/* Sums of the OIDs the library acts on, by kind. */
enum OidSumValue {
    /* hashes */
    TC_SUM_SHA1 = 88,
    TC_SUM_SHA256 = 414,
    TC_SUM_SHA384 = 415,
    TC_SUM_SHA512 = 416,
    TC_SUM_SHA224 = 417,
    TC_SUM_SHA3_224 = 420,
    TC_SUM_SHA3_256 = 421,
    TC_SUM_SHA3_384 = 422,
    TC_SUM_SHA3_512 = 423,
    TC_SUM_MD5 = 649,
    /* signatures */
    TC_SUM_ECDSA_SHA3_224 = 423,
    TC_SUM_ECDSA_SHA3_256 = 424,
    TC_SUM_ECDSA_SHA3_384 = 425,
    TC_SUM_ECDSA_SHA3_512 = 426,
    TC_SUM_RSA_SHA3_224 = 427,
    TC_SUM_RSA_SHA3_256 = 428,
    TC_SUM_RSA_SHA3_384 = 429,
    TC_SUM_RSA_SHA3_512 = 430,
    TC_SUM_ECDSA_SHA1 = 520,
    TC_SUM_ECDSA_SHA224 = 523,
    TC_SUM_ECDSA_SHA256 = 524,
    TC_SUM_ECDSA_SHA384 = 525,
    TC_SUM_ECDSA_SHA512 = 526,
    TC_SUM_RSA_MD5 = 648,
    TC_SUM_RSA_SHA1 = 649,
    TC_SUM_RSA_SHA256 = 655,
    TC_SUM_RSA_SHA384 = 656,
    TC_SUM_RSA_SHA512 = 657,
    TC_SUM_RSA_SHA224 = 658,
    /* public-key algorithms */
    TC_SUM_KEY_EC = 518,
    TC_SUM_KEY_RSA = 645,
    TC_SUM_KEY_DH = 647,
    /* certificate extensions */
    TC_SUM_EXT_AUTH_INFO_ACCESS = 69,
    TC_SUM_EXT_SUBJECT_KEY_ID = 128,
    TC_SUM_EXT_KEY_USAGE = 129,
    TC_SUM_EXT_SUBJECT_ALT_NAME = 131,
    TC_SUM_EXT_BASIC_CONSTRAINTS = 133,
    TC_SUM_EXT_NAME_CONSTRAINTS = 144,
    TC_SUM_EXT_CRL_DIST_POINTS = 145,
    TC_SUM_EXT_CERT_POLICIES = 146,
    TC_SUM_EXT_AUTH_KEY_ID = 149,
    TC_SUM_EXT_POLICY_CONSTRAINTS = 150,
    TC_SUM_EXT_EXT_KEY_USAGE = 151,
    TC_SUM_EXT_INHIBIT_ANY_POLICY = 168,
    TC_SUM_EXT_NETSCAPE_CERT_TYPE = 753,
    /* access method, policy, other name */
    TC_SUM_CA_ISSUERS = 117,
    TC_SUM_ANY_POLICY = 146,
    TC_SUM_HW_MODULE_NAME = 79,
    /* extended key usages */
    TC_SUM_EKU_SERVER_AUTH = 71,
    TC_SUM_EKU_CLIENT_AUTH = 72,
    TC_SUM_EKU_CODE_SIGNING = 73,
    TC_SUM_EKU_EMAIL_PROTECTION = 74,
    TC_SUM_EKU_TIME_STAMPING = 78,
    TC_SUM_EKU_OCSP_SIGNING = 79,
    TC_SUM_EKU_ANY = 151
};

/* ---- readers ---- */

/* A length at index: answers it with the index on the content. -132 when
 * the length bytes or the content run past maxIndex; -140 for more than 4
 * length bytes or a value of 2^31 or more. */
int ReadDerLength(const uint8_t* input, uint32_t* index, int* length, uint32_t maxIndex);
/* As ReadDerLength; with check 0 the content may run past maxIndex (the
 * length bytes never do), so the caller bounds any read of it itself. */
int ReadDerLengthChecked(const uint8_t* input, uint32_t* index, int* length, uint32_t maxIndex,
                         int check);
/* One byte: 0, -173 for a missing argument, -132 at maxIndex. */
int ReadDerTag(const uint8_t* input, uint32_t* index, uint8_t* tag, uint32_t maxIndex);

/* Tag and length headers (0x30, 0x31, 0x04): the length with the index on
 * the content; -140 for every failure. The Checked forms with check 0 let
 * the content run past maxIndex, as ReadDerLengthChecked. */
int ReadSequenceHeader(const uint8_t* input, uint32_t* index, int* length, uint32_t maxIndex);
int ReadSequenceHeaderChecked(const uint8_t* input, uint32_t* index, int* length, uint32_t maxIndex,
                              int check);
int ReadSetHeader(const uint8_t* input, uint32_t* index, int* length, uint32_t maxIndex);
int ReadSetHeaderChecked(const uint8_t* input, uint32_t* index, int* length, uint32_t maxIndex,
                         int check);
int ReadOctetStringHeader(const uint8_t* input, uint32_t* index, int* length, uint32_t maxIndex);

/* 0x06 header: 0 with the length and the index on the content; -132 when
 * no byte is left, -144 for another tag, -140 otherwise. */
int ReadOidHeader(const uint8_t* input, uint32_t* index, int* length, uint32_t maxIndex);

/* INTEGER of content length 1: answers the value (0..255), also stored
 * when version is given; -141 when the length byte is not 1, -140 for
 * fewer than 3 bytes, another tag or a missing input. */
int ReadVersionByte(const uint8_t* input, uint32_t* index, int* version, uint32_t maxIndex);

/* INTEGER header with the sign-pad rule: with more than one content byte a
 * leading 0x00 must be followed by a byte with its top bit set and is
 * dropped, and 0xFF followed by such a byte is refused. The value is read
 * as an unsigned magnitude. 0 with the index on the first magnitude byte
 * and the magnitude's length; -140 for every failure. */
int ReadIntegerHeader(const uint8_t* input, uint32_t* index, int* length, uint32_t maxIndex);

/* A whole INTEGER into a: 0 with the index past it; -140 structure, -110
 * when a cannot be initialised, -142 when the magnitude does not fit the
 * big integer (more than 544 bytes; a is then cleared). */
int ReadDerInteger(BigInt* a, const uint8_t* input, uint32_t* index, uint32_t maxIndex);

/* BIT STRING header: 0 with the index past the unused-bits byte, the length
 * without that byte and the unused count (both outputs optional). -147 for
 * another tag, a missing input or no byte; -132 for a zero length or the
 * 0x80 form; -140 for a bad length, an unused count above 7 or set bits in
 * the unused part of the last byte; -146 when zeroUnused is set and the
 * unused count is not 0. */
int ReadBitStringHeader(const uint8_t* input, uint32_t* index, int* length, uint32_t maxIndex,
                        int zeroUnused, uint8_t* unusedBits);

/* A whole OBJECT IDENTIFIER: 0 with the byte sum of its content and the
 * index past it. -132 when no byte is left, -140 for a missing input or a
 * bad length, -144 for another tag. Unless kind is TC_OID_ANY, a sum the
 * kind's table knows must carry that entry's bytes, else -148 (the index
 * is then past the element, so a caller may skip it); unknown sums are
 * accepted. */
int ReadOid(const uint8_t* input, uint32_t* index, uint32_t* sum, int kind, uint32_t maxIndex);

/* SEQUENCE { OID, optional NULL }: 0 with the OID's sum and the index past
 * the OID, or past the NULL when 0x05 follows (whether or not inside the
 * SEQUENCE's length). -140 for the SEQUENCE header, -144 for any failure of
 * the OID, -132 for a NULL tag without a length byte, -146 for a NULL with
 * content. Other parameters are left for the caller. */
int ReadAlgorithmIdentifier(const uint8_t* input, uint32_t* index, uint32_t* sum, int kind,
                            uint32_t maxIndex);

/* ---- writers ----
 * Each returns the bytes written; with a null out it only answers the size. */

int WriteDerLength(uint32_t length, uint8_t* out);
int WriteSequenceHeader(uint32_t length, uint8_t* out);
int WriteSetHeader(uint32_t length, uint8_t* out);
int WriteOctetStringHeader(uint32_t length, uint8_t* out);
int WriteOidHeader(uint32_t length, uint8_t* out);
/* 0x02, the length of the magnitude plus a pad byte when firstByte has its
 * top bit set, and the 0x00 pad; the answer includes the pad. */
int WriteIntegerHeader(uint32_t magnitudeLength, uint8_t firstByte, uint8_t* out);
/* 0x03, the length of content plus one, the unused-bits byte. */
int WriteBitStringHeader(uint32_t contentLength, uint8_t unusedBits, uint8_t* out);
/* 02 01 version, after A0 03 when explicitTag is set: 3 or 5; -173 for a
 * null out. */
int WriteVersionInteger(uint8_t version, uint8_t* out, int explicitTag);
/* 0xA0 + n when the underlying type is SEQUENCE (16) or SET (17), else
 * 0x80 + n; then the length. */
int WriteContextTagHeader(int underlyingType, int tagNumber, uint32_t length, uint8_t* out);
/* 0xA0 + n, then the length. */
int WriteExplicitTagHeader(int tagNumber, uint32_t length, uint8_t* out);
/* SEQUENCE { OID, NULL when the kind calls for one } whose length also
 * counts extraLength bytes the caller writes right after. A NULL follows
 * hashes, signatures other than ECDSA, and rsaEncryption. Answers the bytes
 * it writes (without the extra ones); 0 when (sum, kind) is not known. */
int WriteAlgorithmIdentifier(uint32_t sum, uint8_t* out, int kind, uint32_t extraLength);

/* ---- tables ---- */

/* Content bytes of the table entry for (sum, kind) and their length; null
 * and length 0 when there is none. Curves come from the curve table. */
const uint8_t* LookupOidBytes(uint32_t sum, int kind, uint32_t* length);
/* Display name of a signature sum; "Unknown" for others. */
const char* GetSignatureTypeName(uint32_t sum);

/* ---- DigestInfo and serial numbers ---- */

/* The hash sum of a HashType (tirncrypt/hash.h); 0 for types without one. */
uint32_t tc_HashTypeToOidSum(int hashType);

/* SEQUENCE { AlgorithmIdentifier(hashSum), OCTET STRING digest } into out,
 * which must hold it (at most 83 bytes). Answers its length; -173 for a
 * missing argument, a digest above 64 bytes or a sum that is not a hash. */
int tc_DigestInfoEncode(uint8_t* out, const uint8_t* digest, uint32_t digestLength,
                        uint32_t hashSum);

/* A serial number (big-endian bytes, leading zeros skipped) as a DER
 * INTEGER: answers the bytes written. -173 for a missing argument, a
 * non-positive length or an all-zero serial; -132 when pad plus magnitude
 * exceed maxContentLength or the whole does not fit outSize. */
int tc_SerialNumberEncode(const uint8_t* serial, int serialLength, uint8_t* out, int outSize,
                          int maxContentLength);
/* A serial-number INTEGER into out (at least 32 bytes): 0 with the
 * magnitude, its length and the index past it. -173 for a missing
 * argument, -132 when no byte is left, -140 for a bad header or a
 * magnitude above 32 bytes. */
int tc_SerialNumberDecode(const uint8_t* input, uint32_t* index, uint8_t* out, int* length,
                          uint32_t maxIndex);

TC_END_DECLS

#endif
