# The host's parts built for Windows so far: the WAV reader and writer (Debian has no Windows build
# of the Linux build's audio-file library). Included by the Windows target's build
# (cmake/Win32.cmake) after qxapo-ctl.exe's, whose common library it uses.
add_library(qxhost_wav STATIC ${CMAKE_CURRENT_LIST_DIR}/wav_codec.cpp)
target_include_directories(qxhost_wav PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qxhost_wav PUBLIC qxtools_win32)
