// TLS 1.3 key shares over the crypto layer's ECC and DH calls.
#include "keys/key_share.h"

#include <string.h>

#include <array>

#include "internal/util.h"
#include "keys/groups.h"
#include "keys/key_schedule13.h"
#include "tirncrypt/dh.h"
#include "tirncrypt/ecc.h"
#include "tirncrypt/error.h"
#include "tirncrypt/memory.h"
#include "tirnssl/error.h"
#include "tirnssl/ssl.h"

namespace tirn {
namespace {

// The kind of a slot's key object: a DhKey for FFDHE, an EccKey for the
// curves; the x25519 and x448 slots hold no key this library made.
int KeyKindOfGroup(uint16_t group)
{
    // The FFDHE test comes first because those groups keep raw byte arrays rather than a key
    // object, and kind 0 leaves the release call no key type to act on.
    if (IsFfdheGroup(group))
        return kKeyDh;
    if (group == NamedGroup::kX25519 || group == NamedGroup::kX448)
        return 0;
    return kKeyEcc;
}

// Wipes before freeing. The wipe length is fixed because MakeFfdheShare allocates exactly
// kFfdhePrivateSize bytes, whatever length the generated value has.
void ReleasePrivateValue(KeyShareSlot* slot)
{
    if (slot->privateValue != nullptr)
        SecureZero(slot->privateValue, kFfdhePrivateSize);
    TirnSSL_Free(slot->privateValue);
    slot->privateValue = nullptr;
}

// Drops our half of the slot and leaves the peer's bytes alone. The pointers it frees directly are
// reset to null, so a slot can be released again or refilled by a later MakeKeyShare.
void ReleaseOwnShare(KeyShareSlot* slot)
{
    ReleaseKeyObject(KeyKindOfGroup(slot->group), &slot->key);
    ReleasePrivateValue(slot);
    TirnSSL_Free(slot->publicValue);
    slot->publicValue = nullptr;
    slot->publicSz = 0;
}

void ReleasePeerBytes(KeyShareSlot* slot)
{
    TirnSSL_Free(slot->peerKey);
    slot->peerKey = nullptr;
    slot->peerKeySz = 0;
}

TlsExtension* KeyShareNode(SslConnection* conn)
{
    return FindExtension(conn->handshake.extensions, ExtensionType::kKeyShare);
}

// A missing node reads as an empty list, so callers can loop or test for null without checking the
// node first.
KeyShareSlot* SlotsOf(TlsExtension* node)
{
    return node == nullptr ? nullptr : static_cast<KeyShareSlot*>(node->data);
}

int FindOrPushKeyShareNode(SslConnection* conn, TlsExtension** node)
{
    *node = KeyShareNode(conn);
    if (*node != nullptr)
        return 0;
    // The new node starts with null data, which is an empty slot list.
    return PushExtension(&conn->handshake.extensions, ExtensionType::kKeyShare, nullptr, node);
}

// Position of a group in our preference list, or -1.
int PreferencePosition(const SslConnection* conn, uint16_t group)
{
    // Bounded by the array size as well as by groupCount, so a count that is too large cannot read
    // past the end of groups.
    for (int i = 0; i < conn->groupCount && i < kMaxGroups; i++)
        if (conn->groups[i] == group)
            return i;
    return -1;
}

// Keeps the pair as raw bytes in the slot. The DhKey lives only for the generation, and
// FfdheSecret builds another from the same fixed parameters.
int MakeFfdheShare(SslConnection* conn, KeyShareSlot* slot)
{
    const DhGroupParams* params = tc_DhGetFfdhe2048();
    const uint32_t primeSz = params->primeLength;
    // Two non-null pointers count as a finished share. This holds only because MakeKeyShare
    // releases both after any failure.
    if (slot->publicValue != nullptr && slot->privateValue != nullptr)
        return 0;
    ReleaseOwnShare(slot);
    slot->publicValue = static_cast<uint8_t*>(TirnSSL_Malloc(primeSz));
    slot->privateValue = static_cast<uint8_t*>(TirnSSL_Malloc(kFfdhePrivateSize));
    if (slot->publicValue == nullptr || slot->privateValue == nullptr)
        return TC_ERR_MEMORY;
    slot->keySz = kFfdhePrivateSize;
    DhKey key;
    int ret = tc_DhKeyInit(&key, conn->heap, conn->devId);
    if (ret == 0)
        ret = tc_DhSetKey(&key, params->prime, primeSz, params->generator, params->generatorLength);
    uint32_t privSz = kFfdhePrivateSize;
    uint32_t pubSz = primeSz;
    if (ret == 0)
        ret = tc_DhGenerateKeyPair(&key, conn->rng, slot->privateValue, &privSz, slot->publicValue, &pubSz);
    tc_DhKeyFree(&key);
    if (ret != 0)
        return ret;
    // the wire value has the prime's length: pad a shorter one in front
    memmove(slot->publicValue + (primeSz - pubSz), slot->publicValue, pubSz);
    // With a 256-byte prime and a 255-byte value, the move shifts by one and this clears byte 0.
    // At full length both calls do nothing.
    memset(slot->publicValue, 0, primeSz - pubSz);
    slot->publicSz = primeSz;
    // The generator may return fewer bytes than the buffer holds, and FfdheSecret passes this
    // exact length to the agreement.
    slot->keySz = static_cast<int32_t>(privSz);
    return 0;
}

// Unlike the FFDHE case, the private part stays inside the slot's EccKey, which EccSecret uses
// later; only the encoded point is kept as bytes.
int MakeEccShare(SslConnection* conn, KeyShareSlot* slot, const GroupInfo& g)
{
    if (slot->key != nullptr && slot->publicValue != nullptr)
        return 0;
    ReleaseOwnShare(slot);
    int ret = AllocKeyObject(conn, kKeyEcc, &slot->key);
    if (ret != 0)
        return ret;
    auto* key = static_cast<EccKey*>(slot->key);
    ret = tc_EccSetCurve(key, g.curveSize, g.curveId);
    if (ret == 0)
        ret = tc_EccSetRng(key, conn->rng);
    if (ret == 0)
        ret = tc_EccGenerateKey(conn->rng, g.curveSize, key, g.curveId);
    if (ret != 0)
        return ret;
    conn->eccCurveId = static_cast<int32_t>(g.oidSum);
    // One format byte, then the x and y coordinates: 2 * 32 + 1 = 65 bytes for P-256, 2 * 66 + 1 =
    // 133 for P-521.
    const uint32_t pointSz = 2u * g.curveSize + 1;
    slot->publicValue = static_cast<uint8_t*>(TirnSSL_Malloc(pointSz));
    if (slot->publicValue == nullptr)
        return TC_ERR_MEMORY;
    uint32_t outSz = pointSz;
    if (tc_EccExportX963(key, slot->publicValue, &outSz) != 0 || outSz != pointSz)
        return TIRNSSL_ERR_ECC_EXPORT;
    slot->publicSz = pointSz;
    slot->keySz = g.curveSize;
    return 0;
}

// A failed secret computation says only that the peer's value is unusable;
// other failures (memory, generator) pass through.
int PeerEccError(int ret)
{
    if (ret == TC_ERR_ECC_NOT_ON_CURVE || ret == TC_ERR_ECC_INFINITY || ret == TC_ERR_ECC_OUT_OF_RANGE ||
        ret == TC_ERR_ECC_BAD_ARG)
        return TIRNSSL_ERR_ECC_PEER_KEY;
    return ret;
}

// Checks both halves of the slot before any arithmetic, then hands the schedule a secret of
// exactly the prime's length, leading zeros included, because both sides must feed identical bytes
// into the key derivation.
int FfdheSecret(SslConnection* conn, KeyShareSlot* slot)
{
    const DhGroupParams* params = tc_DhGetFfdhe2048();
    const uint32_t primeSz = params->primeLength;
    // Only the 2048-bit parameters are loaded here, so any other FFDHE group is refused even
    // though IsFfdheGroup accepts it.
    if (slot->group != NamedGroup::kFfdhe2048)
        return TIRNSSL_ERR_PEER_KEY_DECODE;
    if (slot->peerKey == nullptr || slot->peerKeySz != primeSz)
        return TIRNSSL_ERR_PEER_KEY_DECODE;
    if (slot->privateValue == nullptr || slot->keySz <= 0 || slot->keySz > kFfdhePrivateSize)
        return TC_ERR_BAD_ARG;
    DhKey key;
    int ret = tc_DhKeyInit(&key, conn->heap, conn->devId);
    if (ret == 0)
        ret = tc_DhSetKey(&key, params->prime, primeSz, params->generator, params->generatorLength);
    // 256 bytes is the length of the ffdhe2048 prime, so the padded secret fills the buffer
    // exactly. A 255-byte result is shifted right by one and gets one leading zero.
    std::array<uint8_t, 256> secret{};
    uint32_t secretSz = static_cast<uint32_t>(secret.size());
    if (ret == 0) {
        ret = tc_DhAgree(&key, secret.data(), &secretSz, slot->privateValue, static_cast<uint32_t>(slot->keySz),
                         slot->peerKey, slot->peerKeySz);
        if (ret == -1) // a peer value outside 2..p-2
            ret = TIRNSSL_ERR_PEER_KEY_DECODE;
    }
    tc_DhKeyFree(&key);
    if (ret == 0) {
        // the agreement leaves zeros after its minimal output; its length
        // is secret, so the padding moves by masks, not by memmove
        tirn::ct::ShiftRightHidden(secret.data(), primeSz, primeSz - secretSz);
        ret = SetTls13SharedSecret(conn, std::span<const uint8_t>(secret.data(), primeSz));
        conn->dhKeySz = static_cast<uint16_t>(primeSz);
    }
    // Runs after failures too, since the agreement may already have written to the buffer.
    SecureZero(secret.data(), secret.size());
    return ret;
}

// Imports the peer's point into the connection's peerEccKey and agrees with the slot's key.
// ComputeKeyShareSecret frees that peer key afterwards, on success and failure alike.
int EccSecret(SslConnection* conn, KeyShareSlot* slot)
{
    if (slot->group == NamedGroup::kX25519 || slot->group == NamedGroup::kX448)
        return TIRNSSL_ERR_PEER_KEY_DECODE;
    const GroupInfo* g = FindGroupInfo(slot->group);
    if (g == nullptr || g->kind != GroupKind::Curve || g->curveId == 0)
        return TIRNSSL_ERR_ECC_PEER_KEY;
    // exactly one uncompressed point of the group's curve
    if (slot->peerKey == nullptr || slot->peerKeySz != 2u * g->curveSize + 1)
        return TIRNSSL_ERR_ECC_PEER_KEY;
    FreeKey(conn->handshake.peerEccKey);
    // Stays 0 until the import succeeds, so a failed allocation or a rejected point never leaves
    // the flag claiming a usable peer key.
    conn->handshake.peerEccKeyPresent = 0;
    void* peer = nullptr;
    int ret = AllocKeyObject(conn, kKeyEcc, &peer);
    if (ret != 0)
        return ret;
    conn->handshake.peerEccKey = static_cast<EccKey*>(peer);
    // The expected curve id is passed along with the bytes, so the slot's group decides the curve
    // and not the length of the point alone.
    if (tc_EccImportX963ForCurve(slot->peerKey, slot->peerKeySz, conn->handshake.peerEccKey, g->curveId) != 0)
        return TIRNSSL_ERR_ECC_PEER_KEY;
    conn->handshake.peerEccKeyPresent = 1;
    conn->eccCurveId = static_cast<int32_t>(g->oidSum);
    auto* ours = static_cast<EccKey*>(slot->key);
    if (ours == nullptr)
        return TC_ERR_BAD_ARG;
    std::array<uint8_t, TC_ECC_MAX_SIZE> secret{};
    uint32_t secretSz = static_cast<uint32_t>(secret.size());
    ret = tc_EccSetRng(ours, conn->rng);
    // Only the agreement's result is translated; a failure to set the generator keeps its own
    // code.
    if (ret == 0)
        ret = PeerEccError(tc_EccSharedSecret(ours, conn->handshake.peerEccKey, secret.data(), &secretSz));
    if (ret == 0)
        ret = SetTls13SharedSecret(conn, std::span<const uint8_t>(secret.data(), secretSz));
    SecureZero(secret.data(), secret.size());
    return ret;
}

} // namespace

// Takes the whole chain from the given slot onward. The caller must reset its own pointer to the
// head, and must unlink any slot it wants to keep.
void FreeKeyShares(KeyShareSlot* slots)
{
    while (slots != nullptr) {
        // Read before the slot is freed, because the link lives inside it.
        KeyShareSlot* next = slots->next;
        ReleaseOwnShare(slots);
        ReleasePeerBytes(slots);
        TirnSSL_Free(slots);
        slots = next;
    }
}

int MakeKeyShare(SslConnection* conn, KeyShareSlot* slot)
{
    if (conn == nullptr || slot == nullptr)
        return TC_ERR_BAD_ARG;
    const GroupInfo* g = FindGroupInfo(slot->group);
    int ret;
    if (IsFfdheGroup(slot->group))
        ret = slot->group == NamedGroup::kFfdhe2048 ? MakeFfdheShare(conn, slot) : TC_ERR_BAD_ARG;
    else if (slot->group == NamedGroup::kX25519 || slot->group == NamedGroup::kX448)
        ret = TC_ERR_NOT_COMPILED_IN;
    else if (g == nullptr || g->kind != GroupKind::Curve || g->curveId == 0)
        ret = TC_ERR_BAD_ARG;
    else
        ret = MakeEccShare(conn, slot, *g);
    // Needed for more than memory: a failed generation or export can leave both pointers set, and
    // the reuse checks in the two makers would then take the half-made share for a finished one.
    if (ret != 0)
        ReleaseOwnShare(slot);
    return ret;
}

// A null keyBytes selects making our share, so peer bytes of length zero are rejected rather than
// mistaken for that case.
int UseKeyShare(SslConnection* conn, uint16_t group, uint16_t keyLength, const uint8_t* keyBytes,
                KeyShareSlot** slot)
{
    if (conn == nullptr || (keyBytes != nullptr && keyLength == 0))
        return TC_ERR_BAD_ARG;
    TlsExtension* node = nullptr;
    int ret = FindOrPushKeyShareNode(conn, &node);
    if (ret != 0)
        return ret;
    // A set flag makes ChooseKeyShare return at once, so clearing it lets a changed list be
    // examined again.
    node->respond = 0;
    auto** link = reinterpret_cast<KeyShareSlot**>(&node->data);
    // Walks the address of each link, so the same pointer either finds the group's slot or marks
    // where a new one is appended. A group therefore has at most one slot, and a repeated share
    // replaces the earlier peer bytes.
    while (*link != nullptr && (*link)->group != group)
        link = &(*link)->next;
    KeyShareSlot* s = *link;
    if (s == nullptr) {
        s = static_cast<KeyShareSlot*>(TirnSSL_Malloc(sizeof(KeyShareSlot)));
        if (s == nullptr)
            return TC_ERR_MEMORY;
        memset(s, 0, sizeof(*s));
        s->group = group;
        *link = s;
    }
    if (keyBytes != nullptr) {
        // Copied before the old bytes are released, so a failed allocation leaves the slot as it
        // was.
        auto* copy = static_cast<uint8_t*>(TirnSSL_Malloc(keyLength));
        if (copy == nullptr)
            return TC_ERR_MEMORY;
        memcpy(copy, keyBytes, keyLength);
        ReleasePeerBytes(s);
        s->peerKey = copy;
        s->peerKeySz = keyLength;
    } else {
        ret = MakeKeyShare(conn, s);
        if (ret != 0)
            return ret;
    }
    if (slot != nullptr)
        *slot = s;
    return 0;
}

int EmptyKeyShares(SslConnection* conn)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    TlsExtension* node = nullptr;
    const int ret = FindOrPushKeyShareNode(conn, &node);
    if (ret != 0)
        return ret;
    FreeKeyShares(SlotsOf(node));
    // FreeKeyShares cannot clear the node's pointer, which would otherwise still refer to freed
    // slots.
    node->data = nullptr;
    return 0;
}

