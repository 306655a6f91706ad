find_package(GTest REQUIRED)
include(GoogleTest)

# qx_add_module_client(<client> <module> <macro>)
# An interface target for tests that load a module of the tests' own: the headers of the
# calling folder, the module's path in <macro>, and the module built before them.
function(qx_add_module_client client module macro)
  add_library(${client} INTERFACE)
  target_include_directories(${client} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${client} INTERFACE ${macro}="$<TARGET_FILE:${module}>")
  add_dependencies(${client} ${module})
endfunction()

# qx_add_test(name SOURCES ... [LIBS ...])
# Every test binary links the platform and the allocation hooks (the real-time checker's
# interposer, allocation faults).
function(qx_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE qxplat qxplat_testmain qxplat_rtalloc ${T_LIBS} GTest::gtest
                        Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QX_TEST_REGISTRY=${CMAKE_BINARY_DIR}/test-registry/${name}.db")
endfunction()
