// Big integers: primality tests against the documented edges, group primes
// of RFC 3526 / RFC 7919 / RFC 2409, Wycheproof's crafted composites and the
// openssl command line.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "values.h"
#include "process.h"
#include "rng.h"
#include "tirncrypt/bigint.h"
#include "tirncrypt/random.h"
#include "vectors.h"

namespace {

using tirntest::BigFromText;

class BigIntPrime : public ::testing::Test {
protected:

    // Result code and flag of both forms with 8 rounds.
    std::pair<int, int> Fixed(const BigInt& a, int t = 8)
    {
        int flag = -7;
        int rc = mp_prime_test(&a, t, &flag);
        return {rc, flag};
    }
    std::pair<int, int> Random(const BigInt& a, int t = 8)
    {
        int flag = -7;
        int rc = mp_prime_test_random(&a, t, &flag, rng_.get());
        return {rc, flag};
    }

    tirntest::TestRng rng_;
};

using Verdict = std::pair<int, int>;

TEST_F(BigIntPrime, Edges)
{
    struct Case {
        const char* value; // decimal
        int prime;
    } cases[] = {
        {"0", 0}, {"1", 0}, {"2", 1}, {"3", 1}, {"1619", 1}, {"1621", 1},
        {"1623", 0},    // 3 x 541, by trial division
        {"2663399", 0}, // 1627 x 1637, past trial division: the rounds decide
        {"4294967291", 1}, {"4294967297", 0},
    };
    for (const Case& c : cases) {
        BigInt a = BigFromText(c.value, 10);
        EXPECT_EQ(Fixed(a), Verdict(0, c.prime)) << c.value;
        EXPECT_EQ(Random(a), Verdict(0, c.prime)) << c.value;
    }
    BigInt a = BigFromText("2663399", 10);
    EXPECT_EQ(Fixed(a, 0), Verdict(-1, 0));
    EXPECT_EQ(Fixed(a, 257), Verdict(-1, 0));
    EXPECT_EQ(Fixed(a, 256), Verdict(0, 0));
    // No rounds is no test: refused rather than "prime" after trial division.
    EXPECT_EQ(Random(a, 0), Verdict(-1, 0));
    int flag = -7;
    EXPECT_EQ(mp_prime_test_random(&a, 8, &flag, nullptr), -1);
    EXPECT_EQ(mp_prime_test_random(nullptr, 8, &flag, rng_.get()), -1);
    EXPECT_EQ(mp_prime_test(&a, 8, nullptr), -1);
    EXPECT_EQ(flag, -7);

    // Random bases stop at 2048 bits without touching the flag.
    BigInt big;
    mp_init(&big);
    mp_set_pow2(&big, 2048);
    mp_add_digit(&big, 1, &big); // the Fermat number F11: no factor below 1620
    EXPECT_EQ(Random(big), Verdict(-2, -7));

    // A round with a base below 2 says composite without an error.
    BigInt n1, y, r, one = BigFromText("1");
    mp_init_multi(&n1, &y, &r, nullptr, nullptr, nullptr);
    flag = -7;
    EXPECT_EQ(RunMillerRabinRound(&a, &one, &flag, &n1, &y, &r), 0);
    EXPECT_EQ(flag, 0);
}

// Group primes and their neighbours p + 2.
TEST_F(BigIntPrime, GroupPrimes)
{
    const char* modp1024 = // RFC 2409, group 2
        "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
        "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
        "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";
    const char* modp1536 = // RFC 3526, group 5
        "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
        "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
        "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
        "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA237327FFFFFFFFFFFFFFFF";
    const char* modp2048 = // RFC 3526, group 14
        "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
        "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
        "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
        "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
        "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
        "15728E5A8AACAA68FFFFFFFFFFFFFFFF";
    const char* ffdhe2048 = // RFC 7919
        "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695A9E13641146433FBCC939DCE249B3EF9"
        "7D2FE363630C75D8F681B202AEC4617AD3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
        "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797ABC0AB182B324FB61D108A94BB2C8E3FB"
        "B96ADAB760D7F4681D4F42A3DE394DF4AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
        "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005C58EF1837D1683B2C6F34A26C1B2EFFA"
        "886B423861285C97FFFFFFFFFFFFFFFF";
    for (const char* hex : {modp1024, modp1536, modp2048, ffdhe2048}) {
        BigInt p = BigFromText(hex), q;
        EXPECT_EQ(Fixed(p), Verdict(0, 1)) << hex;
        EXPECT_EQ(Random(p), Verdict(0, 1)) << hex;
        mp_init(&q);
        mp_add_digit(&p, 2, &q);
        EXPECT_EQ(Fixed(q), Verdict(0, 0)) << hex << " + 2";
        EXPECT_EQ(Random(q), Verdict(0, 0)) << hex << " + 2";
    }
    // RFC 3526 group 15 (3072 bits) is beyond both forms: -2 for random
    // bases, the exponentiation's -1 for fixed ones.
    const char* modp3072tail =
        "15728E5A8AAAC42DAD33170D04507A33A85521ABDF1CBA64ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7"
        "ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6BF12FFA06D98A0864D87602733EC86A64521F2B18177B200C"
        "BBE117577A615D6C770988C0BAD946E208E24FA074E5AB3143DB5BFCE0FD108E4B82D120A93AD2CAFFFFFFFFFFFFFFFF";
    std::string modp3072 = std::string(modp2048).substr(0, 480) + modp3072tail;
    BigInt p3072 = BigFromText(modp3072.c_str());
    ASSERT_EQ(mp_bit_length(&p3072), 3072);
    EXPECT_EQ(Random(p3072).first, -2);
    EXPECT_EQ(Fixed(p3072).first, -1);
}

// Value of a Wycheproof case: signed two's-complement hex; nullopt when
// negative (outside the calls' range).
bool LoadCandidate(const tirntest::Json& test, BigInt* a)
{
    std::string hex = test["value"].get<std::string>();
    if (!hex.empty() && std::stoi(hex.substr(0, 1), nullptr, 16) >= 8)
        return false;
    mp_init(a);
    return mp_read_radix(a, hex.empty() ? "0" : hex.c_str(), 16) == 0;
}

TEST_F(BigIntPrime, Wycheproof)
{
    TIRN_LOAD_WYCHEPROOF_OR_SKIP(doc, "primality_test.json");
    // Composites built to pass Miller-Rabin with the first primes as bases:
    // the fixed-base test is expected to take these for primes.
    const std::set<int> fooledFixed = {22, 23, 24, 25, 31, 32, 38, 87, 105, 106, 107, 108, 109, 110,
                                       111, 112, 113, 114, 115, 116};
    std::ostringstream unexpected;
    int run = 0, bad = 0;
    for (const auto& group : doc["testGroups"]) {
        for (const auto& test : group["tests"]) {
            BigInt a;
            if (!LoadCandidate(test, &a))
                continue;
            run++;
            int id = test["tcId"].get<int>();
            bool valid = test["result"] == "valid";
            int bits = mp_bit_length(&a);
            Verdict random = Random(a), fixed = Fixed(a);
            // Random bases: exact up to 2048 bits; above, -2 unless trial
            // division already found a factor.
            bool randomOk = bits <= 2048 ? random == Verdict(0, valid ? 1 : 0)
                                         : random.first == -2 || (!valid && random == Verdict(0, 0));
            // Fixed bases: the exponentiation stops at 68 digits.
            Verdict fixedWant(0, valid || fooledFixed.count(id) ? 1 : 0);
            bool fixedOk = fixed == fixedWant || (bits > 2144 && fixed.first == -1) ||
                           (bits > 2144 && !valid && fixed == Verdict(0, 0));
            if (!randomOk || !fixedOk) {
                bad++;
                unexpected << " tcId " << id << " (" << bits << " bits, " << test["result"] << "): random "
                           << random.first << "/" << random.second << ", fixed " << fixed.first << "/"
                           << fixed.second << "\n";
            }
        }
    }
    EXPECT_EQ(run, 303);
    EXPECT_EQ(bad, 0) << unexpected.str();
}

// openssl prime as a second oracle on random odd numbers, generated primes
// and products of two primes above the trial-division table.
TEST_F(BigIntPrime, AgreesWithOpensslPrime)
{
    if (!tirntest::HaveProgram("openssl"))
        TIRN_MISSING() << "openssl not found";
    std::mt19937_64 gen(20240611);
    auto randomHex = [&](int bits) {
        BigInt a;
        mp_init(&a);
        for (int i = 0; i < bits; i += 32)
            a.digits[i / 32] = static_cast<uint32_t>(gen());
        a.used = (bits + 31) / 32;
        if (bits % 32 != 0)
            a.digits[a.used - 1] &= (1u << (bits % 32)) - 1;
        mp_set_bit(&a, bits - 1);
        mp_set_bit(&a, 0);
        char text[600];
        mp_toradix(&a, text, 16);
        return std::string(text);
    };
    std::vector<std::string> candidates;
    for (int i = 0; i < 200; i++)
        candidates.push_back(randomHex(11 + static_cast<int>(gen() % 2038)));
    // Primes from openssl, and products of two of them.
    std::vector<std::string> primes;
    for (int bits : {12, 16, 31, 33, 64, 100, 160, 255, 256, 300, 384, 500, 512, 520, 700, 1000, 1024}) {
        tirntest::CommandResult res =
            tirntest::RunCommand("openssl prime -generate -hex -bits " + std::to_string(bits));
        ASSERT_EQ(res.status, 0);
        std::string p = res.output.substr(0, res.output.find_first_of("\r\n"));
        primes.push_back(p);
        candidates.push_back(p);
    }
    for (size_t i = 0; i < primes.size(); i++) {
        for (size_t j = i; j < primes.size(); j += 3) {
            BigInt p = BigFromText(primes[i].c_str()), q = BigFromText(primes[j].c_str()), n;
            mp_init(&n);
            if (mp_mul(&p, &q, &n) != 0 || mp_bit_length(&n) > 2048)
                continue;
            char text[600];
            mp_toradix(&n, text, 16);
            candidates.push_back(text);
        }
    }
    std::string command = "openssl prime -hex";
    for (const std::string& c : candidates)
        command += " " + c;
    tirntest::CommandResult res = tirntest::RunCommand(command);
    ASSERT_EQ(res.status, 0);
    std::istringstream lines(res.output);
    std::string line;
    size_t i = 0, primesSeen = 0;
    for (; std::getline(lines, line) && i < candidates.size(); i++) {
        bool prime = line.find("is prime") != std::string::npos;
        primesSeen += prime;
        BigInt a = BigFromText(candidates[i].c_str());
        EXPECT_EQ(Fixed(a), Verdict(0, prime ? 1 : 0)) << candidates[i];
        EXPECT_EQ(Random(a), Verdict(0, prime ? 1 : 0)) << candidates[i];
    }
    EXPECT_EQ(i, candidates.size());
    EXPECT_GE(primesSeen, primes.size());
}

} // namespace
