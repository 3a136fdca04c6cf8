// What the two sealed-message fuzz targets share. Our client and our server
// run a whole handshake over in-memory queues, and the handshake records one
// of them (the sender) sends from the key switch on are replaced by
// plaintexts from the input before they are sealed under the real keys: in
// TLS 1.2 every handshake record after the sender's first flight (the
// client's Certificate, ClientKeyExchange and CertificateVerify in the
// clear, and each side's Finished under the keys), in TLS 1.3 every sealed
// one (the server's EncryptedExtensions to Finished, the client's
// Certificate to Finished). The other side, the one under test, opens them
// with the keys it agreed on and reads what the input says, so its readers
// after the key switch see arbitrary messages instead of records that fail
// to open. Entries beyond the sender's records go to it as further sealed
// handshake records once the handshake is done (read by TirnSSL_read).
//
// Input: the mode byte, then entries of a 16-bit length and that many bytes,
// one per record in order; when the input ends the sender's own messages go
// as they are. Every run is the same until the input differs: both
// generators start from a fixed state and the credentials are ECDSA P-256,
// whose signatures are made once and then kept (the messages signed do not
// depend on the input), so a run makes no private-key signature of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/internal.h"
#include "fixed_rng.h"
#include "handshake_fuzz.h"
#include "handshake/handshake.h"
#include "handshake/tls13.h"
#include "record/protect13.h"
#include "record/record.h"
#include "tirnssl/ca_manager.h"
#include "tirnssl/credentials.h"
#include "tirnssl/data.h"
#include "tirnssl/handshake.h"
#include "tirnssl/keys.h"
#include "tirnssl/session.h"
#include "tirnssl/ssl.h"

