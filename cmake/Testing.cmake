find_package(GTest REQUIRED)
include(GoogleTest)

# qx_add_test(name SOURCES ... [LIBS ...])
# Every test binary links the platform and the allocation hooks (the real-time checker's
# interposer, allocation faults).
function(qx_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE qxplat qxplat_testmain qxplat_rtalloc ${T_LIBS} GTest::gtest
                        Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QX_REGISTRY=${CMAKE_BINARY_DIR}/test-registry/${name}.db")
endfunction()
