// Constant-time check of the secret-scalar paths, run under valgrind: the
// scalar, the blinding values and the private key are marked undefined, so
// any branch or address that depends on them is reported as a use of
// uninitialised memory. Covered: the generator tables' masked scans and
// complete additions, the signed windows of other points, the randomised
// ladder with its masked
// swaps and safe wrappers, the n - 1 replacement, the constant-time map and
// inverse, the stores into BigInt records, and the signing algebra modulo
// n. The validity checks around them (k zero, k below n, bit length) are
// single public decisions and are left out.
#include <cstdio>
#include <cstring>
#include <string>

#include "ct.h"
#include "ec/ecc.h"
#include "ec/ecc_windows.h"

using namespace tirn::ecc;

namespace {

using tirntest::ct::Declassify;
using tirntest::ct::MarkSecret;

template <class C, class F, class Fn>
void CheckCurve(const char* name)
{
    constexpr int N = C::kLimbs;
    JPoint<F> g, r;
    F::SetLimbs(g.x, C::kGx.v);
    F::SetLimbs(g.y, C::kGy.v);
    F::SetSmall(g.z, 1);
    F::ToMont(g.x, g.x);
    F::ToMont(g.y, g.y);
    F::ToMont(g.z, g.z);

    // k = n - 1 - 2^64 + 5: every bit pattern the ladder meets
    uint32_t k[2 * kMaxLimbs + 2] = {};
    for (int i = 0; i < N; i++) {
        k[2 * i] = static_cast<uint32_t>(C::kN.m[i]);
        k[2 * i + 1] = static_cast<uint32_t>(C::kN.m[i] >> 32);
    }
    k[0] ^= 0x5A5A5A5Au;
    k[2] ^= 0x1u;
    typename F::Elem blind;
    F::SetLimbs(blind, C::kB.v);
    MarkSecret(k);
    MarkSecret(blind);
    auto randomise = [&](JPoint<F>& pt) {
        typename F::Elem r2, r3;
        F::Sqr(r2, blind);
        F::Mul(r3, r2, blind);
        F::Mul(pt.z, pt.z, blind);
        F::Mul(pt.x, pt.x, r2);
        F::Mul(pt.y, pt.y, r3);
        return 0;
    };
    RunScalarLadder(F{}, k, 2 * kMaxLimbs + 2, C::kP.bits, g, r, randomise);
    uint32_t diff = 0;
    for (int i = 0; i < 2 * N; i++)
        diff |= k[i] ^ static_cast<uint32_t>(C::kN.m[i / 2] >> (32 * (i % 2)));
    uint64_t isNm1 = tirn::ct::MaskFromBit64(tirn::ct::IsZero(diff) & 1u);
    PointCmov(F{}, r, g, isNm1);
    MapAffine(F{}, r);
    BigInt out;
    BigIntFromLimbs<N>(&out, r.x.v);

    // the generator's table: a masked scan of each row, the complete
    // addition, the start of infinity from a secret y
    PPoint<F> pt;
    JPoint<F> fixedBase;
    FixedBaseMultiply<C>(F{}, k, 2 * kMaxLimbs + 2, blind, pt);
    MapProjectiveAffine(F{}, pt, fixedBase);

    // signed windows over a point in a secret representation
    JPoint<F> windowed = g;
    randomise(windowed);
    WindowMultiply(F{}, k, 2 * kMaxLimbs + 2, C::kN.bits, windowed, windowed);
    MapAffine(F{}, windowed);

    // s = (t e + t d r) b with t = (k b)^-1 modulo n
    typename Fn::Elem d, kb, t, e, s;
    Fn::SetLimbs(d, C::kGy.v);
    Fn::SetLimbs(kb, C::kGx.v);
    MarkSecret(d);
    MarkSecret(kb);
    Fn::ToMont(d, d);
    Fn::ToMont(kb, kb);
    Fn::Invert(t, kb);
    Fn::SetSmall(e, 12345);
    Fn::Mul(s, d, t);
    Fn::Mul(e, e, t);
    Fn::Add(s, s, e);
    Fn::Sub(s, s, d);
    Fn::Halve(s, s);
    Fn::FromMont(s, s);

    // the results themselves are public once computed
    Declassify(out);
    Declassify(s);
    Declassify(fixedBase);
    Declassify(r);
    Declassify(windowed);
    tirntest::ct::Expect(memcmp(&windowed, &r, sizeof(r)) == 0, std::string(name) + " windows");
    tirntest::ct::Expect(memcmp(&fixedBase, &r, sizeof(r)) == 0, std::string(name) + " generator table");
    tirntest::ct::Expect(!mp_is_zero(&out) && (s.v[0] | s.v[1]) != 0, name);
    printf("%s: ran\n", name);
}

} // namespace

int main()
{
    return tirntest::ct::Run("ECC", [] {
        auto both = [](auto c, const char* name) {
            using C = decltype(c);
            CheckCurve<C, typename C::Fp, typename C::Fn>(name);
            // the BMI2/ADX products, where the CPU has them
            if (tirntest::ct::HostHasFlags({"adx", "bmi2"}))
                CheckCurve<C, typename C::FpAdx, typename C::FnAdx>(name);
        };
        both(CurveP224{}, "secp224r1");
        both(CurveP239{}, "prime239v1");
        both(CurveP256{}, "secp256r1");
        both(CurveP384{}, "secp384r1");
        both(CurveP521{}, "secp521r1");
    });
}
