# The module's layering, derived from its sources: every `#include "qxapo/<folder>/..."` of a file
# under qxapo/<folder>/ is an edge from one folder to another. An edge to a folder of the same
# level or above fails, so an include cycle between folders can never form.
#
#   cmake -DQXAPO_DIR=<repo>/qxapo -P scripts/check-layers.cmake
#
# Prints the folder graph it found, which docs/module.md draws.

cmake_minimum_required(VERSION 3.20)

# Lowest level first; folders on one line are beside each other and may not include each other.
# platform is qxapo/platform*.h, the module's one view of the platform.
set(levels
  "platform"
  "com"
  "framework shared"
  "effect"
  "gfx lfx"
  "module")

if(NOT QXAPO_DIR OR NOT IS_DIRECTORY "${QXAPO_DIR}")
  message(FATAL_ERROR "QXAPO_DIR must name the module's source folder")
endif()

set(level 0)
set(known "")
foreach(line IN LISTS levels)
  string(REPLACE " " ";" folders "${line}")
  foreach(folder IN LISTS folders)
    set(level_of_${folder} ${level})
    list(APPEND known ${folder})
  endforeach()
  math(EXPR level "${level} + 1")
endforeach()

# The folder a path below qxapo/ belongs to: its first component, or platform for the seam.
function(folder_of relative out)
  if(relative MATCHES "^platform[^/]*\\.h$")
    set(${out} platform PARENT_SCOPE)
  elseif(relative MATCHES "^([^/]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE "${QXAPO_DIR}" "${QXAPO_DIR}/*.h" "${QXAPO_DIR}/*.cpp")
list(SORT sources)
set(failures "")
set(edges "")
foreach(source IN LISTS sources)
  folder_of("${source}" from)
  if(from STREQUAL "" OR from STREQUAL "resources")
    continue()
  endif()
  if(NOT from IN_LIST known)
    string(APPEND failures "  ${source}: folder ${from} has no level in scripts/check-layers.cmake\n")
    continue()
  endif()
  file(STRINGS "${QXAPO_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"qxapo/")
  foreach(include IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"qxapo/([^\"]+)\".*$" "\\1" target "${include}")
    folder_of("${target}" to)
    if(to STREQUAL from)
      continue()
    endif()
    if(NOT to IN_LIST known)
      string(APPEND failures "  ${source}: includes qxapo/${target}, of no known level\n")
      continue()
    endif()
    list(APPEND edges "${from} -> ${to}")
    if(NOT level_of_${to} LESS level_of_${from})
      string(APPEND failures "  ${source}: ${from} includes qxapo/${target} (${to} is not below)\n")
    endif()
  endforeach()
endforeach()

list(REMOVE_DUPLICATES edges)
list(SORT edges)
string(REPLACE ";" "\n  " shown "${edges}")
message(STATUS "include graph of qxapo/ by folder:\n  ${shown}")
if(failures)
  message(FATAL_ERROR "upward or sideways includes in the module:\n${failures}")
endif()
