// The qxreg tool: what it prints, its exit status and its one-line errors.
#include <spawn.h>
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
        args.insert(args.begin(), {exe, "--registry", path_});
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        Outcome r;
        pid_t pid = -1;
        // The tool opens the file itself: let go of it here first.
        qx::registry::use_file(path_);
        EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

} // namespace
} // namespace regtest
