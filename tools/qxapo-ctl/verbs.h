// qxapo-ctl's verbs by concept, in the order help lists them. Each adds its subcommands to the
// tool's app and the code that runs them to the list.
#pragma once

#include <CLI/CLI.hpp>

#include "session.h"

namespace qxtool {

void add_device_verbs(CLI::App& app, Session& s, Verbs& verbs);   // device map, device list
void add_block_verbs(CLI::App& app, Session& s, Verbs& verbs);    // block show/set/clear, commit
void add_meter_verbs(CLI::App& app, Session& s, Verbs& verbs);    // meters
void add_endpoint_verbs(CLI::App& app, Session& s, Verbs& verbs); // speaker-config, volume
void add_preset_verbs(CLI::App& app, Session& s, Verbs& verbs);   // preset save, preset load
void add_doctor_verb(CLI::App& app, Session& s, Verbs& verbs);
void add_install_verbs(CLI::App& app, Session& s, Verbs& verbs); // install, uninstall
void add_attach_verbs(CLI::App& app, Session& s, Verbs& verbs);  // attach, detach
// serve: the control panel in the browser (serve/), refused where the build has no server.
void add_serve_verb(CLI::App& app, Session& s, Verbs& verbs);

// The effect verbs, in the reference engine's terms (docs/engine-blocks.md).
void add_eq_verbs(CLI::App& app, Session& s, Verbs& verbs);
void add_bass_verb(CLI::App& app, Session& s, Verbs& verbs);
void add_fold_verb(CLI::App& app, Session& s, Verbs& verbs);
void add_loudness_verb(CLI::App& app, Session& s, Verbs& verbs);
void add_limiter_verb(CLI::App& app, Session& s, Verbs& verbs);
void add_delay_verb(CLI::App& app, Session& s, Verbs& verbs);
void add_width_verb(CLI::App& app, Session& s, Verbs& verbs);

} // namespace qxtool
