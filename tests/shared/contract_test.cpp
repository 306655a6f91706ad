// The contract's constants against what the docs publish to engine authors, installers and
// control applications: the header is the one source in code, so a wrong digit there would be
// shared by the module, its tools and their tests, and only the documents can tell.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "qxapo/com/contract.h"
#include "qxplat/strings.h"

namespace {

std::string Doc(const char* name) {
    std::ifstream in(std::string(QXT_DOCS_DIR) + "/" + name);
    EXPECT_TRUE(in) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// "{XXXXXXXX-...}" as StringFromGUID2 writes it.
std::string Braced(REFGUID g) {
    WCHAR text[40] = {};
    EXPECT_EQ(StringFromGUID2(g, text, 40), 39);
    return qx::to_utf8(text);
}

struct Published {
    const char* what;
    const char* doc;
    // The first group is the braced GUID, the second (if any) the property id.
    const char* pattern;
    GUID guid;
    int pid; // -1: a class id
};

TEST(Contract, EveryIdentifierIsTheOneTheDocsPublish) {
    using namespace qxapo::com;
    const Published cases[] = {
        {"GFX class", "registration.md", R"(`CLSID\\(\{[0-9A-Fa-f-]{36}\})` \(GFX\))",
         CLSID_QXAPOGFX, -1},
        {"LFX class", "registration.md", R"(`CLSID\\(\{[0-9A-Fa-f-]{36}\})` \(LFX\))",
         CLSID_QXAPOLFX, -1},
        {"GFX in the FX properties", "windows.md",
         R"(\| `\{[0-9A-F-]{36}\},\d+` \| post-mix effect: the GFX \| `(\{[0-9A-F-]{36}\})`)",
         CLSID_QXAPOGFX, -1},
        {"LFX in the FX properties", "windows.md",
         R"(\| `\{[0-9A-F-]{36}\},\d+` \| pre-mix effect: the LFX \| `(\{[0-9A-F-]{36}\})`)",
         CLSID_QXAPOLFX, -1},
        {"GFX FX key", "windows.md", R"(\| `(\{[0-9A-F-]{36}\}),(\d+)` \| post-mix effect)",
         kGfxFxKey.fmtid, static_cast<int>(kGfxFxKey.pid)},
        {"LFX FX key", "windows.md", R"(\| `(\{[0-9A-F-]{36}\}),(\d+)` \| pre-mix effect)",
         kLfxFxKey.fmtid, static_cast<int>(kLfxFxKey.pid)},
        {"ParamTimeKey", "module.md", R"(\| `ParamTimeKey` (\{[0-9A-F-]{36}\}),(\d+))",
         kParamTimeKey.fmtid, static_cast<int>(kParamTimeKey.pid)},
        {"StreamRateKey", "module.md", R"(\| `StreamRateKey` (\{[0-9A-F-]{36}\}),(\d+))",
         kStreamRateKey.fmtid, static_cast<int>(kStreamRateKey.pid)},
        {"LocalEffectKey", "module.md", R"(\| `LocalEffectKey` (\{[0-9A-F-]{36}\}),(\d+))",
         kLocalEffectKey.fmtid, static_cast<int>(kLocalEffectKey.pid)},
        {"second format", "mmdevice.md", R"(\| the second format \| `(\{[0-9A-F-]{36}\}),(\d+)`)",
         kSecondFormatKey.fmtid, static_cast<int>(kSecondFormatKey.pid)},
    };
    for (const Published& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = Doc(c.doc);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, std::regex(c.pattern)));
        EXPECT_EQ(Upper(m[1].str()), Braced(c.guid));
        if (c.pid >= 0) {
            EXPECT_EQ(std::stoi(m[2].str()), c.pid);
        }
    }
}

TEST(Contract, TheParameterStoreIsWhereTheDocsSay) {
    const std::string text = Doc("module.md");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(registry\s+HKLM\\(\S+))")));
    EXPECT_EQ(m[1].str(), qx::to_utf8(qxapo::com::kParamStoreRoot));
}

} // namespace
