// The benchmarks' CPU-feature cap: TIRN_CPU_OFF names features the library
// must not use in this run (bench/README.md), so one machine can measure
// the paths of a CPU that lacks them.
#ifndef TIRN_BENCH_CPU_CAP_H
#define TIRN_BENCH_CPU_CAP_H

#include <cstdint>

namespace benchcap {

// The feature mask in force for this run; a benchmark that forces another
// path restores this one, not full detection.
uint32_t Mask();

} // namespace benchcap

#endif
