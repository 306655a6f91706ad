/*
 * Lists the kernels compiled into the build and picks one by asking each in turn whether the
 * processor supports it.
 */
#include "svf_kernel.h"

#include <array>

namespace riruv::dsp {

extern const SvfKernel kSvfKernelSse2;
#ifdef RIRUV_WIDE_KERNELS
extern const SvfKernel kSvfKernelAvx2;
extern const SvfKernel kSvfKernelAvx512;
#endif

namespace {
// The first supported entry wins, so wider kernels must come first.
constexpr std::array kAll = {
#ifdef RIRUV_WIDE_KERNELS
    &kSvfKernelAvx512,
    &kSvfKernelAvx2,
#endif
    &kSvfKernelSse2,
};
} // namespace

std::span<const SvfKernel* const> SvfKernels() {
    return kAll;
}

const SvfKernel& BestSvfKernel() {
    for (const SvfKernel* k : kAll)
        if (k->supported())
            return *k;
    return kSvfKernelSse2;
}

} // namespace riruv::dsp
