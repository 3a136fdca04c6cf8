// Random generator: CAVP Hash_DRBG cases, an outside model of the
// generator, health tests and status values, and entropy-device faults in a
// private mount namespace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "alloc.h"
#include "hex.h"
#include "process.h"
#include "rng.h"
#include "tirncrypt/error.h"
#include "tirncrypt/random.h"
#include "tirncrypt/sha256.h"

using namespace tirntest;

namespace {

// CAVP Hash_DRBG, SHA-256, no prediction resistance, 256-bit entropy,
// 128-bit nonce, 1024 returned bits: one case without and one with reseed.
const Bytes kNoReseedEntropy = FromHex("a65ad0f345db4e0effe875c3a2e71f42c7129d620ff5c119a9ef55f05185e0fb");
// Follows the entropy when the two are joined; tc_RNG_HealthTest takes them as one 48-byte seed.
const Bytes kNoReseedNonce = FromHex("8581f9317517276e06e9607ddbcbcc2e");
// 256 hex digits for the 128 bytes that the health test returns.
const std::string kNoReseedOut =
    "d3e160c35b99f340b2628264d1751060e0045da383ff57a57d73a673d2b8d80daaf6a6c35a91bb4579d73fd0c8fed111"
    "b0391306828adfed528f018121b3febdc343e797b87dbb63db1333ded9d1ece177cfa6b71fe8ab1da46624ed6415e51c"
    "cde2c7ca86e283990eeaeb91120415528b2295910281b02dd431f4c9f70427df";
const Bytes kReseedEntropy = FromHex("63363377e41e86468deb0ab4a8ed683f6a134e47e014c700454e81e95358a569");
const Bytes kReseedNonce = FromHex("808aa38f2a72a62359915a9f8a04ca68");
// The second entropy input, used at the reseed and not at the start.
const Bytes kReseedEntropyB = FromHex("e62b8a8ee8f141b6980566e3bfe3c04903dad4ac2cdf9f2280010a6739bc83d3");
// Also the expected result of CallerReseedIsHashDrbgReseed, where it appears as the output of the
// second request after the reseed.
const std::string kReseedOut =
    "04eec63bb231df2c630a1afbe724949d005a587851e1aa795e477347c8b056621c18bddcdd8d99fc5fc2b92053d8cfac"
    "fb0bb8831205fad1ddd6c071318a6018f03b73f5ede4d4d071f9de03fd7aea105d9299b8af99aa075bdb4db9aa28c18d"
    "174b56ee2a014d098896ff2282c955a81969e069fa8ce007a180183a07dfae17";

// Works on a copy, so the shared constants stay as they are.
Bytes Concat(const Bytes& a, const Bytes& b)
{
    Bytes r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

// Uses the library's own SHA-256. The tests built on it therefore check how the generator applies
// the hash, not the hash itself.
Bytes Sha256(const Bytes& m)
{
    Sha256State s;
    Bytes out(32);
    tc_Sha256Init(&s);
    tc_Sha256Update(&s, m.data(), static_cast<uint32_t>(m.size()));
    tc_Sha256Final(&s, out.data());
    return out;
}

// data + 1 as a 55-byte big-endian number.
Bytes Increment(Bytes v)
{
    // Carries from the last byte upwards and stops at the first byte that does not wrap to 0: 00
    // ff becomes 01 00. If all the bytes are ff the result is zero, as in arithmetic modulo 2^440.
    // Testing i before decrementing it keeps the unsigned index from running below 0.
    for (size_t i = v.size(); i-- > 0;) {
        if (++v[i] != 0)
            break;
    }
    return v;
}

using RngFixture = tirntest::TestRng;

} // namespace

// Both entry points must give the published bytes. One takes entropy and nonce joined, the other
// separately, and since the generator is seeded from their concatenation the results are the same.
TEST(DrbgHealthTest, ReproducesCavpCases)
{
    uint8_t out[128];
    const Bytes noReseed48 = Concat(kNoReseedEntropy, kNoReseedNonce);
    ASSERT_EQ(tc_RNG_HealthTest(0, noReseed48.data(), 48, nullptr, 0, out, sizeof out), 0);
    EXPECT_EQ(ToHex(out, 128), kNoReseedOut);
    // Cleared so that a call that wrote nothing could not pass on the bytes left by the one
    // before.
    memset(out, 0, sizeof out);
    ASSERT_EQ(tc_RNG_HealthTestWithNonce(0, kNoReseedNonce.data(), 16, kNoReseedEntropy.data(), 32, nullptr, 0,
                                         out, sizeof out),
              0);
    EXPECT_EQ(ToHex(out, 128), kNoReseedOut);

    // The leading 1 asks for the reseed, which makes the second entropy input necessary.
    ASSERT_EQ(tc_RNG_HealthTestWithNonce(1, kReseedNonce.data(), 16, kReseedEntropy.data(), 32,
                                         kReseedEntropyB.data(), 32, out, sizeof out),
              0);
    EXPECT_EQ(ToHex(out, 128), kReseedOut);
    const Bytes reseed48 = Concat(kReseedEntropy, kReseedNonce);
    ASSERT_EQ(tc_RNG_HealthTest(1, reseed48.data(), 48, kReseedEntropyB.data(), 32, out, sizeof out), 0);
    EXPECT_EQ(ToHex(out, 128), kReseedOut);
}

TEST(DrbgHealthTest, ArgumentChecks)
{
    uint8_t out[128];
    const uint8_t* e = kNoReseedEntropy.data();
    EXPECT_EQ(tc_RNG_HealthTest(0, nullptr, 32, nullptr, 0, out, 128), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_RNG_HealthTest(0, e, 32, nullptr, 0, nullptr, 128), TC_ERR_BAD_ARG);
    // Asks for a reseed without giving any entropy for it.
    EXPECT_EQ(tc_RNG_HealthTest(1, e, 32, nullptr, 0, out, 128), TC_ERR_BAD_ARG);
    // Only an output of exactly 128 bytes is accepted. One byte less or more gives -1, not the
    // bad-argument code.
    EXPECT_EQ(tc_RNG_HealthTest(0, e, 32, nullptr, 0, out, 127), -1);
    EXPECT_EQ(tc_RNG_HealthTest(0, e, 32, nullptr, 0, out, 129), -1);
    EXPECT_EQ(tc_RNG_HealthTestWithNonce(1, nullptr, 0, e, 32, nullptr, 0, out, 128), TC_ERR_BAD_ARG);
}

// A live generator with a state from an outside Hash_DRBG model: a run of
// requests of assorted sizes gives the model's bytes, V and counter.
TEST(Drbg, GenerateMatchesOutsideModel)
{
    const std::string py = Python();
    if (py.empty())
        TIRN_MISSING() << "python3 not found";
    // The model outputs the hashes of V, V + 1 and so on, cut to the request. It then adds to V
    // the hash of the byte 3 followed by V, the constant C and the counter, modulo 2^440, the 55
    // bytes of the state. A request of 33 bytes thus takes two hashes but raises the counter only
    // by one.
    const std::string script = R"(
import hashlib, sys
def add(*xs): return (sum(int.from_bytes(x,'big') if isinstance(x,bytes) else x for x in xs) % (1<<440)).to_bytes(55,'big')
V = bytes(range(1, 56)); C = bytes(range(100, 155)); rc = 5
for n in [1, 31, 32, 33, 64, 65, 1000]:
    d, out = V, b''
    while len(out) < n: out += hashlib.sha256(d).digest(); d = add(d, 1)
    V = add(V, hashlib.sha256(b'\3'+V).digest(), C, rc); rc += 1
    print(out[:n].hex())
print(V.hex(), rc)
)";
    ScratchDir dir;
    const CommandResult r = RunCommand(py + " " + dir.Write("model.py", script));
    ASSERT_EQ(r.status, 0);
    std::istringstream lines(r.output);

