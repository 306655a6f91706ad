# The Windows target: QXAPODll.dll as a real PE DLL built from the module's own sources, 32-bit
# (PE32, preset win32) or 64-bit (PE32+, preset win64), and the checks that load it under Wine. Included by the top-level CMakeLists.txt when the
# toolchain targets Windows; nothing of the Linux platform layer is built here.
include(${CMAKE_CURRENT_LIST_DIR}/ResourceFiles.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Module.cmake)
enable_language(RC)
enable_testing()

set(QX_RUNTIME_DIR ${CMAKE_BINARY_DIR}/bin)

# The two Windows builds differ in pointer size, and with it in calling convention (x86-64 has one,
# without stdcall's @n decoration), unwinding (tables in the image, not registered at load) and
# the type library's system kind.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QX_WIN64 ON)
else()
  set(QX_WIN64 OFF)
endif()
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${QX_RUNTIME_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${QX_RUNTIME_DIR})

# The oldest system the module runs on; Unicode everywhere.
add_compile_definitions(_WIN32_WINNT=0x0600 WINVER=0x0600 UNICODE _UNICODE NOMINMAX
                        STRSAFE_NO_DEPRECATE)

# Everything is linked statically except the system's own DLLs: libgcc and libstdc++ travel
# inside each binary, so the DLL needs nothing installed beside it.
set(QX_WIN32_STATIC_LINK -static -static-libgcc -static-libstdc++)

# The DLLs are compiled and linked by the win32-thread-model compiler, whose C++ runtime has no
# threads library: the posix one's never frees its TLS index and handles at unload, and an audio
# service loads the module and its engine again for every effect it recreates. That runtime has
# no std::mutex or std::thread, so the DLLs' sources cannot reach for them by mistake; they use
# the system's primitives through their platform seams. The programs keep the posix compiler.
# The C++ runtime's exception allocator would leave a semaphore and its pool behind at every
# unload; each DLL links this one instead.
set(QX_WIN32_EXCEPTION_MEMORY ${PROJECT_SOURCE_DIR}/cmake/win32/exception_memory.cpp)
function(qx_win32_without_threads_library target)
  set(launcher ${PROJECT_SOURCE_DIR}/cmake/toolchains/mingw-win32-threads.sh)
  set_target_properties(${target} PROPERTIES
    C_COMPILER_LAUNCHER ${launcher}
    CXX_COMPILER_LAUNCHER ${launcher}
    C_LINKER_LAUNCHER ${launcher}
    CXX_LINKER_LAUNCHER ${launcher})
endfunction()
# The unwinder's lock for a DLL's frame tables is a semaphore that the C++ runtime creates when the
# DLL is loaded and never closes. Each DLL routes the registration and deregistration of its frame
# tables, and the unwinder's CreateSemaphoreW, through cmake/win32/unwinder_lock.cpp, which closes
# the semaphore once the tables are deregistered at unload. The 32-bit symbols carry a leading
# underscore, which --wrap leaves out.
# On x86-64 the unwinder reads the image's own exception tables: no frame table is registered at
# load, so there is no such lock and nothing to close.
if(QX_WIN64)
  set(QX_WIN32_UNWINDER_LOCK)
  set(QX_WIN32_UNWINDER_LOCK_LINK)
else()
  set(QX_WIN32_UNWINDER_LOCK ${PROJECT_SOURCE_DIR}/cmake/win32/unwinder_lock.cpp)
  set(QX_WIN32_UNWINDER_LOCK_LINK LINKER:--wrap=__register_frame_info
                                  LINKER:--wrap=__deregister_frame_info
                                  LINKER:--wrap=_imp__CreateSemaphoreW@16)
endif()
# Everything a Windows DLL is built with so that loading and unloading it leaves nothing behind.
function(qx_win32_dll_runtime target)
  qx_win32_without_threads_library(${target})
  target_sources(${target} PRIVATE ${QX_WIN32_EXCEPTION_MEMORY} ${QX_WIN32_UNWINDER_LOCK})
  target_link_options(${target} PRIVATE ${QX_WIN32_STATIC_LINK} ${QX_WIN32_UNWINDER_LOCK_LINK})
