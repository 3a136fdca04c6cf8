// TLS handshakes and bulk transfers, client and server in one process, each
// case beside libssl doing the same: full handshakes (client and server CPU
// per handshake as counters), TLS 1.2 resumption by session id, 16 KiB
// application-data records. `--memory` prints instead the heap each side
// holds per idle connection and at its peak during one handshake, both
// libraries side by side.
//
// Figures on a loaded machine: pin a core and interleave the two libraries,
// e.g. taskset -c 3 tirn_bench_tls --benchmark_repetitions=7
//      --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ends.h"
#include "heap.h"

namespace tlsbench {
namespace {

// Drives a client and a server through the same steps with either library; the Ends type given to
// the templates is the sole difference. Handshake connects and closes repeatedly on one Ends,
// resuming if asked, while Bulk connects once and then moves 16 KiB per iteration. RegisterAll
// enters every case for both libraries. With --memory, main installs the allocator hooks first and
// prints the figures from Measure instead of running benchmarks.
constexpr int kBulk = 16384;

// Certificate first, then its key; the case rows pick them as [0] and [1].
const char* const kEcc[2] = {"server-ecc.pem", "ecc-key.pem"};
const char* const kRsa[2] = {"server-cert.pem", "server-key.pem"};

// The same suite under the name each library knows it by.
constexpr const char* kAes128 = "TLS13-AES128-GCM-SHA256";
constexpr const char* kOsslAes128 = "TLS_AES_128_GCM_SHA256";

// The suite is given in both libraries' spellings and the group both as a number and as a name.
// The last two fields are null unless the client presents a certificate. kResumed picks row 3 by
// position, so inserting a row before it would change what is resumed.
const Case kHandshakes[] = {
    {"TLS13_P256_ECDSA", 13, kAes128, kOsslAes128, 23, "P-256", kEcc[0], kEcc[1], nullptr, nullptr},
    {"TLS13_P256_RSA2048", 13, kAes128, kOsslAes128, 23, "P-256", kRsa[0], kRsa[1], nullptr, nullptr},
    {"TLS13_FFDHE2048_ECDSA", 13, kAes128, kOsslAes128, 256, "ffdhe2048", kEcc[0], kEcc[1], nullptr, nullptr},
    {"TLS12_ECDHE_ECDSA_AES128GCM", 12, "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256", 23,
        "P-256", kEcc[0], kEcc[1], nullptr, nullptr},
    {"TLS12_ECDHE_RSA_AES256GCM", 12, "ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384", 23, "P-256",
        kRsa[0], kRsa[1], nullptr, nullptr},
    {"TLS12_ECDHE_ECDSA_ClientCert", 12, "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256", 23,
        "P-256", kEcc[0], kEcc[1], "client-ecc-cert.pem", "client-ecc-key.pem"},
};

// Resumed by session id: the ECDSA TLS 1.2 row.
const Case& kResumed = kHandshakes[3];

// Group and certificate are the same in every row, so the rows differ in protocol version and
// record cipher.
const Case kBulkCases[] = {
    {"TLS13_AES128GCM", 13, kAes128, kOsslAes128, 23, "P-256", kEcc[0], kEcc[1], nullptr, nullptr},
    {"TLS13_AES256GCM", 13, "TLS13-AES256-GCM-SHA384", "TLS_AES_256_GCM_SHA384", 23, "P-256", kEcc[0], kEcc[1],
        nullptr, nullptr},
    {"TLS13_CHACHA20POLY1305", 13, "TLS13-CHACHA20-POLY1305-SHA256", "TLS_CHACHA20_POLY1305_SHA256", 23, "P-256",
        kEcc[0], kEcc[1], nullptr, nullptr},
    {"TLS12_AES128CBC_SHA256", 12, "ECDHE-ECDSA-AES128-SHA256", "ECDHE-ECDSA-AES128-SHA256", 23, "P-256", kEcc[0],
        kEcc[1], nullptr, nullptr},
};

// Every side's calls are timed in one handshake of kSampleEvery: the clock
// is a system call, and timing all of them would weigh on the short ones.
constexpr int kSampleEvery = 8;

// Divides by the number of timed handshakes, not by all iterations: 1000 iterations give 125
// samples, at n = 0, 8, up to 992. The factor 1e6 turns seconds into microseconds. The rate counts
// every iteration.
void PerSide(benchmark::State& state, const SideTimes& t, long sampled)
{
    for (int side : {kClient, kServer}) {
        state.counters[side == kClient ? "client_us" : "server_us"] =
            sampled > 0 ? t.side[side] * 1e6 / static_cast<double>(sampled) : 0.0;
    }
    state.counters["hs_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

template <typename Ends>
void Handshake(benchmark::State& state, const Case* c, bool resume)
{
    Ends ends(*c);
    if (!ends.Ok() || !ends.Connect(nullptr)) {
        state.SkipWithError("set-up or first handshake failed");
        return;
    }
    // Taken while the first connection is still up, so that resuming iterations have a session to
    // offer.
    ends.KeepSession();
    ends.Close();
    SideTimes t;
    long n = 0;
    long sampled = 0;
    for (auto _ : state) {
        // The count starts at 0, so the first iteration is sampled and even a very short run has a
        // figure. The others pass null and run without the clock.
        SideTimes* timed = n++ % kSampleEvery == 0 ? &t : nullptr;
        sampled += timed != nullptr;
        // Without the Resumed() check, a connection that fell back to a full handshake would be
        // reported as a resumption.
        if (!ends.Connect(timed, resume) || (resume && !ends.Resumed())) {
            state.SkipWithError(resume ? "resumption failed" : "handshake failed");
            return;
        }
        ends.Close(timed);
    }
    PerSide(state, t, sampled);
}

template <typename Ends>
void Bulk(benchmark::State& state, const Case* c)
{
    Ends ends(*c);
    std::vector<uint8_t> data(kBulk);
    // The bytes run 1, 8, 15 and so on. As 7 is odd, all 256 values appear before the pattern
    // repeats, so shifted or lost data shows in the comparison.
    for (int i = 0; i < kBulk; ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 1);
    std::vector<uint8_t> into(kBulk);
    // The content is compared once here, untimed; the loop relies on Move's own result.
    if (!ends.Ok() || !ends.Connect(nullptr) || !ends.Move(kClient, data.data(), into.data(), kBulk) ||
        into != data) {
        state.SkipWithError("set-up or first transfer failed");
        return;
    }
    for (auto _ : state) {
        if (!ends.Move(kClient, data.data(), into.data(), kBulk)) {
            state.SkipWithError("transfer failed");
            return;
        }
        benchmark::DoNotOptimize(into.data());
    }
    state.SetBytesProcessed(state.iterations() * kBulk);
}

// The registered benchmarks keep pointers to the case rows, which therefore have to outlive the
// run. The name strings may be temporary, because the benchmark library copies them.
void RegisterAll()
{
    for (const Case& c : kHandshakes) {
        benchmark::RegisterBenchmark((std::string("Handshake/") + c.name + "/tirn").c_str(), Handshake<OurEnds>, &c,
                                     false);
        benchmark::RegisterBenchmark((std::string("Handshake/") + c.name + "/libssl").c_str(), Handshake<OsslEnds>,
                                     &c, false);
    }
    const std::string resumed = std::string("Resumed/") + kResumed.name;
    benchmark::RegisterBenchmark((resumed + "/tirn").c_str(), Handshake<OurEnds>, &kResumed, true);
    benchmark::RegisterBenchmark((resumed + "/libssl").c_str(), Handshake<OsslEnds>, &kResumed, true);
    for (const Case& c : kBulkCases) {
        benchmark::RegisterBenchmark((std::string("Bulk16K/") + c.name + "/tirn").c_str(), Bulk<OurEnds>, &c);
        benchmark::RegisterBenchmark((std::string("Bulk16K/") + c.name + "/libssl").c_str(), Bulk<OsslEnds>, &c);
    }
}

// ---- heap ----

struct HeapFigures {
    // These arrays are indexed by kClient and kServer.
    long peak[2] = {0, 0};  // during one handshake
    long idle[2] = {0, 0};  // once established
    long after[2] = {0, 0}; // after 16 KiB each way
    long blocks[2] = {0, 0}; // allocations during the handshake
    bool ok = false;
};

// Takes one set of heap figures for a library and case. An early return leaves ok false, which
// tells the caller to ignore whatever was filled in.
template <typename Ends>
HeapFigures Measure(heap::Lib lib, const Case& c)
{
    HeapFigures f;
    Ends ends(c);
    std::vector<uint8_t> data(kBulk, 0x5a);
    std::vector<uint8_t> into(kBulk);
    // Two rounds first, so what a context makes once is in place.
    for (int i = 0; i < 2; ++i) {
        if (!ends.Ok() || !ends.Connect(nullptr) || !ends.Move(kClient, data.data(), into.data(), kBulk))
            return f;
        ends.Close();
    }
    // Restarts the counters after the warm-up rounds, so the peak and block counts belong to the
    // one handshake that follows.
    heap::Reset(lib);
    if (!ends.Connect(nullptr))
        return f;
    // Read before any data moves, so the idle figure excludes what the transfers allocate.
    for (int side : {kClient, kServer}) {
        f.peak[side] = heap::Of(lib, side).peak;
        f.idle[side] = heap::Of(lib, side).live;
        f.blocks[side] = heap::Of(lib, side).blocks;
    }
    if (!ends.Move(kClient, data.data(), into.data(), kBulk) || !ends.Move(kServer, data.data(), into.data(), kBulk))
        return f;
    // Read while the connection is still open, since closing would release what is being measured.
    for (int side : {kClient, kServer})
        f.after[side] = heap::Of(lib, side).live;
    ends.Close();
    f.ok = true;
    return f;
}

// Below 1 means the first library holds less: 30000 against 60000 gives 0.50. A zero divisor gives
// 0 instead of a division by zero.
double Ratio(long a, long b)
{
    return b > 0 ? static_cast<double>(a) / static_cast<double>(b) : 0.0;
}

// A failed case gets its own line and the remaining cases still run; the return value, used as the
// exit status, is 1 if any failed.
int MemoryReport()
{
    printf("%-30s %-6s %10s %10s %6s %10s %10s %6s %10s %10s %6s %7s %7s\n", "case", "side", "idle tirn",
           "libssl", "ratio", "peak tirn", "libssl", "ratio", "16K tirn", "libssl", "ratio", "allocs", "libssl");
    int failed = 0;
    for (const Case& c : kHandshakes) {
        const HeapFigures ours = Measure<OurEnds>(heap::kOurs, c);
        const HeapFigures theirs = Measure<OsslEnds>(heap::kOssl, c);
        if (!ours.ok || !theirs.ok) {
            printf("%-30s failed\n", c.name);
            failed++;
            continue;
        }
        for (int side : {kClient, kServer}) {
            printf("%-30s %-6s %10ld %10ld %6.2f %10ld %10ld %6.2f %10ld %10ld %6.2f %7ld %7ld\n", c.name,
                   side == kClient ? "client" : "server", ours.idle[side], theirs.idle[side],
                   Ratio(ours.idle[side], theirs.idle[side]), ours.peak[side], theirs.peak[side],
                   Ratio(ours.peak[side], theirs.peak[side]), ours.after[side], theirs.after[side],
                   Ratio(ours.after[side], theirs.after[side]), ours.blocks[side], theirs.blocks[side]);
        }
    }
    return failed == 0 ? 0 : 1;
}

} // namespace
} // namespace tlsbench

int main(int argc, char** argv)
{
    // Looks for the switch before the benchmark library sees the arguments, because it would
    // reject this one as unrecognized.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--memory") == 0) {
            // libcrypto accepts replacement allocators only until its first allocation, so this
            // has to come before any other use of it.
            if (!tlsbench::heap::InstallOssl()) {
                fprintf(stderr, "libssl's allocator hooks could not be set\n");
                return 1;
            }
            tlsbench::heap::InstallOurs();
            return tlsbench::MemoryReport();
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    tlsbench::RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