    RngFixture f;
    // Writes the model's starting state straight into the generator: V is 1 to 55 and C is 100 to
    // 154, the same ranges as in the script.
    for (int i = 0; i < 55; i++) {
        f->drbg->V[i] = static_cast<uint8_t>(1 + i);
        f->drbg->C[i] = static_cast<uint8_t>(100 + i);
    }
    // Must equal the script's rc, because the counter is added into V after each request and a
    // difference would change the bytes from the second request on.
    f->drbg->reseedCounter = 5;
    // The sizes have to be those of the script in the same order, since each request depends on
    // the state left by the previous one.
    for (uint32_t n : {1u, 31u, 32u, 33u, 64u, 65u, 1000u}) {
        Bytes out(n);
        ASSERT_EQ(tc_RNG_GenerateBlock(f.get(), out.data(), n), 0);
        std::string expected;
        std::getline(lines, expected);
        EXPECT_EQ(ToHex(out), expected) << n << " bytes";
    }
    std::string v;
    uint32_t counter = 0;
    // The seven getline calls have used up the output lines, so what is left is V and the counter,
    // which is 5 + 7 = 12.
    lines >> v >> counter;
    EXPECT_EQ(ToHex(f->drbg->V, 55), v);
    EXPECT_EQ(f->drbg->reseedCounter, counter);
}

