// Endpoints as the tools name them: by friendly name, GUID or endpoint id, and the speaker
// layouts the tools take by name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qxtools/platform_seam.h"

namespace qxtool {

struct Layout {
    const char* name;
    DWORD mask;
    WORD channels;
};
// mono, stereo, quad, 5.1, 5.1-surround, 7.1, 7.1-surround.
const std::vector<Layout>& layouts();
// The layout of a name (any letter case); throws Error for an unknown one.
const Layout& layout_by_name(const std::string& name);
// The layout's name for a mask, or the mask in hexadecimal.
std::string layout_name(DWORD mask);
// Speaker names ("FL,FR,FC,LFE,...") or a number (decimal or 0x hex) as a speaker mask.
DWORD parse_speaker_mask(const std::string& text);

std::string guid_text(REFGUID guid);
std::optional<GUID> parse_guid(const std::string& text);

// The endpoint a command means when none is named, among `all`: the chosen default (an Error
// when it is not active); without one, the only active endpoint. Throws Error when there is
// none, or several and none chosen (naming them).
Endpoint default_endpoint_of(const std::vector<Endpoint>& all);

// The endpoint named by text: a braced GUID, an endpoint id, or a friendly name (any letter
// case). Empty text: default_endpoint_of. Throws Error when there is none, or the name fits
// more than one.
Endpoint resolve_endpoint(const std::string& text);

// The "{0.0.0.00000000}.{GUID}" id, in UTF-8.
std::string endpoint_id_text(REFGUID guid);

} // namespace qxtool
