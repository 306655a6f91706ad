// docs/ctl.md's examples as a user types them: every qxapo-ctl command of its shell blocks runs
// on an endpoint "Speakers" (the profile of its text block as headphones.txt, its preset as
// mine.json), and every block a command changes reaches the effects: its switch value changes
// with it, since the effects send again only the blocks whose switch changed.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>

#include "ctl_process.h"
#include "qxtools/endpoints.h"
#include "qxtools/param_store.h"
#include "qxplat/com.h"
#include "qxplat/devices.h"

namespace {

namespace store = qxtool::store;
using ctltest::run_ctl_process;

struct Fenced {
    std::string kind; // the word after ```
    std::vector<std::string> lines;
};

std::vector<Fenced> fenced_blocks(const std::string& page) {
    std::ifstream in(page);
    std::vector<Fenced> all;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```", 0) == 0) {
            if (!inside)
                all.push_back({line.substr(3), {}});
            inside = !inside;
        } else if (inside) {
            all.back().lines.push_back(line);
        }
    }
    return all;
}

// A command line split as the shell splits it: words, double-quoted words, a # comment.
std::vector<std::string> shell_words(const std::string& line) {
    std::vector<std::string> words;
    std::string w;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && c == '#' && !any) {
            break;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any)
                words.push_back(w);
            w.clear();
            any = false;
        } else {
            w.push_back(c);
            any = true;
        }
    }
    if (any)
        words.push_back(w);
    return words;
}

using Snapshot = std::map<int, store::Block>;

Snapshot blocks_of(std::int32_t n) {
    Snapshot s;
    for (int k = 0; k < store::kBlockCount; ++k)
        s[k] = store::read_block(n, k);
    return s;
}

class DocExamples : public ctltest::SpeakersTest {
  protected:
    DocExamples() : SpeakersTest(false) {} // the page maps it

    // Every block whose state (on or off, data) the command changed has a new switch value.
    void expect_changes_counted(const Snapshot& before, const std::string& command) {
        auto n = store::device_number(qxtool::endpoint_id_text(e_.guid));
        if (!n)
            return;
        for (const auto& [k, now] : blocks_of(*n)) {
            const store::Block& was = before.count(k) ? before.at(k) : store::Block{};
            if (was.enabled() != now.enabled() || was.data != now.data) {
                EXPECT_NE(was.switch_value, now.switch_value)
                    << command << ": block " << k << " changed, its switch value did not";
            }
        }
    }
};

TEST_F(DocExamples, EveryCommandOfTheControlPageRunsAndItsChangesReachTheEffects) {
    const auto blocks = fenced_blocks(std::string(QXT_SOURCE_DIR) + "/docs/ctl.md");
    std::vector<std::vector<std::string>> commands;
    for (const auto& b : blocks) {
        if (b.kind == "json")
            std::ofstream(dir_ + "/mine.json") << [&] {
                std::string all;
                for (const auto& l : b.lines)
                    all += l + "\n";
                return all;
            }();
        if (b.kind.empty() && !b.lines.empty() && b.lines[0].rfind("Preamp:", 0) == 0) {
            std::ofstream out(dir_ + "/headphones.txt");
            for (const auto& l : b.lines)
                out << l << "\n";
        }
        if (b.kind != "sh" && b.kind != "bat")
            continue;
        for (const auto& l : b.lines) {
            auto w = shell_words(l);
            if (!w.empty() && w[0] == "qxapo-ctl")
                commands.emplace_back(w.begin() + 1, w.end());
        }
    }
    ASSERT_GE(commands.size(), 8u) << "the page's examples were not found";

    // The page's preset example goes in before the commands, and again after them: the second
    // load changes blocks 0 and 23 back, and the effects must get them.
    commands.insert(commands.begin() + 1, {"preset", "load", "mine.json"});
    commands.push_back({"block", "set", "23", "--on", "--floats", "2", "--commit"});
    commands.push_back({"preset", "load", "mine.json"});
    for (const auto& args : commands) {
        std::string shown;
        for (const auto& a : args)
            shown += " " + a;
        SCOPED_TRACE("qxapo-ctl" + shown);
        auto n = store::device_number(qxtool::endpoint_id_text(e_.guid));
        Snapshot before = n ? blocks_of(*n) : Snapshot{};
        ctltest::Outcome r;
        if (args.size() > 1 && args[0] == "meters" && args[1] == "--watch") {
            // Until Ctrl-C, as the page says: then status 0.
            ctltest::CtlProcess watch(args, dir_);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            watch.signal(SIGINT);
            r = watch.wait();
        } else {
            r = run_ctl_process(args, dir_);
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        expect_changes_counted(before, shown);
    }
    auto n = store::device_number(qxtool::endpoint_id_text(e_.guid));
    ASSERT_TRUE(n);
    EXPECT_TRUE(store::read_block(*n, 23).enabled());
    EXPECT_EQ(store::read_block(*n, 23).data, store::floats_to_bytes({1.0f, 0.5f}));
}

// The raw verbs count every change, so that the effects take it on the next commit; a preset
// load counts only the blocks it changes, so the effects keep the others' state.
TEST_F(DocExamples, RawChangesAdvanceTheChangeCounter) {
    ASSERT_EQ(run_ctl_process({"device", "map", "Speakers", "0"}, dir_).status, 0);
    struct Step {
        std::vector<std::string> args;
        bool counted; // block 1's switch value changes
    };
    const Step steps[] = {
        {{"block", "set", "1", "--on", "--floats", "-12", "--commit"}, true},
        {{"block", "set", "1", "--floats", "0", "--commit"}, true}, // stays on: must still count
        {{"block", "set", "1", "--on", "--commit"}, true},          // asked for: sent again
        {{"preset", "save", "p.json"}, false},
        {{"preset", "load", "p.json"}, false}, // the same state: nothing to send
        {{"block", "clear", "1"}, true},
        {{"preset", "load", "p.json"}, true},
        {{"block", "clear", "1"}, true},
        {{"block", "clear", "1"}, true},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.args[0] + " " + st.args[1]);
        auto before = store::read_block(0, 1).switch_value;
        auto r = run_ctl_process(st.args, dir_);
        ASSERT_EQ(r.status, 0) << r.err;
        auto after = store::read_block(0, 1).switch_value;
        EXPECT_EQ(before != after, st.counted)
            << std::hex << before.value_or(0) << " -> " << after.value_or(0);
    }
    EXPECT_FALSE(store::read_block(0, 1).enabled());
    EXPECT_FALSE(store::read_block(0, 1).data);
}

} // namespace
