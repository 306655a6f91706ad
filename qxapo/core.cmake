# qxapo_core: the module's framework, shared components, effect classes and module state,
# compiled once as an object library. The module (QXAPODll) adds its entry points and resources;
# tests and fuzz targets that need what the module does not export link the same objects.
# Included by qxapo/CMakeLists.txt on Linux and by cmake/Win32.cmake on Windows.
include(${CMAKE_CURRENT_LIST_DIR}/sources.cmake)
set(qxapo_core_sources ${QXAPO_CORE_SOURCES})
list(TRANSFORM qxapo_core_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
add_library(qxapo_core OBJECT ${qxapo_core_sources})
target_include_directories(qxapo_core PUBLIC ${PROJECT_SOURCE_DIR})
# Nothing of the core is exported from the module: only the entry points' own attributes count.
set_target_properties(qxapo_core PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
# gcc's unique symbols would make the module undroppable (see cmake/Module.cmake).
target_compile_options(qxapo_core PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fno-gnu-unique>)
