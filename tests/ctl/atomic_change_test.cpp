// What qxapo-ctl changes, other processes see whole or not at all: a preset load or a profile
// import killed at any moment leaves the parameter store wholly as it was or wholly as asked,
// and verbs that read a block and write it back, run side by side, lose no change.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "ctl_process.h"
#include "engines/riruv/block_layout.h"
#include "qxtools/endpoints.h"
#include "qxtools/param_store.h"
#include "qxplat/com.h"
#include "qxplat/devices.h"

namespace {

namespace store = qxtool::store;
namespace layout = riruv::layout;
using ctltest::CtlProcess;
using ctltest::run_ctl_process;

// What the effects would take from a device: each block's on/off and data.
using State = std::vector<std::pair<bool, std::optional<std::vector<BYTE>>>>;

State state_of(std::int32_t n) {
    State s;
    for (int k = 0; k < store::kBlockCount; ++k) {
        store::Block b = store::read_block(n, k);
        s.emplace_back(b.enabled(), b.data);
    }
    return s;
}

class AtomicChange : public ctltest::SpeakersTest {
  protected:
    // Runs `a` and `b` to completion for the states they leave, then `rounds` times starts the
    // one the store does not hold and kills it (SIGKILL) after a random time up to a little
    // more than a whole run takes: the store must then hold one of the two states whole.
    void kill_at_random(const std::vector<std::string>& a, const std::vector<std::string>& b,
                        int rounds) {
        auto timed = [&](const std::vector<std::string>& args) {
            auto start = std::chrono::steady_clock::now();
            auto r = run_ctl_process(args, dir_);
            EXPECT_EQ(r.status, 0) << r.err;
            return std::chrono::steady_clock::now() - start;
        };
        auto run_time = timed(a);
        const State sa = state_of(0);
        run_time = std::max(run_time, timed(b));
        const State sb = state_of(0);
        ASSERT_NE(sa, sb);
        std::mt19937 random(12345);
        std::uniform_int_distribution<long> delay(
            0, std::chrono::duration_cast<std::chrono::microseconds>(run_time).count() * 6 / 5);
        bool holds_b = true;
        int old_kept = 0, new_whole = 0;
        for (int i = 0; i < rounds; ++i) {
            {
                CtlProcess p(holds_b ? a : b, dir_);
                std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
                p.signal(SIGKILL);
                p.wait();
            }
            const State now = state_of(0);
            const bool is_a = now == sa, is_b = now == sb;
            ASSERT_TRUE(is_a || is_b) << "round " << i << ": a mixture of the two";
            if (is_b == holds_b)
                ++old_kept;
            else
                ++new_whole;
            holds_b = is_b;
        }
        // Both ends must have been met, or the kills missed the change altogether.
        EXPECT_GT(old_kept, 0);
        EXPECT_GT(new_whole, 0);
        std::printf("%d rounds: %d left the old state, %d the new one\n", rounds, old_kept,
                    new_whole);
    }
};

// A preset of every block: the engine's blocks with a ranged float at one end of its range,
// the others raw words; `which` tells the two presets apart in every block.
std::string preset_text(int which) {
    std::string blocks;
    for (std::uint32_t k = 0; k < riruv::kBlockCount; ++k) {
        std::vector<std::uint32_t> words(std::max<std::uint32_t>(layout::WordCount(k), 1));
        for (std::uint32_t w = 0; w < words.size(); ++w)
            words[w] = layout::DefaultWord(k, w);
        if (layout::WordCount(k) == 0)
            words[0] = 0xA0000000u + static_cast<std::uint32_t>(which) * 0x100 + k;
        for (std::uint32_t w = 0; w < words.size(); ++w)
            if (const layout::Word* d = layout::Find(k, w);
                d && d->kind == layout::Kind::F32 && d->ranged) {
                words[w] =
                    std::bit_cast<std::uint32_t>(static_cast<float>(which ? d->max : d->min));
                break;
            }
        std::string hex;
        char buf[3];
        for (BYTE byte : store::words_to_bytes(words)) {
            std::snprintf(buf, sizeof buf, "%02x", byte);
            hex += buf;
        }
        blocks += std::string(k ? ", " : "") + "{\"id\": " + std::to_string(k) +
                  ", \"switch\": " + std::to_string((k + which) % 2) + ", \"data\": \"" + hex +
                  "\"}";
    }
    return R"({"format": "qxapo-preset", "version": 1, "blocks": [)" + blocks + "]}";
}

TEST_F(AtomicChange, APresetLoadKilledAnywhereLeavesTheOldOrTheNewStateWhole) {
    std::ofstream(dir_ + "/a.json") << preset_text(0);
    std::ofstream(dir_ + "/b.json") << preset_text(1);
    kill_at_random({"preset", "load", "a.json"}, {"preset", "load", "b.json"}, 500);
}

TEST_F(AtomicChange, AProfileImportKilledAnywhereLeavesTheOldOrTheNewStateWhole) {
    for (int which : {0, 1}) {
        std::ofstream out(dir_ + (which ? "/b.txt" : "/a.txt"));
        out << "Preamp: " << (which ? -6 : -2) << " dB\n";
        for (int f = 1; f <= 15; ++f)
            out << "Filter " << f << ": ON PK Fc " << 100 * f << " Hz Gain "
                << (which ? -f : f) / 2.0 << " dB Q 1\n";
    }
    kill_at_random({"eq", "import", "a.txt"}, {"eq", "import", "b.txt"}, 500);
}

// Eight loops side by side, each setting the gain of its own band of one bank many times: every
// verb reads the whole bank and writes it back, so without one transaction each they overwrite
// each other's bands.
TEST_F(AtomicChange, ParallelEqBandLoopsLoseNoUpdate) {
    constexpr int kLoops = 8, kRounds = 25;
    std::vector<std::thread> loops;
    std::vector<int> failures(kLoops, 0);
    for (int band = 0; band < kLoops; ++band)
        loops.emplace_back([&, band] {
            for (int r = 1; r <= kRounds; ++r) {
                auto o = run_ctl_process({"eq", "band", std::to_string(band), "--type", "peak",
                                          "--gain", std::to_string(r - 12), "--no-commit"},
                                         dir_);
                failures[static_cast<std::size_t>(band)] += o.status != 0;
            }
        });
    for (auto& t : loops)
        t.join();
    const auto words = store::bytes_to_words(*store::read_block(0, riruv::block::kEq).data);
    for (int band = 0; band < kLoops; ++band) {
        EXPECT_EQ(failures[static_cast<std::size_t>(band)], 0) << "band " << band;
        const std::uint32_t at = riruv::word::Band(static_cast<std::uint32_t>(band));
        EXPECT_EQ(words[at + riruv::word::kBandType], 1u) << "band " << band;
        EXPECT_EQ(std::bit_cast<float>(words[at + riruv::word::kBandGain]),
                  static_cast<float>(kRounds - 12))
            << "band " << band << " lost its last change";
    }
}

} // namespace

