// Allocation through the hooks and wiping of secrets, beside libcrypto.
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>

#include <vector>

#include "internal/util.h"
#include "tirncrypt/memory.h"

// Times wiping a buffer, and an allocate-and-free pair, through this library and through libcrypto
// with the same sizes, so paired rows compare directly. The wipe cases fill one buffer before the
// loop, so no allocation is timed, and report bytes per second. The malloc cases free the block in
// the same iteration, so a figure covers the pair and live memory does not grow with the iteration
// count.
static void BM_Wipe_Tirn(benchmark::State& state)
{
    std::vector<uint8_t> buf(static_cast<size_t>(state.range(0)), 0xa5);
    for (auto _ : state) {
        tirn::SecureZero(buf.data(), buf.size());
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Wipe_Tirn)->Arg(64)->Arg(16384);

static void BM_Wipe_OpenSSL(benchmark::State& state)
{
    std::vector<uint8_t> buf(static_cast<size_t>(state.range(0)), 0xa5);
    for (auto _ : state) {
        OPENSSL_cleanse(buf.data(), buf.size());
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Wipe_OpenSSL)->Arg(64)->Arg(16384);

static void BM_Malloc_Tirn(benchmark::State& state)
{
    for (auto _ : state) {
        void* p = TirnSSL_Malloc(static_cast<size_t>(state.range(0)));
        benchmark::DoNotOptimize(p);
        TirnSSL_Free(p);
    }
}
BENCHMARK(BM_Malloc_Tirn)->Arg(544);

static void BM_Malloc_OpenSSL(benchmark::State& state)
{
    for (auto _ : state) {
        void* p = OPENSSL_malloc(static_cast<size_t>(state.range(0)));
        benchmark::DoNotOptimize(p);
        OPENSSL_free(p);
    }
}
BENCHMARK(BM_Malloc_OpenSSL)->Arg(544);
