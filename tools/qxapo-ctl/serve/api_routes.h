// The panel's routes: the page and its assets, and the JSON API under /api (docs/panel.md).
// The requests reaching them have passed the checks of panel_server.cpp.
#pragma once

namespace httplib {
class Server;
}

namespace qxtool::panel {

struct PanelContext;

void add_routes(httplib::Server& server, PanelContext& context);

} // namespace qxtool::panel
