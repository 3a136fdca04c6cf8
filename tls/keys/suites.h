// The cipher-suite vocabulary: the fixed suite table, the default lists, the
// cipher-list parser, the server's suite and signature choice, and the
// translation of the negotiated suite into the connection's CipherSpec.
#ifndef TIRN_TLS_KEYS_SUITES_H
#define TIRN_TLS_KEYS_SUITES_H

#include <cstdint>

#include "core/internal.h"

namespace tirn {

// Requirement kinds a suite can have (SuiteRequires); a kind's bit in
// SuiteNameEntry::needs is 1 << kind.
enum SuiteRequirementKind : uint8_t {
    kNeedsRsa = 0,
    kNeedsDh = 1,
    kNeedsEcc = 2,
    kNeedsStaticEcc = 3,
    kNeedsPsk = 4,
    kNeedsNtru = 5,
    kNeedsRsaSignedEcc = 6,
    kNeedsTls12 = 7,
};

constexpr uint8_t kKeaNone = 0;
constexpr uint8_t kKeaRsa = 1;
constexpr uint8_t kKeaDhe = 2;
constexpr uint8_t kKeaEcdhe = 8;

// Signature numbers of pair lists and of the chosen signature: the wire's
// SignatureAlgorithm numbers, and two of the library's own for RSA-PSS.
constexpr uint8_t kSigRsaPss = 8;     // RSA-PSS with an RSA-encryption key
constexpr uint8_t kSigRsaPssPss = 10; // RSA-PSS with an RSA-PSS key
// The CipherSpec MAC algorithm is a HashAlgorithm number, or none.
constexpr uint8_t kMacNone = 255;

constexpr int kSuiteCount = 27;
constexpr uint8_t kTls13SuiteByte = 0x13;

// One row of the suite table: its names and bytes, then what SetCipherSpec
// writes and what the suite needs.
struct SuiteNameEntry {
    const char* shortName;
    const char* standardName;
    uint8_t byte0;
    uint8_t byte1;
    uint8_t flags;
    uint8_t keySize;
    uint8_t ivSize;
    uint8_t tagSize; // 0 for the CBC suites
    uint8_t bulkCipher;
    uint8_t cipherType;
    uint8_t macAlgorithm;
    uint8_t kea;
    uint8_t sigAlgo;
    uint8_t hashSize;
    uint8_t needs; // bit per SuiteRequirementKind
};

// The 27 rows in search order, and their count.
const SuiteNameEntry* GetCipherNameTable();
int GetCipherNameTableSize();
// The row of two suite bytes, or null.
const SuiteNameEntry* FindSuite(uint8_t byte0, uint8_t byte1);

// The row's names; "None" and "NONE" for bytes no row has.
const char* GetSuiteShortName(uint8_t byte0, uint8_t byte1);
const char* GetSuiteStandardName(uint8_t byte0, uint8_t byte1);
// The same for the connection's negotiated suite; null for null.
const char* GetConnSuiteShortName(const SslConnection* conn);
const char* GetConnSuiteStandardName(const SslConnection* conn);
// The name ends at its first ':' or its end and must be a row's short name:
// 0 with the bytes and flags, else TC_ERR_BAD_ARG.
int GetSuiteByShortName(const char* name, uint8_t* byte0, uint8_t* byte1, uint8_t* flags);

// 1 when the suite needs kind, else 0 (also for bytes outside the table).
int SuiteRequires(uint8_t byte0, uint8_t byte1, int kind);
// 1 unless the negotiated suite needs a pre-shared key.
int SuiteNeedsNoPsk(const SslConnection* conn);

// Applies an application cipher list: 1 when accepted (or a keyword list
// that changes nothing), 0 with the record unchanged otherwise.
int ParseCipherList(SslSuites* suites, const char* list);

// The named-group decisions the suite choice asks for. The named-groups
// unit supplies the real ones; tests pass their own.
struct GroupDecisions {
    // Whether an ECC suite can be served with a group both sides support.
    bool (*checkSuiteCurve)(SslConnection* conn, uint8_t byte0, uint8_t byte1);
    // TLS 1.3 server: 0 with a key share chosen or *needHelloRetry set,
    // else a negative code.
    int (*chooseKeyShare)(SslConnection* conn, int* needHelloRetry);
};
bool CheckSuiteCurve(SslConnection* conn, uint8_t byte0, uint8_t byte1);
int ChooseKeyShare(SslConnection* conn, int* needHelloRetry);
constexpr GroupDecisions kGroupDecisions = {CheckSuiteCurve, ChooseKeyShare};

// Server side: picks the suite from the peer's offer (an SslSuites holding
// the peer's suites and pairs), sets the CipherSpec and the signature/hash
// pair; 0 or a negative code (-328, -371, -501, SetCipherSpec's -500).
int ChooseSuite(SslConnection* conn, const SslSuites* peer, const GroupDecisions& groups = kGroupDecisions);
// One candidate: own and peer suites at these byte offsets; -501 when it
// does not fit.
int TryChooseSuite(SslConnection* conn, const SslSuites* peer, int ownIndex, int peerIndex,
                   const GroupDecisions& groups = kGroupDecisions);
// Chooses the hash and signature for our signatures from the peer's pair
// list into the connection's SslSuites; 0 or -501.
int ChooseSigAndHash(SslConnection* conn, const uint8_t* pairs, int length);

// The CipherSpec, version bits and record-MAC function of the negotiated
// suite bytes; 0 or -500 (the cipher parameters unchanged).
int SetCipherSpec(SslConnection* conn);

} // namespace tirn

#endif
