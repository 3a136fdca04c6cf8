// A connection described in words: its protocol version, its suite (through
// the suite table), the ':'-joined list of every suite, the key-exchange
// group or curve, and the library's version.
#include <string.h>

#include <iterator>

#include "core/internal.h"
#include "keys/suites.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"
#include "tirnssl/info.h"

namespace tirn {
namespace {

// Indexed by the version's minor number, so the order is fixed: 0 is SSLv3, 3 is TLSv1.2, 4 is
// TLSv1.3.
constexpr const char* kVersionNames[] = {"SSLv3", "TLSv1", "TLSv1.1", "TLSv1.2", "TLSv1.3"};
constexpr const char* kUnknownVersion = "unknown";

constexpr uint16_t kFirstFfdheGroup = 256;
// In the order of the group numbers from kFirstFfdheGroup on: entry 2, FFDHE_4096, is group 258.
constexpr const char* kFfdheNames[] = {"FFDHE_2048", "FFDHE_3072", "FFDHE_4096", "FFDHE_6144", "FFDHE_8192"};

constexpr const char* kLibraryVersion = "4.8.1";
// States the same version as kLibraryVersion, so the two change together.
constexpr uint32_t kLibraryVersionNumber = 0x04008001;

constexpr uint8_t kSuiteFiltered = 0x01; // flag bit 0: left out of the filtered list

const char* VersionName(const SslConnection* conn)
{
    const ProtocolVersion v = conn->version;
    // A datagram connection has another major number, and a minor of 5 or more has no entry; both
    // read as "unknown".
    if (v.major != kSslMajor || v.minor >= std::size(kVersionNames))
        return kUnknownVersion;
    return kVersionNames[v.minor];
}

uint16_t SuiteId(const uint8_t suite[2])
{
    // The first byte is the high one: 0xC0 and 0x2F give 0xC02F.
    return static_cast<uint16_t>(suite[0] << 8 | suite[1]);
}

// conn->cipher holds a copy of the suite bytes, which can lag behind conn->suite until this runs.
// Its back pointer lets the functions that take a cipher reach the connection.
void RefreshCipher(SslConnection* conn)
{
    conn->cipher.suite[0] = conn->suite[0];
    conn->cipher.suite[1] = conn->suite[1];
    conn->cipher.conn = conn;
}

// Each name needs room for itself, the ':' or NUL after it and one byte
// more; a name that does not get it ends the list with -132, what came
// before it written and terminated.
int JoinShortNames(char* buffer, int length, bool filtered)
{
    if (buffer == nullptr || length <= 0)
        return TC_ERR_BAD_ARG;
    const SuiteNameEntry* table = GetCipherNameTable();
    const int rows = GetCipherNameTableSize();
    const auto listed = [&](int i) { return !filtered || !(table[i].flags & kSuiteFiltered); };
    // Finds the last row that will be printed, so that no ':' follows it even when the table ends
    // in filtered rows. With no row to list, last is -1 and the call answers 1 with the buffer
    // untouched.
    int last = rows - 1;
    while (last >= 0 && !listed(last))
        last--;
    char* p = buffer;
    size_t left = static_cast<size_t>(length);
    for (int i = 0; i <= last; i++) {
        if (!listed(i))
            continue;
        const size_t a = strlen(table[i].shortName);
        // For the names "AB" and "CD", a length of 6 leaves 3 after "AB:", and 2 + 1 >= 3 ends the
        // list. A length of 7 leaves 4, and "CD" fits.
        if (a + 1 >= left)
            return TC_ERR_BUFFER;
        memcpy(p, table[i].shortName, a);
        p += a;
        // The NUL written after this is overwritten by the next name. A list cut short thus ends
        // in ':' but is still a string.
        if (i != last)
            *p++ = ':';
        *p = '\0';
        left -= a + 1;
    }
    return 1;
}

} // namespace

} // namespace tirn

using namespace tirn;

