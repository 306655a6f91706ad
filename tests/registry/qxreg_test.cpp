// The qxreg tool: what it prints, its exit status and its one-line errors.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <algorithm>
#include <fstream>

#include "fixture.h"

extern char** environ;

namespace regtest {
namespace {

struct Outcome {
    int status = -1;
    int signal = 0; // the one that ended it, if any
    std::string out, err;
};

std::string tool_path() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    return self.substr(0, self.rfind('/')) + "/qxreg";
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Tool : public RegistryTest {
  protected:
    // Runs qxreg on this test's registry file with `input` as its standard input.
    Outcome run(std::vector<std::string> args, const std::string& input = "") {
        return run_on(path_, std::move(args), input);
    }
    // The same on another registry file.
    Outcome run_on(const std::string& registry, std::vector<std::string> args,
                   const std::string& input = "") {
        std::string base = path_ + ".run";
        std::ofstream(base + ".in") << input;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, (base + ".in").c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (base + ".out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (base + ".err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string exe = tool_path();
        args.insert(args.begin(), {exe, "--registry", registry});
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        Outcome r;
        pid_t pid = -1;
        // The tool opens the file itself: let go of it here first.
        qx::registry::use_file(path_);
        // Whatever this process ignores, the tool starts with every signal's default action.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ), 0);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        r.out = slurp(base + ".out");
        r.err = slurp(base + ".err");
        for (const char* s : {".in", ".out", ".err"})
            std::remove((base + s).c_str());
        return r;
    }
};

std::size_t lines(const std::string& s) {
    return std::count(s.begin(), s.end(), '\n');
}

TEST_F(Tool, AddThenQueryPrintsNameTypeAndData) {
    struct Case {
        std::vector<std::string> add;
        std::string line;
    };
    const Case cases[] = {
        {{"-v", "ParamTime", "-t", "REG_DWORD", "-d", "42"},
         "    ParamTime    REG_DWORD    0x2a\n"},
        {{"-v", "Big", "-t", "REG_QWORD", "-d", "0x100000000"},
         "    Big    REG_QWORD    0x100000000\n"},
        {{"-v", "Block0", "-t", "REG_BINARY", "-d", "01ff80"},
         "    Block0    REG_BINARY    01FF80\n"},
        {{"--ve", "-d", "Grüße"}, "    (Default)    REG_SZ    Grüße\n"},
        {{"-v", "List", "-t", "REG_MULTI_SZ", "-d", "a\\0b"},
         "    List    REG_MULTI_SZ    a\\0b\n"},
        {{"-v", "Path", "-t", "reg_expand_sz", "-d", "%HOME%"},
         "    Path    REG_EXPAND_SZ    %HOME%\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"add", "HKLM\\Software\\Velmora\\0"};
        args.insert(args.end(), c.add.begin(), c.add.end());
        Outcome r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    Outcome q = run({"query", "hklm\\software\\velmora\\0"});
    ASSERT_EQ(q.status, 0) << q.err;
    EXPECT_TRUE(q.out.starts_with("\nHKEY_LOCAL_MACHINE\\software\\velmora\\0\n")) << q.out;
    for (const auto& c : cases)
        EXPECT_NE(q.out.find(c.line), std::string::npos) << c.line << " in\n" << q.out;

    Outcome one = run({"query", "HKEY_LOCAL_MACHINE\\Software\\Velmora\\0", "-v", "paramtime"});
    ASSERT_EQ(one.status, 0);
    EXPECT_EQ(one.out,
              "\nHKEY_LOCAL_MACHINE\\Software\\Velmora\\0\n    paramtime    REG_DWORD    0x2a\n\n");

    Outcome tree = run({"query", "HKLM\\Software", "-s"});
    EXPECT_NE(tree.out.find("HKEY_LOCAL_MACHINE\\Software\\Velmora\\0\n    ParamTime"),
              std::string::npos)
        << tree.out;
    Outcome flat = run({"query", "HKLM\\Software\\Velmora"});
    EXPECT_NE(flat.out.find("HKEY_LOCAL_MACHINE\\Software\\Velmora\\0\n"), std::string::npos);
}

TEST_F(Tool, FailuresExitWithOneAndOneLineNamingWhatAndWhy) {
    ASSERT_EQ(run({"add", "HKCU\\Software\\T", "-v", "x", "-t", "REG_DWORD", "-d", "1"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string names;
        std::string why;
    };
    const Case cases[] = {
        {{"query", "HKCU\\Software\\Missing"},
         "",
         "HKEY_CURRENT_USER\\Software\\Missing",
         "not found"},
        {{"query", "HKCU\\Software\\T", "-v", "nope"}, "", "\"nope\"", "not found"},
        {{"query", "HKEY_USERS\\x"}, "", "HKEY_USERS\\x", "not provided"},
        {{"query", "HKEY_NOPE\\x"}, "", "HKEY_NOPE\\x", "unknown root"},
        {{"add", "HKCU\\Software\\T", "-v", "d", "-t", "REG_DWORD", "-d", "4294967296"},
         "",
         "\"d\"",
         "invalid data for REG_DWORD"},
        {{"add", "HKCU\\Software\\T", "-v", "b", "-t", "REG_BINARY", "-d", "0g"},
         "",
         "\"b\"",
         "invalid data for REG_BINARY"},
        {{"add", "HKCU\\Software\\T", "-v", "t", "-t", "REG_FOO", "-d", "1"},
         "",
         "HKEY_CURRENT_USER\\Software\\T",
         "unknown type"},
        {{"add", "HKCU\\Software\\T", "-v", "x", "-d", "2"}, "no\n", "\"x\"", "not overwritten"},
        {{"delete", "HKCU\\Software\\T", "-v", "gone", "-f"}, "", "\"gone\"", "not found"},
        {{"delete", "HKCU\\Software\\T"}, "", "HKEY_CURRENT_USER\\Software\\T", "not deleted"},
        {{"delete", "HKCU\\Software\\Missing", "-f"},
         "",
         "HKEY_CURRENT_USER\\Software\\Missing",
         "not found"},
        {{"import", "/nonexistent/file.reg"}, "", "/nonexistent/file.reg", "can't read"},
    };
    for (const auto& c : cases) {
        Outcome r = run(c.args, c.input);
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        EXPECT_TRUE(r.err.starts_with("qxreg: ")) << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    }
    // Nothing was changed by the refusals.
    Outcome q = run({"query", "HKCU\\Software\\T", "-v", "x"});
    EXPECT_NE(q.out.find("REG_DWORD    0x1"), std::string::npos);
    // An answer of yes lets it through.
    EXPECT_EQ(run({"add", "HKCU\\Software\\T", "-v", "x", "-d", "two"}, "yes\n").status, 0);
    EXPECT_EQ(run({"delete", "HKCU\\Software\\T"}, "y\n").status, 0);
    EXPECT_EQ(run({"query", "HKCU\\Software\\T"}).status, 1);
}

TEST_F(Tool, ExportAndImportThroughFiles) {
    ASSERT_EQ(run({"add", "HKCR\\CLSID\\{A2414C63-45E9-48db-9C94-EB7D28494D08}\\InprocServer32",
                   "--ve", "-d", "/opt/qx/QXAPODll.dll"})
                  .status,
              0);
    ASSERT_EQ(run({"add", "HKCR\\CLSID\\{A2414C63-45E9-48db-9C94-EB7D28494D08}\\InprocServer32",
                   "-v", "ThreadingModel", "-d", "Both"})
                  .status,
              0);
    std::string file = path_ + ".reg";
    ASSERT_EQ(run({"export", "HKCR\\CLSID", file}).status, 0);
    std::string exported = slurp(file);
    ASSERT_EQ(exported.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(run({"export", "HKCR\\CLSID", file}, "n\n").status, 1); // exists: asks first
    EXPECT_EQ(run({"export", "HKCR\\CLSID", file, "-y"}).status, 0);

    ASSERT_EQ(run({"delete", "HKLM\\Software\\Classes\\CLSID", "-f"}).status, 0);
    ASSERT_EQ(run({"import", file}).status, 0);
    Outcome q =
        run({"query", "HKCR\\CLSID\\{A2414C63-45E9-48DB-9C94-EB7D28494D08}\\InprocServer32"});
    EXPECT_NE(q.out.find("(Default)    REG_SZ    /opt/qx/QXAPODll.dll"), std::string::npos)
        << q.out;
    EXPECT_NE(q.out.find("ThreadingModel    REG_SZ    Both"), std::string::npos);

    std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n[HKCU\\Software\\New]\n"
                           "\"a\"=dword:1\n\"b\"=hex:zz\n";
    Outcome bad = run({"import", file});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find(file + ":5: "), std::string::npos) << bad.err;
    EXPECT_EQ(run({"query", "HKCU\\Software\\New"}).status, 1);
    std::remove(file.c_str());
}

// reg.exe's spellings: / or -, any case, options before or after KEY.
TEST_F(Tool, TakesTheSpellingsOfRegExe) {
    const std::string key = "HKCU\\Software\\Spell";
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out; // found in standard output (or, failing, in the error line)
    };
    const Case cases[] = {
        {{"add", key, "-ve", "-d", "dflt"}, "", 0, ""},
        {{"ADD", key, "/V", "Num", "/T", "REG_DWORD", "/D", "5", "/F"}, "", 0, ""},
        {{"add", "/v", "Before", "/d", "b", key}, "", 0, ""},
        {{"Add", key, "/v", "List", "/t", "REG_MULTI_SZ", "/d", "a#b#c", "/s", "#"}, "", 0, ""},
        {{"query", key, "/ve"}, "", 0, "(Default)    REG_SZ    dflt"},
        {{"QUERY", "/v", "num", key}, "", 0, "num    REG_DWORD    0x5"},
        {{"query", key, "-v", "List"}, "", 0, "List    REG_MULTI_SZ    a\\0b\\0c"},
        {{"query", key, "-v", "e"}, "", 1, "not found"}, // -ve was not read as -v e
        {{"add", key, "/v", "Before", "/d", "again"}, "maybe\nyes\n", 0, ""},
        {{"query", key, "/v", "Before"}, "", 0, "REG_SZ    again"},
        {{"delete", key, "-ve"}, "what?\nN\n", 1, "not deleted"},
        {{"delete", key, "/VA", "/F"}, "", 0, ""},
        {{"query", key, "/v", "Num"}, "", 1, "not found"},
        {{"query", key, "/ve"}, "", 1, "not found"},
        {{"query", "HKU\\.DEFAULT"}, "", 1, "not provided"},
        {{"copy", key, key + "2"}, "", 1, "not provided"},
        {{"query", key, "/z"}, "", 1, "not provided"},
        {{"query", key, "/reg:64"}, "", 1, "not provided"},
        {{"add", key, "-x"}, "", 1, "unknown option"},
        {{"add"}, "", 1, "KEY missing"},
        {{"add", key, "/v"}, "", 1, "needs a value NAME"},
        {{"add", key, "/v", "a", "/ve"}, "", 1, "can't be used with /ve"},
        {{"frobnicate", key}, "", 1, "unknown command"},
        {{"add", key + "\\\\"}, "", 1, "empty key name"},
        {{"--version"}, "", 0, "qxreg "},
        {{"--help"}, "", 0, "Exit status: 0 success; 1 failure"},
        {{"add", "/?"}, "", 0, "Usage: qxreg ADD KEY"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        Outcome r = run(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(lines(r.err), 1u) << r.err;
            EXPECT_TRUE(r.err.starts_with("qxreg: ")) << r.err;
            EXPECT_NE(r.err.find(c.out), std::string::npos) << r.err;
        }
    }
    Outcome help = run({"--help"});
    for (const char* part : {"KEY ", "FILE ", "y or yes", "Not provided", "COPY", "/reg:32"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    // One trailing backslash is ignored.
    EXPECT_EQ(run({"add", key + "\\"}).status, 0);
}

// Failures name the file that was asked for and say what is wrong with it.
TEST_F(Tool, RegistryFileProblemsAreNamedWithTheirReason) {
    const std::string text_file = path_ + ".text";
    std::ofstream(text_file) << "just some text, not a database\n";
    const std::string folder = path_ + ".folder";
    std::filesystem::create_directories(folder);
    struct Case {
        std::string registry, why;
    };
    const Case cases[] = {
        {text_file, "not a registry file"},
        {folder, "is a folder"},
        {"/proc/no-such/registry.db", "can't create the folder /proc/no-such"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.registry);
        Outcome r = run_on(c.registry, {"query", "HKLM\\Software"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(c.registry.substr(0, 13)), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    }
    EXPECT_EQ(slurp(text_file), "just some text, not a database\n");
    std::remove(text_file.c_str());
    std::filesystem::remove(folder);

    // A corrupt file: the message says so and where help is.
    ASSERT_EQ(run({"add", "HKCU\\Software\\C", "/v", "x", "/d", std::string(8000, 'x')}).status, 0);
    for (int i = 0; i < 40; ++i)
        run({"add", "HKCU\\Software\\C\\" + std::to_string(i) + std::string(200, 'k')});
    // This process opens and closes the file last, which moves the log into the file.
    qx::registry::use_file(path_);
    open(HKEY_CURRENT_USER, u"Software\\C");
    qx::registry::use_file(path_ + ".elsewhere");
    {
        std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4096);
        std::string junk(256 * 1024, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    Outcome r = run({"query", "HKCU\\Software\\C", "/s"});
    remove_db(path_ + ".elsewhere");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("corrupt"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(".recover"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(path_), std::string::npos) << r.err;
}

TEST_F(Tool, BadInputIsRefusedBeforeAnythingIsWritten) {
    // A value name too long: the key is not made either.
    Outcome r = run({"add", "HKCU\\Software\\Half\\Sub", "-v", std::string(16384, 'n')});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("16,383"), std::string::npos) << r.err;
    EXPECT_EQ(run({"query", "HKCU\\Software\\Half"}).status, 1);
    // A folder given as the file to import.
    const std::string folder = path_ + ".dir";
    std::filesystem::create_directories(folder);
    r = run({"import", folder});
    std::filesystem::remove(folder);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("is a folder"), std::string::npos) << r.err;
}

// A write that fails part way (here: past the largest file this process may write, as a full
// disk would) leaves an existing file as it was and no new or temporary file behind.
TEST_F(Tool, AnExportThatCantBeWrittenChangesNoFile) {
    std::string big(2000, 'd');
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(
            run({"add", "HKCU\\Software\\Big", "/v", "v" + std::to_string(i), "/d", big}).status,
            0);
    const std::string dir = path_ + ".export";
    std::filesystem::create_directories(dir);
    const std::string old_file = dir + "/backup.reg", new_file = dir + "/new.reg";
    std::ofstream(old_file) << "the old backup\n";
    Outcome r_old, r_new;
    {
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        auto previous = ::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG
        struct rlimit small = saved;
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        r_old = run({"export", "HKCU\\Software\\Big", old_file, "/y"});
        r_new = run({"export", "HKCU\\Software\\Big", new_file});
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, previous);
    }
    for (const Outcome* r : {&r_old, &r_new}) {
        EXPECT_EQ(r->status, 1);
        EXPECT_EQ(lines(r->err), 1u) << r->err;
        EXPECT_NE(r->err.find("can't write the file"), std::string::npos) << r->err;
    }
    EXPECT_EQ(slurp(old_file), "the old backup\n");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"backup.reg"});
    // Without the limit the same export replaces the file.
    EXPECT_EQ(run({"export", "HKCU\\Software\\Big", old_file, "/y"}).status, 0);
    EXPECT_GT(slurp(old_file).size(), 64u * 1024);
    std::filesystem::remove_all(dir);
}

// Under a file-size limit a write that would pass it is an error said as such, not a kill by
// SIGXFSZ, and nothing of it is in the registry.
TEST_F(Tool, AFileSizeLimitIsAnErrorNotAKill) {
    ASSERT_EQ(run({"add", "HKCU\\Software\\Small", "/v", "a", "/d", "x"}).status, 0);
    Outcome r;
    {
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        auto previous = ::signal(SIGXFSZ, SIG_IGN); // this process stays within it anyway
        struct rlimit small = saved;
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        r = run({"add", "HKCU\\Software\\Small", "/v", "big", "/d", std::string(100000, 'b')});
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, previous);
    }
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(path_), std::string::npos) << r.err;
    Outcome q = run({"query", "HKCU\\Software\\Small", "/v", "big"});
    EXPECT_EQ(q.status, 1) << q.out;
    EXPECT_EQ(run({"query", "HKCU\\Software\\Small", "/v", "a"}).status, 0);
}

} // namespace
} // namespace regtest
