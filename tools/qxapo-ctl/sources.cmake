# The sources of qxctl_core, shared by the Linux build (CMakeLists.txt) and the Windows one
# (win32.cmake): the command line, and a file per verb or concept.
set(QXCTL_CORE_SOURCES
  attach_verbs.cpp
  attached_endpoints.cpp
  bass_verb.cpp
  fold_verb.cpp
  block_verbs.cpp
  ctl_commands.cpp
  ctl_files.cpp
  ctl_render.cpp
  delay_verb.cpp
  device_verbs.cpp
  doctor.cpp
  doctor_verb.cpp
  effect_verb.cpp
  endpoint_verbs.cpp
  eq_verbs.cpp
  install_verbs.cpp
  limiter_verb.cpp
  loudness_verb.cpp
  meter_verbs.cpp
  option_units.cpp
  preset_verbs.cpp
  presets.cpp
  session.cpp
  width_verb.cpp)
