// Montgomery products for moduli of a multiple of 8 limbs on the BMI2/ADX
// instructions (bigint_adx.cpp): the product and the reduction run in bands
// of 8 limbs whose running sums stay in registers, one carry chain for the
// low words (adcx) and one for the high words (adox).
#ifndef TIRN_BIGINT_BIGINT_ADX_H
#define TIRN_BIGINT_BIGINT_ADX_H

#include <cstdint>

namespace tirn::bn::adx {

// Whether the band kernels run for k limbs: k a multiple of 8 on a CPU with
// BMI2 and ADX.
bool Takes(int k);

// t needs 2k + 1 words of scratch. Each leaves a R^-1 mod m (plus a multiple
// of m, below 2m) in t[k .. 2k) and returns the word above it. rho is
// -m^-1 mod 2^64; every step is the same whatever the values.
//   MulRedc: of a b, for a, b < m; the product and the reduction in one pass,
//            band by band.
//   SqrRedc: of a^2, with each cross product once.
//   Redc:    of t itself (2k words, t[2k] = 0 on entry).
uint64_t MulRedc(uint64_t* t, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t rho, int k);
uint64_t SqrRedc(uint64_t* t, const uint64_t* a, const uint64_t* m, uint64_t rho, int k);
uint64_t Redc(uint64_t* t, const uint64_t* m, uint64_t rho, int k);

} // namespace tirn::bn::adx

#endif
