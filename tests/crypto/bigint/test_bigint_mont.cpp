// Big integers, modular layer: what the Python differential check cannot
// see (allocation failures, record fields beyond the value).
#include <gtest/gtest.h>

#include "alloc.h"
#include "values.h"
#include "tirncrypt/bigint.h"

namespace {

using tirntest::BigFromText;

TEST(BigIntMont, WindowTableIsReleasedOnEveryPath)
{
    // A 2048-bit public exponent takes the largest window; a 68-digit modulus
    // fails part-way through with the table allocated.
    BigInt g = BigFromText("1234567890ABCDEF"), x, p, y, x68, p68;
    mp_init_multi(&x, &p, &y, &x68, &p68, nullptr);
    mp_set_pow2(&x, 2047);
    mp_sub_digit(&x, 1, &x);
    mp_set_pow2(&p, 2047);
    mp_add_digit(&p, 0x11, &p);
    mp_set_pow2(&p68, 32 * 68 - 1);
    mp_add_digit(&p68, 1, &p68);
    mp_set_digit(&x68, 0xFFFF);

    long points = tirntest::AllocationFailureSweep([&](long failAt) {
        int rc = mp_exp_mod_vartime(&g, &x, &p, &y);
        EXPECT_EQ(rc, failAt == 1 ? -2 : 0);
        rc = mp_exp_mod_vartime(&g, &x68, &p68, &y);
        EXPECT_EQ(rc, failAt == 2 ? -2 : -1);
    });
    EXPECT_EQ(points, 2);

    tirntest::CountingAllocator alloc;
    BigInt even = BigFromText("10");
    EXPECT_EQ(mp_exp_mod_vartime(&g, &x, &even, &y), -1);
    EXPECT_EQ(alloc.Allocations(), 0) << "an even modulus is refused before the table";
}

TEST(BigIntMont, SwapExchangesValuesNotSigns)
{
    BigInt a = BigFromText("-1122334455667788"), b = BigFromText("99");
    ASSERT_EQ(mp_cond_swap_ct(&a, &b, 2, 0), 0);
    EXPECT_EQ(a.used, 2);
    EXPECT_EQ(b.digits[0], 0x99u);
    ASSERT_EQ(mp_cond_swap_ct(&a, &b, 2, 1), 0);
    EXPECT_EQ(a.used, 1);
    EXPECT_EQ(a.digits[0], 0x99u);
    EXPECT_EQ(a.sign, 1);
    EXPECT_EQ(b.used, 2);
    EXPECT_EQ(b.digits[1], 0x11223344u);
    EXPECT_EQ(b.sign, 0);
    // Only the used counts with n = 0; n beyond the record is refused.
    ASSERT_EQ(mp_cond_swap_ct(&a, &b, 0, 1), 0);
    EXPECT_EQ(a.used, 2);
    EXPECT_EQ(a.digits[0], 0x99u);
    EXPECT_EQ(mp_cond_swap_ct(&a, &b, 137, 1), -1);
}

} // namespace