namespace {

// Setups run at once (a package's post-install step and a user, say) make one default endpoint,
// and each says it is done.
TEST(ConcurrentSetup, ThreeSetupsAtOnceMakeOneSpeakers) {
    const std::string dir = ctltest::scratch_dir(), reg = dir + "/setup.db";
    for (int round = 0; round < 8; ++round) {
        for (const char* suffix : {"", "-wal", "-shm", "-qxgen"})
            std::remove((reg + suffix).c_str());
        std::vector<std::unique_ptr<CtlProcess>> setups;
        for (int i = 0; i < 3; ++i)
            setups.push_back(std::make_unique<CtlProcess>(std::vector<std::string>{"setup"}, dir,
                                                          "/dev/null", reg, "qxapo-host"));
        for (auto& p : setups) {
            auto r = p->wait();
            EXPECT_EQ(r.status, 0) << "round " << round << ": " << r.err;
        }
        auto list =
            CtlProcess({"--json", "endpoint", "list"}, dir, "/dev/null", reg, "qxapo-host").wait();
        ASSERT_EQ(list.status, 0) << list.err;
        std::size_t speakers = 0;
        for (std::size_t at = 0; (at = list.out.find("\"Speakers\"", at)) != std::string::npos;
             ++at)
            ++speakers;
        EXPECT_EQ(speakers, 1u) << "round " << round << ": " << list.out;
    }
}

} // namespace
