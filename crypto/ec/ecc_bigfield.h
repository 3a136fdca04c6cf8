// The point formulas' field over BigInt records: Montgomery products with
// R = 2^(32 digits of m) and the branch-free modular additions of the
// big-integer layer. Used for primes outside the named curves and as the
// reference the fixed-width layer is checked against.
#ifndef TIRN_EC_ECC_BIGFIELD_H
#define TIRN_EC_ECC_BIGFIELD_H

#include <cstdint>

#include "internal/util.h"
#include "tirncrypt/bigint.h"

namespace tirn::ecc {

class BigField {
public:
    using Elem = BigInt;
    static constexpr int kLimbs = 0; // not a fixed-width field

    // 0, or the big-integer layer's code for an even or oversized modulus.
    int Init(const BigInt* m)
    {
        m_ = m;
        digits_ = m->used;
        mp_init(&one_);
        int e = mp_mont_setup(m, &rho_);
        if (e == 0)
            e = mp_mont_norm(&one_, m);
        err_ = e;
        return e;
    }
    // First failure of any step since Init.
    int Error() const { return err_; }
    uint32_t Rho() const { return rho_; }

    void Mul(BigInt& r, const BigInt& a, const BigInt& b) const
    {
        BigInt t;
        mp_init(&t);
        Note(mp_mul(&a, &b, &t));
        Note(mp_mont_reduce(&t, m_, rho_));
        mp_copy(&t, &r);
        SecureZero(&t, sizeof(t));
    }
    void Sqr(BigInt& r, const BigInt& a) const
    {
        BigInt t;
        mp_init(&t);
        Note(mp_sqr(&a, &t));
        Note(mp_mont_reduce(&t, m_, rho_));
        mp_copy(&t, &r);
        SecureZero(&t, sizeof(t));
    }
    void Add(BigInt& r, const BigInt& a, const BigInt& b) const { Note(mp_add_mod_ct(&a, &b, m_, &r)); }
    void Sub(BigInt& r, const BigInt& a, const BigInt& b) const { Note(mp_sub_mod_ct(&a, &b, m_, &r)); }
    void Halve(BigInt& r, const BigInt& a) const { Note(mp_halve_mod_ct(&a, m_, &r)); }

    uint64_t IsZero(const BigInt& a) const
    {
        uint32_t acc = 0;
        for (int i = 0; i < digits_; i++)
            acc |= a.digits[i];
        return ct::MaskFromBit64(ct::IsZero(ct::Barrier(acc)) & 1u);
    }
    uint64_t Equal(const BigInt& a, const BigInt& b) const
    {
        uint32_t acc = 0;
        for (int i = 0; i < digits_; i++)
            acc |= a.digits[i] ^ b.digits[i];
        return ct::MaskFromBit64(ct::IsZero(ct::Barrier(acc)) & 1u);
    }
    void Cmov(BigInt& r, const BigInt& a, uint64_t mask) const
    {
        Note(mp_cond_copy(&a, static_cast<int>(mask & 1u), &r));
    }
    void Cswap(BigInt& a, BigInt& b, uint64_t mask) const
    {
        Note(mp_cond_swap_ct(&a, &b, digits_, static_cast<int>(mask & 1u)));
    }
    void SetZero(BigInt& r) const { mp_zero(&r); }
    void SetOne(BigInt& r) const { mp_copy(&one_, &r); }
    void SetSmall(BigInt& r, uint64_t v) const { mp_set_u64(&r, v); }
    void ToMont(BigInt& r, const BigInt& a) const { Note(mp_mul_mod(&a, &one_, m_, &r)); }
    void FromMont(BigInt& r, const BigInt& a) const
    {
        if (&r != &a)
            mp_copy(&a, &r);
        Note(mp_mont_reduce(&r, m_, rho_));
    }
    void Invert(BigInt& r, const BigInt& a) const { Note(mp_inv_mod_mont_ct(&a, m_, &r, rho_)); }

    // Values in and out: any value is reduced on the way in.
    void FromBigInt(BigInt& r, const BigInt* v) const
    {
        if (v->sign == 0 && mp_cmp(v, m_) < 0)
            mp_copy(v, &r);
        else
            Note(ReduceModulo(v, m_, &r));
    }
    void ToBigInt(BigInt* out, const BigInt& e) const { mp_copy(&e, out); }
    void MontFrom(BigInt& r, const BigInt* v) const
    {
        FromBigInt(r, v);
        ToMont(r, r);
    }
    void FromBigIntMont(BigInt& r, const BigInt* v) const { FromBigInt(r, v); }
    void ToBigIntMont(BigInt* out, const BigInt& e) const { mp_copy(&e, out); }

private:
    void Note(int e) const
    {
        if (err_ == 0 && e != 0)
            err_ = e;
    }
    const BigInt* m_ = nullptr;
    uint32_t rho_ = 0;
    int digits_ = 0;
    BigInt one_;
    mutable int err_ = 0;
};

} // namespace tirn::ecc

#endif