// Makes one pass over the peer's shares to find the best, and falls back to a retry group only
// when none is usable. A set respond flag means the choice was already made, so a repeated call
// changes nothing.
int ChooseKeyShare(SslConnection* conn, int* needHelloRetry)
{
    if (conn == nullptr || needHelloRetry == nullptr)
        return TC_ERR_BAD_ARG;
    *needHelloRetry = 0;
    if (conn->handshake.extensions == nullptr)
        return TIRNSSL_ERR_KEY_SHARE_NOT_OFFERED;
    TlsExtension* node = KeyShareNode(conn);
    if (node != nullptr && node->respond)
        return 0;
    // Has to precede the loops below, which rank and pick groups from conn->groups.
    FillDefaultPreference(conn);
    KeyShareSlot* best = nullptr;
    // One past the last possible position, so the first ranked share wins. If we prefer P-256 (0)
    // over P-384 (1) and the peer sends P-384 first, best goes to position 1, then to 0.
    int bestPos = kMaxGroups;
    for (KeyShareSlot* s = SlotsOf(node); s != nullptr; s = s->next) {
        if (s->peerKey == nullptr)
            continue;
        // Fails the whole hello, even if an earlier slot already gave a good candidate.
        if (!PeerOffersGroup(conn, s->group))
            return TIRNSSL_ERR_KEY_SHARE_NOT_OFFERED;
        if (!IsKeyShareGroup(s->group))
            continue;
        const int pos = PreferencePosition(conn, s->group);
        if (pos >= 0 && pos < bestPos) {
            best = s;
            bestPos = pos;
        }
    }
    if (best != nullptr) {
        // the winner alone stays
        auto** link = reinterpret_cast<KeyShareSlot**>(&node->data);
        // For slots A, B, C with B chosen, A is linked to C and B's own link is cleared, so the
        // free below takes A and C only. If the first slot wins, node->data itself moves on to the
        // second.
        while (*link != best)
            link = &(*link)->next;
        *link = best->next;
        best->next = nullptr;
        FreeKeyShares(SlotsOf(node));
        node->data = best;
        int ret = 0;
        // A share already made for this group is kept, such as the one prepared for a retry when
        // the peer's bytes then arrive for the same slot.
        if (best->publicValue == nullptr)
            ret = MakeKeyShare(conn, best);
        if (ret == 0)
            node->respond = 1;
        return ret;
    }
    // A retry must name a group both sides have: with none in common it
    // would change nothing (RFC 8446 section 4.1.4), and the hello fails.
    for (int i = 0; i < conn->groupCount && i < kMaxGroups; i++) {
        const uint16_t g = conn->groups[i];
        if (!IsKeyShareGroup(g) || !PeerOffersGroup(conn, g))
            continue;
        *needHelloRetry = 1;
        // Emptying first leaves the retry group as the node's only slot. needHelloRetry is already
        // 1 here even if a step fails, so the return code must be checked before it.
        int ret = EmptyKeyShares(conn);
        KeyShareSlot* slot = nullptr;
        if (ret == 0)
            ret = UseKeyShare(conn, g, 0, nullptr, &slot);
        // Set last because UseKeyShare clears the flag.
        if (ret == 0)
            KeyShareNode(conn)->respond = 1;
        return ret;
    }
    return TIRNSSL_ERR_KEY_SHARE_NOT_OFFERED;
}