// The continuous test: one repeated block head is tolerated (and a repeat on
// the last block costs one extra, tested-only block); a second in a row
// fails the generator for good.
TEST(Drbg, ContinuousTest)
{
    RngFixture f;
    DrbgState* d = f->drbg;
    // With the counter at 1 the comparison would be skipped, so the test starts at 2.
    d->reseedCounter = 2;
    // Copied before the request, because generating changes V.
    const Bytes v(d->V, d->V + 55);
    // w0 is the block the next request will output first, w1 the block that would follow it.
    const Bytes w0 = Sha256(v), w1 = Sha256(Increment(v));
    // The generator remembers only the first four bytes of a block, as a big-endian number, so
    // these are what a repeat is judged by.
    const auto head = [](const Bytes& w) {
        return (uint32_t{w[0]} << 24) | (uint32_t{w[1]} << 16) | (uint32_t{w[2]} << 8) | w[3];
    };

    // Pretends that the previous block began like w0, so the very next block counts as a repeat.
    d->lastBlock = head(w0);
    d->repeated = 0;
    uint8_t out[32];
    // 32 bytes are exactly one block, so the repeat falls on the last block of the request.
    ASSERT_EQ(tc_RNG_GenerateBlock(f.get(), out, 32), 0);
    EXPECT_EQ(Bytes(out, out + 32), w0); // the repeated block is still output
    EXPECT_EQ(d->lastBlock, head(w1));    // the extra block was tested
    // The extra block differed from w0, which ends the run of repeats.
    EXPECT_EQ(d->repeated, 0);

    // While the counter is 1 (fresh seed) no comparison is made.
    RngFixture g;
    g->drbg->lastBlock = head(Sha256(Bytes(g->drbg->V, g->drbg->V + 55)));
    // The same setup that makes f fail below, one repeat already counted and another due, passes
    // here because g is newly seeded.
    g->drbg->repeated = 1;
    EXPECT_EQ(tc_RNG_GenerateBlock(g.get(), out, 16), 0);

    // V has moved on since the first request, so the coming block has to be worked out again from
    // its present value.
    const Bytes v2(d->V, d->V + 55);
    d->lastBlock = head(Sha256(v2));
    d->repeated = 1;
    EXPECT_EQ(tc_RNG_GenerateBlock(f.get(), out, 16), TC_ERR_DRBG_CONTINUOUS);
    EXPECT_EQ(f->status, TC_RNG_STATUS_HEALTH_FAILED);
    // The failure persists: the next request is refused because of the status, with a different
    // code from the one that reported the repeat.
    EXPECT_EQ(tc_RNG_GenerateBlock(f.get(), out, 16), TC_ERR_RNG_FAILURE);
    // An empty request succeeds even on a failed generator.
    EXPECT_EQ(tc_RNG_GenerateBlock(f.get(), out, 0), 0);
}

