/*
 * Turns what a user types into speaker layouts, speaker masks, GUIDs and audio endpoints, and
 * turns those back into text. resolve_endpoint is the main path: it lists the endpoints once, then
 * picks the default, a match by GUID or endpoint id, or a match by name. Where a choice would be
 * ambiguous it throws an Error that says how to name one, instead of guessing. Mistyped layouts
 * and speakers end with kExitUsage.
 */
#include "qxtools/endpoints.h"

#include <algorithm>
#include <cstdio>

#include "qxtools/tool_error.h"

namespace qxtool {

// Names must be lower case, because layout_by_name lowers only the user's text. The table is built
// on the first call and lasts for the rest of the program, so references into it stay valid.
const std::vector<Layout>& layouts() {
    static const std::vector<Layout> all = {
        {"mono", KSAUDIO_SPEAKER_MONO, 1},
        {"stereo", KSAUDIO_SPEAKER_STEREO, 2},
        {"quad", KSAUDIO_SPEAKER_QUAD, 4},
        {"5.1", KSAUDIO_SPEAKER_5POINT1, 6},
        {"5.1-surround", KSAUDIO_SPEAKER_5POINT1_SURROUND, 6},
        {"7.1", KSAUDIO_SPEAKER_7POINT1_SURROUND, 8},
        {"7.1-wide", KSAUDIO_SPEAKER_7POINT1, 8},
    };
    return all;
}

namespace {
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}
} // namespace

const Layout& layout_by_name(const std::string& name) {
    for (const auto& l : layouts())
        if (lower(name) == l.name)
            return l;
    std::string names;
    for (const auto& l : layouts())
        names += (names.empty() ? "" : ", ") + std::string(l.name);
    throw Error("layout " + name, "unknown (use " + names + ")", kExitUsage);
}

// A mask outside the table comes back as hex, for example "0x7", a form parse_speaker_mask can
// read.
std::string layout_name(DWORD mask) {
    for (const auto& l : layouts())
        if (l.mask == mask)
            return l.name;
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(mask));
    return buf;
}

