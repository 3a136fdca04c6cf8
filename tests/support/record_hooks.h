// Stand-ins for the handshake layers behind the record layer's hooks, so the
// reader and the data calls run without a handshake: dispatchers that take
// one whole message each the way the handshake layers do and log it, with
// its version, and a TLS 1.3 record cipher whose
// "ciphertext" is the inner plaintext and whose tag is sixteen bytes of the
// XOR of that plaintext with 0xee.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "core/internal.h"
#include "record/record.h"
#include "tirncrypt/error.h"

namespace tirntest {

struct LoggedMessage {
    uint8_t type;
    std::vector<uint8_t> body;
    bool tls13 = false; // to the TLS 1.3 dispatcher
};

// What the stand-in dispatchers saw, and what they are to answer (0 once
// the answers run out).
struct HookLog {
    std::vector<LoggedMessage> messages;
    std::deque<int> results;
    void Clear()
    {
        messages.clear();
        results.clear();
    }
};

inline HookLog& StandInLog()
{
    static HookLog log;
    return log;
}

inline int StandInAnswer(uint8_t type, const uint8_t* body, uint32_t size, bool tls13)
{
    HookLog& log = StandInLog();
    log.messages.push_back({type, std::vector<uint8_t>(body, body + size), tls13});
    if (log.results.empty())
        return 0;
    const int r = log.results.front();
    log.results.pop_front();
    return r;
}

// The header must stand right before the body, as the transcript reads it.
inline int StandInDispatch(uint8_t* input, uint32_t* index, uint8_t type, uint32_t size, uint32_t total, bool tls13)
{
    if (*index < 4 || *index > total || size > total - *index || input[*index - 4] != type
        || ((uint32_t {input[*index - 3]} << 16) | (input[*index - 2] << 8) | input[*index - 1]) != size)
        return TIRNSSL_ERR_INCOMPLETE_DATA;
    const int ret = StandInAnswer(type, input + *index, size, tls13);
    *index += size;
    return ret;
}

inline int StandInDispatch12(
    SslConnection*, uint8_t* input, uint32_t* index, uint8_t type, uint32_t size, uint32_t total)
{
    return StandInDispatch(input, index, type, size, total, false);
}

inline int StandInDispatch13(
    SslConnection*, uint8_t* input, uint32_t* index, uint8_t type, uint32_t size, uint32_t total)
{
    return StandInDispatch(input, index, type, size, total, true);
}

constexpr int kStandInTagSize = 16;

inline uint8_t StandInTagByte(const uint8_t* inner, size_t n)
{
    uint8_t x = 0xee;
    for (size_t i = 0; i < n; i++)
        x ^= inner[i];
    return x;
}

inline int StandInUnprotect13(
    SslConnection*, uint8_t* out, const uint8_t* in, uint16_t size, const uint8_t* aad, uint16_t)
{
    if (size < kStandInTagSize || aad[0] != tirn::ContentType::kApplicationData)
        return TIRNSSL_ERR_VERIFY_MAC;
    const uint8_t tag = StandInTagByte(in, size - kStandInTagSize);
    for (int i = 0; i < kStandInTagSize; i++)
        if (in[size - kStandInTagSize + i] != tag)
            return TIRNSSL_ERR_VERIFY_MAC;
    memmove(out, in, size - kStandInTagSize);
    return 0;
}

// A TLS 1.3 record under the stand-in cipher: content, inner type, zeros,
// tag.
inline std::vector<uint8_t> StandInTls13Record(
    uint8_t innerType, const std::vector<uint8_t>& content, size_t zeros = 0)
{
    std::vector<uint8_t> inner = content;
    inner.push_back(innerType);
    inner.insert(inner.end(), zeros, 0);
    inner.insert(inner.end(), kStandInTagSize, StandInTagByte(inner.data(), inner.size()));
    std::vector<uint8_t> record(tirn::kRecordHeaderSize + inner.size());
    record[0] = tirn::ContentType::kApplicationData;
    record[1] = 3;
    record[2] = 3;
    record[3] = static_cast<uint8_t>(inner.size() >> 8);
    record[4] = static_cast<uint8_t>(inner.size());
    memcpy(record.data() + tirn::kRecordHeaderSize, inner.data(), inner.size());
    return record;
}

inline int StandInProtect13(
    SslConnection*, uint8_t* out, int outSize, const uint8_t* in, int inSize, int type, int, int sizeOnly)
{
    const int size = tirn::kRecordHeaderSize + inSize + 1 + kStandInTagSize;
    if (sizeOnly != 0)
        return size;
    if (out == nullptr || in == nullptr || outSize < size)
        return TC_ERR_BUFFER;
    const std::vector<uint8_t> record
        = StandInTls13Record(static_cast<uint8_t>(type), std::vector<uint8_t>(in, in + inSize));
    memcpy(out, record.data(), record.size());
    return size;
}

inline int StandInNegotiate(SslConnection*)
{
    return TIRNSSL_ERR_NOT_READY;
}

inline constexpr tirn::HandshakeHooks kStandInHooks
    = {StandInDispatch12, StandInDispatch13, StandInUnprotect13, StandInProtect13, StandInNegotiate};

} // namespace tirntest