TEST(Drbg, ReseedsFromDeviceAfterInterval)
{
    RngFixture f;
    DrbgState* d = f->drbg;
    // One below the interval: this request still runs on the old seed and brings the counter up to
    // the interval, so the one after it reseeds first.
    d->reseedCounter = TC_DRBG_RESEED_INTERVAL - 1;
    // Generating changes V and the counter but leaves C alone, so a changed C shows that a reseed
    // took place.
    const Bytes c(d->C, d->C + 55);
    uint8_t out[40];
    ASSERT_EQ(tc_RNG_GenerateBlock(f.get(), out, sizeof out), 0); // the 999,999th request
    EXPECT_EQ(d->reseedCounter, TC_DRBG_RESEED_INTERVAL);
    EXPECT_EQ(Bytes(d->C, d->C + 55), c);
    ASSERT_EQ(tc_RNG_GenerateBlock(f.get(), out, sizeof out), 0);
    EXPECT_EQ(d->reseedCounter, 2u); // reseeded (1), then one generate
    EXPECT_NE(Bytes(d->C, d->C + 55), c);
    EXPECT_EQ(f->status, TC_RNG_STATUS_OK);
}

// Hash_df of SP 800-90A with 440 output bits, for setting up states.
Bytes HashDf(const Bytes& input)
{
    Bytes out;
    // Two hashes of 32 bytes give 64, enough for the 55 that are needed.
    for (uint8_t counter : {1, 2}) {
        // The prefix is the block number followed by the output length in bits as four big-endian
        // bytes: 0x1b8 is 440.
        const Bytes w = Sha256(Concat({counter, 0x00, 0x00, 0x01, 0xb8}, input));
        out.insert(out.end(), w.begin(), w.end());
    }
    // Drops the last 9 of the 64 bytes.
    out.resize(55);
    return out;
}

// The caller's reseed on a generator holding the CAVP reseed case's
// instantiated state reproduces that case.
TEST(Drbg, CallerReseedIsHashDrbgReseed)
{
    RngFixture f;
    // The starting state as Hash_DRBG defines it: V is derived from entropy and nonce, and C from
    // a zero byte followed by V.
    const Bytes v = HashDf(Concat(kReseedEntropy, kReseedNonce));
    const Bytes c = HashDf(Concat({0x00}, v));
    memcpy(f->drbg->V, v.data(), 55);
    memcpy(f->drbg->C, c.data(), 55);
    f->drbg->reseedCounter = 1;
    ASSERT_EQ(tc_RNG_Reseed(f.get(), kReseedEntropyB.data(), 32), 0);
    // A reseed sets the counter back to 1 like a fresh seed.
    EXPECT_EQ(f->drbg->reseedCounter, 1u);
    uint8_t out[128];
    ASSERT_EQ(tc_RNG_GenerateBlock(f.get(), out, 128), 0);
    // The published bits are those of the second request, so the first one's output is simply
    // overwritten; leaving it out would give different bytes.
    ASSERT_EQ(tc_RNG_GenerateBlock(f.get(), out, 128), 0);
    EXPECT_EQ(ToHex(out, 128), kReseedOut);
    EXPECT_EQ(f->status, TC_RNG_STATUS_OK);

    EXPECT_EQ(tc_RNG_Reseed(nullptr, out, 32), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_RNG_Reseed(f.get(), nullptr, 32), TC_ERR_BAD_ARG);
    // Without a DrbgState (never initialised, or freed) there is nothing to
    // reseed: refused rather than followed through a null pointer.
    RngState none{};
    EXPECT_EQ(tc_RNG_Reseed(&none, out, 32), TC_ERR_BAD_ARG);
    // Freeing clears the DrbgState pointer, so the fixture now stands for the freed case.
    ASSERT_EQ(tc_FreeRng(f.get()), 0);
    EXPECT_EQ(tc_RNG_Reseed(f.get(), out, 32), TC_ERR_BAD_ARG);
}

