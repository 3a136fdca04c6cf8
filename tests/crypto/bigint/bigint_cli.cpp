// Test-only driver of the big-integer calls for the Python differential
// check. Reads one operation per line from stdin and prints one line of
// results:
//   <op> <alias> <operands...>   ->   <rc> [<results...>]
// Big integers travel as signed hex ("-1f", "0"). Output records start out
// holding a dirty 136-digit value unless <alias> makes them one of the
// inputs ('a', 'b', 'c': the first, second, third record operand; 'n' none),
// so stale digits and aliasing faults show. A result record that breaks the
// representation invariants prints as "INVARIANT". With --portable the
// accelerated kernels are switched off.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "internal/cpu.h"
#include "tirncrypt/bigint.h"

namespace {

// Works from the last character back, so pos counts nibbles from the low end and eight characters
// fill one 32-bit digit. "-1f" puts 15 in the lowest nibble and 1 << 4 above it, giving digits[0]
// = 0x1f, used = 1, sign = 1. Characters are not checked, so the text has to be plain hex in
// either case.
BigInt Parse(const std::string& text)
{
    BigInt a;
    // The loop ORs nibbles into the digits, and Valid wants zeros above used, so the record must
    // start out cleared.
    memset(&a, 0, sizeof(a));
    size_t start = 0;
    bool negative = false;
    if (!text.empty() && text[0] == '-') {
        negative = true;
        start = 1;
    }
    int pos = 0;
    for (size_t i = text.size(); i > start; i--, pos++) {
        char ch = text[i - 1];
        // OR with 0x20 folds upper case into lower: 'F' (0x46) becomes 'f' (0x66), which gives 15.
        uint32_t v = static_cast<uint32_t>(ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10);
        // Leading zeros count towards the length too. With 136 digits, pos 1088 is the first one
        // refused, and the whole run ends there because no sensible result line could follow.
        if (pos / 8 >= TC_BIGINT_DIGITS) {
            fprintf(stderr, "operand too long: %s\n", text.c_str());
            exit(2);
        }
        a.digits[pos / 8] |= v << (4 * (pos % 8));
    }
    // Starts at full length and drops zero digits from the top, so "000" ends with used = 0.
    a.used = TC_BIGINT_DIGITS;
    while (a.used > 0 && a.digits[a.used - 1] == 0)
        a.used--;
    // Zero has no sign in this representation; "-0" must come out the same as "0".
    a.sign = negative && a.used > 0 ? 1 : 0;
    return a;
}

// The invariants of a record: used within the array, sign 0 or 1, a non-zero top digit, no
// negative zero, and zeros in each digit from used upwards. The range of used is tested first
// because the later checks index with it.
bool Valid(const BigInt& a)
{
    if (a.used < 0 || a.used > TC_BIGINT_DIGITS || (a.sign != 0 && a.sign != 1))
        return false;
    if (a.used > 0 && a.digits[a.used - 1] == 0)
        return false;
    if (a.used == 0 && a.sign != 0)
        return false;
    // This catches a call that shortens its output without clearing the old digits. After Dirty, a
    // one-digit result with digits[1] still 0xA5A5A5A4 fails here.
    for (int i = a.used; i < TC_BIGINT_DIGITS; i++) {
        if (a.digits[i] != 0)
            return false;
    }
    return true;
}

// The top digit prints without padding and the lower ones with eight places, or inner zeros would
// vanish: digits {1, 2} give "200000001", where plain %x would give "21".
std::string Format(const BigInt& a)
{
    if (!Valid(a))
        return "INVARIANT";
    if (a.used == 0)
        return "0";
    std::string s = a.sign ? "-" : "";
    char buf[16];
    snprintf(buf, sizeof(buf), "%x", a.digits[a.used - 1]);
    s += buf;
    for (int i = a.used - 2; i >= 0; i--) {
        snprintf(buf, sizeof(buf), "%08x", a.digits[i]);
        s += buf;
    }
    return s;
}

std::string Hex(const uint8_t* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    // An empty array prints as "-" so that the field does not disappear from a line split at
    // spaces. Bytes accepts the same mark on input.
    return s.empty() ? "-" : s;
}

std::vector<uint8_t> Bytes(const std::string& hex)
{
    std::vector<uint8_t> out;
    if (hex == "-")
        return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Fills a record that passes Valid, so an output the call never wrote prints as a long negative
// number, not as "INVARIANT". The index changes only the low byte of the pattern, which keeps each
// digit non-zero and neighbouring digits different.
void Dirty(BigInt* a)
{
    for (int i = 0; i < TC_BIGINT_DIGITS; i++)
        a->digits[i] = 0xA5A5A5A5u ^ static_cast<uint32_t>(i);
    a->used = TC_BIGINT_DIGITS;
    a->sign = 1;
}

// One parsed request: record operands in order, plain tokens kept as text.
struct Request {
    char alias = 'n';
    std::vector<std::string> args;
    // Slots 0 to 2 can be reached by alias 'a' to 'c'. The records keep their contents from line
    // to line, so a handler loads each operand it uses.
    BigInt in[4];
    BigInt out[2];

    BigInt* Num(int i) { return &in[i]; }
    // Reads decimal, while Digit reads hex: the token "10" is ten here and sixteen there. The line
    // must carry an operand at index i.
    long Int(int i) const { return std::stol(args[static_cast<size_t>(i)]); }
    uint32_t Digit(int i) const { return static_cast<uint32_t>(std::stoul(args[static_cast<size_t>(i)], nullptr, 16)); }
    // The first output: a fresh dirty record, or an input by alias.
    BigInt* Out(int k = 0)
    {
        // Only output 0 follows the alias. An aliased input is handed out as it is, because
        // dirtying it would destroy the operand the call is about to read.
        if (k == 0 && alias >= 'a' && alias <= 'c')
            return &in[alias - 'a'];
        Dirty(&out[k]);
        return &out[k];
    }
    // Loads args[i] as record operand slot.
    void Load(int slot, int i) { in[slot] = Parse(args[static_cast<size_t>(i)]); }
};

using Handler = std::function<std::string(Request&)>;

std::string Rc(int rc)
{
    return std::to_string(rc);
}

// On failure only the code is printed, so whatever a refused call leaves in its output takes no
// part in the comparison.
std::string Result(int rc, const BigInt* r)
{
    return rc == 0 ? "0 " + Format(*r) : Rc(rc);
}

// c = f(a, b)
Handler Binary(int (*f)(const BigInt*, const BigInt*, BigInt*))
{
    // The function pointer is captured by value, since the handler lives on in the table after
    // Binary has returned.
    return [f](Request& q) {
        q.Load(0, 0);
        q.Load(1, 1);
        BigInt* o = q.Out();
        // The call to f is an argument of Result, so it has finished before Result's body formats
        // the record behind o. With alias 'a', o equals q.Num(0) and f writes over its own first
        // operand.
        return Result(f(q.Num(0), q.Num(1), o), o);
    };
}

Handler Unary(int (*f)(const BigInt*, BigInt*))
{
    return [f](Request& q) {
        q.Load(0, 0);
        BigInt* o = q.Out();
        return Result(f(q.Num(0), o), o);
    };
}

Handler WithDigit(int (*f)(const BigInt*, uint32_t, BigInt*))
{
    return [f](Request& q) {
        q.Load(0, 0);
        BigInt* o = q.Out();
        return Result(f(q.Num(0), q.Digit(1), o), o);
    };
}

// In-place calls work on a copy of the operand.
Handler InPlace(int (*f)(BigInt*, int))
{
    // The loaded slot is both operand and result, so the alias and the dirty outputs play no part
    // here. The count in args[1] is decimal.
    return [f](Request& q) {
        q.Load(0, 0);
        int rc = f(q.Num(0), static_cast<int>(q.Int(1)));
        return Result(rc, q.Num(0));
    };
}

// Builds the table from operation name to handler. Names must not recur in ModularHandlers,
// because the merge in main keeps the entry that is already present.
std::map<std::string, Handler> CoreHandlers()
{
    std::map<std::string, Handler> h;
    h["add"] = Binary(mp_add);
    h["sub"] = Binary(mp_sub);
    h["mul"] = Binary(mp_mul);
    h["mod"] = Binary(ReduceModulo);
    h["add_d"] = WithDigit(mp_add_digit);
    h["sub_d"] = WithDigit(mp_sub_digit);
    h["mul_d"] = WithDigit(mp_mul_digit);
    h["sqr"] = Unary(mp_sqr);
    h["double"] = Unary(mp_double);
    h["halve"] = Unary(mp_halve);
    h["copy"] = Unary(mp_copy);
    h["abs"] = Unary(mp_abs);
    h["shr"] = InPlace(mp_shr_bits);
    h["shl_d"] = InPlace(mp_shl_digits);
    h["shr_d"] = InPlace(mp_shr_digits);
    h["set_bit"] = InPlace(mp_set_bit);
    h["shl"] = [](Request& q) {
        q.Load(0, 0);
        BigInt* o = q.Out();
        return Result(mp_shl_bits(q.Num(0), static_cast<int>(q.Int(1)), o), o);
    };
    h["mod_p2"] = [](Request& q) {
        q.Load(0, 0);
        BigInt* o = q.Out();
        return Result(mp_mod_pow2(q.Num(0), static_cast<int>(q.Int(1)), o), o);
    };
    // div: alias is one of n, q (q = a), r (r = a), Q (q = b), R (r = b),
    // x (q null), y (r null).
    h["div"] = [](Request& q) {
        q.Load(0, 0);
        q.Load(1, 1);
        // Out(1) ignores the alias, which leaves the letters free for the switch below. The
        // remainder takes out[0] directly for the same reason.
        BigInt* qo = q.Out(1);
        BigInt* ro = &q.out[0];
        Dirty(ro);
        switch (q.alias) {
        case 'q': qo = q.Num(0); break;
        case 'r': ro = q.Num(0); break;
        case 'Q': qo = q.Num(1); break;
        case 'R': ro = q.Num(1); break;
        case 'x': qo = nullptr; break;
        case 'y': ro = nullptr; break;
        default: break;
        }
        int rc = mp_div(q.Num(0), q.Num(1), qo, ro);
        if (rc != 0)
            return Rc(rc);
        // An output passed as null prints as "-", so a successful line has three fields for each
        // alias.
        return "0 " + (qo ? Format(*qo) : "-") + " " + (ro ? Format(*ro) : "-");
    };
    h["div_p2"] = [](Request& q) {
        q.Load(0, 0);
        BigInt* qo = q.Out(1);
        BigInt* ro = &q.out[0];
        Dirty(ro);
        if (q.alias == 'q')
            qo = q.Num(0);
        if (q.alias == 'r')
            ro = q.Num(0);
        if (q.alias == 'y')
            ro = nullptr;
        int rc = mp_div_pow2(q.Num(0), static_cast<int>(q.Int(1)), qo, ro);
        // Unlike div, this prints the records whatever rc is.
        return Rc(rc) + " " + Format(*qo) + " " + (ro ? Format(*ro) : "-");
    };
    h["div_d"] = [](Request& q) {
        q.Load(0, 0);
        BigInt* qo = q.alias == 'a' ? q.Num(0) : q.Out(1);
        uint32_t r = 0;
        int rc = DivideByDigit(q.Num(0), q.Digit(1), qo, &r);
        if (rc != 0)
            return Rc(rc);
        char buf[16];
        snprintf(buf, sizeof(buf), "%x", r);
        return "0 " + Format(*qo) + " " + buf;
    };
    h["mod_d"] = [](Request& q) {
        q.Load(0, 0);
        uint32_t r = 0;
        int rc = mp_mod_digit(q.Num(0), q.Digit(1), &r);
        char buf[16];
        snprintf(buf, sizeof(buf), "%x", r);
        return rc != 0 ? Rc(rc) : "0 " + std::string(buf);
    };
    h["cmp"] = [](Request& q) {
        q.Load(0, 0);
        q.Load(1, 1);
        return std::to_string(mp_cmp(q.Num(0), q.Num(1))) + " " +
               std::to_string(CompareMagnitudes(q.Num(0), q.Num(1)));
    };
    h["cmp_d"] = [](Request& q) {
        q.Load(0, 0);
        return std::to_string(mp_cmp_digit(q.Num(0), q.Digit(1)));
    };
    // All one-operand queries at once.
    h["query"] = [](Request& q) {
        q.Load(0, 0);
        const BigInt* a = q.Num(0);
        std::ostringstream s;
        s << mp_is_zero(a) << " " << mp_is_odd(a) << " " << mp_bit_length(a) << " " << mp_leading_bit_set(a)
          << " " << mp_trailing_zero_bits(a) << " " << mp_unsigned_bin_size(a);
        return s.str();
    };
    h["test_bit"] = [](Request& q) {
        q.Load(0, 0);
        return std::to_string(mp_test_bit(q.Num(0), static_cast<int>(q.Int(1))));
    };
    h["set_pow2"] = [](Request& q) {
        BigInt* o = q.Out();
        return Result(mp_set_pow2(o, static_cast<int>(q.Int(0))), o);
    };
    h["set_u64"] = [](Request& q) {
        BigInt* o = q.Out();
        return Result(mp_set_u64(o, std::stoull(q.args[0], nullptr, 16)), o);
    };
    h["read_bin"] = [](Request& q) {
        std::vector<uint8_t> b = Bytes(q.args[0]);
        BigInt* o = q.Out();
        return Result(mp_read_unsigned_bin(o, b.data(), static_cast<int>(b.size())), o);
    };
    h["to_bin"] = [](Request& q) {
        q.Load(0, 0);
        // One extra byte holding 0xEE follows the room the call asked for. If it changes, the call
        // wrote too far and the line ends in "OVERRUN". The extra byte also keeps the vector
        // non-empty for a zero value.
        std::vector<uint8_t> out(static_cast<size_t>(mp_unsigned_bin_size(q.Num(0))) + 1, 0xEE);
        int rc = mp_to_unsigned_bin(q.Num(0), out.data());
        bool guard = out.back() == 0xEE;
        return Rc(rc) + " " + Hex(out.data(), out.size() - 1) + (guard ? "" : " OVERRUN");
    };
    h["to_bin_fixed"] = [](Request& q) {
        q.Load(0, 0);
        int n = static_cast<int>(q.Int(1));
        // For a negative n the buffer shrinks to the guard byte alone, while the call still
        // receives n unchanged, so its answer to a bad length can be observed.
        std::vector<uint8_t> out(static_cast<size_t>(n > 0 ? n : 0) + 1, 0xEE);
        int rc = mp_to_unsigned_bin_fixed(q.Num(0), out.data(), n);
        bool guard = out.back() == 0xEE;
        return Rc(rc) + " " + Hex(out.data(), out.size() - 1) + (guard ? "" : " OVERRUN");
    };
    h["write_le"] = [](Request& q) {
        q.Load(0, 0);
        int offset = static_cast<int>(q.Int(1));
        // For offset 2 and a three-byte value the buffer has six bytes: 0 and 1 are skipped, 2 to
        // 4 are printed, and 5 is the guard.
        std::vector<uint8_t> out(static_cast<size_t>(offset + mp_unsigned_bin_size(q.Num(0))) + 1, 0xEE);
        int end = mp_write_le_at(offset, q.Num(0), out.data());
        bool guard = out.back() == 0xEE;
        return std::to_string(end) + " " + Hex(out.data() + offset, out.size() - 1 - static_cast<size_t>(offset)) +
               (guard ? "" : " OVERRUN");
    };
    h["read_radix"] = [](Request& q) {
        int radix = static_cast<int>(q.Int(0));
        std::string text = q.args.size() > 1 ? q.args[1] : "";
        // Tokens are split at white space and can never be empty, so the empty string needs a
        // written mark.
        if (text == "<empty>")
            text.clear();
        BigInt* o = q.Out();
        return Result(mp_read_radix(o, text.c_str(), radix), o);
    };
    h["to_radix"] = [](Request& q) {
        q.Load(0, 0);
        int radix = static_cast<int>(q.Int(1));
        // A preset that no real size can equal: the failure line prints size, which shows whether
        // the refused call stored something there.
        int size = -7;
        int rc = mp_radix_size(q.Num(0), radix, &size);
        if (rc != 0)
            return Rc(rc) + " " + std::to_string(size);
        std::vector<char> out(static_cast<size_t>(size) + 1, '\x7f');
        rc = mp_toradix(q.Num(0), out.data(), radix);
        // The reported size counts the terminator, so the NUL must sit at size - 1 and the filler
        // after it must survive. 255 in radix 16 has size 3: "FF", NUL, then 0x7f. A size that is
        // too large or too small prints "SIZE".
        bool exact = out[static_cast<size_t>(size) - 1] == '\0' && out[static_cast<size_t>(size)] == '\x7f';
        return Rc(rc) + " " + std::to_string(size) + " " + std::string(out.data()) + (exact ? "" : " SIZE");
    };
    return h;
}

// c = f(a, b, m)
Handler Ternary(int (*f)(const BigInt*, const BigInt*, const BigInt*, BigInt*))
{
    // The modulus is slot 2, so alias 'c' makes the call write its result over its own modulus.
    return [f](Request& q) {
        q.Load(0, 0);
        q.Load(1, 1);
        q.Load(2, 2);
        BigInt* o = q.Out();
        return Result(f(q.Num(0), q.Num(1), q.Num(2), o), o);
    };
}

std::map<std::string, Handler> ModularHandlers()
{
    std::map<std::string, Handler> h;
    h["mul_mod"] = Ternary(mp_mul_mod);
    h["add_mod"] = Ternary(mp_add_mod);
    h["sub_mod"] = Ternary(mp_sub_mod);
    h["add_ct"] = Ternary(mp_add_mod_ct);
    h["sub_ct"] = Ternary(mp_sub_mod_ct);
    h["exp"] = Ternary(mp_exp_mod);
    h["exp_var"] = Ternary(mp_exp_mod_vartime);
    // These take one operand and a modulus, which fits Binary's shape; alias 'b' then stands for
    // the modulus.
    h["sqr_mod"] = Binary(mp_sqr_mod);
    h["halve_ct"] = Binary(mp_halve_mod_ct);
    h["inv"] = Binary(mp_inv_mod);
    h["setup"] = [](Request& q) {
        q.Load(0, 0);
        uint32_t rho = 0;
        int rc = mp_mont_setup(q.Num(0), &rho);
        char buf[16];
        snprintf(buf, sizeof(buf), "%x", rho);
        return rc != 0 ? Rc(rc) : "0 " + std::string(buf);
    };
    h["norm"] = [](Request& q) {
        q.Load(0, 0);
        BigInt* o = q.Out();
        return Result(mp_mont_norm(o, q.Num(0)), o);
    };
    // reduce a m: in place on a, rho from the setup (0 for an even m).
    h["reduce"] = [](Request& q) {
        q.Load(0, 0);
        q.Load(1, 1);
        uint32_t rho = 0;
        // The setup's return code is dropped on purpose of the test: the reduction is still called
        // with the rho left behind, and its own code is what gets printed.
        mp_mont_setup(q.Num(1), &rho);
        return Result(mp_mont_reduce(q.Num(0), q.Num(1), rho), q.Num(0));
    };
    h["inv_ct"] = [](Request& q) {
        q.Load(0, 0);
        q.Load(1, 1);
        uint32_t rho = 0;
        mp_mont_setup(q.Num(1), &rho);
        BigInt* o = q.Out();
        return Result(mp_inv_mod_mont_ct(q.Num(0), q.Num(1), o, rho), o);
    };
    // exp_ct g x digits p
    h["exp_ct"] = [](Request& q) {
        q.Load(0, 0);
        q.Load(1, 1);
        // Argument 2 is the digit count, so the modulus comes from argument 3. It still goes into
        // slot 2, where alias 'c' finds it.
        q.Load(2, 3);
        BigInt* o = q.Out();
        return Result(mp_exp_mod_ct(q.Num(0), q.Num(1), static_cast<int>(q.Int(2)), q.Num(2), o), o);
    };
    // cswap a b n swap: both records after the call, raw digits compared by
    // the driver through the formatted values.
    h["cswap"] = [](Request& q) {
        q.Load(0, 0);
        q.Load(1, 1);
        int rc = mp_cond_swap_ct(q.Num(0), q.Num(1), static_cast<int>(q.Int(2)), static_cast<int>(q.Int(3)));
        return rc != 0 ? Rc(rc) : "0 " + Format(*q.Num(0)) + " " + Format(*q.Num(1));
    };
    return h;
}

} // namespace

int main(int argc, char** argv)
{
    // The mask is set before the first operation runs, so it covers the whole session.
    if (argc > 1 && std::string(argv[1]) == "--portable")
        tirn::cpu::SetFeatureMask(0);
    std::map<std::string, Handler> handlers = CoreHandlers();
    handlers.merge(ModularHandlers());
    std::ios::sync_with_stdio(false);
    std::string line;
    Request q;
    // Each getline flushes std::cout first, because std::cin is tied to it, so a driver that waits
    // for one answer before sending the next line does not hang.
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string op, alias;
        in >> op >> alias;
        q.args.clear();
        q.alias = alias.empty() ? 'n' : alias[0];
        for (std::string tok; in >> tok;)
            q.args.push_back(tok);
        auto it = handlers.find(op);
        // An unknown operation still yields exactly one line, which keeps answers paired with
        // requests.
        if (it == handlers.end()) {
            std::cout << "UNKNOWN " << op << "\n";
            continue;
        }
        std::cout << it->second(q) << "\n";
    }
    return 0;
}
