# qx_add_module(<target> OUTPUT_NAME <file name> SOURCES ...
#               [STANDALONE] [RC <script.rc>] [RC_DEPENDS <file>...] [RC_INCLUDE_DIRS <dir>...]
#               [EXPORTS <symbol>...] [LIBS <lib>...] [OUTPUT_DIRECTORY <dir>])
#
# A module the platform's loader can load by its file name: a shared library linked with qxplat,
# written under exactly OUTPUT_NAME (no lib prefix, no .so suffix) into QX_RUNTIME_DIR or
# OUTPUT_DIRECTORY. Only the EXPORTS are visible (the sources mark them extern "C"). A resource
# script is compiled to the .res format and carried in the module's .qxrsrc section, where
# FindResourceW finds it. RC_DEPENDS names generated files the script embeds (a type library),
# so that the resources are rebuilt after them. A STANDALONE module uses the C++ standard library
# only: the platform is not linked, and no symbol may stay undefined.
#
# On the Windows target the same call makes a PE32 DLL of that file name, with the EXPORTS as
# its export table, the resource script compiled in and the C and C++ runtimes linked
# statically (QX_WIN32_STATIC_LINK); there the platform is the system's own.
include(${CMAKE_CURRENT_LIST_DIR}/ResourceFiles.cmake)

find_program(QX_WINDRES NAMES i686-w64-mingw32-windres x86_64-w64-mingw32-windres windres)

function(qx_add_module target)
  cmake_parse_arguments(M "STANDALONE" "OUTPUT_NAME;OUTPUT_DIRECTORY;RC"
                        "SOURCES;EXPORTS;LIBS;RC_DEPENDS;RC_INCLUDE_DIRS" ${ARGN})
  if(NOT M_OUTPUT_NAME)
    message(FATAL_ERROR "qx_add_module(${target}): OUTPUT_NAME is required")
  endif()
  if(NOT M_SOURCES)
    message(FATAL_ERROR "qx_add_module(${target}): SOURCES is required")
  endif()
  if(NOT M_OUTPUT_DIRECTORY)
    set(M_OUTPUT_DIRECTORY ${QX_RUNTIME_DIR})
  endif()

  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${target}.module)
  set(sources ${M_SOURCES})
  if(WIN32)
    qx_add_win32_module(${target})
    return()
  endif()

  if(M_RC)
    if(NOT QX_WINDRES)
      message(FATAL_ERROR "qx_add_module(${target}): a resource compiler (windres) is needed for ${M_RC}")
    endif()
    get_filename_component(rc ${M_RC} ABSOLUTE)
    get_filename_component(rc_dir ${rc} DIRECTORY)
    set(res ${gen}/${target}.res)
    set(dep ${gen}/${target}.res.d)

    qx_rc_named_files(named ${rc})

    set(includes --include-dir=${rc_dir} --include-dir=${CMAKE_CURRENT_BINARY_DIR})
    foreach(d IN LISTS M_RC_INCLUDE_DIRS)
      list(APPEND includes --include-dir=${d})
    endforeach()

    add_custom_command(
      OUTPUT ${res}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}
      COMMAND ${QX_WINDRES} -O res ${includes}
              --preprocessor-arg=-MD --preprocessor-arg=-MF --preprocessor-arg=${dep}
              --preprocessor-arg=-MT --preprocessor-arg=${res}
              -i ${rc} -o ${res}
      DEPENDS ${rc} ${named} ${M_RC_DEPENDS}
      DEPFILE ${dep}
      WORKING_DIRECTORY ${rc_dir}
      COMMENT "Compiling resources ${M_RC}"
      VERBATIM)

    # The .res bytes go into an allocated section of their own, found by the loader through the
    # module file's section headers.
    set(stub ${gen}/${target}_resources.c)
    file(GENERATE OUTPUT ${stub} CONTENT
"/* Generated: the module's resources in the .res format. */
__asm__(\".pushsection .qxrsrc,\\\"a\\\"\\n\"
        \".balign 8\\n\"
        \".incbin \\\"${res}\\\"\\n\"
        \".popsection\\n\");
")
    set_source_files_properties(${stub} PROPERTIES GENERATED TRUE OBJECT_DEPENDS ${res})
    list(APPEND sources ${stub} ${res})
  endif()

  add_library(${target} SHARED ${sources})
  if(M_STANDALONE)
    target_link_libraries(${target} PRIVATE ${M_LIBS})
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  else()
    target_link_libraries(${target} PRIVATE qxplat ${M_LIBS})
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ""
    OUTPUT_NAME ${M_OUTPUT_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${M_OUTPUT_DIRECTORY}
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # gcc's unique symbols would make the module undroppable: FreeLibrary must really unload it,
  # so that a reload runs its static initialisers again.
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fno-gnu-unique>)

  # Only the listed exports stay visible, whatever the sources' attributes say.
  set(map ${gen}/${target}.map)
  set(globals "")
  foreach(sym IN LISTS M_EXPORTS)
    string(APPEND globals "    ${sym};\n")
  endforeach()
  if(globals)
    file(GENERATE OUTPUT ${map} CONTENT "{\n  global:\n${globals}  local:\n    *;\n};\n")
  else()
    file(GENERATE OUTPUT ${map} CONTENT "{\n  local:\n    *;\n};\n")
  endif()
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()

# The Windows half of qx_add_module, in its caller's scope (the parsed M_ arguments).
macro(qx_add_win32_module target)
  if(M_RC)
    get_filename_component(rc ${M_RC} ABSOLUTE)
    get_filename_component(rc_dir ${rc} DIRECTORY)
    qx_rc_named_files(named ${rc})
    set_property(SOURCE ${rc} APPEND PROPERTY INCLUDE_DIRECTORIES ${rc_dir}
                 ${CMAKE_CURRENT_BINARY_DIR} ${M_RC_INCLUDE_DIRS})
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${named} ${M_RC_DEPENDS})
    list(APPEND sources ${rc})
  endif()
  # The module-definition file gives the exports their undecorated names.
  set(def ${gen}/${target}.def)
  set(lines "LIBRARY \"${M_OUTPUT_NAME}\"\nEXPORTS\n")
  foreach(sym IN LISTS M_EXPORTS)
    string(APPEND lines "    ${sym}\n")
  endforeach()
  file(GENERATE OUTPUT ${def} CONTENT "${lines}")
  add_library(${target} SHARED ${sources} ${def})
  target_link_libraries(${target} PRIVATE ${M_LIBS})
  target_link_options(${target} PRIVATE ${QX_WIN32_STATIC_LINK} LINKER:--no-undefined)
  string(REGEX MATCH "\\.[^.]*$" suffix "${M_OUTPUT_NAME}")
  string(REGEX REPLACE "\\.[^.]*$" "" stem "${M_OUTPUT_NAME}")
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${stem}
    SUFFIX "${suffix}"
    IMPORT_PREFIX ""
    IMPORT_SUFFIX "${suffix}.a"
    RUNTIME_OUTPUT_DIRECTORY ${M_OUTPUT_DIRECTORY})
endmacro()
