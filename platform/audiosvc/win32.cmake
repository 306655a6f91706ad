# The audio service as a static library of the Windows build, from the same sources as on Linux:
# the system's COM, MMDevice API and registry stand where our platform layer does, and the
# Linux-only test facilities compile to nothing (service_platform.h). Included by the Windows
# target's build (cmake/Win32.cmake) for the host tool and its checks.
set(qxaudiosvc_dir ${PROJECT_SOURCE_DIR}/platform/audiosvc)
add_library(qxaudiosvc STATIC
  ${qxaudiosvc_dir}/channels.cpp
  ${qxaudiosvc_dir}/control_thread.cpp
  ${qxaudiosvc_dir}/effect.cpp
  ${qxaudiosvc_dir}/endpoint_model_win32.cpp
  ${qxaudiosvc_dir}/endpoint.cpp
  ${qxaudiosvc_dir}/fx_properties_win32.cpp
  ${qxaudiosvc_dir}/media_type.cpp
  ${qxaudiosvc_dir}/memory_sink.cpp
  ${qxaudiosvc_dir}/service.cpp
  ${qxaudiosvc_dir}/signal_generator.cpp
  ${qxaudiosvc_dir}/sysfx_store.cpp)
target_include_directories(qxaudiosvc PUBLIC ${PROJECT_SOURCE_DIR}/platform/include
                                             ${PROJECT_SOURCE_DIR})
target_link_libraries(qxaudiosvc PUBLIC ole32 oleaut32 uuid ksguid advapi32 winmm)
