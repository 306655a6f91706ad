# Sourced by the checks that use the registry or the system folder under Wine: both as the module
# under check sees them. QX_REG_VIEW (32 or 64) names its registry view; unset, reg runs in its own
# (the only one in a 32-bit prefix). In a 64-bit prefix the plain `wine reg` and winepath may be
# the 32-bit programs, which see the 32-bit view and SysWOW64, so the 64-bit checks name the view
# and reach the native system folder through Sysnative.
wine_reg() {
  wine reg "$@" ${QX_REG_VIEW:+"/reg:$QX_REG_VIEW"}
}
# The system folder the module is installed in, as a Unix path.
wine_system_folder() {
  if [ "${QX_REG_VIEW:-}" = 64 ]; then
    winepath -u 'C:\windows\sysnative'
  else
    winepath -u 'C:\windows\system32'
  fi
}
# The loader that runs a program of the build under check in its own process: for the 64-bit
# build the 64-bit loader itself, so that a signal sent to that PID reaches the program (through
# the 32-bit loader it would reach only the process that started it).
wine_loader() {
  if [ "${QX_REG_VIEW:-}" = 64 ] && [ -x /usr/lib/wine/wine64 ]; then
    echo /usr/lib/wine/wine64
  else
    echo wine
  fi
}
