// Bounded cursors over wire bytes. WireReader checks what is left before
// every read and stays failed after the first short one, so a parser tests
// once per step and can never read past its message. WireWriter writes into
// a buffer of known capacity, or only counts when it has none: one routine
// then both sizes and writes a message part, and the two cannot disagree.
#ifndef TIRN_TLS_CORE_WIRE_H
#define TIRN_TLS_CORE_WIRE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tirn {

class WireReader {
public:
    WireReader() = default;
    WireReader(const uint8_t* data, size_t size)
        : p_(data)
        , left_(data == nullptr ? 0 : size)
    {
    }

    size_t Left() const { return left_; }
    bool Empty() const { return left_ == 0; }
    bool Ok() const { return ok_; }
    const uint8_t* Data() const { return p_; }

    bool U8(uint8_t& v)
    {
        if (!Need(1))
            return false;
        v = p_[0];
        Skip(1);
        return true;
    }
    bool U16(uint16_t& v)
    {
        if (!Need(2))
            return false;
        v = static_cast<uint16_t>((p_[0] << 8) | p_[1]);
        Skip(2);
        return true;
    }
    // A view of the next n bytes, consumed.
    bool Bytes(size_t n, const uint8_t*& view)
    {
        if (!Need(n))
            return false;
        view = p_;
        Skip(n);
        return true;
    }
    // A reader over the next n bytes, consumed.
    bool Sub(size_t n, WireReader& sub)
    {
        const uint8_t* view = nullptr;
        if (!Bytes(n, view))
            return false;
        sub = WireReader(view, n);
        return true;
    }
    // A vector behind a one- or two-byte length.
    bool Sub8(WireReader& sub)
    {
        uint8_t n = 0;
        return U8(n) && Sub(n, sub);
    }
    bool Sub16(WireReader& sub)
    {
        uint16_t n = 0;
        return U16(n) && Sub(n, sub);
    }

private:
    bool Need(size_t n)
    {
        if (!ok_ || n > left_) {
            ok_ = false;
            return false;
        }
        return true;
    }
    void Skip(size_t n)
    {
        p_ += n;
        left_ -= n;
    }

    const uint8_t* p_ = nullptr;
    size_t left_ = 0;
    bool ok_ = true;
};

class WireWriter {
public:
    // Counts only.
    WireWriter() = default;
    WireWriter(uint8_t* out, size_t capacity)
        : out_(out)
        , cap_(out == nullptr ? 0 : capacity)
    {
    }

    bool Counting() const { return out_ == nullptr; }
    size_t Size() const { return pos_; }
    // More was written than the buffer holds (nothing past it was stored).
    bool Overflow() const { return overflow_; }

    void U8(uint8_t v) { Put(&v, 1); }
    void U16(uint16_t v)
    {
        const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        Put(b, 2);
    }
    void Bytes(const uint8_t* p, size_t n) { Put(p, n); }

    // A length field of one or two bytes in front of what follows; Close
    // fills it with the bytes written since. False when they do not fit it.
    size_t Open16()
    {
        const size_t at = pos_;
        U16(0);
        return at;
    }
    size_t Open8()
    {
        const size_t at = pos_;
        U8(0);
        return at;
    }
    bool Close16(size_t at)
    {
        const size_t n = pos_ - at - 2;
        if (n > 0xffff)
            return false;
        Patch(at, static_cast<uint8_t>(n >> 8));
        Patch(at + 1, static_cast<uint8_t>(n));
        return true;
    }
    bool Close8(size_t at)
    {
        const size_t n = pos_ - at - 1;
        if (n > 0xff)
            return false;
        Patch(at, static_cast<uint8_t>(n));
        return true;
    }
    // Drops everything from position at on.
    void Rewind(size_t at)
    {
        if (at < pos_)
            pos_ = at;
        // what stays was all stored
        if (at <= cap_)
            overflow_ = false;
    }

private:
    void Put(const uint8_t* p, size_t n)
    {
        if (out_ != nullptr) {
            if (pos_ > cap_ || n > cap_ - pos_)
                overflow_ = true;
            else if (n > 0)
                memcpy(out_ + pos_, p, n);
        }
        pos_ += n;
    }
    void Patch(size_t at, uint8_t v)
    {
        if (out_ != nullptr && at < cap_)
            out_[at] = v;
    }

    uint8_t* out_ = nullptr;
    size_t cap_ = 0;
    size_t pos_ = 0;
    bool overflow_ = false;
};

} // namespace tirn

#endif