TEST(Rng, RequestsAndStatus)
{
    RngState idle{};
    // One byte over the limit, so that even the request that must be refused has a buffer large
    // enough for it.
    uint8_t buf[TC_RNG_MAX_REQUEST + 1];
    EXPECT_EQ(tc_RNG_GenerateBlock(&idle, buf, 0), 0); // whatever the status
    EXPECT_EQ(tc_RNG_GenerateBlock(&idle, buf, 1), TC_ERR_RNG_FAILURE);
    EXPECT_EQ(tc_RNG_GenerateBlock(nullptr, buf, 1), TC_ERR_BAD_ARG);

    RngFixture f;
    EXPECT_EQ(f->status, TC_RNG_STATUS_OK);
    EXPECT_EQ(f->drbg->reseedCounter, 1u);
    EXPECT_EQ(tc_RNG_GenerateBlock(f.get(), nullptr, 1), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_RNG_GenerateBlock(f.get(), buf, TC_RNG_MAX_REQUEST), 0);
    EXPECT_EQ(tc_RNG_GenerateBlock(f.get(), buf, TC_RNG_MAX_REQUEST + 1), TC_ERR_BAD_ARG);
    EXPECT_EQ(tc_RNG_GenerateByte(f.get(), buf), 0);
    // The counter started at 1 and two requests succeeded, the largest one and the single byte.
    // The refused ones in between did not count.
    EXPECT_EQ(f->drbg->reseedCounter, 3u);

    // Two generators give different streams.
    RngFixture g;
    uint8_t a[32], b[32];
    ASSERT_EQ(tc_RNG_GenerateBlock(f.get(), a, 32), 0);
    ASSERT_EQ(tc_RNG_GenerateBlock(g.get(), b, 32), 0);
    EXPECT_NE(memcmp(a, b, 32), 0);

    EXPECT_EQ(tc_FreeRng(f.get()), 0);
    EXPECT_EQ(f->drbg, nullptr);
    EXPECT_EQ(f->status, TC_RNG_STATUS_NOT_INIT);
    // A second free finds nothing left to release and still succeeds.
    EXPECT_EQ(tc_FreeRng(f.get()), 0);
    EXPECT_EQ(tc_RNG_GenerateBlock(f.get(), a, 32), TC_ERR_RNG_FAILURE);
    EXPECT_EQ(tc_FreeRng(nullptr), TC_ERR_BAD_ARG);
    // Freed generators can be initialised again.
    ASSERT_EQ(tc_InitRngNonce(f.get(), kNoReseedNonce.data(), 16), 0);
    EXPECT_EQ(tc_RNG_GenerateBlock(f.get(), a, 32), 0);

    EXPECT_EQ(tc_InitRng(nullptr), TC_ERR_BAD_ARG);
    RngState r{};
    // An arbitrary marker: a call refused for its arguments must not touch the generator at all.
    r.status = 7;
    EXPECT_EQ(tc_InitRngNonce(&r, nullptr, 4), TC_ERR_BAD_ARG);
    EXPECT_EQ(r.status, 7); // untouched
}

