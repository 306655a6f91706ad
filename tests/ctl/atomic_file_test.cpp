// The tools' one file writer: a file is replaced whole or not at all, keeps its mode, and no
// temporary is left behind, whether the write, the flush or the rename fails.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qxtools/atomic_file.h"
#include "qxtools/tool_error.h"

namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("qxtools-atomic-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string at(const std::string& name) const { return (dir_ / name).string(); }
    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> r;
        for (const auto& e : fs::directory_iterator(dir_))
            r.push_back(e.path().filename().string());
        std::sort(r.begin(), r.end());
        return r;
    }

    fs::path dir_;
};

TEST_F(AtomicFileTest, WritesANewFileAndReplacesAnOldOneKeepingItsMode) {
    qxtool::write_file_atomically(at("new.json"), "first");
    EXPECT_EQ(slurp(at("new.json")), "first");

    std::ofstream(at("old.json")) << "the old contents";
    ASSERT_EQ(::chmod(at("old.json").c_str(), 0640), 0);
    qxtool::write_file_atomically(at("old.json"), std::string(100000, 'x'));
    EXPECT_EQ(slurp(at("old.json")), std::string(100000, 'x'));
    struct stat st {};
    ASSERT_EQ(::stat(at("old.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(names(), (std::vector<std::string>{"new.json", "old.json"}));
}

// What a library writes by name goes to the documented temporary, which becomes the file only
// on commit; an AtomicFile dropped without commit (an exception) leaves nothing.
TEST_F(AtomicFileTest, TheTemporaryIsBesideTheFileAndGoesWithoutCommit) {
    {
        qxtool::AtomicFile f(at("p.png"));
        EXPECT_EQ(f.temporary(), at(".p.png.partial-" + std::to_string(::getpid())));
        std::ofstream(f.temporary()) << "half a picture";
    }
    EXPECT_TRUE(names().empty());
    qxtool::AtomicFile f(at("p.png"));
    std::ofstream(f.temporary()) << "a picture";
    f.commit();
    EXPECT_EQ(slurp(at("p.png")), "a picture");
    EXPECT_EQ(names(), std::vector<std::string>{"p.png"});
}

// Each way to fail: one Error naming the file, the old file as it was, no temporary left.
TEST_F(AtomicFileTest, AFailureLeavesWhatWasThere) {
    struct Case {
        const char* what;
        std::string path;
        std::string reason;
        std::vector<std::string> left;
    };
    std::ofstream(at("keep.json")) << "kept";
    fs::create_directories(dir_ / "a-folder" / "inside");
    const Case cases[] = {
        {"no such folder",
         at("missing/x.json"),
         "can't write the file: No such file or directory",
         {"a-folder", "keep.json"}},
        {"a folder in the way", at("a-folder"), "can't write the file:", {"a-folder", "keep.json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            qxtool::write_file_atomically(c.path, "new");
            ADD_FAILURE() << "no error";
        } catch (const qxtool::Error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.path + ": " + c.reason, 0), 0u) << e.what();
        }
        EXPECT_EQ(names(), c.left);
    }
    EXPECT_TRUE(fs::is_directory(dir_ / "a-folder" / "inside"));

    // A disk that fills part way (the file size limit stands in for it).
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string what;
    try {
        qxtool::write_file_atomically(at("keep.json"), std::string(1 << 20, 'y'));
    } catch (const qxtool::Error& e) {
        what = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(what, at("keep.json") + ": can't write the file: File too large");
    EXPECT_EQ(slurp(at("keep.json")), "kept");
    EXPECT_EQ(names(), (std::vector<std::string>{"a-folder", "keep.json"}));
}

} // namespace
