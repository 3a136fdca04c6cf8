#!/usr/bin/env python3
"""Differential check of the big-integer calls against Python's integers.

Generates random and boundary operands for one family of operations, runs
them through the test-only CLI in one batch and compares every result line
with a model of the calls' documented behaviour (results, limits and error
values). Prints "<family>: N cases, M mismatches" and fails on any mismatch.
"""
import argparse
import random
import subprocess
import sys

DIGITS = 136
LIMIT = 1 << (32 * DIGITS)
ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/"
# Digit counts where limits and special forms sit.
EDGE_SIZES = [0, 1, 2, 3, 7, 8, 9, 16, 17, 32, 33, 34, 66, 67, 68, 69, 134, 135, 136]


def used(x):
    return (abs(x).bit_length() + 31) // 32


def fmt(x):
    if x == 0:
        return "0"
    return ("-" if x < 0 else "") + format(abs(x), "x")


def sgn(x):
    return -1 if x < 0 else 1


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


class Gen:
    def __init__(self, rng):
        self.r = rng

    def size(self, top=DIGITS):
        r = self.r
        if r.random() < 0.45:
            n = r.choice(EDGE_SIZES)
        elif r.random() < 0.5:
            n = r.randint(0, 12)
        else:
            n = r.randint(0, DIGITS)
        return min(n, top)

    def digit(self):
        r = self.r
        k = r.random()
        if k < 0.15:
            return 0xFFFFFFFF
        if k < 0.25:
            return 0
        if k < 0.32:
            return 1 << r.randint(0, 31)
        if k < 0.36:
            return 0x80000000
        return r.getrandbits(32)

    def mag(self, n):
        """A magnitude of exactly n digits."""
        if n == 0:
            return 0
        r = self.r
        style = r.random()
        if style < 0.1:
            return (1 << (32 * n)) - 1
        if style < 0.18:
            return 1 << (32 * (n - 1) + r.randint(0, 31))
        if style < 0.3:
            # Digits near the estimate's corner cases of the long division.
            special = [0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF]
            x = 0
            for _ in range(n):
                x = (x << 32) | r.choice(special)
            return x | (0x80000000 << (32 * (n - 1)))
        x = 0
        for _ in range(n):
            x = (x << 32) | self.digit()
        top = x >> (32 * (n - 1))
        if top == 0:
            x |= (r.getrandbits(31) | 1) << (32 * (n - 1))
        return x

    def num(self, top=DIGITS, signed=True, n=None):
        x = self.mag(self.size(top) if n is None else n)
        if signed and self.r.random() < 0.4:
            x = -x
        return x

    def small_digit(self):
        r = self.r
        return r.choice([0, 1, 2, 3, 10, 16, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE,
                         r.getrandbits(32), r.getrandbits(8)])


# ---------------------------------------------------------------- models

def m_add(a, b):
    if (a < 0) == (b < 0) and abs(a) + abs(b) >= LIMIT:
        return "-1"
    return "0 " + fmt(a + b)


def m_sub(a, b):
    if (a < 0) != (b < 0) and abs(a) + abs(b) >= LIMIT:
        return "-1"
    return "0 " + fmt(a - b)


def m_shl(a, k):
    if k < 0:
        return "-1"
    ds, bs = divmod(k, 32)
    if used(a) + ds > DIGITS:
        return "-1"
    n = used(a) + ds if a else 0
    if bs and n == DIGITS:
        return "-1"
    return "0 " + fmt(sgn(a) * (abs(a) << k))


def m_div(a, b):
    if b == 0:
        return None
    if abs(a) < abs(b):
        return 0, a
    if used(a) == DIGITS and abs(b).bit_length() % 32 != 31:
        return None
    q = trunc_div(a, b)
    return q, a - q * b


def m_mod(a, m):
    if m == 0:
        return "-1"
    if abs(a) >= abs(m) and used(a) == DIGITS and abs(m).bit_length() % 32 != 31:
        return "-1"
    return "0 " + fmt(a % m)


def tz(x):
    x = abs(x)
    return (x & -x).bit_length() - 1 if x else 0


def bytes_of(x):
    x = abs(x)
    n = (x.bit_length() + 7) // 8
    return x.to_bytes(n, "big").hex() or "-"


def radix_text(x, radix):
    if radix == 16 and x == 0:
        return "00"
    if x == 0:
        return "0"
    digits = []
    y = abs(x)
    while y:
        y, d = divmod(y, radix)
        digits.append(ALPHABET[d])
    if radix == 16 and len(digits) % 2:
        digits.append("0")
    return ("-" if x < 0 else "") + "".join(reversed(digits))