extern "C" {

// Null past the end lets a caller count up from 0 until the names run out.
const char* TirnSSL_GetCipherNameByIndex(int index)
{
    if (index < 0 || index >= GetCipherNameTableSize())
        return nullptr;
    return GetCipherNameTable()[index].shortName;
}

// Priority 0 is the connection's own suite and no other priority has an answer, so a loop that
// counts up stops after one name.
const char* TirnSSL_GetCipherAtPriority(SslConnection* conn, int priority)
{
    if (conn == nullptr || priority != 0)
        return nullptr;
    return GetConnSuiteShortName(conn);
}

int TirnSSL_GetCipherList(char* buffer, int length)
{
    return JoinShortNames(buffer, length, false);
}

int TirnSSL_GetCipherListFiltered(char* buffer, int length)
{
    return JoinShortNames(buffer, length, true);
}

char* TirnSSL_CopyCipherName(SslConnection* conn, char* buffer, int length)
{
    if (conn == nullptr)
        return nullptr;
    if (buffer == nullptr || length <= 0)
        return buffer;
    // Always terminated: a cut name is still a string.
    const char* name = GetConnSuiteStandardName(conn);
    // With a length of 4, at most 3 bytes are copied and the NUL goes to index 3 or before.
    const size_t n = strnlen(name, static_cast<size_t>(length) - 1);
    memcpy(buffer, name, n);
    buffer[n] = '\0';
    return buffer;
}

const char* TirnSSL_GetVersionName(SslConnection* conn)
{
    return conn == nullptr ? kUnknownVersion : VersionName(conn);
}

const char* TirnSSL_LibraryVersionString(void)
{
    return kLibraryVersion;
}

uint32_t TirnSSL_LibraryVersionNumber(void)
{
    return kLibraryVersionNumber;
}

int TirnSSL_GetCurrentSuiteId(SslConnection* conn)
{
    return conn == nullptr ? 0 : SuiteId(conn->suite);
}

// The result points into the connection: the caller must not free it or use it after the
// connection is gone, and a later call refreshes the same object.
SslCipher* TirnSSL_GetCurrentCipher(SslConnection* conn)
{
    if (conn == nullptr)
        return nullptr;
    RefreshCipher(conn);
    return &conn->cipher;
}

const char* TirnSSL_CipherGetName(const SslCipher* cipher)
{
    // Names the suite bytes stored by the last RefreshCipher, while TirnSSL_CipherGetSuiteId
    // follows the back pointer to the connection's present suite. The two can differ until the
    // next refresh.
    return cipher == nullptr ? nullptr : GetSuiteStandardName(cipher->suite[0], cipher->suite[1]);
}

const char* TirnSSL_CipherGetVersionName(const SslCipher* cipher)
{
    if (cipher == nullptr || cipher->conn == nullptr)
        return nullptr;
    return VersionName(cipher->conn);
}

uint16_t TirnSSL_CipherGetSuiteId(const SslCipher* cipher)
{
    if (cipher == nullptr || cipher->conn == nullptr)
        return 0;
    return SuiteId(cipher->conn->suite);
}

const char* TirnSSL_SessionGetCipherName(const SslSession* session)
{
    return session == nullptr ? nullptr : GetSuiteStandardName(session->suite[0], session->suite[1]);
}

const char* TirnSSL_GetCurrentCipherName(SslConnection* conn)
{
    if (conn == nullptr)
        return nullptr;
    // Also brings up to date the cipher object that a caller may hold from
    // TirnSSL_GetCurrentCipher.
    RefreshCipher(conn);
    return GetConnSuiteStandardName(conn);
}

const char* TirnSSL_GetCurrentCipherShortName(SslConnection* conn)
{
    return GetConnSuiteShortName(conn);
}

const char* TirnSSL_GetCipherShortNameBySuite(uint8_t first, uint8_t second)
{
    return GetSuiteShortName(first, second);
}

const char* TirnSSL_GetCipherNameBySuite(uint8_t first, uint8_t second)
{
    return GetSuiteStandardName(first, second);
}

int TirnSSL_GetSuiteByName(const char* name, uint8_t* first, uint8_t* second, uint8_t* flags)
{
    if (name == nullptr || first == nullptr || second == nullptr || flags == nullptr)
        return TC_ERR_BAD_ARG;
    // Looks up the short names, the kind TirnSSL_GetCipherList prints, not the standard ones.
    return GetSuiteByShortName(name, first, second, flags);
}

const char* TirnSSL_GetCurveName(SslConnection* conn)
{
    if (conn == nullptr)
        return nullptr;
    // The subtraction is unsigned, so one comparison bounds both ends: group 257 gives 1,
    // FFDHE_3072, while group 23 wraps to a huge number and goes on to the curve.
    const unsigned ffdhe = static_cast<unsigned>(conn->group) - kFirstFfdheGroup;
    if (ffdhe < std::size(kFfdheNames))
        return kFfdheNames[ffdhe];
    // The key exchange's curve is kept as its OID sum.
    if (conn->eccCurveId == 0)
        return nullptr;
    const int id = tc_EccCurveFromOidSum(static_cast<uint32_t>(conn->eccCurveId), nullptr, nullptr);
    // An id of 0 or less means the sum names no known curve.
    return id > 0 ? tc_EccCurveIdToName(id) : nullptr;
}

const char* TirnSSL_ReturnNull(void)
{
    return nullptr;
}

} // extern "C"