// Takes a number or a comma-separated list of speakers: "FL,FR" gives 0x1 | 0x2 = 0x3. Empty text
// and "none" give 0. A leading digit selects the number form.
DWORD parse_speaker_mask(const std::string& text) {
    static const std::pair<const char*, DWORD> speakers[] = {
        {"fl", SPEAKER_FRONT_LEFT},
        {"fr", SPEAKER_FRONT_RIGHT},
        {"fc", SPEAKER_FRONT_CENTER},
        {"lfe", SPEAKER_LOW_FREQUENCY},
        {"bl", SPEAKER_BACK_LEFT},
        {"br", SPEAKER_BACK_RIGHT},
        {"flc", SPEAKER_FRONT_LEFT_OF_CENTER},
        {"frc", SPEAKER_FRONT_RIGHT_OF_CENTER},
        {"bc", SPEAKER_BACK_CENTER},
        {"sl", SPEAKER_SIDE_LEFT},
        {"sr", SPEAKER_SIDE_RIGHT},
    };
    if (text.empty() || lower(text) == "none")
        return 0;
    if (std::isdigit(static_cast<unsigned char>(text[0]))) {
        std::size_t used = 0;
        unsigned long v = 0;
        try {
            // Base 0 reads "0x3F" as hex and a leading 0 as octal, so "010" is 8.
            v = std::stoul(text, &used, 0);
        } catch (const std::exception&) {
            used = 0;
        }
        // The whole text must be used, so "3x" is refused. After a failed conversion used is 0,
        // which can't equal the size of this non-empty text.
        if (used != text.size() || v > 0xFFFFFFFFul)
            throw Error("speaker mask " + text, "not a number", kExitUsage);
        return static_cast<DWORD>(v);
    }
    DWORD mask = 0;
    std::size_t start = 0;
    // With <=, a trailing comma still yields one last empty item, so "fl," is refused. Blanks
    // aren't trimmed either: "fl, fr" fails on " fr".
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::string item = lower(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        bool found = false;
        for (const auto& [name, bit] : speakers)
            if (item == name) {
                mask |= bit;
                found = true;
            }
        if (!found)
            throw Error("speaker " + item, "unknown (use FL, FR, FC, LFE, BL, BR, SL, SR, ...)",
                        kExitUsage);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return mask;
}

std::string guid_text(REFGUID guid) {
    // The text form is 38 characters and a terminating null, which fits in 40.
    WCHAR buf[40] = {};
    StringFromGUID2(guid, buf, 40);
    return to_utf8(buf);
}

std::optional<GUID> parse_guid(const std::string& text) {
    std::string t = text;
    if (!t.empty() && t.front() != '{')
        t = "{" + t + "}";
    // 32 hex digits, 4 hyphens and 2 braces make 38; a GUID typed without braces has just gained
    // them.
    if (t.size() != 38)
        return std::nullopt;
    GUID g{};
    WText w = from_utf8(t);
    if (FAILED(CLSIDFromString(w.c_str(), &g)))
        return std::nullopt;
    return g;
}

std::string endpoint_id_text(REFGUID guid) {
    return to_utf8(endpoint_id(guid));
}

// A default that is set but not active is an error, not a reason to fall back on another endpoint.
// Only with no default set does a single active endpoint stand in for it.
Endpoint default_endpoint_of(const std::vector<Endpoint>& all) {
    if (auto e = default_endpoint(all)) {
        if (e->state != DEVICE_STATE_ACTIVE)
            throw Error("default endpoint " + to_utf8(e->name),
                        "not active (choose another with: " + std::string(default_endpoint_hint()) +
                            ")");
        return *e;
    }
    std::vector<const Endpoint*> active;
    // Endpoints for which private_copy_owner finds an owner aren't candidates. The pointers refer
    // into `all`; the caller gets a copy.
    for (const auto& e : all)
        if (e.state == DEVICE_STATE_ACTIVE && !private_copy_owner(e))
            active.push_back(&e);
    if (active.empty())
        throw Error("endpoint", std::string("none is active (") + no_endpoint_hint() + ")");
    if (active.size() == 1)
        return *active.front();
    // Taking one of several would move every tool's target whenever an endpoint is added.
    std::vector<std::string> sorted;
    for (const auto* e : active)
        sorted.push_back(to_utf8(e->name));
    // Sorted so that the message doesn't depend on the listing order.
    std::sort(sorted.begin(), sorted.end());
    std::string names;
    for (const auto& n : sorted)
        names += (names.empty() ? "" : ", ") + n;
    throw Error("endpoint", "no default is set and " + std::to_string(active.size()) +
                                " are active (" + names +
                                "): name one with -e, or choose one "
                                "with: " +
                                default_endpoint_hint());
}

Endpoint resolve_endpoint(const std::string& text) {
    auto all = list_endpoints();
    if (text.empty())
        return default_endpoint_of(all);
    GUID g{};
    std::optional<GUID> wanted = parse_guid(text);
    if (!wanted && parse_endpoint_id(from_utf8(text), &g))
        wanted = g;
    // Text that reads as a GUID or an endpoint id is final: if nothing matches, it isn't tried as
    // a name. This path also reaches the private copies that the name search leaves out.
    if (wanted) {
        for (const auto& e : all)
            if (e.guid == *wanted)
                return e;
        throw Error("endpoint " + text, "not found");
    }
    std::vector<Endpoint> named;
    for (const auto& e : all)
        if (equal_nocase(e.name, from_utf8(text)) && !private_copy_owner(e))
            named.push_back(e);
    if (named.empty())
        throw Error("endpoint " + text,
                    std::string("not found (see: ") + endpoint_list_hint() + ")");
    // Names needn't be unique, so a shared one is refused instead of taking the first.
    if (named.size() > 1)
        throw Error("endpoint " + text, "more than one has this name: give its GUID");
    return named.front();
}

} // namespace qxtool
