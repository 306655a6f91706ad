// The picture's file: written whole, or an Error naming it with nothing left behind, and cairo's
// objects given back on either path (the asan preset's leak check holds this).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plot.h"
#include "qxtools/tool_error.h"

namespace {

namespace fs = std::filesystem;

class PlotFile : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qxhost-plot-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "in-the-way.png" / "inside");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Only what the test made: no picture where it failed, and no temporary.
    void expect_nothing_new() const {
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
        EXPECT_TRUE(fs::exists(dir_ / "p.png"));
        EXPECT_TRUE(fs::is_directory(dir_ / "in-the-way.png" / "inside"));
    }

    fs::path dir_;
};

TEST_F(PlotFile, WritesThePictureOrFailsCleanly) {
    qxhost::PlotData d;
    d.input_level_db = d.output_level_db = {-20, -10, -30};
    qxhost::write_plot(d, "title", (dir_ / "p.png").string());
    EXPECT_GT(fs::file_size(dir_ / "p.png"), 1000u);

    struct Case {
        const char* what;
        fs::path path;
        const char* reason;
    };
    const Case cases[] = {
        // cairo can't create the file: the PNG's own error.
        {"no such folder", dir_ / "missing" / "p.png", "can't write the picture"},
        // the picture is complete and only the rename fails, with cairo's objects still held.
        {"a folder in the way", dir_ / "in-the-way.png", "can't write the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            qxhost::write_plot(d, "title", c.path.string());
            ADD_FAILURE() << "no error";
        } catch (const qxtool::Error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.path.string() + ": " + c.reason, 0), 0u)
                << e.what();
        }
        expect_nothing_new();
    }
}

} // namespace