namespace sealfuzz {

using hsfuzz::CertPath;
using hsfuzz::Use;

using Bytes = std::vector<uint8_t>;

// Bit 0: TLS 1.3 (else TLS 1.2); bit 1: client authentication; bits 2-3:
// the suite (TLS 1.2: AES-GCM, ChaCha20-Poly1305, CBC with encrypt-then-MAC,
// CBC without; TLS 1.3: AES-128-GCM, ChaCha20-Poly1305, AES-256-GCM, and
// AES-128-GCM after a HelloRetryRequest).
struct Mode {
    bool tls13;
    bool clientAuth;
    int suite;
    bool retry() const { return tls13 && suite == 3; }
    bool noEtm() const { return !tls13 && suite == 3; }
};
constexpr int kModeCount = 16;

inline Mode ModeOf(uint8_t b)
{
    return {(b & 1) != 0, (b & 2) != 0, (b >> 2) & 3};
}

inline const char* SuiteOf(const Mode& m)
{
    static const char* const tls12[4] = {"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305",
        "ECDHE-ECDSA-AES128-SHA256", "ECDHE-ECDSA-AES256-SHA"};
    static const char* const tls13[4] = {"TLS13-AES128-GCM-SHA256", "TLS13-CHACHA20-POLY1305-SHA256",
        "TLS13-AES256-GCM-SHA384", "TLS13-AES128-GCM-SHA256"};
    return m.tls13 ? tls13[m.suite] : tls12[m.suite];
}

// A side's context for the mode; no session cache, so one input leaves
// nothing behind for the next.
inline SslContext* NewContext(const Mode& m, bool server)
{
    SslMethod* method = m.tls13 ? (server ? TirnSSL_Tls13ServerMethod() : TirnSSL_Tls13ClientMethod())
                                : (server ? TirnSSL_Tls12ServerMethod() : TirnSSL_Tls12ClientMethod());
    SslContext* ctx = TirnSSL_CTX_New(method);
    if (ctx == nullptr)
        return nullptr;
    bool ok = TirnSSL_CTX_SetSessionCacheMode(ctx, TIRNSSL_SESSION_CACHE_OFF) == 1
        && TirnSSL_CTX_SetCipherList(ctx, SuiteOf(m)) == 1
        && TirnSSL_CTX_LoadCaLocations(ctx, CertPath("ca-cert.pem").c_str(), nullptr) == 1;
    if (ok && m.noEtm())
        ok = TirnSSL_CTX_AllowEncryptThenMac(ctx, 0) == 1;
    if (ok && server) {
        ok = Use(ctx, "server-ecc.pem", "ecc-key.pem");
        TirnSSL_CTX_SetVerify(ctx,
            m.clientAuth ? TIRN_VERIFY_PEER | TIRN_VERIFY_FAIL_IF_NO_PEER_CERT : TIRN_VERIFY_NONE, nullptr);
    } else if (ok) {
        TirnSSL_CTX_SetVerify(ctx, TIRN_VERIFY_PEER, nullptr);
        if (m.clientAuth)
            ok = Use(ctx, "client-ecc-cert.pem", "client-ecc-key.pem");
    }
    if (!ok) {
        TirnSSL_CTX_Free(ctx);
        return nullptr;
    }
    return ctx;
}

// The entries of the input, in order.
struct Entries {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    bool Next(Bytes* out)
    {
        if (size - pos < 2)
            return false;
        const size_t n
            = std::min<size_t>(static_cast<size_t>((data[pos] << 8) | data[pos + 1]), size - pos - 2);
        out->assign(data + pos + 2, data + pos + 2 + std::min<size_t>(n, tirn::kMaxRecordPlaintext));
        pos += 2 + n;
        return true;
    }
};

struct Run;

struct End {
    Run* run = nullptr;
    bool server = false;
    SslConnection* conn = nullptr;
    Bytes inbox;
    size_t read = 0;
    bool done = false;
    bool failed = false;
    bool firstFlightSent = false; // TLS 1.2: what follows is replaced
    bool changedCipherSpec = false;
    uint32_t protectedSent = 0; // TLS 1.2 records under the keys, for their sequence numbers
};

// A sealed record of the sender's, sealed again from another plaintext:
// put in place of the first when it is sent.
struct Swap {
    Bytes sealed, replacement;
};

struct Run {
    Mode mode {};
    End client, server;
    bool serverSends = false;
    Entries entries;
    bool handshakeDone = false;
    std::vector<Swap> swaps;
    std::vector<Bytes>* capture = nullptr; // the seed writer's: the sender's own plaintexts
    End& Sender() { return serverSends ? server : client; }
    End& Reader() { return serverSends ? client : server; }
};

inline Run*& Current()
{
    static Run* run = nullptr;
    return run;
}

inline size_t RecordLength(const Bytes& b, size_t at)
{
    return static_cast<size_t>((b[at + 3] << 8) | b[at + 4]);
}

// A plain handshake record around content, with the header of the one it
// replaces.
inline Bytes PlainRecord(const Bytes& piece, size_t at, const Bytes& content)
{
    Bytes r(piece.begin() + static_cast<long>(at),
        piece.begin() + static_cast<long>(at) + tirn::kRecordHeaderSize);
    r[3] = static_cast<uint8_t>(content.size() >> 8);
    r[4] = static_cast<uint8_t>(content.size());
    r.insert(r.end(), content.begin(), content.end());
    return r;
}

// A TLS 1.2 handshake record under the sender's keys with the sequence
// number seq, its keys' state left as it was.
inline Bytes Sealed12(SslConnection* conn, uint32_t seq, const Bytes& content)
{
    static const uint8_t none = 0;
    const uint8_t* in = content.empty() ? &none : content.data();
    const int n = static_cast<int>(content.size());
    const int size
        = tirn::BuildRecord(conn, nullptr, 0, nullptr, n, tirn::ContentType::kHandshake, 0, 1, 0, 0);
    if (size <= 0)
        return {};
    const tirn::SequenceNumber next = conn->keys.writeSeq;
    uint8_t counter[sizeof conn->keys.aeadExplicitCounter];
    memcpy(counter, conn->keys.aeadExplicitCounter, sizeof counter);
    conn->keys.writeSeq = {0, seq};
    Bytes out(static_cast<size_t>(size));
    const int made
        = tirn::BuildRecord(conn, out.data(), size, in, n, tirn::ContentType::kHandshake, 0, 0, 0, 0);
    conn->keys.writeSeq = next;
    memcpy(conn->keys.aeadExplicitCounter, counter, sizeof counter);
    return made == size ? out : Bytes {};
}

// TLS 1.2: the sender's records after its first flight take the entries.
inline void Rewrite12(Run& r, End& e, Bytes& piece)
{
    Bytes out;
    size_t at = 0;
    while (at + tirn::kRecordHeaderSize <= piece.size()) {
        const size_t end = std::min(piece.size(), at + tirn::kRecordHeaderSize + RecordLength(piece, at));
        Bytes record(piece.begin() + static_cast<long>(at), piece.begin() + static_cast<long>(end));
        const uint8_t type = record[0];
        const bool sealed = e.changedCipherSpec;
        if (type == tirn::ContentType::kHandshake && e.firstFlightSent && !r.handshakeDone) {
            if (r.capture != nullptr && !sealed)
                r.capture->emplace_back(record.begin() + tirn::kRecordHeaderSize, record.end());
            Bytes content;
            if (r.entries.Next(&content)) {
                Bytes made
                    = sealed ? Sealed12(e.conn, e.protectedSent, content) : PlainRecord(piece, at, content);
                if (!made.empty())
                    record = made;
            }
        }
        if (type == tirn::ContentType::kHandshake && !sealed && !e.firstFlightSent)
            // the client's flight is its hello, the server's ends with ServerHelloDone
            e.firstFlightSent = !e.server
                || (record.size() > tirn::kRecordHeaderSize
                    && record[tirn::kRecordHeaderSize] == tirn::HandshakeType::kServerHelloDone);
        if (sealed)
            e.protectedSent++;
        if (type == tirn::ContentType::kChangeCipherSpec)
            e.changedCipherSpec = true;
        out.insert(out.end(), record.begin(), record.end());
        at = end;
    }
    out.insert(out.end(), piece.begin() + static_cast<long>(std::min(at, piece.size())), piece.end());
    piece = out;
}

inline void ApplySwaps(Run& r, Bytes& piece)
{
    for (auto s = r.swaps.begin(); s != r.swaps.end();) {
        auto at = std::search(piece.begin(), piece.end(), s->sealed.begin(), s->sealed.end());
        if (at == piece.end()) {
            ++s;
            continue;
        }
        const long from = at - piece.begin();
        piece.erase(at, at + static_cast<long>(s->sealed.size()));
        piece.insert(piece.begin() + from, s->replacement.begin(), s->replacement.end());
        s = r.swaps.erase(s);
    }
}

inline int Send(SslConnection*, char* buf, int size, void* ctx)
{
    auto* e = static_cast<End*>(ctx);
    Run& r = *e->run;
    Bytes piece(buf, buf + size);
    if (e == &r.Sender()) {
        if (r.mode.tls13)
            ApplySwaps(r, piece);
        else
            Rewrite12(r, *e, piece);
    }
    End& peer = e->server ? r.client : r.server;
    peer.inbox.insert(peer.inbox.end(), piece.begin(), piece.end());
    return size;
}

inline int Receive(SslConnection*, char* buf, int size, void* ctx)
{
    auto* e = static_cast<End*>(ctx);
    if (e->read == e->inbox.size())
        return TIRN_IO_WOULD_BLOCK;
    const size_t n = std::min(static_cast<size_t>(size), e->inbox.size() - e->read);
    memcpy(buf, e->inbox.data() + e->read, n);
    e->read += n;
    return static_cast<int>(n);
}

// TLS 1.3: the sender's sealed handshake records take the entries. The
// sender seals its own message as it would (its transcript and keys go on
// as if nothing happened), and the entry under the same sequence number
// goes out in its place.
inline int Seal13(SslConnection* conn, uint8_t* out, int outSize, const uint8_t* in, int inSize, int type,
    int hash, int sizeOnly)
{
    Run* r = Current();
    const bool ours = r != nullptr && sizeOnly == 0 && !r->handshakeDone && conn == r->Sender().conn
        && type == tirn::ContentType::kHandshake && in != nullptr;
    if (!ours)
        return tirn::ProtectTls13Record(conn, out, outSize, in, inSize, type, hash, sizeOnly);
    // the message may lie where its record goes and be sealed in place
    const Bytes own(in, in + std::max(inSize, 0));
    const tirn::SequenceNumber before = conn->keys.writeSeq;
    const int n = tirn::ProtectTls13Record(conn, out, outSize, in, inSize, type, hash, sizeOnly);
    if (n <= 0)
        return n;
    if (r->capture != nullptr)
        r->capture->push_back(own);
    Bytes content;
    if (!r->entries.Next(&content))
        return n;
    static const uint8_t none = 0;
    const tirn::SequenceNumber after = conn->keys.writeSeq;
    conn->keys.writeSeq = before;
    Bytes again(tirn::kRecordHeaderSize + content.size() + 1 + conn->cipherSpec.tagSize);
    const int m = tirn::ProtectTls13Record(conn, again.data(), static_cast<int>(again.size()),
        content.empty() ? &none : content.data(), static_cast<int>(content.size()), type, 0, 0);
    conn->keys.writeSeq = after;
    if (m > 0)
        r->swaps.push_back({Bytes(out, out + n), Bytes(again.begin(), again.begin() + m)});
    return n;
}

// The seed writer's view of the TLS 1.2 Finished the reader opened: the
// sender's own plaintext of its one sealed handshake record.
inline int Dispatch12(
    SslConnection* conn, uint8_t* input, uint32_t* index, uint8_t type, uint32_t size, uint32_t total)
{
    Run* r = Current();
    if (r != nullptr && r->capture != nullptr && !r->handshakeDone && conn == r->Reader().conn
        && (conn->receivedMessages & tirn::Received::kChangeCipherSpec) != 0 && *index <= total
        && size <= total - *index) {
        Bytes m = {type, static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 8),
            static_cast<uint8_t>(size)};
        m.insert(m.end(), input + *index, input + *index + size);
        r->capture->push_back(m);
    }
    return tirn::DispatchHandshakeMessage(conn, input, index, type, size, total);
}

