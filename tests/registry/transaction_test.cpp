// Transactions of the transacted registry API: all or nothing, unseen until committed, ended by
// rollback, close or the death of their process.
#include <random>
#include <thread>

#include "child.h"
#include "fixture.h"
#include "qxplat/ktm.h"

namespace regtest {
namespace {

// Each test works in one transaction held in t_: begin() stores it, create_in() and the direct API
// calls pass it on, and TearDown closes it, so a test stopped by a failed ASSERT still ends its
// transaction. A test that closes t_ itself must put INVALID_HANDLE_VALUE back, or TearDown would
// close the same handle twice.
class Transactions : public RegistryTest {
  protected:
    void TearDown() override {
        if (t_ != INVALID_HANDLE_VALUE)
            CloseHandle(t_);
        // The base runs last, so this test's transaction has ended before the base fixture does
        // its own teardown.
        RegistryTest::TearDown();
    }
    HANDLE begin() {
        // The old value of t_ is overwritten, not closed, so begin() needs t_ to be empty. The
        // zero timeout means the transaction never expires by itself.
        t_ = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
        EXPECT_NE(t_, INVALID_HANDLE_VALUE);
        return t_;
    }
    Key create_in(HKEY root, const char16_t* path) {
        Key k;
        // Needs a live t_. The key may exist already, in which case it is opened; either way, what
        // is written through the returned handle belongs to the transaction.
        EXPECT_EQ(RegCreateKeyTransactedW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                          k.put(), nullptr, t_, nullptr),
                  ERROR_SUCCESS);
        return k;
    }
    // What this process reads outside the transaction.
    static LSTATUS read(const char16_t* key, const char16_t* name, DWORD* v) {
        DWORD size = sizeof *v;
        // The lookup starts from HKEY_LOCAL_MACHINE and not from a transacted handle, which is
        // what puts it outside t_.
        return RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_DWORD, nullptr, v, &size);
    }
    static bool key_exists(const char16_t* key) {
        HKEY k = nullptr;
        LSTATUS e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k);
        if (k)
            RegCloseKey(k);
        // Any failure counts as absence, not only ERROR_FILE_NOT_FOUND.
        return e == ERROR_SUCCESS;
    }
    // CreateTransaction reports failure with INVALID_HANDLE_VALUE and not with null, so that value
    // stands for "no transaction" here.
    HANDLE t_ = INVALID_HANDLE_VALUE;
};

