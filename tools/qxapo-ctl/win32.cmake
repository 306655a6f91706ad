# qxapo-ctl.exe: the same tool as a 32-bit Windows program, writing the system's registry and
# reaching endpoints through the MMDevice API. Included by the Windows target's build
# (cmake/Win32.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/serve/sources.cmake)
include(${PROJECT_SOURCE_DIR}/tools/common/sources.cmake)
# The core's sources on Windows, the panel's server with them: qxapo-ctl.exe and the host's
# scenarios (tools/qxapo-host/win32.cmake) link them as qxctl_core_win32.
set(QXCTL_CORE_WIN32_SOURCES ${QXCTL_CORE_SOURCES} ${QXCTL_SERVE_SOURCES})
list(TRANSFORM QXCTL_CORE_WIN32_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)

# The panel's page, compiled in as on Linux.
set(qxctl_page_source ${CMAKE_BINARY_DIR}/qxapo-ctl-page/embedded_page.cpp)
qxctl_embed_page(${qxctl_page_source})

# Debian's cpp-httplib is a compiled Linux library; its original single header, of the same
# version, builds for Windows. scripts/setup-win32.sh fetches it here (docs/dependencies.md).
if(NOT "$ENV{QX_HTTPLIB_DIR}" STREQUAL "")
  set(qxctl_httplib_default $ENV{QX_HTTPLIB_DIR})
elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(qxctl_httplib_default $ENV{XDG_CACHE_HOME}/qxapo/cpp-httplib-0.11.4)
else()
  set(qxctl_httplib_default $ENV{HOME}/.cache/qxapo/cpp-httplib-0.11.4)
endif()
set(QX_HTTPLIB_DIR ${qxctl_httplib_default} CACHE PATH "The folder of cpp-httplib's httplib.h")
if(NOT EXISTS ${QX_HTTPLIB_DIR}/httplib.h)
  message(FATAL_ERROR "qxapo-ctl.exe needs ${QX_HTTPLIB_DIR}/httplib.h: run scripts/setup-win32.sh")
endif()

# The tools' common code, for qxapo-ctl.exe and the host's Windows parts.
set(qxtools_win32_sources ${QXTOOLS_SOURCES})
# The endpoint's effects as the registry names them, read as the audio service reads them.
list(APPEND qxtools_win32_sources ${PROJECT_SOURCE_DIR}/platform/audiosvc/fx_properties_win32.cpp)
# The reference engine's block decoding and filter designs, as the engine builds them.
include(${PROJECT_SOURCE_DIR}/engines/riruv/sources.cmake)
foreach(source ${RIRUV_DECODE_SOURCES})
  list(APPEND qxtools_win32_sources ${PROJECT_SOURCE_DIR}/engines/riruv/${source})
endforeach()

# CLI11 and nlohmann-json are header-only: the cross build takes Debian's copies. Only their two
# folders are put on the include path (through links in the build tree), never /usr/include
# itself, whose C library headers would shadow the toolchain's.
set(QX_CTL_HEADER_ROOT /usr/include CACHE PATH "Where the CLI and nlohmann header folders are")
set(qxctl_headers ${CMAKE_BINARY_DIR}/qxapo-ctl-headers)
file(MAKE_DIRECTORY ${qxctl_headers})
foreach(dir CLI nlohmann)
  if(NOT EXISTS ${QX_CTL_HEADER_ROOT}/${dir})
    message(FATAL_ERROR "qxapo-ctl.exe needs ${QX_CTL_HEADER_ROOT}/${dir} "
                        "(Debian: libcli11-dev, nlohmann-json3-dev)")
  endif()
  file(CREATE_LINK ${QX_CTL_HEADER_ROOT}/${dir} ${qxctl_headers}/${dir} SYMBOLIC)
endforeach()

add_library(qxtools_win32 STATIC ${qxtools_win32_sources})
target_include_directories(qxtools_win32 PUBLIC ${QXTOOLS_INCLUDE_DIR}
                           ${PROJECT_SOURCE_DIR}/platform/include ${PROJECT_SOURCE_DIR})
target_include_directories(qxtools_win32 SYSTEM PUBLIC ${qxctl_headers})
target_link_libraries(qxtools_win32 PUBLIC ole32 oleaut32 uuid advapi32 shell32 ktmw32 bcrypt)

add_library(qxctl_core_win32 STATIC ${QXCTL_CORE_WIN32_SOURCES} ${qxctl_page_source})
target_include_directories(qxctl_core_win32 PUBLIC ${CMAKE_CURRENT_LIST_DIR}
                           ${CMAKE_CURRENT_LIST_DIR}/include)
target_include_directories(qxctl_core_win32 SYSTEM PRIVATE ${QX_HTTPLIB_DIR})
target_link_libraries(qxctl_core_win32 PUBLIC qxtools_win32 ws2_32)

add_executable(qxapo-ctl ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(qxapo-ctl PRIVATE qxctl_core_win32)
target_link_options(qxapo-ctl PRIVATE ${QX_WIN32_STATIC_LINK})
install(TARGETS qxapo-ctl RUNTIME DESTINATION .)