// A share is good for one computation: both halves are released at the end, so a second call on
// the slot fails for want of peer bytes.
int ComputeKeyShareSecret(SslConnection* conn, KeyShareSlot* slot)
{
    if (conn == nullptr || slot == nullptr)
        return TC_ERR_BAD_ARG;
    const int ret = IsFfdheGroup(slot->group) ? FfdheSecret(conn, slot) : EccSecret(conn, slot);
    // the group now in use, on either side (the name queries read it)
    if (ret == 0) {
        // Recorded only on success, so a failed exchange leaves the earlier group values in place.
        conn->group = slot->group;
        conn->session.group = slot->group;
    }
    ReleaseOwnShare(slot);
    ReleasePeerBytes(slot);
    FreeKey(conn->handshake.peerEccKey);
    conn->handshake.peerEccKeyPresent = 0;
    return ret;
}

// Looks at the first slot only. After ChooseKeyShare succeeds with a peer share, that is the
// single slot left.
int DeriveKeyShareSecret(SslConnection* conn)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    KeyShareSlot* slot = SlotsOf(KeyShareNode(conn));
    if (slot == nullptr)
        return TIRNSSL_ERR_KEY_SHARE_GROUP;
    return ComputeKeyShareSecret(conn, slot);
}

} // namespace tirn