constexpr tirn::HandshakeHooks kHooks = {
    Dispatch12, tirn::DispatchTls13Message, tirn::UnprotectTls13Record, Seal13, tirn::NegotiateHandshake};

// Signatures over a digest already signed with the same key and scheme are
// the ones made then.
inline int KeptSignature(SslConnection* conn, tirn::SigScheme scheme, const uint8_t* digest, uint32_t size,
    uint8_t* out, uint32_t* outSize, tirn::Signer sign)
{
    static std::map<Bytes, Bytes> kept;
    const DerBuffer* key = conn->handshake.privateKey;
    if (key == nullptr || key->data == nullptr)
        return sign(conn, scheme, digest, size, out, outSize);
    Bytes id(key->data, key->data + key->length);
    id.push_back(scheme.hash);
    id.push_back(scheme.sig);
    id.insert(id.end(), digest, digest + size);
    const auto found = kept.find(id);
    if (found != kept.end() && found->second.size() <= *outSize) {
        memcpy(out, found->second.data(), found->second.size());
        *outSize = static_cast<uint32_t>(found->second.size());
        return 0;
    }
    const int ret = sign(conn, scheme, digest, size, out, outSize);
    if (ret == 0) {
        if (kept.size() >= 4096)
            kept.clear();
        kept[id] = Bytes(out, out + *outSize);
    }
    return ret;
}

