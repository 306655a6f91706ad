# RIRUV.DLL as a Windows DLL, included by the Windows target's build (tests/win32/
# checks.cmake). The 32-bit default computes floats on the x87 unit, where flush-to-zero and
# denormals-are-zero do nothing; the engine is built for SSE2 math instead. Its entry points
# may be called with the 4-byte stack alignment of the 32-bit Windows convention, so functions
# realign their stack for the vector locals. The 32-bit C runtime's malloc aligns to 8 bytes only,
# while the compiler takes 16 for granted: -faligned-new=8 makes every new of a vector-holding
# type go through the aligned allocator. x86-64 has none of these three faults: SSE2 math, a
# 16-byte aligned stack and a 16-byte aligned malloc are its defaults.
include(${CMAKE_CURRENT_LIST_DIR}/sources.cmake)
set(riruv_win32_sources ${RIRUV_DSP_SOURCES} ${RIRUV_CORE_SOURCES} ${RIRUV_EXPORT_SOURCES})
list(TRANSFORM riruv_win32_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)

qx_add_module(riruv
  OUTPUT_NAME RIRUV.DLL
  STANDALONE
  SOURCES ${riruv_win32_sources} ${QX_WIN32_EXCEPTION_MEMORY}
  EXPORTS CreateQXProc)
target_include_directories(riruv PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(riruv PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O3>)
if(NOT QX_WIN64)
  target_compile_options(riruv PRIVATE -msse2 -mfpmath=sse -mstackrealign -faligned-new=8)
endif()
qx_win32_without_threads_library(riruv)
install(TARGETS riruv RUNTIME DESTINATION .)