using namespace tirn;

extern "C" {

int TirnSSL_UseKeyShare(SslConnection* conn, uint16_t group)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    const int ret = UseKeyShare(conn, group, 0, nullptr, nullptr);
    // The public calls report success as 1, while the internal ones use 0; error codes pass
    // through unchanged.
    return ret == 0 ? 1 : ret;
}

int TirnSSL_NoKeyShares(SslConnection* conn)
{
    if (conn == nullptr)
        return TC_ERR_BAD_ARG;
    if (IsServerSide(conn))
        return TIRNSSL_ERR_SIDE;
    // With conn already checked, adding the node is the only step that can fail, hence the single
    // error code.
    return EmptyKeyShares(conn) == 0 ? 1 : TC_ERR_MEMORY;
}

// Answers only for a client whose handshake is done. The version is tested before the side, so a
// server below TLS 1.3 gets TC_ERR_BAD_ARG rather than the side error.
int TirnSSL_GetPreferredGroup(SslConnection* conn)
{
    if (conn == nullptr || !IsAtLeastTls13(VersionValue(conn->version)))
        return TC_ERR_BAD_ARG;
    if (IsServerSide(conn))
        return TIRNSSL_ERR_SIDE;
    if (conn->handshakeState != kHandshakeDone)
        return TIRNSSL_ERR_NOT_READY;
    return FirstKeyShareGroup(conn, 1);
}

} // extern "C"
