// The block classifier for x86-64 processors with AVX2: this file alone is compiled with
// -mavx2 -mbmi -mbmi2 -mpopcnt, and kernels() runs it only where the processor has them all.
#define GRIDS_BLOCK_ISA avx2
#include "grids/input/NumberBlocksKernel.h"

namespace number_blocks {

const Kernels &avx2Kernels() {
    static const Kernels kernels{avx2::realNumbers, avx2::integers,      avx2::realRun,
                                 avx2::integerRun,  avx2::placeIntegers, avx2::placeReals};
    return kernels;
}

}  // namespace number_blocks
