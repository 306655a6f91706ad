// Whose file it is: a registry file is marked as one, other files are refused and left as they
// were, files of the first layout are upgraded, and no default place means an error.
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

#include "fixture.h"

namespace regtest {
namespace {

using File = RegistryTest;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Runs SQL on a file directly, as another program would.
void sql(const std::string& path, const char* text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, text, nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

std::int64_t pragma(const std::string& path, const char* name) {
    sqlite3* db = nullptr;
    std::int64_t v = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        std::string q = std::string("PRAGMA ") + name;
        if (sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return v;
}

TEST_F(File, ANewFileIsMarkedAsARegistry) {
    create(HKEY_CURRENT_USER, u"Software\\Mark");
    qx::registry::use_file("");
    EXPECT_EQ(pragma(path_, "application_id"), 0x51585247);
    EXPECT_EQ(pragma(path_, "user_version"), 2);
}

TEST_F(File, AnotherProgramsDatabaseIsRefusedAndLeftAsItWas) {
    qx::registry::use_file("");
    remove_db(path_);
    sql(path_, "CREATE TABLE notes(x); INSERT INTO notes VALUES('mine');");
    const std::string before = slurp(path_);
    qx::registry::use_file(path_);
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &k), ERROR_CANTOPEN);
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_CANTOPEN);
    std::string problem = qx::registry::file_problem();
    EXPECT_NE(problem.find(path_), std::string::npos) << problem;
    EXPECT_NE(problem.find("not a registry file"), std::string::npos) << problem;
    qx::registry::use_file("");
    EXPECT_EQ(slurp(path_), before);
    EXPECT_FALSE(exists(path_ + "-wal"));
    // Nothing of ours is left beside it either.
    EXPECT_FALSE(exists(path_ + "-qxgen"));
}

TEST_F(File, AFileOfANewerVersionIsRefused) {
    create(HKEY_CURRENT_USER, u"Software\\Later");
    qx::registry::use_file("");
    sql(path_, "PRAGMA user_version = 3");
    qx::registry::use_file(path_);
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Later", 0, KEY_READ, &k),
              ERROR_CANTOPEN);
    EXPECT_NE(qx::registry::file_problem().find("newer version"), std::string::npos)
        << qx::registry::file_problem();
    qx::registry::use_file("");
    EXPECT_EQ(pragma(path_, "user_version"), 3);
}

TEST_F(File, AFileOfTheFirstLayoutIsUpgradedWithEverythingInIt) {
    qx::registry::use_file("");
    remove_db(path_);
    // The first layout: every key with its folded full path.
    sql(path_, R"sql(
PRAGMA journal_mode=WAL;
CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,
  name BLOB NOT NULL, path BLOB NOT NULL UNIQUE, class BLOB,
  volatile INTEGER NOT NULL DEFAULT 0, mtime INTEGER NOT NULL);
CREATE INDEX keys_by_parent ON keys(parent, path);
CREATE TABLE vals(key INTEGER NOT NULL, fold BLOB NOT NULL, name BLOB NOT NULL,
  type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));
CREATE TABLE meta(k TEXT PRIMARY KEY, v);
)sql");
    struct Row {
        int id, parent;
        std::u16string name, path;
    };
    const Row rows[] = {
        {1, 0, u"HKEY_LOCAL_MACHINE", u"HKEY_LOCAL_MACHINE"},
        {2, 0, u"HKEY_CURRENT_USER", u"HKEY_CURRENT_USER"},
        {3, 1, u"Software", u"HKEY_LOCAL_MACHINE\\SOFTWARE"},
        {4, 3, u"Classes", u"HKEY_LOCAL_MACHINE\\SOFTWARE\\CLASSES"},
        {5, 3, u"Velmora", u"HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA"},
        {6, 5, u"Dev0", u"HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\DEV0"},
    };
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    for (const auto& r : rows) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO keys(id, parent, name, path, mtime) VALUES(?,?,?,?,0)",
                           -1, &st, nullptr);
        sqlite3_bind_int(st, 1, r.id);
        sqlite3_bind_int(st, 2, r.parent);
        sqlite3_bind_blob(st, 3, r.name.data(), static_cast<int>(r.name.size() * 2),
                          SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 4, r.path.data(), static_cast<int>(r.path.size() * 2),
                          SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
    }
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO vals VALUES(6, ?1, ?2, 4, ?3)", -1, &st, nullptr);
    const std::u16string fold = u"PARAMTIME", name = u"ParamTime";
    const std::vector<BYTE> data = dword_bytes(42);
    sqlite3_bind_blob(st, 1, fold.data(), 18, SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, name.data(), 18, SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 3, data.data(), 4, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);

    qx::registry::use_file(path_);
    Key dev = open(HKEY_LOCAL_MACHINE, u"software\\velmora\\DEV0", KEY_ALL_ACCESS);
    DWORD type = 0;
    std::vector<BYTE> got;
    ASSERT_EQ(get(dev.get(), u"paramtime", &type, &got), ERROR_SUCCESS);
    EXPECT_EQ(got, data);
    create(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\Dev1"); // new ids don't meet the old ones
    Key velmora = open(HKEY_LOCAL_MACHINE, u"Software\\Velmora");
    WCHAR buf[16];
    DWORD cch = 16;
    ASSERT_EQ(RegEnumKeyExW(velmora.get(), 1, buf, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(buf, cch), u"Dev1");
    qx::registry::use_file("");
    EXPECT_EQ(pragma(path_, "application_id"), 0x51585247);
}

TEST_F(File, ACorruptFileSaysSoAndWhereHelpIs) {
    Key k = create(HKEY_CURRENT_USER, u"Software\\Many");
    for (int i = 0; i < 300; ++i)
        create(k.get(), qx::from_utf8("key " + std::to_string(i) + std::string(100, 'x')));
    k.reset();
    qx::registry::use_file("");
    // Everything after the first page (the file's header and table list) overwritten.
    {
        std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4096);
        std::string junk(64 * 1024, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    qx::registry::use_file(path_);
    HKEY h = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Many\\key 7", 0, KEY_READ, &h),
              ERROR_REGISTRY_CORRUPT);
}

TEST_F(File, WithoutAnyPlaceForTheFileTheErrorSaysToSetQxRegistry) {
    struct Saved {
        const char* name;
        std::string value;
        bool set;
    };
    Saved saved[] = {
        {"QX_REGISTRY", "", false}, {"HOME", "", false}, {"XDG_STATE_HOME", "", false}};
    for (auto& s : saved) {
        const char* v = std::getenv(s.name);
        s.set = v != nullptr;
        s.value = v ? v : "";
        ::unsetenv(s.name);
    }
    qx::registry::use_file("");
    HKEY k = nullptr;
    LSTATUS e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &k);
    std::string problem = qx::registry::file_problem();
    for (auto& s : saved)
        if (s.set)
            ::setenv(s.name, s.value.c_str(), 1);
    EXPECT_EQ(e, ERROR_CANTOPEN);
    EXPECT_NE(problem.find("set QX_REGISTRY"), std::string::npos) << problem;
    EXPECT_FALSE(exists(".local/state/qxapo/registry.db"));
}

} // namespace
} // namespace regtest
