# The host for Windows, qxapo-host.exe: the same pipeline, producers, writers and report as the
# Linux build, over the Windows audio service (platform/audiosvc/win32.cmake). What needs a
# library Debian has no Windows build of (libsndfile, libsoxr, libebur128, cairo, fftw, ALSA)
# is replaced (WAV files by the host's own codec) or refused with the reason (win32/). Included
# by the Windows target's build (cmake/Win32.cmake) after qxapo-ctl.exe's, whose common library
# and core it uses.
set(qxhost_dir ${CMAKE_CURRENT_LIST_DIR})

# WAV files without a library (Debian has no Windows build of the Linux build's audio-file
# library).
add_library(qxhost_wav STATIC ${qxhost_dir}/wav_codec.cpp)
target_include_directories(qxhost_wav PUBLIC ${qxhost_dir})
target_link_libraries(qxhost_wav PUBLIC qxtools_win32)

# qxapo-ctl's verbs, which a scenario's events run, are qxctl_core_win32
# (tools/qxapo-ctl/win32.cmake).

add_library(qxhost_core_win32 STATIC
  ${qxhost_dir}/async_analysis.cpp
  ${qxhost_dir}/audio_commands.cpp
  ${qxhost_dir}/file_identity.cpp
  ${qxhost_dir}/pipeline.cpp
  ${qxhost_dir}/producers.cpp
  ${qxhost_dir}/progress.cpp
  ${qxhost_dir}/report_text.cpp
  ${qxhost_dir}/rt_bridge.cpp
  ${qxhost_dir}/scenario.cpp
  ${qxhost_dir}/signal_measures.cpp
  ${qxhost_dir}/writers.cpp
  ${qxhost_dir}/win32/audio_files_win32.cpp
  ${qxhost_dir}/win32/file_key_win32.cpp
  ${qxhost_dir}/win32/host_commands_win32.cpp
  ${qxhost_dir}/win32/host_platform_win32.cpp
  ${qxhost_dir}/win32/private_endpoint_win32.cpp
  ${qxhost_dir}/win32/refused_parts_win32.cpp
  # The LFX's own mixer, for the routes of the measured response and its gain.
  ${PROJECT_SOURCE_DIR}/qxapo/lfx/channel_mixer.cpp)
target_include_directories(qxhost_core_win32 PUBLIC ${qxhost_dir})
# Float math in SSE registers as on x86-64, not the 32-bit default's x87 unit.
target_compile_options(qxhost_core_win32 PUBLIC -msse2 -mfpmath=sse)
set_source_files_properties(${qxhost_dir}/signal_measures.cpp PROPERTIES
  COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo,Release>:-O3>)
target_link_libraries(qxhost_core_win32 PUBLIC qxhost_wav qxctl_core_win32 qxaudiosvc)

add_executable(qxapo-host ${qxhost_dir}/main.cpp)
target_link_libraries(qxapo-host PRIVATE qxhost_core_win32)
target_link_options(qxapo-host PRIVATE ${QX_WIN32_STATIC_LINK})
install(TARGETS qxapo-host RUNTIME DESTINATION .)
