# The PE32 engine's speed (SSE2 math), timed under Wine by hand: wine build/win32/bin/
# riruv_win32_bench.exe. Included by the Windows target's checks beside the DLL it loads.
add_executable(riruv_win32_bench ${CMAKE_CURRENT_LIST_DIR}/win32_bench.cpp)
target_include_directories(riruv_win32_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(riruv_win32_bench PRIVATE -msse2 -mfpmath=sse -O2)
target_link_options(riruv_win32_bench PRIVATE ${QX_WIN32_STATIC_LINK})
add_dependencies(riruv_win32_bench riruv)
