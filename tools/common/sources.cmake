# The sources of qxtools, shared by the Linux build (CMakeLists.txt) and qxapo-ctl.exe's
# (tools/qxapo-ctl/win32.cmake). What differs between the two targets lives in platform_seam.cpp.
set(QXTOOLS_SOURCES
  atomic_file.cpp
  bounded_input.cpp
  command_runner.cpp
  endpoint_access.cpp
  endpoints.cpp
  eq_text.cpp
  meter_record.cpp
  param_store.cpp
  parameter_words.cpp
  platform_seam.cpp
  reference_engine.cpp
  text_escape.cpp
  tool_error.cpp
  units.cpp)
list(TRANSFORM QXTOOLS_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/src/)
set(QXTOOLS_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/include)
