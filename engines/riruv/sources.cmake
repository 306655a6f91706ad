# The engine's sources, shared by the Linux build (CMakeLists.txt) and the Windows build
# (win32.cmake). Paths are relative to this folder.
#
# The control tools decode blocks and design filters with the engine's own code, so that what
# they show is what the engine plays: those sources are also listed on their own.
set(RIRUV_DECODE_SOURCES
  block_map.cpp
  dsp/biquad_design.cpp)
set(RIRUV_DSP_SOURCES
  dsp/svf_design.cpp
  dsp/svf_cascade.cpp
  dsp/svf_kernel.cpp
  dsp/svf_kernel_sse2.cpp
  dsp/delay_line.cpp
  dsp/limiter.cpp
  dsp/true_peak.cpp
  dsp/true_peak_kernel_sse2.cpp)
set(RIRUV_CORE_SOURCES
  ${RIRUV_DECODE_SOURCES}
  speaker_layout.cpp
  plan.cpp
  chain.cpp
  meter_board.cpp
  stream.cpp
  engine.cpp)
set(RIRUV_EXPORT_SOURCES exports.cpp)
