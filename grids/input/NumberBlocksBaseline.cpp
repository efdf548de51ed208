// The block classifier for every processor of the architecture, and the choice of copy.
#define GRIDS_BLOCK_ISA baseline
#include "grids/input/NumberBlocksKernel.h"

namespace number_blocks {

#if defined(GRIDS_AVX2_KERNELS)
const Kernels &avx2Kernels();
#endif

const Kernels &baselineKernels() {
    // The initializers match the fields of Kernels by position, so both must keep the same order.
    static const Kernels kernels{baseline::realNumbers, baseline::integers,      baseline::realRun,
                                 baseline::integerRun,  baseline::placeIntegers, baseline::placeReals};
    return kernels;
}

const Kernels *wideKernels() {
#if defined(GRIDS_AVX2_KERNELS)
    // Tested once, then remembered. The AVX2 copy is compiled with all four extensions enabled, so
    // a processor lacking even one of them gets null.
    static const bool runs = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                             __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    return runs ? &avx2Kernels() : nullptr;
#else
    return nullptr;
#endif
}

const Kernels &kernels() {
    // Settled at the first call; later calls return the same copy.
    static const Kernels &chosen = wideKernels() != nullptr ? *wideKernels() : baselineKernels();
    return chosen;
}

}  // namespace number_blocks
