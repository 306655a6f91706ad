# The panel's server (qxapo-ctl serve), Linux only: Debian's cpp-httplib is a compiled library,
# which the Windows build cannot link (docs/panel.md). serve_refused.cpp stands in there.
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