TEST(Rng, HeapMemoryIsTheDrbgStateOnly)
{
    int heap = 0;
    // Comes before the generator is set up, so the allocation made by the init is counted.
    CountingAllocator alloc;
    RngState rng{};
    ASSERT_EQ(tc_InitRngWithHeap(&rng, &heap), 0);
    EXPECT_EQ(rng.heap, &heap);
    // One live block: initialising leaves nothing else allocated besides the DrbgState.
    EXPECT_EQ(alloc.Live(), 1);
    EXPECT_EQ(tc_FreeRng(&rng), 0);
    EXPECT_EQ(alloc.Live(), 0);

    // Makes the next allocation fail. The init has to report it and leave no half-built state
    // behind.
    alloc.FailAt(1);
    EXPECT_EQ(tc_InitRng(&rng), TC_ERR_MEMORY);
    EXPECT_EQ(rng.status, TC_RNG_STATUS_FAILED);
    EXPECT_EQ(rng.drbg, nullptr);

    tc_DeleteRng(nullptr);
    // The body has to hold for both outcomes. A null result is the proper answer to a failed
    // allocation; otherwise the generator must be complete, usable and given back.
    AllocationFailureSweep([&](long) {
        RngState* p = tc_NewRng(kNoReseedNonce.data(), 16, &heap);
        if (p == nullptr)
            return;
        EXPECT_EQ(p->status, TC_RNG_STATUS_OK);
        EXPECT_EQ(p->heap, &heap);
        uint8_t out[8];
        EXPECT_EQ(tc_RNG_GenerateBlock(p, out, sizeof out), 0);
        tc_DeleteRng(p);
    });
}

// ---- Entropy-device faults, in a private mount namespace ----

