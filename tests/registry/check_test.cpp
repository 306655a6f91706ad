// What a tool learns before anything else about a registry file it can't use, and error codes
// said by name and meaning.
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

#include "child.h"
#include "fixture.h"
#include "qxplat/error_text.h"

namespace regtest {
namespace {

using Check = RegistryTest;

// Checks what the registry reports about files it can or can't use, and how error codes read as
// text. The file tests go through check(), which empties the caller's string first so that a
// message left from an earlier call can't satisfy a later expectation. They prepare a file through
// the registry, switch away so that it is closed, alter or lock it, then compare the code and
// parts of the message. Which file is in use and the lock timeout belong to the whole process, so
// tests that change them put them back.
LSTATUS check(qx::registry::Use use, std::string* why) {
    why->clear();
    return qx::registry::check_file(use, why);
}

TEST_F(Check, AGoodFileIsUsableForReadingAndWriting) {
    create(HKEY_CURRENT_USER, u"Software\\Fine");
    std::string why;
    EXPECT_EQ(check(qx::registry::Use::Read, &why), ERROR_SUCCESS) << why;
    EXPECT_EQ(check(qx::registry::Use::Write, &why), ERROR_SUCCESS) << why;
}

// Each unusable file: the code, and one line with the file's name and the reason.
TEST_F(Check, AFileThatCantBeUsedIsNamedWithItsReason) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make; // the file, made from a good one
        LSTATUS code;
        const char* reason;
    };
    // Overwrites bytes in place. Opening for both reading and writing without truncation keeps the
    // rest of the file and needs the file to exist.
    auto write_at = [](const std::string& file, std::streamoff at, std::size_t n) {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(at);
        std::string junk(n, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    };
    auto run_sql = [](const std::string& file, const char* text) {
        sqlite3* db = nullptr;
        // The assertion leaves only this lambda, not the test. Where the file has been removed
        // first, SQLite creates a new one here.
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, text, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    };
    // Each maker starts from the same good file. The damaged case overwrites bytes 8192 to 24575,
    // so SQLite's header at the start stays intact and the file still looks like a registry file.
    const Case cases[] = {
        {"text", [](const std::string& f) { std::ofstream(f, std::ios::trunc) << "not a db\n"; },
         ERROR_CANTOPEN, "not a registry file"},
        {"another program's database",
         [&](const std::string& f) {
             // The side files go too, so that nothing of the old registry is beside the new
             // database.
             remove_db(f);
             run_sql(f, "CREATE TABLE notes(x)");
         },
         ERROR_CANTOPEN, "not a registry file"},
        {"a newer layout", [&](const std::string& f) { run_sql(f, "PRAGMA user_version = 9"); },
         ERROR_CANTOPEN, "newer version"},
        // Pages past the first damaged: opening works, the damage shows only when read.
        {"damaged pages", [&](const std::string& f) { write_at(f, 8192, 16384); },
         ERROR_REGISTRY_CORRUPT, ".recover"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = path_ + ".case";
        remove_db(file);
        qx::registry::use_file(file);
        {
            // The 200 names are 105 to 107 characters long, 21,290 characters together, which
            // gives the file enough content for the damage to hit. The inner block closes the
            // handle before the registry switches files.
            Key k = create(HKEY_CURRENT_USER, u"Software\\Many");
            for (int i = 0; i < 200; ++i)
                create(k.get(), qx::from_utf8("key " + std::to_string(i) + std::string(100, 'x')));
        }
        qx::registry::use_file(path_); // closed: its log is in the file now
        c.make(file);
        // The file is opened anew after the change, so the check judges what is on disk now and
        // not what was read before.
        qx::registry::use_file(file);
        std::string why;
        EXPECT_EQ(check(qx::registry::Use::Read, &why), c.code) << why;
        // The message must help someone who sees nothing else, so it has to hold the full path as
        // well as the reason.
        EXPECT_NE(why.find(file), std::string::npos) << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
        // The registry lets go of the case's file before it is removed, and the next round starts
        // from the test's own file.
        qx::registry::use_file(path_);
        remove_db(file);
    }
}

TEST_F(Check, AFileLockedByAnotherProcessIsSaidToBeSoForWritingOnly) {
    create(HKEY_CURRENT_USER, u"Software\\Fine");
    Child holder(path_, {"hold"});
    unsigned long locked = 0;
    // Blocks until the child prints its first number, which is the sign that it holds the lock.
    // Without this wait the write check could run before the lock is taken.
    ASSERT_TRUE(holder.next(&locked));
    // A short limit keeps the test quick, and it shows in the message: 200 ms is said as "0.2 s".
    qx::registry::set_timeout(std::chrono::milliseconds(200));
    std::string why;
    EXPECT_EQ(check(qx::registry::Use::Read, &why), ERROR_SUCCESS) << why;
    EXPECT_EQ(check(qx::registry::Use::Write, &why), ERROR_TIMEOUT);
    // Back to one minute before the remaining checks, because the timeout outlives this test and
    // the error text quotes it.
    qx::registry::set_timeout(std::chrono::minutes(1));
    EXPECT_NE(why.find(path_), std::string::npos) << why;
    EXPECT_NE(why.find("stayed locked by another process for 0.2 s"), std::string::npos) << why;
}

TEST_F(Check, AReadOnlyFileIsFineForReadingOnly) {
    char dir_template[] = "/tmp/qx-check-XXXXXX";
    // mkdtemp writes the chosen name into the array itself, so the array must be writable and is
    // copied to dir only afterwards.
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template, file = dir + "/registry.db";
    qx::registry::use_file(file);
    create(HKEY_CURRENT_USER, u"Software\\Fine");
    qx::registry::use_file(path_);
    // The file is made read-only only once the registry has closed it. The folder follows, so that
    // no side file can be created next to it either.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    const std::string err_file = path_ + ".err";
    // 99 is neither of the expected codes, so a result that was never filled in can't pass for
    // one.
    unsigned long read = 99, write = 99;
    {
        // Child processes do the checks, so the file is opened from the start with the permissions
        // it has now.
        Child reader(file, {"checkfile", "read"});
        ASSERT_TRUE(reader.next(&read));
        reader.wait();
        Child writer(file, {"checkfile", "write"}, err_file);
        ASSERT_TRUE(writer.next(&write));
        // The error file is read only after the writer has ended, when its message is complete.
        writer.wait();
    }
    std::ifstream err(err_file);
    std::string why;
    std::getline(err, why);
    std::remove(err_file.c_str());
    ::chmod(dir.c_str(), 0755);
    // Removing files changes their folder, so this works only after the folder has been made
    // writable again; rmdir then needs it empty.
    remove_db(file);
    ::rmdir(dir.c_str());
    EXPECT_EQ(read, static_cast<unsigned long>(ERROR_SUCCESS));
    EXPECT_EQ(write, static_cast<unsigned long>(ERROR_CANTWRITE));
    EXPECT_NE(why.find(file), std::string::npos) << why;
    EXPECT_NE(why.find("read-only"), std::string::npos) << why;
}

// Needs no registry file, so it doesn't use the fixture. The first case expects "60 s", which
// holds only while the timeout is one minute.
TEST(ErrorText, CodesAreSaidByNameAndMeaning) {
    struct Case {
        long code;
        const char* text;
    };
    const Case cases[] = {
        {ERROR_TIMEOUT, "ERROR_TIMEOUT: the registry stayed locked by another process for 60 s"},
        {ERROR_KEY_DELETED, "ERROR_KEY_DELETED: the key was deleted"},
        {ERROR_REGISTRY_CORRUPT, "ERROR_REGISTRY_CORRUPT: the registry file is corrupt"},
        {ERROR_TRANSACTION_NOT_ACTIVE, "ERROR_TRANSACTION_NOT_ACTIVE: the transaction has ended"},
        {4242, "error 4242"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qx::describe_error(c.code), c.text);
    // Compares the characters, not the pointers. For an unknown code the name is null, so a caller
    // must test it before printing.
    EXPECT_STREQ(qx::error_name(ERROR_CANTWRITE), "ERROR_CANTWRITE");
    EXPECT_EQ(qx::error_name(4242), nullptr);
    // The time is the one in force.
    qx::registry::set_timeout(std::chrono::milliseconds(1500));
    // The text is made from the current timeout at the time of the call: 1500 ms becomes "1.5 s".
    EXPECT_EQ(qx::describe_error(ERROR_TIMEOUT),
              "ERROR_TIMEOUT: the registry stayed locked by another process for 1.5 s");
    qx::registry::set_timeout(std::chrono::minutes(1));
    // HRESULTs: a Win32 code inside one as that code, the others by their own name.
    EXPECT_EQ(qx::describe_hresult(HRESULT_FROM_WIN32(ERROR_TIMEOUT)),
              qx::describe_error(ERROR_TIMEOUT));
    EXPECT_EQ(qx::describe_hresult(REGDB_E_CLASSNOTREG),
              "REGDB_E_CLASSNOTREG: the class is not registered");
    // An HRESULT that is neither a wrapped Win32 code nor known by name comes out as its
    // hexadecimal digits.
    EXPECT_EQ(qx::describe_hresult(QX_HR(0x80041234)), "0x80041234");
}

} // namespace
} // namespace regtest
