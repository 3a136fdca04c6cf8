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


FAMILIES = {
    "addsub": family_addsub,
    "muldiv": family_muldiv,
}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cli", required=True)
    p.add_argument("--family", required=True, choices=sorted(FAMILIES))
    p.add_argument("--cases", type=int, default=2000)
    p.add_argument("--seed", type=int, default=1)
    args = p.parse_args()

    g = Gen(random.Random("%s-%d" % (args.family, args.seed)))
    cases = FAMILIES[args.family](g, args.cases)
    inp = "".join(c[0] + "\n" for c in cases)
    out = subprocess.run([args.cli], input=inp, capture_output=True, text=True, check=True).stdout
    got = out.split("\n")
    bad = 0
    for i, (line, want) in enumerate(cases):
        have = got[i] if i < len(got) else "<missing>"
        if have != want:
            bad += 1
            if bad <= 10:
                print("MISMATCH %s\n  want %s\n  got  %s" % (line[:300], want[:300], have[:300]))
    print("%s: %d cases, %d mismatches" % (args.family, len(cases), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
