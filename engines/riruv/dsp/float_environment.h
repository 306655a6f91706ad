// Flush-to-zero and denormals-are-zero for the scope of a processing call, restored afterwards:
// denormal numbers in a decaying filter would otherwise cost a hundred times a normal sample.
// The 32-bit Windows build computes with SSE2, where these flags apply.
#pragma once

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define RIRUV_HAVE_MXCSR 1
#endif

namespace riruv::dsp {

#ifdef RIRUV_HAVE_MXCSR
inline constexpr unsigned kFlushToZero = 0x8000;
inline constexpr unsigned kDenormalsAreZero = 0x0040;

inline unsigned FloatControlWord() {
    return _mm_getcsr();
}

class ScopedFlushDenormals {
  public:
    ScopedFlushDenormals() : saved_(_mm_getcsr()) {
        _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero);
    }
    ~ScopedFlushDenormals() { _mm_setcsr(saved_); }
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

  private:
    unsigned saved_;
};
#else
inline unsigned FloatControlWord() {
    return 0;
}
class ScopedFlushDenormals {};
#endif

} // namespace riruv::dsp
