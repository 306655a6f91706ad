// The registry shared by processes: a writer and a reader at once, and a writer killed mid-burst.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <cstring>
#include <string>
#include <thread>

#include "child.h"
#include "fixture.h"
#include "qxplat/trace.h"

namespace regtest {
namespace {

using Processes = RegistryTest;

constexpr int kBlocks = 8;

// Reads ParamTime and every block in one call; all must carry the same change number.
LSTATUS read_set(DWORD* n) {
    HKEY k = nullptr;
    LSTATUS e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\0", 0, KEY_READ, &k);
    if (e != ERROR_SUCCESS)
        return e;
    std::vector<std::u16string> names = {u"ParamTime"};
    for (int b = 0; b < kBlocks; ++b)
        names.push_back(u"Block" + qx::from_utf8(std::to_string(b)));
    std::vector<VALENTW> list;
    for (auto& name : names)
        list.push_back({name.data(), 0, 0, 0});
    BYTE buf[4 + 16 * kBlocks];
    DWORD size = sizeof buf;
    e = RegQueryMultipleValuesW(k, list.data(), static_cast<DWORD>(list.size()),
                                reinterpret_cast<LPWSTR>(buf), &size);
    RegCloseKey(k);
    if (e != ERROR_SUCCESS)
        return e;
    std::memcpy(n, buf, 4);
    for (int i = 0; i < 16 * kBlocks; ++i)
        if (buf[4 + i] != ((*n >> (8 * (i % 4))) & 0xFF))
            return ERROR_INVALID_DATA; // torn: blocks of another change than ParamTime
    return ERROR_SUCCESS;
}

LSTATUS read_counter(DWORD* n) {
    DWORD size = 4;
    return RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\0", u"Counter", RRF_RT_REG_DWORD,
                        nullptr, n, &size);
}

TEST_F(Processes, AReaderNeverSeesATornOrLostWrite) {
    Child writer(path_, {"writer", "2.5"});
    DWORD last_set = 0, last_counter = 0;
    unsigned reads = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    unsigned long reported = 0, n = 0;
    // Read while the writer runs, keeping pace with its reports; its output ends with it.
    while (std::chrono::steady_clock::now() < end) {
        DWORD set_n = 0, counter = 0;
        LSTATUS e = read_set(&set_n);
        if (e == ERROR_FILE_NOT_FOUND)
            continue; // not written yet
        ASSERT_EQ(e, ERROR_SUCCESS);
        ASSERT_GE(set_n, last_set);
        last_set = set_n;
        e = read_counter(&counter);
        if (e != ERROR_FILE_NOT_FOUND) {
            ASSERT_EQ(e, ERROR_SUCCESS);
            ASSERT_GE(counter, last_counter);
            last_counter = counter;
        }
        ++reads;
        if (last_set > 0 && reads % 64 == 0 && !writer.next(&n))
            break;
        reported = n > reported ? n : reported;
    }
    while (writer.next(&n))
        reported = n;
    EXPECT_EQ(writer.wait(), 0);
    ASSERT_GT(reported, 10u);
    // Every change that returned is there, in this process too.
    DWORD final_set = 0, final_counter = 0;
    ASSERT_EQ(read_set(&final_set), ERROR_SUCCESS);
    ASSERT_EQ(read_counter(&final_counter), ERROR_SUCCESS);
    EXPECT_EQ(final_set, reported);
    EXPECT_EQ(final_counter, reported);
    EXPECT_GT(reads, 10u);
}

TEST_F(Processes, AKilledWriterLosesNothingThatReturned) {
    unsigned long reported = 0;
    {
        Child writer(path_, {"writer", "0"});
        unsigned long n = 0;
        DWORD seen = 0;
        while (reported < 40 && writer.next(&n)) {
            reported = n;
            if (reported % 10 == 0)
                read_set(&seen); // leaves results cached in this process
        }
        writer.kill();
        while (writer.next(&n))
            reported = n;
        int status = writer.wait();
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    DWORD n = 0;
    ASSERT_EQ(read_set(&n), ERROR_SUCCESS);
    EXPECT_GE(n, reported);
    EXPECT_LE(n, reported + 1); // one more may have committed before its report
    // A fresh process opens the file and finds the same.
    Child check(path_, {"check"});
    unsigned long checked = 0;
    ASSERT_TRUE(check.next(&checked));
    EXPECT_EQ(checked, n);
    EXPECT_EQ(check.wait(), 0);
}

TEST_F(Processes, AChangeByAnotherProcessIsSeenAtOnce) {
    DWORD n = 0;
    EXPECT_EQ(read_set(&n), ERROR_FILE_NOT_FOUND); // cached as missing in this process
    {
        Child writer(path_, {"writer", "0"});
        unsigned long got = 0;
        ASSERT_TRUE(writer.next(&got));
        ASSERT_EQ(read_set(&n), ERROR_SUCCESS);
        EXPECT_GE(n, 1u);
        DWORD first = n;
        while (writer.next(&got) && got < first + 3) {
        }
        ASSERT_EQ(read_set(&n), ERROR_SUCCESS);
        EXPECT_GE(n, first + 3);
    }
}

// What this process read and keeps is read again once another process changed it: values read
// through a handle, with and without a subkey name, and a key that was missing.
TEST_F(Processes, ResultsKeptHereAreRereadAfterAnotherProcessWrites) {
    Key dev = create(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\0");
    ASSERT_EQ(set(dev.get(), u"Counter", REG_DWORD, dword_bytes(1)), ERROR_SUCCESS);
    struct Read {
        const char* what;
        std::function<LSTATUS(DWORD*)> read;
    };
    const Read reads[] = {
        {"RegQueryValueExW",
         [&](DWORD* v) {
             DWORD size = sizeof *v;
             return RegQueryValueExW(dev.get(), u"Counter", nullptr, nullptr,
                                     reinterpret_cast<BYTE*>(v), &size);
         }},
        {"RegGetValueW on the handle",
         [&](DWORD* v) {
             DWORD size = sizeof *v;
             return RegGetValueW(dev.get(), nullptr, u"Counter", RRF_RT_REG_DWORD, nullptr, v,
                                 &size);
         }},
        {"RegGetValueW with a subkey",
         [&](DWORD* v) {
             DWORD size = sizeof *v;
             return RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\0", u"Counter",
                                 RRF_RT_REG_DWORD, nullptr, v, &size);
         }},
        {"a missing key opened",
         [&](DWORD* v) {
             HKEY k = nullptr;
             LSTATUS e = RegOpenKeyExW(dev.get(), u"Later", 0, KEY_READ, &k);
             RegCloseKey(k);
             *v = e == ERROR_SUCCESS ? 2 : 1;
             return e == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : e;
         }},
    };
    for (int round = 0; round < 2; ++round)
        for (const auto& r : reads) {
            SCOPED_TRACE(r.what);
            DWORD v = 0;
            ASSERT_EQ(r.read(&v), ERROR_SUCCESS);
            EXPECT_EQ(v, 1u);
        }
    Child setter(path_, {"set", "2"});
    int status = setter.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const auto& r : reads) {
        SCOPED_TRACE(r.what);
        DWORD v = 0;
        ASSERT_EQ(r.read(&v), ERROR_SUCCESS);
        EXPECT_EQ(v, 2u);
    }
}

// Only values change in the other process, in exactly the key read here and in a key beside it:
// what this process keeps of that key is read again, what it keeps of the other stays right.
TEST_F(Processes, AValueChangedByAnotherProcessInTheKeyReadHereIsSeen) {
    Key dev0 = create(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\0");
    Key dev1 = create(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\1");
    ASSERT_EQ(set(dev0.get(), u"Counter", REG_DWORD, dword_bytes(1)), ERROR_SUCCESS);
    ASSERT_EQ(set(dev1.get(), u"Counter", REG_DWORD, dword_bytes(10)), ERROR_SUCCESS);
    auto read = [](HKEY k) {
        DWORD v = 0, size = sizeof v;
        EXPECT_EQ(
            RegQueryValueExW(k, u"Counter", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
            ERROR_SUCCESS);
        return v;
    };
    auto run = [&](std::vector<std::string> args) {
        Child c(path_, std::move(args));
        int status = c.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    };
    for (DWORD n = 2; n < 6; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(read(dev0.get()), n - 1); // kept here from now on
        EXPECT_EQ(read(dev1.get()), 10 + n - 2);
        run({"value", "Software\\Velmora\\0", std::to_string(n)});
        EXPECT_EQ(read(dev0.get()), n);
        EXPECT_EQ(read(dev1.get()), 10 + n - 2);
        run({"value", "Software\\Velmora\\1", std::to_string(10 + n - 1)});
        EXPECT_EQ(read(dev1.get()), 10 + n - 1);
        EXPECT_EQ(read(dev0.get()), n);
    }
}

// Processes starting together on a registry file that does not exist yet all find it whole.
TEST_F(Processes, ManyProcessesCreatingTheFileAtOnceAllSucceed) {
    constexpr int kRounds = 8, kAtOnce = 12;
    for (int round = 0; round < kRounds; ++round) {
        std::string file = path_ + ".race" + std::to_string(round);
        remove_db(file);
        std::vector<std::unique_ptr<Child>> children;
        for (int i = 0; i < kAtOnce; ++i)
            children.push_back(
                std::make_unique<Child>(file, std::vector<std::string>{"set", std::to_string(i)}));
        for (auto& c : children) {
            int status = c->wait();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        remove_db(file);
    }
}

// With another process holding the write lock (as a long import does): opening the file and
// every read go on at once, and a write gives up after the timeout with ERROR_TIMEOUT.
TEST_F(Processes, ReadersNeverWaitAndWritersGiveUpInTime) {
    Key dev = create(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\0");
    ASSERT_EQ(set(dev.get(), u"Counter", REG_DWORD, dword_bytes(1)), ERROR_SUCCESS);
    dev.reset();
    Child holder(path_, {"hold"});
    unsigned long locked = 0;
    ASSERT_TRUE(holder.next(&locked));
    qx::registry::use_file(path_); // opened anew, as by a process starting now
    constexpr auto kTimeout = std::chrono::milliseconds(1500);
    qx::registry::set_timeout(kTimeout);
    DWORD v = 0;
    ASSERT_EQ(read_counter(&v), ERROR_SUCCESS);
    EXPECT_EQ(v, 1u);
    Key k = open(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\0", KEY_ALL_ACCESS);
    WCHAR name[16];
    DWORD cch = 16;
    EXPECT_EQ(RegEnumValueW(k.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    std::string exported;
    EXPECT_EQ(qx::registry::export_reg(u"HKLM\\Software\\Velmora", &exported), ERROR_SUCCESS);

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(set(k.get(), u"Counter", REG_DWORD, dword_bytes(2)), ERROR_TIMEOUT);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, kTimeout - std::chrono::milliseconds(50));
    EXPECT_LT(waited, std::chrono::seconds(30)); // the bound is kept, not a minute more
    holder.kill();
    holder.wait();
    EXPECT_EQ(set(k.get(), u"Counter", REG_DWORD, dword_bytes(3)), ERROR_SUCCESS);
    qx::registry::set_timeout(std::chrono::minutes(1));
    ASSERT_EQ(read_counter(&v), ERROR_SUCCESS);
    EXPECT_EQ(v, 3u);
}

// A thread of this process waiting for another process's write lock holds up no other thread
// of the process: a reader goes on, and so does the process's own file opening.
TEST_F(Processes, AWaitingWriterHoldsUpNoReaderOfItsProcess) {
    Key dev = create(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\0");
    ASSERT_EQ(set(dev.get(), u"Counter", REG_DWORD, dword_bytes(1)), ERROR_SUCCESS);
    Child holder(path_, {"hold"});
    unsigned long locked = 0;
    ASSERT_TRUE(holder.next(&locked));
    qx::registry::set_timeout(std::chrono::seconds(20));
    std::atomic<bool> writer_done{false};
    std::thread writer([&] {
        EXPECT_EQ(set(dev.get(), u"Counter", REG_DWORD, dword_bytes(2)), ERROR_SUCCESS);
        writer_done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the writer is waiting now
    for (int i = 0; i < 50; ++i) {
        DWORD v = 0;
        ASSERT_EQ(read_counter(&v), ERROR_SUCCESS);
        EXPECT_EQ(v, 1u);
    }
    EXPECT_FALSE(writer_done.load()) << "the reads waited for the writer";
    holder.kill();
    holder.wait();
    writer.join();
    qx::registry::set_timeout(std::chrono::minutes(1));
    DWORD v = 0;
    ASSERT_EQ(read_counter(&v), ERROR_SUCCESS);
    EXPECT_EQ(v, 2u);
}

// A wait for another process's write lock longer than 10 ms leaves a trace line naming the
// thread, the call and the time, whether the write then went through or gave up.
TEST_F(Processes, ALongWaitIsTraced) {
    Key dev = create(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\0");
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    qx::trace::configure("registry", out);
    {
        Child holder(path_, {"hold"});
        unsigned long locked = 0;
        ASSERT_TRUE(holder.next(&locked));
        qx::registry::set_timeout(std::chrono::milliseconds(100));
        EXPECT_EQ(set(dev.get(), u"Counter", REG_DWORD, dword_bytes(1)), ERROR_TIMEOUT);
        qx::registry::set_timeout(std::chrono::seconds(20));
        std::thread killer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            holder.kill();
        });
        EXPECT_EQ(set(dev.get(), u"Counter", REG_DWORD, dword_bytes(2)), ERROR_SUCCESS);
        killer.join();
        holder.wait();
    }
    qx::registry::set_timeout(std::chrono::minutes(1));
    qx::trace::configure("", nullptr);
    std::string text;
    std::rewind(out);
    char buf[512];
    while (std::fgets(buf, sizeof buf, out))
        text += buf;
    std::fclose(out);
    const std::string thread = "thread " + std::to_string(::gettid()) + " waited ";
    auto first = text.find(thread);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find("ms for the write lock in RegSetValueExW and gave up", first),
              std::string::npos)
        << text;
    auto second = text.find(thread, first + 1);
    ASSERT_NE(second, std::string::npos) << text;
    auto line_end = text.find('\n', second);
    EXPECT_EQ(text.substr(second, line_end - second).find("gave up"), std::string::npos) << text;
    // The time is what the call waited: at least the 150 ms until the lock came free.
    double ms = std::atof(text.c_str() + second + thread.size());
    EXPECT_GE(ms, 140.0) << text;
}

// A registry file and folder this user may not write to are read as they are.
TEST_F(Processes, AReadOnlyFileIsReadable) {
    char dir_template[] = "/tmp/qx-readonly-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template, file = dir + "/registry.db";
    qx::registry::use_file(file);
    {
        Key dev = create(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\0");
        ASSERT_EQ(set(dev.get(), u"Counter", REG_DWORD, dword_bytes(7)), ERROR_SUCCESS);
    }
    qx::registry::use_file(path_); // closes the file: its log goes back into it
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    ASSERT_EQ(::chmod((file + "-qxgen").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    std::string err_file = path_ + ".err";
    int status = 0;
    unsigned long read = 99, write = 99, value = 0;
    {
        Child reader(file, {"readonly"}, err_file);
        ASSERT_TRUE(reader.next(&read));
        ASSERT_TRUE(reader.next(&write));
        ASSERT_TRUE(reader.next(&value));
        status = reader.wait();
    }
    std::ifstream err(err_file);
    std::string problem;
    std::getline(err, problem);
    std::remove(err_file.c_str());
    ::chmod(dir.c_str(), 0755);
    remove_db(file);
    ::rmdir(dir.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read, static_cast<unsigned long>(ERROR_SUCCESS));
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(write, static_cast<unsigned long>(ERROR_CANTWRITE));
    EXPECT_NE(problem.find("read-only"), std::string::npos) << problem;
}

} // namespace
} // namespace regtest
