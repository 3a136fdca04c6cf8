// Heap counted per library and per side: ours through the allocator hooks,
// libssl's through CRYPTO_set_mem_functions. Every block carries a small
// header with its size and owner, so frees and reallocations find their
// counter; blocks made while no side is entered count for nobody.
#pragma once

#include <cstddef>

namespace tlsbench::heap {

enum Lib { kOurs = 0, kOssl = 1 };

struct Count {
    long live = 0; // bytes now held
    long peak = 0; // most bytes held at once since Reset
    long blocks = 0; // allocations since Reset
};

// libssl's hooks must be in place before its first allocation; false when
// it is too late. Ours stay for the rest of the process too, since every
// block they made carries the header.
bool InstallOssl();
void InstallOurs();

// Counting starts for the library: both sides' figures go to zero.
void Reset(Lib lib);
const Count& Of(Lib lib, int side);

} // namespace tlsbench::heap