def m_read_radix(radix, text):
    neg = False
    if radix == 16:
        if text.startswith("-"):
            neg, text = True, text[1:]
        if len(text) > 8 * DIGITS:
            return "-1"
        v = 0
        for ch in text:
            if ch not in "0123456789abcdefABCDEF":
                return "-1"
            v = v * 16 + int(ch, 16)
        return "0 " + fmt(-v if neg else v)
    if radix < 2 or radix > 64:
        return "-1"
    if text.startswith("-"):
        neg, text = True, text[1:]
    v = 0
    for ch in text:
        c = ch.upper() if radix <= 36 and "a" <= ch <= "z" else ch
        d = ALPHABET.find(c)
        if d < 0 or d >= radix:
            return "-1"
        v = v * radix + d
        if v >= LIMIT:
            return "-1"
    return "0 " + fmt(-v if neg else v)


def m_to_radix(a, radix):
    if radix < 2 or radix > 64:
        return "-1 0"
    text = radix_text(a, radix)
    return "0 %d %s" % (len(text) + 1, text)


def m_cmp_digit(a, d):
    if a == 0:
        return "0" if d == 0 else "-1"
    if a < 0:
        return "-1"
    if used(a) > 1:
        return "1"
    return str((a > d) - (a < d))


# ---------------------------------------------------------------- families

