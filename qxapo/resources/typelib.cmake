# The module's type library, compiled at build time by widl (Debian's mingw-w64-tools) from the
# declarations in this folder: first our own stdole2.tlb (the library it imports), then
# QXAPODll.tlb, which the resource script embeds as TYPELIB 1. Included by both targets' builds.
#
# Sets QXAPO_TYPELIB (the compiled library), QXAPO_STDOLE2_TLB and QXAPO_TYPELIB_DIR (the folder
# holding both, for the resource compiler's search path).
find_program(QX_WIDL NAMES i686-w64-mingw32-widl x86_64-w64-mingw32-widl widl)
if(NOT QX_WIDL)
  message(FATAL_ERROR "widl is needed to compile the type library (Debian: mingw-w64-tools)")
endif()

# The 64-bit Windows build's library is of system kind SYS_WIN64, with 8-byte pointers; every
# other build's is SYS_WIN32.
set(qx_widl_target)
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(qx_widl_target --win64)
endif()

set(qxapo_idl_dir ${CMAKE_CURRENT_LIST_DIR})
set(QXAPO_TYPELIB_DIR ${CMAKE_BINARY_DIR}/typelib CACHE INTERNAL "")
set(QXAPO_STDOLE2_TLB ${QXAPO_TYPELIB_DIR}/stdole2.tlb CACHE INTERNAL "")
set(QXAPO_TYPELIB ${QXAPO_TYPELIB_DIR}/QXAPODll.tlb CACHE INTERNAL "")

add_custom_command(
  OUTPUT ${QXAPO_STDOLE2_TLB}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QXAPO_TYPELIB_DIR}
  COMMAND ${QX_WIDL} ${qx_widl_target} -I${qxapo_idl_dir} -t -o ${QXAPO_STDOLE2_TLB} ${qxapo_idl_dir}/stdole2.idl
  DEPENDS ${qxapo_idl_dir}/stdole2.idl ${qxapo_idl_dir}/qxtypes.idl
  COMMENT "Compiling the type library stdole2.tlb"
  VERBATIM)

add_custom_command(
  OUTPUT ${QXAPO_TYPELIB}
  COMMAND ${QX_WIDL} ${qx_widl_target} -I${qxapo_idl_dir} -L${QXAPO_TYPELIB_DIR} -t -o ${QXAPO_TYPELIB}
          ${qxapo_idl_dir}/QXAPODll.idl
  DEPENDS ${qxapo_idl_dir}/QXAPODll.idl ${qxapo_idl_dir}/qxbase.idl
          ${qxapo_idl_dir}/qxtypes.idl ${QXAPO_STDOLE2_TLB}
  COMMENT "Compiling the type library QXAPODll.tlb"
  VERBATIM)

add_custom_target(qxapo_typelib DEPENDS ${QXAPO_TYPELIB} ${QXAPO_STDOLE2_TLB})