endfunction()

include(${PROJECT_SOURCE_DIR}/qxapo/core.cmake)
# The standard-C++ helpers of the platform's headers (qxplat/guid_literal.h) serve this target too.
target_include_directories(qxapo_core PUBLIC ${PROJECT_SOURCE_DIR}/platform/include)
set(qxapo_win32_sources ${QXAPO_ENTRY_SOURCES} ${QXAPO_RC})
list(TRANSFORM qxapo_win32_sources PREPEND ${PROJECT_SOURCE_DIR}/qxapo/)

# The module-definition file names the library and its exports, undecorated. It maps each to its
# stdcall symbol; x86-64 symbols carry no decoration, so that build takes the file without it.
set(qxapo_def ${PROJECT_SOURCE_DIR}/qxapo/resources/QXAPODll.def)
if(QX_WIN64)
  file(READ ${qxapo_def} qxapo_def_text)
  string(REGEX REPLACE "@[0-9]+" "" qxapo_def_text "${qxapo_def_text}")
  set(qxapo_def ${CMAKE_BINARY_DIR}/QXAPODll.def)
  file(CONFIGURE OUTPUT ${qxapo_def} CONTENT "${qxapo_def_text}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/qxapo/resources/QXAPODll.def)
endif()
add_library(qxapo SHARED ${qxapo_win32_sources} ${qxapo_def})
target_link_libraries(qxapo PRIVATE qxapo_core ole32 oleaut32 uuid ksguid advapi32)
target_link_options(qxapo PRIVATE LINKER:--no-undefined)
qx_win32_without_threads_library(qxapo_core)
qx_win32_dll_runtime(qxapo)
set_target_properties(qxapo PROPERTIES
  PREFIX ""
  OUTPUT_NAME QXAPODll
  SUFFIX ".dll"
  IMPORT_PREFIX ""
  IMPORT_SUFFIX ".dll.a")
# The resource script finds the files it embeds next to it or among the build's generated
# files; the files it names become explicit dependencies.
# The type library it embeds is compiled by the build (qxapo/resources/typelib.cmake).
include(${PROJECT_SOURCE_DIR}/qxapo/resources/typelib.cmake)
set(qxapo_rc ${PROJECT_SOURCE_DIR}/qxapo/${QXAPO_RC})
get_filename_component(qxapo_rc_dir ${qxapo_rc} DIRECTORY)
qx_rc_named_files(qxapo_rc_named ${qxapo_rc})
set_property(SOURCE ${qxapo_rc} APPEND PROPERTY INCLUDE_DIRECTORIES ${qxapo_rc_dir}
                                                                   ${CMAKE_BINARY_DIR}
                                                                   ${QXAPO_TYPELIB_DIR})
set_property(SOURCE ${qxapo_rc} APPEND PROPERTY OBJECT_DEPENDS ${qxapo_rc_named}
                                                              ${QXAPO_TYPELIB})
add_dependencies(qxapo qxapo_typelib)

# What a user ships: cmake --install build/win32 (or build/win64) --prefix <dir> --strip
install(TARGETS qxapo RUNTIME DESTINATION .)

# The control tool, writing the parameter store in the system's registry.
include(${PROJECT_SOURCE_DIR}/tools/qxapo-ctl/win32.cmake)

# The audio service, for the host tool: the system's devices and registry in place of ours.
include(${PROJECT_SOURCE_DIR}/platform/audiosvc/win32.cmake)
include(${PROJECT_SOURCE_DIR}/tools/qxapo-host/win32.cmake)

include(${PROJECT_SOURCE_DIR}/tests/win32/checks.cmake)
# RIRUV.DLL is defined with the checks (engines/riruv/win32.cmake).
qx_win32_dll_runtime(riruv)
