# The sources of qxctl_core, shared by the Linux build (CMakeLists.txt) and the Windows one
# (win32.cmake). What differs between the two targets lives in platform_seam.cpp.
set(QXCTL_CORE_SOURCES
  ctl_commands.cpp
  doctor.cpp
  endpoint_access.cpp
  endpoints.cpp
  eq_text.cpp
  reference_engine.cpp
  param_store.cpp
  platform_seam.cpp
  presets.cpp
  tool_error.cpp
  units.cpp)