inline bool Open(Run& r, End& e, SslContext* ctx, bool server)
{
    e.run = &r;
    e.server = server;
    e.conn = TirnSSL_NewConnection(ctx);
    if (e.conn == nullptr)
        return false;
    tirntest::FixRng(e.conn, server ? 2 : 1);
    TirnSSL_SSLSetIORecv(e.conn, Receive);
    TirnSSL_SSLSetIOSend(e.conn, Send);
    TirnSSL_SetIOReadCtx(e.conn, &e);
    TirnSSL_SetIOWriteCtx(e.conn, &e);
    return true;
}

inline void Step(End& e)
{
    if (e.done || e.failed)
        return;
    const int ret = e.server ? TirnSSL_accept(e.conn) : TirnSSL_connect(e.conn);
    if (ret == 1)
        e.done = true;
    else if (e.conn->error != TIRNSSL_ERR_WANT_READ && e.conn->error != TIRNSSL_ERR_WANT_WRITE)
        e.failed = true;
}

// Reads whatever has come; false once the side has failed.
inline bool ReadAll(End& e)
{
    uint8_t buf[1024];
    for (int i = 0; i < 64; i++) {
        if (TirnSSL_read(e.conn, buf, sizeof buf) > 0)
            continue;
        return e.conn->error == TIRNSSL_ERR_WANT_READ || e.conn->error == TIRNSSL_ERR_WANT_WRITE;
    }
    return true;
}

