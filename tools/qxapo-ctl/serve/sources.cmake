# The panel's server (qxapo-ctl serve), in both builds: on Linux over Debian's cpp-httplib library,
# on Windows over the same version's single header (tools/qxapo-ctl/win32.cmake).
set(QXCTL_SERVE_SOURCES
  serve/api_routes.cpp
  serve/meter_stream.cpp
  serve/page_assets.cpp
  serve/panel_server.cpp
  serve/preset_names.cpp
  serve/request_checks.cpp
  serve/serve_verb.cpp
  serve/state_reader.cpp
  serve/undo_plan.cpp
  serve/undo_snapshots.cpp)
