# The module's sources and resource script, relative to this folder, for both targets.
# QXAPO_CORE_SOURCES is everything but the entry points: built once as the object library
# qxapo_core (core.cmake), which the module and the tests of its internals link.
set(QXAPO_CORE_SOURCES
  com/module_lock.cpp
  module/module_state.cpp
  module/class_factory.cpp
  module/script_registrar.cpp
  module/apo_entry.cpp
  module/server_registration.cpp
  framework/apo_base.cpp
  framework/audio_media_type.cpp
  framework/format_query.cpp
  framework/lock_for_process.cpp
  framework/default_notifications.cpp
  framework/registration_properties.cpp
  shared/engine_slots.cpp
  shared/endpoint_identity.cpp
  shared/parameter_store.cpp
  shared/block_tables.cpp
  shared/block_feed.cpp
  shared/full_range.cpp
  shared/meter_data.cpp
  shared/signal_keys.cpp
  shared/speaker_mode.cpp
  shared/connection_format.cpp
  effect/system_effect.cpp
  gfx/qxapo_gfx.cpp
  gfx/speaker_config.cpp
  lfx/qxapo_lfx.cpp
  lfx/channel_mixer.cpp
)
set(QXAPO_ENTRY_SOURCES
  module/exports.cpp
)
set(QXAPO_RC resources/QXAPODll.rc)