// After the handshake: each entry left is one more sealed handshake record
// of the sender's, which the reader reads (and the sender any answer).
inline void AfterTheHandshake(Run& r)
{
    End& s = r.Sender();
    End& t = r.Reader();
    Bytes content;
    for (int records = 0; records < 16 && r.entries.Next(&content); records++) {
        static const uint8_t none = 0;
        const int n = static_cast<int>(content.size());
        const uint8_t* in = content.empty() ? &none : content.data();
        const int size
            = tirn::BuildRecord(s.conn, nullptr, 0, nullptr, n, tirn::ContentType::kHandshake, 0, 1, 0, 0);
        if (size <= 0)
            return;
        Bytes record(static_cast<size_t>(size));
        if (tirn::BuildRecord(s.conn, record.data(), size, in, n, tirn::ContentType::kHandshake, 0, 0, 0, 0)
            != size)
            return;
        t.inbox.insert(t.inbox.end(), record.begin(), record.end());
        if (!ReadAll(t) || !ReadAll(s))
            return;
    }
}

// One input; true when the handshake finished. The contexts are made once
// per mode (loading credentials is slow) and stay for the life of the
// process.
inline bool RunInput(
    const uint8_t* data, size_t size, bool serverSends, std::vector<Bytes>* capture = nullptr)
{
    static const bool ready = [] {
        tirn::SetHandshakeHooks(&kHooks);
        tirn::SetSigningHook(KeptSignature);
        return TirnSSL_Init() == 1;
    }();
    static SslContext* contexts[kModeCount][2] = {};
    if (!ready || size < 1 || size > (1u << 18))
        return false;
    const uint8_t mode = static_cast<uint8_t>(data[0] % kModeCount);
    for (const bool server : {false, true})
        if (contexts[mode][server] == nullptr)
            contexts[mode][server] = NewContext(ModeOf(mode), server);
    if (contexts[mode][0] == nullptr || contexts[mode][1] == nullptr)
        return false;
    Run r;
    r.mode = ModeOf(mode);
    r.serverSends = serverSends;
    r.entries = {data + 1, size - 1, 0};
    r.capture = capture;
    if (Open(r, r.client, contexts[mode][0], false) && Open(r, r.server, contexts[mode][1], true)
        && (!r.mode.retry() || TirnSSL_NoKeyShares(r.client.conn) == 1)) {
        Current() = &r;
        for (int round = 0;
             round < 64 && !(r.client.done && r.server.done) && !r.client.failed && !r.server.failed;
             round++) {
            const size_t moved = r.client.inbox.size() + r.server.inbox.size();
            Step(r.client);
            Step(r.server);
            if (round > 0 && moved == r.client.inbox.size() + r.server.inbox.size()
                && r.client.read == r.client.inbox.size() && r.server.read == r.server.inbox.size())
                break;
        }
        r.handshakeDone = r.client.done && r.server.done;
        if (r.handshakeDone)
            AfterTheHandshake(r);
        Current() = nullptr;
    }
    TirnSSL_FreeConnection(r.client.conn);
    TirnSSL_FreeConnection(r.server.conn);
    return r.handshakeDone;
}

// A seed: the mode byte and the sender's own plaintexts as entries.
inline Bytes Seed(uint8_t mode, const std::vector<Bytes>& plaintexts)
{
    Bytes seed = {mode};
    for (const Bytes& p : plaintexts) {
        seed.push_back(static_cast<uint8_t>(p.size() >> 8));
        seed.push_back(static_cast<uint8_t>(p.size()));
        seed.insert(seed.end(), p.begin(), p.end());
    }
    return seed;
}

} // namespace sealfuzz