TEST_F(Transactions, ChangesAreUnseenUntilCommittedThenAllSeen) {
    Key outside = create(HKEY_LOCAL_MACHINE, u"Software\\Velmora");
    ASSERT_EQ(set(outside.get(), u"Old", REG_DWORD, dword_bytes(1)), ERROR_SUCCESS);
    DWORD v = 0;
    ASSERT_EQ(read(u"Software\\Velmora", u"Old", &v), ERROR_SUCCESS); // now cached here
    EXPECT_FALSE(key_exists(u"Software\\Velmora\\New"));

    begin();
    Key k = create_in(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\New");
    ASSERT_EQ(set(k.get(), u"A", REG_DWORD, dword_bytes(10)), ERROR_SUCCESS);
    ASSERT_EQ(set(k.get(), u"B", REG_DWORD, dword_bytes(20)), ERROR_SUCCESS);
    Key parent;
    // The handle in `outside` was made without the transaction, so the parent is opened again with
    // t_ to make the change of Old part of the commit.
    ASSERT_EQ(RegOpenKeyTransactedW(HKEY_LOCAL_MACHINE, u"Software\\Velmora", 0, KEY_ALL_ACCESS,
                                    parent.put(), t_, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(set(parent.get(), u"Old", REG_DWORD, dword_bytes(2)), ERROR_SUCCESS);
    // A call that fails inside the transaction does not spoil it: the commit below still succeeds.
    ASSERT_EQ(RegDeleteValueW(parent.get(), u"Missing"), ERROR_FILE_NOT_FOUND);

    // The transaction reads its own changes; nobody else does.
    DWORD size = sizeof v;
    ASSERT_EQ(RegGetValueW(k.get(), nullptr, u"B", RRF_RT_REG_DWORD, nullptr, &v, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(v, 20u);
    EXPECT_FALSE(key_exists(u"Software\\Velmora\\New"));
    ASSERT_EQ(read(u"Software\\Velmora", u"Old", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 1u);

    ASSERT_TRUE(CommitTransaction(t_));
    ASSERT_EQ(read(u"Software\\Velmora\\New", u"A", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 10u);
    ASSERT_EQ(read(u"Software\\Velmora\\New", u"B", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 20u);
    // Old was read as 1 twice before the commit, so a 2 here also shows that a cached value does
    // not outlive it.
    ASSERT_EQ(read(u"Software\\Velmora", u"Old", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 2u);
}

// Every way a transaction ends without a commit discards all of it, key deletions included.
TEST_F(Transactions, AnEndWithoutCommitDiscardsEverything) {
    enum class End { Rollback, CloseHandle, KeyClosedFirstThenHandle };
    // Each round makes Gone outside the transaction, then adds Fresh and deletes Gone inside it,
    // so both a creation and a deletion have to be undone.
    for (End end : {End::Rollback, End::CloseHandle, End::KeyClosedFirstThenHandle}) {
        SCOPED_TRACE(static_cast<int>(end));
        Key base = create(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\Gone");
        ASSERT_EQ(set(base.get(), u"A", REG_DWORD, dword_bytes(1)), ERROR_SUCCESS);
        base.reset();
        begin();
        Key k = create_in(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\Fresh");
        ASSERT_EQ(set(k.get(), u"A", REG_DWORD, dword_bytes(5)), ERROR_SUCCESS);
        ASSERT_EQ(RegDeleteKeyTransactedW(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\Gone", 0, 0, t_,
                                          nullptr),
                  ERROR_SUCCESS);
        switch (end) {
        case End::Rollback:
            // A rollback leaves the handle itself open, so the later commit is refused as already
            // aborted and not as an invalid handle.
            ASSERT_TRUE(RollbackTransaction(t_));
            EXPECT_EQ(set(k.get(), u"B", REG_DWORD, dword_bytes(6)), ERROR_TRANSACTION_NOT_ACTIVE);
            EXPECT_FALSE(CommitTransaction(t_));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TRANSACTION_ALREADY_ABORTED));
            break;
        case End::CloseHandle:
            // Here the key handle outlives the transaction's handle; a write through it must be
            // refused, not fall through to the registry as an ordinary write.
            ASSERT_TRUE(CloseHandle(t_));
            t_ = INVALID_HANDLE_VALUE;
            EXPECT_EQ(set(k.get(), u"B", REG_DWORD, dword_bytes(6)), ERROR_TRANSACTION_NOT_ACTIVE);
            break;
        case End::KeyClosedFirstThenHandle:
            k.reset();
            ASSERT_TRUE(CloseHandle(t_));
            t_ = INVALID_HANDLE_VALUE;
            break;
        }
        k.reset();
        // Only the Rollback case still has a handle at this point. It is closed so that begin() in
        // the next round finds t_ empty.
        if (t_ != INVALID_HANDLE_VALUE) {
            CloseHandle(t_);
            t_ = INVALID_HANDLE_VALUE;
        }
        EXPECT_FALSE(key_exists(u"Software\\Velmora\\Fresh"));
        DWORD v = 0;
        ASSERT_EQ(read(u"Software\\Velmora\\Gone", u"A", &v), ERROR_SUCCESS);
        EXPECT_EQ(v, 1u);
    }
}

TEST_F(Transactions, AnEndedTransactionRefusesMoreAndBadArgumentsAreRefused) {
    begin();
    Key k = create_in(HKEY_LOCAL_MACHINE, u"Software\\Velmora");
    ASSERT_TRUE(CommitTransaction(t_));
    // The handle stays valid after the commit, so a second end is told how the first one went.
    EXPECT_FALSE(CommitTransaction(t_));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TRANSACTION_ALREADY_COMMITTED));
    EXPECT_FALSE(RollbackTransaction(t_));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TRANSACTION_ALREADY_COMMITTED));
    EXPECT_EQ(set(k.get(), u"A", REG_DWORD, dword_bytes(1)), ERROR_TRANSACTION_NOT_ACTIVE);
    Key sub;
    // A null subkey asks for the same key again, so this shows that opening through the old handle
    // is refused as well as writing.
    EXPECT_EQ(RegOpenKeyExW(k.get(), nullptr, 0, KEY_READ, sub.put()),
              ERROR_TRANSACTION_NOT_ACTIVE);
    EXPECT_TRUE(key_exists(u"Software\\Velmora"));

    // Not a transaction: an event's handle, a closed one, none.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HKEY out = nullptr;
    for (HANDLE h : {event, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        EXPECT_EQ(
            RegOpenKeyTransactedW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &out, h, nullptr),
            ERROR_INVALID_HANDLE);
        EXPECT_FALSE(CommitTransaction(h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    CloseHandle(event);
    GUID uow{};
    // The unit of work argument is reserved and must be null; even a pointer to a zeroed GUID is
    // refused.
    EXPECT_EQ(CreateTransaction(nullptr, &uow, 0, 0, 0, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Transactions, ATimedOutTransactionIsRolledBack) {
    // The sixth argument is the timeout, 50 ms. The sleep of 80 ms runs past it by 30 ms with no
    // call in between.
    t_ = CreateTransaction(nullptr, nullptr, 0, 0, 0, 50, nullptr);
    ASSERT_NE(t_, INVALID_HANDLE_VALUE);
    Key k = create_in(HKEY_LOCAL_MACHINE, u"Software\\Velmora");
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(set(k.get(), u"A", REG_DWORD, dword_bytes(1)), ERROR_TRANSACTION_NOT_ACTIVE);
    EXPECT_FALSE(CommitTransaction(t_));
    // An expired transaction reports the same error as one rolled back by hand; there is no
    // separate code for the timeout.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TRANSACTION_ALREADY_ABORTED));
    EXPECT_FALSE(key_exists(u"Software\\Velmora"));
}

// A forked child has the parent's handles, not its transaction: nothing it does through them
// reaches the registry or ends the parent's transaction.
TEST_F(Transactions, AForkedChildCantUseItsParentsTransaction) {
    begin();
    Key k = create_in(HKEY_LOCAL_MACHINE, u"Software\\Velmora");
    ASSERT_EQ(set(k.get(), u"Parent", REG_DWORD, dword_bytes(1)), ERROR_SUCCESS);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Failed expectations in the child would not reach the parent's test result, so they
        // travel in the exit status: 1 for the write, 2 for the commit, 3 for both.
        int bad = 0;
        if (set(k.get(), u"Child", REG_DWORD, dword_bytes(2)) != ERROR_TRANSACTION_NOT_ACTIVE)
            bad |= 1;
        if (CommitTransaction(t_) || GetLastError() != ERROR_TRANSACTION_ALREADY_ABORTED)
            bad |= 2;
        // Closing the copied handle must not roll back the parent's work, which the parent's
        // commit below proves. The child then leaves by _exit, so no destructors or TearDown run
        // in it.
        CloseHandle(t_);
        ::_exit(bad);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(CommitTransaction(t_));
    DWORD v = 0;
    ASSERT_EQ(read(u"Software\\Velmora", u"Parent", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(read(u"Software\\Velmora", u"Child", &v), ERROR_FILE_NOT_FOUND);
    std::string why;
    EXPECT_EQ(qx::registry::check_file(qx::registry::Use::Write, &why), ERROR_SUCCESS) << why;
}

// The round the helper's transactions left: every value, the round's key and the previous
// round's absence must agree.
::testing::AssertionResult round_of(DWORD count, DWORD* round) {
    // On success *round gets the common value; on failure it is left untouched. With count 4 and
    // round 1, V0 to V3 must all be 1, "Round 1" must exist and "Round 0" must not.
    HKEY k = nullptr;
    LSTATUS e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\T", 0, KEY_READ, &k);
    if (e != ERROR_SUCCESS)
        return ::testing::AssertionFailure() << "open: " << e;
    // The owner closes the key on every return below, while k stays in use for the reads.
    Key owner(k);
    DWORD first = 0;
    for (DWORD i = 0; i < count; ++i) {
        std::u16string name = u"V" + qx::from_utf8(std::to_string(i));
        DWORD v = 0, size = 4;
        e = RegGetValueW(k, nullptr, name.c_str(), RRF_RT_REG_DWORD, nullptr, &v, &size);
        if (e != ERROR_SUCCESS)
            return ::testing::AssertionFailure() << "V" << i << ": " << e;
        if (i == 0)
            first = v;
        else if (v != first)
            return ::testing::AssertionFailure() << "V" << i << " is " << v << ", V0 " << first;
    }
    auto has = [&](DWORD n) {
        HKEY sub = nullptr;
        std::u16string name = u"Round " + qx::from_utf8(std::to_string(n));
        LSTATUS r = RegOpenKeyExW(k, name.c_str(), 0, KEY_READ, &sub);
        RegCloseKey(sub);
        return r == ERROR_SUCCESS;
    };
    // Round 0 has no predecessor, and first - 1 would wrap to 4294967295, so the absence check
    // starts at round 1.
    if (!has(first) || (first > 0 && has(first - 1)))
        return ::testing::AssertionFailure() << "round keys disagree with round " << first;
    *round = first;
    return ::testing::AssertionSuccess();
}

// A process killed at any moment of its transaction leaves the registry wholly as it was or
// wholly as the transaction made it: values, a key made and a key deleted.
TEST_F(Transactions, AProcessKilledAtAnyMomentLeavesAllOrNothing) {
    constexpr DWORD kValues = 300;
    constexpr int kKills = 500;
    // An uninterrupted run's length (longer under the sanitizers) sets the range of kill times.
    auto t0 = std::chrono::steady_clock::now();
    {
        // This run also leaves round 0 complete, the state from which the loop below counts.
        Child first(path_, {"txn", "0", std::to_string(kValues)});
        ASSERT_EQ(first.wait(), 0);
    }
    // The measured time includes starting the process. For 8000 us the delays below are drawn from
    // 0 to 10000 us, so about a fifth of them fall after the measured length.
    const auto run_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    // The fixed seed repeats the random numbers, but the delays still depend on run_us and the
    // outcome on scheduling.
    std::mt19937 random(24);
    DWORD round = 0;
    // The two counts can overlap: a child killed between its commit and its exit adds to both.
    int committed = 0, killed = 0;
    for (int i = 0; i < kKills; ++i) {
        Child c(path_, {"txn", std::to_string(round + 1), std::to_string(kValues)});
        // From the start of the process to past its commit.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (run_us * 5 / 4 + 1)));
        c.kill();
        // The child must be gone before the registry is read, or it could still commit between the
        // reads of round_of. A child that finished before the kill has a normal exit status and is
        // not counted as killed.
        int status = c.wait();
        if (WIFSIGNALED(status))
            ++killed;
        DWORD now = 0;
        ASSERT_TRUE(round_of(kValues, &now)) << "after kill " << i;
        ASSERT_TRUE(now == round || now == round + 1) << now << " after round " << round;
        if (now == round + 1)
            ++committed;
        // After a lost round the next child tries the same number again; after a committed one it
        // tries the next.
        round = now;
    }
    // Both outcomes happened often enough for the test to mean something.
    EXPECT_GT(committed, kKills / 20);
    // 500 / 20 is 25, so each outcome must occur at least 26 times.
    EXPECT_GT(killed, kKills / 20);
}

// Another process's open transaction: unseen here, its write lock makes writers here wait (and
// give up at the timeout), and its death frees the lock and leaves nothing.
TEST_F(Transactions, AnotherProcessesOpenTransactionIsUnseenAndDiesWithIt) {
    {
        Child first(path_, {"txn", "0", "4"});
        ASSERT_EQ(first.wait(), 0);
    }
    Child holder(path_, {"txn", "1", "4", "hold"});
    unsigned long ready = 0;
    // Waits until the holder reports; without this, the checks below could run before its
    // transaction is open and pass or fail by chance.
    ASSERT_TRUE(holder.next(&ready));
    DWORD round = 99;
    ASSERT_TRUE(round_of(4, &round));
    EXPECT_EQ(round, 0u);
    // A short limit lets the blocked write below give up after about 300 ms.
    qx::registry::set_timeout(std::chrono::milliseconds(300));
    Key k = open(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\T", KEY_ALL_ACCESS);
    EXPECT_EQ(set(k.get(), u"Other", REG_DWORD, dword_bytes(1)), ERROR_TIMEOUT);
    holder.kill();
    // The lock is freed by the death of the process, so the same write is tried again only once
    // that death is certain.
    holder.wait();
    qx::registry::set_timeout(std::chrono::minutes(1));
    EXPECT_EQ(set(k.get(), u"Other", REG_DWORD, dword_bytes(1)), ERROR_SUCCESS);
    ASSERT_TRUE(round_of(4, &round));
    EXPECT_EQ(round, 0u);
}

} // namespace
} // namespace regtest
