# The checks of the Windows DLL: Windows programs built with GoogleTest cross-compiled from its
# sources, run under Wine by ctest. They load the module by path as the audio service does and
# read the module file itself.
set(QX_GTEST_SOURCE_DIR /usr/src/googletest/googletest CACHE PATH "GoogleTest's sources")
if(NOT EXISTS ${QX_GTEST_SOURCE_DIR}/src/gtest-all.cc)
  message(FATAL_ERROR "GoogleTest's sources are needed at QX_GTEST_SOURCE_DIR (Debian: googletest)")
endif()

add_library(qx_win32_gtest STATIC ${QX_GTEST_SOURCE_DIR}/src/gtest-all.cc
                                  ${QX_GTEST_SOURCE_DIR}/src/gtest_main.cc)
target_include_directories(qx_win32_gtest SYSTEM PUBLIC ${QX_GTEST_SOURCE_DIR}/include
                           PRIVATE ${QX_GTEST_SOURCE_DIR})
# Not our code: built as its authors build it, without our warning flags.
set_property(TARGET qx_win32_gtest PROPERTY COMPILE_OPTIONS "")

add_executable(qxapo_win32_checks
  # The module tests both targets share, with the fixture that loads the module.
  ${PROJECT_SOURCE_DIR}/tests/module/module_fixture.cpp
  ${PROJECT_SOURCE_DIR}/tests/module/class_objects_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/module/instance_identity_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/module/apo_base_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pe_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module_image_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/com_runtime_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfx_initialize_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conformance_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mixer_test.cpp
  # The mixer is compiled in as the module compiles it: the module exports nothing to reach it.
  ${PROJECT_SOURCE_DIR}/qxapo/lfx/channel_mixer.cpp)
target_include_directories(qxapo_win32_checks PRIVATE ${PROJECT_SOURCE_DIR}
                           ${PROJECT_SOURCE_DIR}/platform/include)
target_link_libraries(qxapo_win32_checks PRIVATE qx_win32_gtest ole32 oleaut32 uuid ksguid advapi32
                      psapi)
target_link_options(qxapo_win32_checks PRIVATE ${QX_WIN32_STATIC_LINK})
# The checks load the module from their own folder; they never link it.
add_dependencies(qxapo_win32_checks qxapo)

add_test(NAME win32_checks COMMAND qxapo_win32_checks)
# On the endpoint of ALSA's null device, so that the checks needing a render endpoint run.
set_tests_properties(win32_checks PROPERTIES
  ENVIRONMENT "WINEDEBUG=-all;ALSA_CONFIG_PATH=${CMAKE_CURRENT_LIST_DIR}/ctl_null_alsa.conf"
  TIMEOUT 300)

# Registration under Wine: the platform's regsvr32 and reg, and its reading of the type library.
add_executable(qxapo_typelib_dump
  ${CMAKE_CURRENT_LIST_DIR}/typelib_dump_main.cpp
  ${PROJECT_SOURCE_DIR}/tests/oleaut/typelib_dump.cpp)
target_include_directories(qxapo_typelib_dump PRIVATE ${PROJECT_SOURCE_DIR}
                           ${PROJECT_SOURCE_DIR}/platform/include)
