// Editing TLS 1.0-1.2 records in flight for the negative cases: the pair's
// hook hands over what one send call accepted, which for our own machines
// is one or more whole records (every message is flushed on its own unless
// messages are grouped).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "tls_pair.h"

namespace hstest {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kHandshakeRecord = 22;
constexpr size_t kRecordHeader = 5;
constexpr size_t kMessageHeader = 4;

constexpr uint8_t kChangeCipherSpecRecord = 20;

inline size_t Get16(const Bytes& b, size_t at)
{
    return static_cast<size_t>((b[at] << 8) | b[at + 1]);
}

inline size_t Get24(const Bytes& b, size_t at)
{
    return (static_cast<size_t>(b[at]) << 16) | Get16(b, at + 1);
}

// The sender's ChangeCipherSpec is among the records of log before offset.
inline bool SentChangeCipherSpec(const Bytes& log, size_t offset)
{
    for (size_t at = 0; at + kRecordHeader <= offset && at + kRecordHeader <= log.size();
         at += kRecordHeader + Get16(log, at + 3))
        if (log[at] == kChangeCipherSpecRecord)
            return true;
    return false;
}

// A plain record that holds one whole handshake message of type: byte 5
// alone would also match a protected Finished whose explicit nonce or
// ciphertext starts with the type, so the record's length must be the
// message's + 4 as well (and PlainRecords keeps protected records away).
inline bool IsPlainMessage(const Bytes& piece, uint8_t type)
{
    if (piece.size() < kRecordHeader + kMessageHeader || piece[0] != kHandshakeRecord
        || piece[kRecordHeader] != type)
        return false;
    const size_t length = Get16(piece, 3);
    return length == Get24(piece, kRecordHeader + 1) + kMessageHeader
        && piece.size() >= kRecordHeader + length;
}

// A hook that sees what each side sends until its ChangeCipherSpec and
// nothing after it, read from the pair's log of that side.
inline tirntest::InFlightHook PlainRecords(
    const tirntest::TlsPair& pair, std::function<void(tirntest::Side from, Bytes& bytes)> hook)
{
    return [&pair, hook = std::move(hook)](tirntest::Side from, size_t offset, Bytes& bytes) {
        if (!SentChangeCipherSpec(pair.Log(from), offset))
            hook(from, bytes);
    };
}

inline void Put16(Bytes& b, size_t at, size_t v)
{
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

inline void Put24(Bytes& b, size_t at, size_t v)
{
    b[at] = static_cast<uint8_t>(v >> 16);
    Put16(b, at + 1, v);
}

// A plain handshake record around one message.
inline Bytes PlainRecord(uint8_t type, const Bytes& body, uint8_t minor = 3)
{
    Bytes r = {kHandshakeRecord, 3, minor, 0, 0, type, 0, 0, 0};
    r.insert(r.end(), body.begin(), body.end());
    Put16(r, 3, r.size() - kRecordHeader);
    Put24(r, 6, body.size());
    return r;
}

// A second message appended inside the record of the first.
inline void AppendMessage(Bytes& record, uint8_t type, const Bytes& body)
{
    record.push_back(type);
    record.push_back(0);
    record.push_back(0);
    record.push_back(0);
    Put24(record, record.size() - 3, body.size());
    record.insert(record.end(), body.begin(), body.end());
    Put16(record, 3, record.size() - kRecordHeader);
}

// Removes n bytes at at from a one-message record and fixes both lengths.
inline void Cut(Bytes& record, size_t at, size_t n)
{
    record.erase(record.begin() + static_cast<std::ptrdiff_t>(at),
                 record.begin() + static_cast<std::ptrdiff_t>(at + n));
    Put16(record, 3, record.size() - kRecordHeader);
    Put24(record, kRecordHeader + 1, record.size() - kRecordHeader - kMessageHeader);
}

// Offsets inside a ClientHello or ServerHello record.
constexpr size_t kHelloBody = kRecordHeader + kMessageHeader;
constexpr size_t kHelloRandom = kHelloBody + 2;
constexpr size_t kHelloSessionIdLength = kHelloRandom + 32;

// Where the extension block of a one-hello record starts (its two-byte
// length): after the session id, then a ClientHello's suites and
// compression methods or a ServerHello's suite and compression method.
inline size_t HelloExtensionsAt(const Bytes& record, bool clientHello)
{
    size_t at = kHelloSessionIdLength;
    at += 1 + record[at];
    if (!clientHello)
        return at + 3;
    at += 2 + Get16(record, at);
    return at + 1 + record[at];
}

// Adds an extension (type, length, body) after the last one of a
// one-hello record that has an extension block, and fixes the lengths.
inline void AddHelloExtension(Bytes& record, bool clientHello, const Bytes& extension)
{
    const size_t at = HelloExtensionsAt(record, clientHello);
    record.insert(record.end(), extension.begin(), extension.end());
    Put16(record, at, Get16(record, at) + extension.size());
    Put16(record, 3, record.size() - kRecordHeader);
    Put24(record, kRecordHeader + 1, record.size() - kRecordHeader - kMessageHeader);
}

// The first extension of such a record, header and body.
inline Bytes FirstHelloExtension(const Bytes& record, bool clientHello)
{
    const size_t at = HelloExtensionsAt(record, clientHello) + 2;
    const size_t end = at + 4 + Get16(record, at + 2);
    return Bytes(record.begin() + static_cast<std::ptrdiff_t>(at), record.begin() + static_cast<std::ptrdiff_t>(end));
}

// The plaintext handshake messages of a side's log, up to its first
// ChangeCipherSpec: each with its four-byte header.
inline std::vector<Bytes> PlainMessages(const Bytes& log)
{
    Bytes stream;
    for (size_t at = 0; at + kRecordHeader <= log.size() && log[at] != kChangeCipherSpecRecord;) {
        const size_t size = Get16(log, at + 3);
        if (log[at] == kHandshakeRecord)
            stream.insert(stream.end(), log.begin() + static_cast<std::ptrdiff_t>(at + kRecordHeader),
                          log.begin() + static_cast<std::ptrdiff_t>(std::min(log.size(), at + kRecordHeader + size)));
        at += kRecordHeader + size;
    }
    std::vector<Bytes> messages;
    for (size_t at = 0; at + kMessageHeader <= stream.size();) {
        const size_t end = std::min(stream.size(), at + kMessageHeader + Get24(stream, at + 1));
        messages.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.begin() + static_cast<std::ptrdiff_t>(end));
        at = end;
    }
    return messages;
}

} // namespace hstest