namespace {

using Results = std::map<std::string, int>;

// Runs body in a child process with its own mount namespace, after setup
// (mounts over /dev) succeeded; the child reports "name value" lines.
// Returns nullopt-like empty map plus a reason when the namespace is not
// available.
Results InNamespace(const std::function<bool()>& setup, const std::function<void(Results&)>& body,
                    std::string& skip)
{
    Results results;
    // Checked before forking, because creating a mount namespace needs privileges.
    if (geteuid() != 0) {
        skip = "needs root for a private mount namespace";
        return results;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        skip = "pipe failed";
        return results;
    }
    // The mounts are made in a child, so the test process keeps its own view of /dev.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string report;
        // A new namespace may still share mount events with the old one. Making the whole tree
        // private has to come before setup, or the mounts over /dev could spread to the rest of
        // the system.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            report = std::string("skip unshare/mount failed: ") + strerror(errno) + "\n";
        } else if (!setup()) {
            report = std::string("skip mount failed: ") + strerror(errno) + "\n";
        } else {
            // Bodies return values instead of using EXPECT, since a failed expectation in the
            // child would not be recorded in the parent's test result.
            Results r;
            body(r);
            for (const auto& [k, v] : r)
                report += k + " " + std::to_string(v) + "\n";
        }
        if (write(fds[1], report.data(), report.size()) < 0)
            _exit(2);
        // Leaves without running exit handlers or flushing stdio buffers copied from the parent,
        // which would otherwise act a second time here.
        _exit(0);
    }
    // The parent must close its copy of the writing end, or the read loop below would never see
    // the end of the data.
    close(fds[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waits only after reading to the end, so the child cannot be stuck on a full pipe while the
    // parent waits for it.
    waitpid(pid, &status, 0);
    // Looks for the marker at the very start of the text. It is handled before the parsing below,
    // which expects pairs of a name and a number.
    if (text.rfind("skip ", 0) == 0) {
        skip = text.substr(5);
        return results;
    }
    std::istringstream in(text);
    std::string key;
    int value;
    // Names are read up to white space, so the keys used in the bodies must be single words.
    while (in >> key >> value)
        results[key] = value;
    // A child that crashed or could not write its report fails the test here, even if part of the
    // text arrived.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return results;
}

// Lays a regular file over the target, which must already exist. Whoever opens the target then
// gets the file's bytes and, unlike with a device, reaches an end.
bool Bind(const std::string& file, const char* target)
{
    return mount(file.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
}

// Records what an init does on the device as it now stands, followed by a separate direct read of
// 16 bytes. The direct read tells apart causes that the init reports under one code.
void InitReport(Results& r, const uint8_t* nonce = nullptr, uint32_t nonceSz = 0)
{
    RngState rng{};
    r["init"] = tc_InitRngNonce(&rng, nonce, nonceSz);
    r["status"] = rng.status;
    r["drbg"] = rng.drbg != nullptr;
    // The "generate" entry exists only after a successful init, so the expected maps of the
    // failing cases leave it out.
    if (rng.status == TC_RNG_STATUS_OK) {
        uint8_t out[16];
        r["generate"] = tc_RNG_GenerateBlock(&rng, out, sizeof out);
    }
    tc_FreeRng(&rng);
    // Starts without an open descriptor, so the read has to open the device itself. It begins at
    // the start of the file: with a 52-byte file it succeeds although the init has just used all
    // 52.
    int fd = -1;
    uint8_t seed[16];
    r["reados"] = ReadOsSeed(&fd, seed, sizeof seed);
}

// Seeds a generator from the real device, binds the fixture over it and
// makes the next request reseed.
void ReseedReport(Results& r, const std::string& fixture)
{
    RngState rng{};
    r["init"] = tc_InitRng(&rng);
    // Bound only after the init, which needs the real device. The reseed has to open the path
    // again to meet the fixture.
    if (!Bind(fixture, "/dev/urandom")) {
        r["bind"] = -1;
        return;
    }
    // At the interval the next request reseeds before it gives any output.
    rng.drbg->reseedCounter = TC_DRBG_RESEED_INTERVAL;
    uint8_t out[16];
    r["generate"] = tc_RNG_GenerateBlock(&rng, out, sizeof out);
    r["status"] = rng.status;
    // Shows whether the generator stays refused after the failed reseed.
    r["again"] = tc_RNG_GenerateBlock(&rng, out, sizeof out);
    r["free"] = tc_FreeRng(&rng);
}

std::string Distinct(size_t n)
{
    std::string s(n, '\0');
    // The step 37 is odd, so values repeat only after 256 bytes: 11, 48, 85 and so on. At the
    // lengths used here no two four-byte groups are equal, and the seed passes the repeat test.
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>(i * 37 + 11);
    return s;
}

} // namespace

TEST(RngDevice, FaultsGiveTheirCodesAndStatus)
{
    ScratchDir dir;
    // Long enough for a full seed, so it is the repetition and not a short read that makes the
    // init fail.
    const std::string zeros = dir.Write("zeros.bin", std::string(64, '\0'));
    // Fewer than the 16 bytes of the direct read and the 36 or 52 of an init, so both come up
    // short.
    const std::string shortFile = dir.Write("short.bin", std::string(10, 'x'));
    std::string repeat = Distinct(52);
    memcpy(repeat.data() + 12, repeat.data() + 8, 4); // bytes 8-11 equal bytes 12-15
    const std::string repeating = dir.Write("repeat.bin", repeat);
    const std::string exact52 = dir.Write("exact52.bin", Distinct(52));
    const std::string exact36 = dir.Write("exact36.bin", Distinct(36));
    const std::string emptyDev = dir.Path() + "/dev";
    mkdir(emptyDev.c_str(), 0755);
    const uint8_t nonce[8] = {1, 2, 3, 4, 5, 6, 7, 8};

    // One scenario: setup prepares /dev in the child, body collects the results there, and
    // expected is compared in the parent.
    struct Case {
        const char* name;
        std::function<bool()> setup;
        std::function<void(Results&)> body;
        Results expected;
    };
    // Status 1 goes with a working generator, 3 with a repeat in the seed and 2 with seed that
    // could not be read. An empty tmpfs over /dev leaves no device to open, while a directory
    // named urandom can be opened but not read, hence the different "reados" codes.
    const std::vector<Case> cases = {
        {"zeros", [&] { return Bind(zeros, "/dev/urandom"); }, [](Results& r) { InitReport(r); },
         {{"init", TC_ERR_DRBG_CONTINUOUS}, {"status", 3}, {"drbg", 0}, {"reados", 0}}},
        {"ten bytes", [&] { return Bind(shortFile, "/dev/urandom"); }, [](Results& r) { InitReport(r); },
         {{"init", TC_ERR_RNG_FAILURE}, {"status", 2}, {"drbg", 0}, {"reados", TC_ERR_RANDOM_WOULD_BLOCK}}},
        {"repeated block", [&] { return Bind(repeating, "/dev/urandom"); }, [](Results& r) { InitReport(r); },
         {{"init", TC_ERR_DRBG_CONTINUOUS}, {"status", 3}, {"drbg", 0}, {"reados", 0}}},
        // 52 bytes are read without a nonce, 36 with one: both just suffice.
        {"exactly 52", [&] { return Bind(exact52, "/dev/urandom"); }, [](Results& r) { InitReport(r); },
         {{"init", 0}, {"status", 1}, {"drbg", 1}, {"generate", 0}, {"reados", 0}}},
        {"36 with nonce", [&] { return Bind(exact36, "/dev/urandom"); },
         [&](Results& r) { InitReport(r, nonce, sizeof nonce); },
         {{"init", 0}, {"status", 1}, {"drbg", 1}, {"generate", 0}, {"reados", 0}}},
        {"36 without nonce", [&] { return Bind(exact36, "/dev/urandom"); }, [](Results& r) { InitReport(r); },
         {{"init", TC_ERR_RNG_FAILURE}, {"status", 2}, {"drbg", 0}, {"reados", 0}}},
        {"no device",
         [&] { return mount("tmpfs", "/dev", "tmpfs", 0, nullptr) == 0; }, [](Results& r) { InitReport(r); },
         {{"init", TC_ERR_RNG_FAILURE}, {"status", 2}, {"drbg", 0}, {"reados", TC_ERR_OPEN_RANDOM}}},
        {"unreadable device",
         [&] { return mount("tmpfs", "/dev", "tmpfs", 0, nullptr) == 0 && mkdir("/dev/urandom", 0755) == 0; },
         [](Results& r) { InitReport(r); },
         {{"init", TC_ERR_RNG_FAILURE}, {"status", 2}, {"drbg", 0}, {"reados", TC_ERR_READ_RANDOM}}},
        {"fallback to /dev/random",
         [&] {
             // Hides the real devices, so there is no /dev/urandom and the generator has to turn
             // to /dev/random.
             if (mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0)
                 return false;
             // An ordinary file inside the tmpfs; it goes away with the child's namespace.
             const int fd = open("/dev/random", O_CREAT | O_WRONLY, 0644);
             const std::string d = Distinct(64);
             const bool ok = fd >= 0 && write(fd, d.data(), d.size()) == 64;
             close(fd);
             return ok;
         },
         [](Results& r) { InitReport(r); },
         {{"init", 0}, {"status", 1}, {"drbg", 1}, {"generate", 0}, {"reados", 0}}},
        // The automatic reseed reads the device: a generator seeded from the
        // real device meets a bad device at its reseed.
        {"reseed from zeros", [] { return true; }, [&](Results& r) { ReseedReport(r, zeros); },
         {{"init", 0}, {"generate", TC_ERR_DRBG_CONTINUOUS}, {"status", 3}, {"again", TC_ERR_RNG_FAILURE},
          {"free", 0}}},
        {"reseed from short read", [] { return true; }, [&](Results& r) { ReseedReport(r, shortFile); },
         {{"init", 0}, {"generate", TC_ERR_RNG_FAILURE}, {"status", 2}, {"again", TC_ERR_RNG_FAILURE},
          {"free", 0}}},
    };
    for (const Case& c : cases) {
        std::string skip;
        const Results got = InNamespace(c.setup, c.body, skip);
        if (!skip.empty())
            TIRN_IMPOSSIBLE_HERE() << "entropy-device faults not tested: " << skip;
        // Compares whole maps, so a missing entry or an extra one, such as "bind" after a failed
        // mount, fails as well as a wrong value.
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(RngDevice, ReadOsSeedArguments)
{
    uint8_t seed[32];
    EXPECT_EQ(ReadOsSeed(nullptr, seed, sizeof seed), TC_ERR_BAD_ARG);
    int fd = -1;
    EXPECT_EQ(ReadOsSeed(&fd, seed, sizeof seed), 0);
    // The opened descriptor is handed back through the pointer, which is why a null one is refused
    // above.
    EXPECT_GE(fd, 0);
}