target_link_libraries(qxapo_typelib_dump PRIVATE ole32 oleaut32 uuid)
target_link_options(qxapo_typelib_dump PRIVATE ${QX_WIN32_STATIC_LINK})
# The 64-bit module registers its type library under the win64 key, and the library reads with
# 8-byte pointers: its dump is the one Wine's 64-bit oleaut32 gives of it.
set(qx_registration_expected ${CMAKE_CURRENT_LIST_DIR}/registration.expected)
set(qx_typelib_expected ${PROJECT_SOURCE_DIR}/tests/oleaut/QXAPODll.typelib.txt)
if(QX_WIN64)
  file(READ ${qx_registration_expected} qx_text)
  string(REPLACE "\\409\\win32\n" "\\409\\win64\n" qx_text "${qx_text}")
  set(qx_registration_expected ${CMAKE_CURRENT_BINARY_DIR}/registration64.expected)
  file(WRITE ${qx_registration_expected} "${qx_text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_CURRENT_LIST_DIR}/registration.expected)
  set(qx_typelib_expected ${PROJECT_SOURCE_DIR}/tests/oleaut/QXAPODll.typelib64.txt)
endif()
add_test(NAME win32_registration
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/registration_check.sh
          $<TARGET_FILE:qxapo> $<TARGET_FILE:qxapo_typelib_dump> ${qx_registration_expected}
          ${CMAKE_CURRENT_LIST_DIR}/unregistration.expected ${qx_typelib_expected})
set_tests_properties(win32_registration PROPERTIES ENVIRONMENT "WINEDEBUG=-all" TIMEOUT 300)
add_dependencies(qxapo_typelib_dump qxapo)

# The reference effects engine as a PE32 DLL, and its checks: loaded by its bare name from the
# checks' folder, driven through its ABI under Wine.
include(${PROJECT_SOURCE_DIR}/engines/riruv/win32.cmake)
add_executable(riruv_win32_checks ${PROJECT_SOURCE_DIR}/tests/engine/win32_engine_test.cpp)
target_include_directories(riruv_win32_checks PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(riruv_win32_checks PRIVATE -msse2 -mfpmath=sse)
target_link_libraries(riruv_win32_checks PRIVATE qx_win32_gtest)
target_link_options(riruv_win32_checks PRIVATE ${QX_WIN32_STATIC_LINK})
add_dependencies(riruv_win32_checks riruv)
add_test(NAME riruv_win32_checks COMMAND riruv_win32_checks)
set_tests_properties(riruv_win32_checks PROPERTIES ENVIRONMENT "WINEDEBUG=-all" TIMEOUT 300)

# qxapo-ctl.exe writing the system's registry under Wine, on the endpoint Wine makes of ALSA's
# null device; what lands in HKLM\Software\Velmora is compared with what the Linux tool writes.
# It registers the module for doctor and removes it again.
add_test(NAME win32_ctl
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/ctl_check.sh $<TARGET_FILE:qxapo-ctl>
          ${CMAKE_CURRENT_LIST_DIR}/ctl_store.expected $<TARGET_FILE:qxapo>)
set_tests_properties(win32_ctl PROPERTIES
  ENVIRONMENT "WINEDEBUG=-all;ALSA_CONFIG_PATH=${CMAKE_CURRENT_LIST_DIR}/ctl_null_alsa.conf"
  TIMEOUT 300)

# Thousands of load/unload rounds and GFX lifetimes with the process's holdings flat, counted
# through what Wine tracks. A program of its own, on the endpoint of ALSA's null device: a leak
# would end the process, not only the check. Skipping (no endpoint) counts as failing here.
add_executable(qxapo_win32_cycles
  ${PROJECT_SOURCE_DIR}/tests/module/module_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_holdings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/load_cycles_test.cpp)
target_include_directories(qxapo_win32_cycles PRIVATE ${PROJECT_SOURCE_DIR}
                           ${PROJECT_SOURCE_DIR}/platform/include)
target_link_libraries(qxapo_win32_cycles PRIVATE qx_win32_gtest ole32 oleaut32 uuid ksguid
                      advapi32 psapi)
target_link_options(qxapo_win32_cycles PRIVATE ${QX_WIN32_STATIC_LINK})
# The rounds of each cycle check. Handles, threads and TLS indices are compared without slack
# every 250 rounds after the first 50, so one left per round fails at round 250 whatever the count;
# the count bounds only how small a per-round loss of heap (against the 1 MiB slack) is seen. The
# 64-bit build's rounds take as long again under Wine, and its per-load code differs from the
# 32-bit one only in the unwinder, which no longer registers anything at load.
if(QX_WIN64)
  set(QX_LOAD_CYCLES 1000 CACHE STRING "Rounds of each load/unload cycle check")
else()
  set(QX_LOAD_CYCLES 5000 CACHE STRING "Rounds of each load/unload cycle check")
endif()
target_compile_definitions(qxapo_win32_cycles PRIVATE QX_LOAD_CYCLES=${QX_LOAD_CYCLES})
# A DLL built as the two are, throwing and catching inside itself, loaded as often as they are.
add_library(qxapo_win32_unwinding SHARED ${CMAKE_CURRENT_LIST_DIR}/unwinding_dll.cpp)
qx_win32_dll_runtime(qxapo_win32_unwinding)
set_target_properties(qxapo_win32_unwinding PROPERTIES PREFIX "" OUTPUT_NAME unwinding)
add_dependencies(qxapo_win32_cycles qxapo riruv qxapo_win32_unwinding)
add_test(NAME win32_cycles COMMAND qxapo_win32_cycles)
set_tests_properties(win32_cycles PROPERTIES
  ENVIRONMENT "WINEDEBUG=-all;ALSA_CONFIG_PATH=${CMAKE_CURRENT_LIST_DIR}/ctl_null_alsa.conf"
  FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]" TIMEOUT 600)

# The PE32 engine's speed under Wine: a timing program, run by hand (not a test).
include(${PROJECT_SOURCE_DIR}/bench/engine/win32.cmake)

# The DLL streaming on the endpoint of ALSA's null device with the PE32 engine, driven at the
# audio engine's pace while qxapo-ctl.exe changes its parameters. It rewrites the parameter store
# and the endpoint's properties (and restores them): like the others, it is not run in parallel
# with the checks that read them.
add_executable(qxapo_win32_streaming
  ${PROJECT_SOURCE_DIR}/tests/module/module_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_holdings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoint_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streaming_test.cpp)
target_include_directories(qxapo_win32_streaming PRIVATE ${PROJECT_SOURCE_DIR}
                           ${PROJECT_SOURCE_DIR}/platform/include)
# nlohmann-json, header-only, from the folder qxapo-ctl.exe's build links in.
target_include_directories(qxapo_win32_streaming SYSTEM PRIVATE ${CMAKE_BINARY_DIR}/qxapo-ctl-headers)
target_link_libraries(qxapo_win32_streaming PRIVATE qx_win32_gtest ole32 oleaut32 uuid ksguid
                      advapi32 psapi)
target_link_options(qxapo_win32_streaming PRIVATE ${QX_WIN32_STATIC_LINK})
add_dependencies(qxapo_win32_streaming qxapo riruv qxapo-ctl)
add_test(NAME win32_streaming COMMAND qxapo_win32_streaming)
set_tests_properties(win32_streaming PROPERTIES
  ENVIRONMENT "WINEDEBUG=-all;ALSA_CONFIG_PATH=${CMAKE_CURRENT_LIST_DIR}/ctl_null_alsa.conf"
  FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]" TIMEOUT 300)


# qxapo-ctl.exe install, attach, a render by qxapo-host.exe through the attached endpoint, detach
# and uninstall on the endpoint of ALSA's null device, leaving the registry and the system folder
# as they were.
add_test(NAME win32_install
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_check.sh $<TARGET_FILE:qxapo-ctl>
          $<TARGET_FILE:qxapo-host>)
set_tests_properties(win32_install PROPERTIES
  ENVIRONMENT "WINEDEBUG=-all;ALSA_CONFIG_PATH=${CMAKE_CURRENT_LIST_DIR}/ctl_null_alsa.conf"
  TIMEOUT 300)

# qxapo-ctl.exe serve under Wine, reached with curl from the Linux side: the page, the API's
# refusals, a change read back by the tool, a preset in a folder named in UTF-8, and the stop on
# Ctrl-C. It maps the endpoint to a device number in HKLM\Software\Velmora (and removes it).
add_test(NAME win32_serve
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/serve_check.sh $<TARGET_FILE:qxapo-ctl>)
set_tests_properties(win32_serve PROPERTIES
  ENVIRONMENT "WINEDEBUG=-all;ALSA_CONFIG_PATH=${CMAKE_CURRENT_LIST_DIR}/ctl_null_alsa.conf"
  TIMEOUT 120)

# The audio service's library on the endpoint of ALSA's null device: the endpoint found through
# the MMDevice API, its effects read from its registry key, the module's GFX created through the
# system's COM. It writes the endpoint's FxProperties and the GFX's class entry (and restores
# them).
add_executable(qxaudiosvc_win32_checks
  ${PROJECT_SOURCE_DIR}/tests/module/module_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoint_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_service_test.cpp)
target_include_directories(qxaudiosvc_win32_checks SYSTEM PRIVATE
                           ${CMAKE_BINARY_DIR}/qxapo-ctl-headers)
target_link_libraries(qxaudiosvc_win32_checks PRIVATE qxaudiosvc qx_win32_gtest psapi)
target_link_options(qxaudiosvc_win32_checks PRIVATE ${QX_WIN32_STATIC_LINK})
add_dependencies(qxaudiosvc_win32_checks qxapo riruv)
add_test(NAME win32_audio_service COMMAND qxaudiosvc_win32_checks)
set_tests_properties(win32_audio_service PROPERTIES
  ENVIRONMENT "WINEDEBUG=-all;ALSA_CONFIG_PATH=${CMAKE_CURRENT_LIST_DIR}/ctl_null_alsa.conf"
  FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]" TIMEOUT 300)

# The host's WAV files on Windows: UTF-8 names through the system's UTF-16 calls.
add_executable(qxhost_win32_wav ${CMAKE_CURRENT_LIST_DIR}/wav_files_test.cpp)
target_link_libraries(qxhost_win32_wav PRIVATE qxhost_wav qx_win32_gtest)
target_link_options(qxhost_win32_wav PRIVATE ${QX_WIN32_STATIC_LINK})
add_test(NAME win32_wav_files COMMAND qxhost_win32_wav)
set_tests_properties(win32_wav_files PROPERTIES ENVIRONMENT "WINEDEBUG=-all" TIMEOUT 120)

# qxapo-host.exe rendering a WAV file through the registered module and the PE32 engine on the
# endpoint of ALSA's null device, compared sample by sample with the Linux build's render of the
# same file with the same parameters (build/default, when it has been built; else the check is
# skipped, saying so). It installs and attaches the module, and takes both away again.
add_executable(qxhost_wav_compare ${CMAKE_CURRENT_LIST_DIR}/wav_compare_main.cpp)
target_link_libraries(qxhost_wav_compare PRIVATE qxhost_wav)
target_link_options(qxhost_wav_compare PRIVATE ${QX_WIN32_STATIC_LINK})
set(QX_LINUX_HOST_DIR ${PROJECT_SOURCE_DIR}/build/default/bin CACHE PATH
    "The Linux build's programs, for the reference render of win32_host_render")
add_test(NAME win32_host_render
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/host_render_check.sh $<TARGET_FILE:qxapo-host>
          $<TARGET_FILE:qxapo-ctl> $<TARGET_FILE:qxhost_wav_compare> ${QX_LINUX_HOST_DIR})
set_tests_properties(win32_host_render PROPERTIES
  ENVIRONMENT "WINEDEBUG=-all;ALSA_CONFIG_PATH=${CMAKE_CURRENT_LIST_DIR}/ctl_null_alsa.conf"
  SKIP_RETURN_CODE 77 TIMEOUT 300)

# The 64-bit checks read and write the registry's 64-bit view, the one the 64-bit module and
# tools use (tests/win32/wine_view.sh).
if(QX_WIN64)
  set_property(TEST win32_registration win32_ctl win32_install win32_host_render win32_serve
               APPEND PROPERTY ENVIRONMENT QX_REG_VIEW=64)
endif()

# Both modules registered in one 64-bit prefix, each in its own registry view: the 32-bit one from
# the win32 preset's build when it has been built (else the check is skipped, saying so).
if(QX_WIN64)
  set(QX_WIN32_BIN_DIR ${PROJECT_SOURCE_DIR}/build/win32/bin CACHE PATH
      "The 32-bit Windows build's programs, for win64_views")
  add_test(NAME win64_views
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/views_check.sh $<TARGET_FILE:qxapo> ${QX_WIN32_BIN_DIR})
  set_tests_properties(win64_views PROPERTIES ENVIRONMENT "WINEDEBUG=-all" SKIP_RETURN_CODE 77
                       TIMEOUT 120)
  # The 32-bit tool of the same build folder writes the 64-bit module's view (--view).
  add_test(NAME win64_ctl_view
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/ctl_view_check.sh $<TARGET_FILE:qxapo-ctl>
            ${QX_WIN32_BIN_DIR}/qxapo-ctl.exe)
  set_tests_properties(win64_ctl_view PROPERTIES
    ENVIRONMENT "WINEDEBUG=-all;ALSA_CONFIG_PATH=${CMAKE_CURRENT_LIST_DIR}/ctl_null_alsa.conf"
    SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