def family_addsub(g, n):
    r = g.r
    cases = []
    for i in range(n):
        kind = r.randrange(14)
        a = g.num()
        b = g.num()
        if r.random() < 0.1:
            b = -a if r.random() < 0.5 else a
        alias = r.choice("nab")
        if kind == 0:
            cases.append(("add %s %s %s" % (alias, fmt(a), fmt(b)), m_add(a, b)))
        elif kind == 1:
            cases.append(("sub %s %s %s" % (alias, fmt(a), fmt(b)), m_sub(a, b)))
        elif kind == 2:
            d = g.small_digit()
            op = r.choice(["add_d", "sub_d"])
            want = m_add(a, d) if op == "add_d" else m_sub(a, d)
            cases.append(("%s %s %s %x" % (op, r.choice("na"), fmt(a), d), want))
        elif kind == 3:
            k = r.choice([0, 1, 31, 32, 33, 63, 64, r.randint(0, 200), r.randint(0, 4400), -1])
            cases.append(("shl %s %s %d" % (r.choice("na"), fmt(a), k), m_shl(a, k)))
        elif kind == 4:
            k = r.choice([0, 1, 31, 32, 33, r.randint(-3, 200), r.randint(0, 4400)])
            want = a if k <= 0 else sgn(a) * (abs(a) >> k)
            cases.append(("shr n %s %d" % (fmt(a), k), "0 " + fmt(want)))
        elif kind == 5:
            k = r.choice([0, 1, 2, r.randint(0, 140), -1])
            want = "-1" if k < 0 or used(a) + k > DIGITS else "0 " + fmt(a << (32 * k))
            cases.append(("shl_d n %s %d" % (fmt(a), k), want))
            k = r.choice([0, 1, 2, r.randint(0, 140), -1])
            want = "-1" if k < 0 else "0 " + fmt(sgn(a) * (abs(a) >> (32 * k)))
            cases.append(("shr_d n %s %d" % (fmt(a), k), want))
        elif kind == 6:
            want = "-1" if used(a) == DIGITS else "0 " + fmt(2 * a)
            cases.append(("double %s %s" % (r.choice("na"), fmt(a)), want))
            cases.append(("halve %s %s" % (r.choice("na"), fmt(a)), "0 " + fmt(sgn(a) * (abs(a) >> 1))))
        elif kind == 7:
            cases.append(("cmp n %s %s" % (fmt(a), fmt(b)),
                          "%d %d" % ((a > b) - (a < b), (abs(a) > abs(b)) - (abs(a) < abs(b)))))
            d = g.small_digit() if r.random() < 0.7 else abs(a) & 0xFFFFFFFF
            cases.append(("cmp_d n %s %x" % (fmt(a), d), m_cmp_digit(a, d)))
        elif kind == 8:
            bl = abs(a).bit_length()
            cases.append(("query n %s" % fmt(a), "%d %d %d %d %d %d" % (
                a == 0, abs(a) & 1, bl, int(a != 0 and bl % 8 == 0), tz(a), (bl + 7) // 8)))
        elif kind == 9:
            k = r.choice([0, 31, 32, 4095, 4096, 4097, -1, r.randint(0, 4400), r.randint(0, bl_or(a))])
            want = "-1" if k < 0 or k > 4096 else str((abs(a) >> k) & 1)
            cases.append(("test_bit n %s %d" % (fmt(a), k), want))
            want = "-1" if k < 0 or k > 4096 else "0 " + fmt(sgn(a) * (abs(a) | (1 << k)))
            cases.append(("set_bit n %s %d" % (fmt(a), k), want))
        elif kind == 10:
            k = r.choice([0, 1, 31, 32, 4351, 4352, -1, r.randint(0, 4400)])
            cases.append(("set_pow2 n %d" % k, "0 " + fmt(1 << k if 0 <= k < 4352 else 0)))
            v = r.choice([0, 1, 0xFFFFFFFE, 0xFFFFFFFF, 1 << 32, (1 << 64) - 1, r.getrandbits(64)])
            cases.append(("set_u64 n %x" % v, "0 " + fmt(v)))
        elif kind == 11:
            nb = r.choice([0, 1, 4, 5, 543, 544, 545, 600, r.randint(0, 600)])
            lead = r.choice([0, 0, 1, 56, 60, r.randint(0, 80)])
            body = bytes([0] * min(lead, nb)) + bytes(r.getrandbits(8) for _ in range(max(nb - lead, 0)))
            v = int.from_bytes(body, "big") if body else 0
            sig = len(body.lstrip(b"\0"))
            want = "-1" if sig > 4 * DIGITS else "0 " + fmt(v)
            cases.append(("read_bin n %s" % (body.hex() or "-"), want))
        elif kind == 12:
            cases.append(("to_bin n %s" % fmt(a), "0 " + bytes_of(a)))
            k = r.choice([0, 1, 2, 3, 5, 32, -1, r.randint(0, 600)])
            fixed = (abs(a) % (1 << (8 * k))).to_bytes(k, "big").hex() if k > 0 else ""
            cases.append(("to_bin_fixed n %s %d" % (fmt(a), k), "0 " + (fixed or "-")))
            off = r.choice([0, 3])
            size = (abs(a).bit_length() + 7) // 8
            le = abs(a).to_bytes(size, "little").hex() or "-"
            cases.append(("write_le n %s %d" % (fmt(a), off), "%d %s" % (off + size, le)))
        else:
            cases.append(("copy %s %s" % (r.choice("na"), fmt(a)), "0 " + fmt(a)))
            cases.append(("abs %s %s" % (r.choice("na"), fmt(a)), "0 " + fmt(abs(a))))
            k = r.choice([0, 1, 31, 32, r.randint(-2, 4400)])
            want = 0 if k <= 0 else sgn(a) * (abs(a) % (1 << k))
            cases.append(("mod_p2 %s %s %d" % (r.choice("na"), fmt(a), k), "0 " + fmt(want)))
    return cases


def bl_or(a):
    return max(abs(a).bit_length(), 1)


def radix_case(g, a):
    r = g.r
    radix = r.choice([2, 3, 8, 10, 16, 16, 16, 36, 37, 62, 64, r.randint(2, 64), 1, 65, 0])
    text = radix_text(a, radix) if 2 <= radix <= 64 else radix_text(a, 10)
    if radix <= 36 and r.random() < 0.3:
        text = "".join(ch.lower() if r.random() < 0.5 else ch for ch in text)
    k = r.random()
    if k < 0.1:
        text = text.replace("-", "") if r.random() < 0.5 else "-" + text.lstrip("-")
        text = text[:1] + "0" * r.randint(0, 3) + text[1:] if text.startswith("-") else "0" * r.randint(0, 3) + text
    elif k < 0.16 and text:
        pos = r.randrange(len(text))
        text = text[:pos] + r.choice("xZ*!g+/z") + text[pos + 1:]
    elif k < 0.2:
        text = r.choice(["-", "-0", "<empty>", "0" * 1089, "f" * 1088, "1" + "0" * 1088, "00"])
    elif k < 0.23:
        text = "1" * r.randint(1300, 1400) if radix == 10 else text
    model_text = "" if text == "<empty>" else text
    return ("read_radix n %d %s" % (radix, text), m_read_radix(radix, model_text))


def family_muldiv(g, n):
    r = g.r
    cases = []
    for i in range(n):
        kind = r.randrange(8)
        a = g.num()
        b = g.num()
        if kind == 0:
            if r.random() < 0.3:
                na = r.choice([8, 67, 68, 1, 135, 67])
                a = g.num(n=na)
                b = g.num(n=r.choice([8, 68, 67, 134, 1, 0, 3]))
            want = "-1" if used(a) + used(b) >= DIGITS else "0 " + fmt(a * b)
            cases.append(("mul %s %s %s" % (r.choice("nab"), fmt(a), fmt(b)), want))
        elif kind == 1:
            if r.random() < 0.4:
                a = g.num(n=r.choice([8, 67, 68, 7, 9]))
            want = "-1" if used(a) >= 68 else "0 " + fmt(a * a)
            cases.append(("sqr %s %s" % (r.choice("na"), fmt(a)), want))
            d = g.small_digit()
            want = "-1" if abs(a) * d >= LIMIT else "0 " + fmt(a * d)
            cases.append(("mul_d %s %s %x" % (r.choice("na"), fmt(a), d), want))
        elif kind in (2, 3):
            if r.random() < 0.5:
                # Divisors with a full top digit or a single bit, and
                # dividends a little above them.
                nb = r.randint(1, 70)
                b = g.mag(nb)
                if r.random() < 0.4:
                    b |= 0xFFFFFFFF << (32 * (nb - 1))
                a = b * g.mag(r.randint(0, 4)) + g.mag(r.randint(0, nb))
                if used(a) > DIGITS:
                    a >>= 32 * (used(a) - DIGITS)
                a, b = a * r.choice([1, -1]), b * r.choice([1, -1])
            res = m_div(a, b)
            alias = r.choice("nqrQRxy")
            if res is None:
                want = "-1"
            else:
                q, rem = res
                want = "0 %s %s" % ("-" if alias == "x" else fmt(q), "-" if alias == "y" else fmt(rem))
            cases.append(("div %s %s %s" % (alias, fmt(a), fmt(b)), want))
            cases.append(("mod %s %s %s" % (r.choice("nab"), fmt(a), fmt(b)), m_mod(a, b)))
        elif kind == 4:
            d = g.small_digit()
            if d == 0:
                want = "-1"
            else:
                want = "0 %s %x" % (fmt(sgn(a) * (abs(a) // d)), abs(a) % d)
            cases.append(("div_d %s %s %x" % (r.choice("na"), fmt(a), d), want))
            cases.append(("mod_d n %s %x" % (fmt(a), d), "-1" if d == 0 else "0 %x" % (abs(a) % d)))
        elif kind == 5:
            k = r.choice([0, -1, 1, 31, 32, 33, r.randint(0, 4400)])
            alias = r.choice("nqry")
            if k <= 0:
                q, rem = a, 0
            else:
                q, rem = sgn(a) * (abs(a) >> k), sgn(a) * (abs(a) % (1 << k))
            cases.append(("div_p2 %s %s %d" % (alias, fmt(a), k),
                          "0 %s %s" % (fmt(q), "-" if alias == "y" else fmt(rem))))
        elif kind == 6:
            cases.append(radix_case(g, a))
        else:
            radix = r.choice([2, 3, 8, 10, 16, 16, 32, 36, 62, 64, r.randint(2, 64), 1, 65])
            cases.append(("to_radix n %s %d" % (fmt(a), radix), m_to_radix(a, radix)))
    return cases


# ---------------------------------------------------------------- modular

MOD_DIGITS = 68
# The 2048-bit group prime of RFC 7919 (ffdhe2048).
FFDHE2048 = int(
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695A9E13641146433FBCC939DCE249B3EF9"
    "7D2FE363630C75D8F681B202AEC4617AD3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797ABC0AB182B324FB61D108A94BB2C8E3FB"
    "B96ADAB760D7F4681D4F42A3DE394DF4AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005C58EF1837D1683B2C6F34A26C1B2EFFA"
    "886B423861285C97FFFFFFFFFFFFFFFF", 16)
CURVE_PRIMES = [
    2**224 - 2**96 + 1,
    2**239 - 2**143 - 2**95 + 2**47 - 1,
    2**256 - 2**224 + 2**192 + 2**96 - 1,
    2**384 - 2**128 - 2**96 + 2**32 - 1,
    2**521 - 1,
]


def is_probable_prime(n, rng):
    if n < 2:
        return False
    for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for _ in range(20):
        a = rng.randrange(2, n - 1)
        y = pow(a, d, n)
        if y in (1, n - 1):
            continue
        for _ in range(s - 1):
            y = y * y % n
            if y == n - 1:
                break
        else:
            return False
    return True


def random_prime(rng, bits):
    while True:
        c = rng.getrandbits(bits) | (1 << (bits - 1)) | 1
        if is_probable_prime(c, rng):
            return c


def reduce_fails(a, m):
    """The long division's limit inside ReduceModulo."""
    return abs(a) >= abs(m) and used(a) == DIGITS and abs(m).bit_length() % 32 != 31


def m_inv(a, m):
    """mp_inv_mod: the inverse or None."""
    if m <= 0 or a == 0:
        return None
    if m % 2 == 0:
        if reduce_fails(a, m):
            return None
        x = a % m
        if x % 2 == 0 or gcd(x, m) != 1:
            return None
        return pow(x, -1, m)
    if a >= m:
        if reduce_fails(a, m):
            return None
        a = a % m
        if a == 0:
            return None
    if m == 1:
        return 0
    v = abs(a) % m
    if v == 0 or gcd(v, m) != 1:
        return None
    d = pow(v, -1, m)
    return -d if a < 0 else d


def gcd(a, b):
    while b:
        a, b = b, a % b
    return abs(a)


class Refused(Exception):
    pass


def check_mul(a, b):
    if used(a) + used(b) >= DIGITS:
        raise Refused()


def check_sqr(a):
    if used(a) >= MOD_DIGITS:
        raise Refused()


def mont_base(g, P, R):
    """The base in Montgomery form as the first digit-form product makes it,
    with its product limit."""
    r0 = R % P
    if g < P:
        check_mul(g, r0)
    elif reduce_fails(g, P):
        raise Refused()
    else:
        check_mul(g % P, r0)
    return (g % P) * r0 % P


def ladder(g, x, digits, P):
    """g^|x| mod P over 32 digits bits, replaying the 68-digit refusals."""
    n = used(P)
    R = 1 << (32 * n)
    base = mont_base(g, P, R)
    if n < MOD_DIGITS:
        return pow(g % P, abs(x), P)
    rinv = pow(R, -1, P)
    r = [R % P, base]
    for i in range(32 * digits - 1, -1, -1):
        b = (abs(x) >> i) & 1
        check_mul(r[0], r[1])
        r[1 - b] = r[0] * r[1] * rinv % P
        check_sqr(r[b])
        r[b] = r[b] * r[b] * rinv % P
    return r[0] * rinv % P


def base2(x, P):
    n = used(P)
    if n < MOD_DIGITS:
        return pow(2, x, P)
    R = 1 << (32 * n)
    rinv = pow(R, -1, P)
    res = R % P
    pos = 32 * used(x)
    first = pos % 3
    if first:
        pos -= first
        res = (res << ((x >> pos) & ((1 << first) - 1))) % P
    while pos > 0:
        pos -= 3
        for _ in range(3):
            check_sqr(res)
            res = res * res * rinv % P
        res = (res << ((x >> pos) & 7)) % P
    return res * rinv % P


def window_size(bits):
    for limit, w in ((21, 1), (36, 3), (140, 4), (450, 5)):
        if bits <= limit:
            return w
    return 6


def window(g, x, P):
    n = used(P)
    R = 1 << (32 * n)
    base = mont_base(g, P, R)
    if n < MOD_DIGITS:
        return pow(g % P, x, P)
    rinv = pow(R, -1, P)
    w = window_size(x.bit_length())
    table = {1: base}
    half = 1 << (w - 1)
    if half > 1:
        t = base
        for _ in range(w - 1):
            check_sqr(t)
            t = t * t * rinv % P
        table[half] = t
    for i in range(half + 1, 1 << w):
        check_mul(table[i - 1], base)
        table[i] = table[i - 1] * base * rinv % P
    res = R % P

    def sqr(v):
        check_sqr(v)
        return v * v * rinv % P

    def mul(v, u):
        check_mul(v, u)
        return v * u * rinv % P

    mode, collected, win = 0, 0, 0
    for i in range(32 * used(x) - 1, -1, -1):
        b = (x >> i) & 1
        if mode == 0 and b == 0:
            continue
        if mode == 1 and b == 0:
            res = sqr(res)
            continue
        collected += 1
        win |= b << (w - collected)
        mode = 2
        if collected == w:
            for _ in range(w):
                res = sqr(res)
            res = mul(res, table[win])
            collected, win, mode = 0, 0, 1
    if mode == 2:
        for _ in range(collected):
            res = sqr(res)
            win <<= 1
            if win & (1 << w):
                res = mul(res, table[1])
    return res * rinv % P


def signed_result(r, p):
    return r - abs(p) if p < 0 and r else r


def run_exp(fn, p):
    P = abs(p)
    if P % 2 == 0:
        return "-1"
    try:
        return "0 " + fmt(signed_result(fn(P), p))
    except Refused:
        return "-1"


def m_exp(g, x, p):
    if p == 0 or used(p) > MOD_DIGITS:
        return "-1"
    if p == 1:
        return "0 0"
    if x == 0:
        return "0 1"
    if g == 0:
        return "0 0"
    if x < 0:
        inv = m_inv(g, abs(p))
        if inv is None:
            return "-1"
        return run_exp(lambda P: ladder(inv, x, used(x), P), p)
    if g == 2:
        return run_exp(lambda P: base2(x, P), p)
    return run_exp(lambda P: ladder(g, x, used(x), P), p)


def m_exp_ct(g, x, digits, p):
    if g == 0:
        return "0 0"
    if used(p) > MOD_DIGITS or digits < used(x) or digits > DIGITS:
        return "-1"
    if x < 0:
        inv = m_inv(g, abs(p))
        if inv is None:
            return "-1"
        g = inv
    return run_exp(lambda P: ladder(g, x, digits, P), p)


def m_exp_var(g, x, p):
    if g == 0:
        return "0 0"
    if used(p) > MOD_DIGITS:
        return "-1"
    if x < 0:
        inv = m_inv(g, abs(p))
        if inv is None:
            return "-1"
        g, x = inv, -x
    return run_exp(lambda P: window(g, x, P), p)


def m_reduce(a, m):
    n = used(m)
    if n > MOD_DIGITS or used(a) > 2 * n:
        return "-1"
    if n == 0:
        return "0 0"
    R = 1 << (32 * n)
    mu = (-a * pow(m, -1, R)) % R
    t = (a + mu * m) // R
    if t >= m:
        t -= m
    return "0 " + fmt(t)


def odd_modulus(g, top=MOD_DIGITS):
    r = g.r
    k = r.random()
    if k < 0.15:
        return r.choice(CURVE_PRIMES)
    n = r.choice([1, 2, 3, 7, 8, 9, 16, 17, 32, 33, 66, 67, r.randint(1, top)])
    n = min(n, top)
    return g.mag(n) | 1


def family_mont(g, n):
    r = g.r
    cases = []
    for i in range(n):
        kind = r.randrange(9)
        m = odd_modulus(g)
        if r.random() < 0.1:
            m = g.mag(g.size())
        a = r.randrange(m) if m > 0 and r.random() < 0.7 else g.num()
        b = r.randrange(m) if m > 0 and r.random() < 0.7 else g.num()
        alias = r.choice("nabc")
        if kind == 0:
            if m == 0:
                want = "-1"
            elif used(a) + used(b) >= DIGITS:
                want = "-1"
            else:
                want = "0 " + fmt(a * b % m)
            cases.append(("mul_mod %s %s %s %s" % (alias, fmt(a), fmt(b), fmt(m)), want))
        elif kind == 1:
            if used(a) >= MOD_DIGITS or m == 0:
                want = "-1"
            else:
                want = "0 " + fmt(a * a % m)
            cases.append(("sqr_mod %s %s %s" % (r.choice("nab"), fmt(a), fmt(m)), want))
        elif kind == 2:
            if r.random() < 0.5:
                m = -m
            for op, fn, want_fn in (("add_mod", m_add, lambda: a + b), ("sub_mod", m_sub, lambda: a - b)):
                res = fn(a, b)
                want = res if res == "-1" else m_mod(want_fn(), m)
                cases.append(("%s %s %s %s %s" % (op, r.choice("nabc"), fmt(a), fmt(b), fmt(m)), want))
        elif kind == 3:
            if m <= 0:
                continue
            a, b = r.randrange(m), r.randrange(m)
            if r.random() < 0.2:
                a = m - 1
            s_ = a + b
            cases.append(("add_ct %s %s %s %s" % (alias, fmt(a), fmt(b), fmt(m)), "0 " + fmt(s_ - m if s_ >= m else s_)))
            cases.append(("sub_ct %s %s %s %s" % (r.choice("nabc"), fmt(a), fmt(b), fmt(m)), "0 " + fmt((a - b) % m)))
            h = (a + (m if a & 1 else 0)) >> 1
            cases.append(("halve_ct %s %s %s" % (r.choice("nab"), fmt(a), fmt(m)), "0 " + fmt(h)))
        elif kind == 4:
            mm = m if r.random() < 0.8 else g.mag(g.size())
            if mm % 2 == 0:
                want = "-1"
            else:
                want = "0 %x" % ((-pow(mm & 0xFFFFFFFF, -1, 1 << 32)) % (1 << 32))
            cases.append(("setup n %s" % fmt(mm), want))
            nm = used(mm)
            want = "-1" if nm == 0 or nm >= DIGITS else "0 " + fmt((1 << (32 * nm)) % mm)
            cases.append(("norm %s %s" % (r.choice("na"), fmt(mm)), want))
        elif kind == 5:
            if m <= 0 or m % 2 == 0:
                continue
            nm = used(m)
            R = 1 << (32 * nm)
            k = r.random()
            if nm > MOD_DIGITS:
                x = r.randrange(m)
            elif k < 0.6:
                x = r.randrange(m * R)
            elif k < 0.8:
                x = r.randrange(m) * r.randrange(m)
            elif k < 0.9:
                x = r.randrange(1 << (64 * nm)) if nm else 0
            else:
                x = g.mag(min(2 * nm + r.randint(0, 2), DIGITS))
            cases.append(("reduce n %s %s" % (fmt(x), fmt(m)), m_reduce(x, m)))
        elif kind == 6:
            x, y = abs(g.num()), abs(g.num())
            nd = r.choice([max(used(x), used(y)), DIGITS, max(used(x), used(y)) + r.randint(0, 3), 137, 0])
            sw = r.randint(0, 1)
            if nd > DIGITS:
                want = "-1"
            elif nd == 0:
                continue
            elif nd < max(used(x), used(y)):
                continue
            else:
                want = "0 %s %s" % ((fmt(y), fmt(x)) if sw else (fmt(x), fmt(y)))
            cases.append(("cswap n %s %s %d %d" % (fmt(x), fmt(y), nd, sw), want))
        elif kind == 7:
            # Boundary moduli: 67, 68 and 69 digits.
            mm = g.mag(r.choice([67, 68, 69])) | 1
            prod = r.randrange(mm) * r.randrange(min(mm, LIMIT // mm))
            cases.append(("reduce n %s %s" % (fmt(prod), fmt(mm)), m_reduce(prod, mm)))
        else:
            # Output aliasing the modulus in the plain modular calls.
            if m <= 0:
                continue
            cases.append(("mul_mod c %s %s %s" % (fmt(a), fmt(b), fmt(m)),
                          "-1" if used(a) + used(b) >= DIGITS else "0 " + fmt(a * b % m)))
    return cases


def family_inv(g, n):
    r = g.r
    cases = []
    primes = list(CURVE_PRIMES) + [FFDHE2048] + [random_prime(r, b) for b in (33, 64, 65, 127, 255, 256, 510)]
    for i in range(n):
        kind = r.randrange(4)
        if kind == 0:
            m = r.choice(primes)
            nm = used(m)
            R = 1 << (32 * nm)
            x = r.randrange(1, m) if r.random() < 0.95 else r.choice([0, 1, m - 1])
            a = x * R % m
            want = "0 " + fmt(pow(x, m - 2, m) * R % m)
            cases.append(("inv_ct %s %s %s" % (r.choice("nab"), fmt(a), fmt(m)), want))
        elif kind == 1:
            # Any odd modulus: a^(m-2) in Montgomery form, or -1 out of range.
            m = odd_modulus(g, top=69)
            nm = used(m)
            a = r.randrange(m)
            if nm >= MOD_DIGITS or m == 1:
                want = "-1"
            else:
                R = 1 << (32 * nm)
                x = a * pow(R, -1, m) % m
                want = "0 " + fmt(pow(x, m - 2, m) * R % m)
            cases.append(("inv_ct n %s %s" % (fmt(a), fmt(m)), want))
        else:
            if r.random() < 0.5:
                m = r.choice(primes + [odd_modulus(g, top=DIGITS - 1)])
            else:
                m = g.num(top=DIGITS - 1)
            k = r.random()
            if k < 0.5 and m > 0:
                a = r.randrange(m) * r.choice([1, -1])
            elif k < 0.6 and m > 0:
                a = m * r.randint(1, 3) + r.randint(-2, 2)
            else:
                a = g.num()
            res = m_inv(a, m)
            want = "-1" if res is None else "0 " + fmt(res)
            cases.append(("inv %s %s %s" % (r.choice("nab"), fmt(a), fmt(m)), want))
    for a, m, want in ((3, 10, "0 7"), (2, 4, "-1"), (0, 7, "-1"), (-3, 7, "0 -5"), (5, 0, "-1"), (5, -7, "-1")):
        cases.append(("inv n %s %s" % (fmt(a), fmt(m)), want))
    # Odd moduli with shared factors and values at the ends of the range.
    ones = (1 << 2048) - 1
    p1, p2 = random_prime(r, 1024), random_prime(r, 1024)
    for a, m in ((3, ones), (2, ones), (ones - 1, ones), (1, ones), (p1, p1 * p2), (p2 + 1, p1 * p2),
                 (p1 * p2 - 1, p1 * p2), (2, 3), (1 << 4000, ones), (ones, (1 << 4351) - 1)):
        res = m_inv(a, m)
        cases.append(("inv n %s %s" % (fmt(a), fmt(m)), "-1" if res is None else "0 " + fmt(res)))
    return cases


def exp_modulus(g):
    r = g.r
    k = r.random()
    if k < 0.06:
        return (1 << (32 * 68)) - r.randrange(1, 1 << 20, 2)
    if k < 0.1:
        return g.mag(r.choice([68, 69])) | 1
    if k < 0.14:
        return g.mag(r.randint(1, 8))
    if k < 0.17:
        return -(g.mag(r.randint(1, 8)) | 1)
    if k < 0.2:
        return r.choice([0, 1, 3, 5])
    n = r.choice([1, 2, 3, 8, 16, 32, 33, 64, 66, 67, r.randint(1, 12), r.randint(1, 67)])
    return g.mag(n) | 1


def family_exp(g, n):
    r = g.r
    cases = []
    for i in range(n):
        p = exp_modulus(g)
        big = used(p) > 40
        k = r.random()
        if k < 0.15:
            base = 2
        elif k < 0.22:
            base = r.choice([0, 1, 3, -2])
        elif k < 0.3:
            base = abs(p) + r.randint(0, 5) if r.random() < 0.5 else -g.mag(r.randint(1, 136))
        else:
            base = r.randrange(abs(p)) if p else g.num()
        ex_digits = r.choice([0, 1, 1, 2, 3, r.randint(1, 8)] + ([] if big and r.random() < 0.7 else [r.randint(1, 67)]))
        x = g.mag(ex_digits)
        if r.random() < 0.1:
            x = -x
        which = r.randrange(3)
        alias = r.choice("nabc")
        if which == 0:
            cases.append(("exp %s %s %s %s" % (alias, fmt(base), fmt(x), fmt(p)), m_exp(base, x, p)))
        elif which == 1:
            digits = r.choice([used(x), used(x) + r.randint(0, 3), used(p), used(x) - 1, 137, DIGITS])
            cases.append(("exp_ct %s %s %s %d %s" % (alias, fmt(base), fmt(x), digits, fmt(p)),
                          m_exp_ct(base, x, digits, p)))
        else:
            cases.append(("exp_var %s %s %s %s" % (alias, fmt(base), fmt(x), fmt(p)), m_exp_var(base, x, p)))
    # Fixed edges: p = 1, 0^0, an even modulus, base 2 with a one-digit x.
    for line, want in (("exp n 5 3 1", "0 0"), ("exp n 0 0 7", "0 1"), ("exp n 0 5 7", "0 0"),
                       ("exp n 3 5 8", "-1"), ("exp n 2 ffffffff 3b9aca07", m_exp(2, 0xFFFFFFFF, 0x3B9ACA07)),
                       ("exp n 3 -1 7", "0 5"), ("exp n 7 -1 7", "-1"), ("exp_var n 0 5 7", "0 0"),
                       ("exp_ct n 0 0 0 7", "0 0")):
        cases.append((line, want))
    return cases


FAMILIES = {
    "addsub": family_addsub,
    "muldiv": family_muldiv,
    "mont": family_mont,
    "inv": family_inv,
    "exp": family_exp,
}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cli", required=True)
    p.add_argument("--family", required=True, choices=sorted(FAMILIES))
    p.add_argument("--cases", type=int, default=2000)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--portable", action="store_true", help="run the CLI with the accelerated kernels off")
    args = p.parse_args()

    g = Gen(random.Random("%s-%d" % (args.family, args.seed)))
    cases = FAMILIES[args.family](g, args.cases)
    inp = "".join(c[0] + "\n" for c in cases)
    cmd = [args.cli] + (["--portable"] if args.portable else [])
    out = subprocess.run(cmd, input=inp, capture_output=True, text=True, check=True).stdout
    got = out.split("\n")
    bad = 0
    for i, (line, want) in enumerate(cases):
        have = got[i] if i < len(got) else "<missing>"
        if have != want:
            bad += 1
            if bad <= 10:
                print("MISMATCH %s\n  want %s\n  got  %s" % (line[:300], want[:300], have[:300]))
    print("%s%s: %d cases, %d mismatches" % (args.family, " (portable)" if args.portable else "", len(cases), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
