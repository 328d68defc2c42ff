/*
 * Checks the install lock between real processes: LockHolder starts a child that takes a folder's
 * lock, and this process then asks for the same lock directly or through an UpdateController that
 * has to recover old state. Start returns true only once the child has signalled its event, so a
 * test knows who owns the lock before it goes on. The tests cover the mutex name, other spellings
 * of the folder, takeover after the holder is killed, a missing folder and the controller's
 * limited wait.
 */
#include "update/core/install_lock.h"
#include "update/core/state_directory.h"

#include "support/child_process.h"
#include "support/engine_test_helpers.h"
#include "support/fake_clock.h"
#include "support/job_outcome.h"
#include "support/test_paths.h"
#include "support/test_text.h"
#include "update/core/file_operations.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <optional>

namespace aw::update {
namespace {

using aw::test::TempDir;
using aw::test::writeFile;
using test::native;
using test::thrownFailure;

const Failure kBusy{FailureKind::InstallFolderBusy};

// Another process holding the install lock of a folder.
class LockHolder {
public:
    // True once the child holds the lock.
    bool start(const std::wstring& folder, DWORD holdMs)
    {
        ready_ = aw::test::createInheritableEvent();
        // The child reads the handle back as a decimal number, which is valid there only because
        // the event is inheritable. The folder must not end in a backslash, which would escape the
        // closing quote.
        const std::wstring tail = std::to_wstring(reinterpret_cast<std::uintptr_t>(ready_.get())) + L" " +
                                  std::to_wstring(holdMs) + L" \"" + folder + L"\"";
        if (!child_.start(aw::test::binDir() / L"install_lock_holder.exe", tail, true)) {
            return false;
        }
        HANDLE waits[] = {ready_.get(), child_.handle()};
        // The lowest signalled index wins, so a child that signals and exits at once still counts
        // as a success. Index 1 alone means it ended without the lock.
        return ::WaitForMultipleObjects(2, waits, FALSE, 20000) == WAIT_OBJECT_0;
    }
    DWORD waitExit(DWORD timeoutMs) { return child_.waitExit(timeoutMs); }
    void kill() { child_.terminate(); }

private:
    aw::UniqueHandle ready_;
    aw::test::ChildProcess child_;
};

std::wstring lower(std::wstring text)
{
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

TEST(InstallLock, NamesTheMutexAfterTheDirectoryIdentity)
{
    EXPECT_EQ(installLockName(1, 0, 4294967295u), L"Local\\AshgroveWardenUpdate-1-0-4294967295");

    TempDir dir;
    // A directory can be opened with CreateFileW only with FILE_FLAG_BACKUP_SEMANTICS.
    aw::UniqueHandle directory(::CreateFileW(native(dir).c_str(), FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    ASSERT_TRUE(::GetFileInformationByHandle(directory.get(), &information));
    const std::wstring name =
        installLockName(information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow);

    InstallLock lock = acquireInstallLock(native(dir), 0);
    ASSERT_TRUE(lock.held());
    aw::UniqueHandle opened(::OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
    EXPECT_TRUE(opened) << "the lock is not the mutex other launchers look for";
}

TEST(InstallLock, ExcludesAnotherProcessWhateverTheSpellingAndIsTakenOverWhenAbandoned)
{
    TempDir dir;
    TempDir other;
    const std::wstring root = native(dir);
    LockHolder holder;
    ASSERT_TRUE(holder.start(lower(root), 60000));

    for (const std::wstring& spelling : {root, aw::test::upper(root), lower(root)}) {
        EXPECT_EQ(thrownFailure([&] { acquireInstallLock(spelling, 0); }), kBusy);
    }
    EXPECT_TRUE(acquireInstallLock(native(other), 0).held());

    // A launcher that crashes while holding the lock abandons its mutex.
    holder.kill();
    // With no wait allowed, this succeeds only if an abandoned mutex counts as acquired.
    InstallLock lock = acquireInstallLock(root, 0);
    EXPECT_TRUE(lock.held());

    LockHolder second;
    // The child finds the lock busy and exits with 2 without signalling, which proves that the
    // takeover gave real ownership.
    EXPECT_FALSE(second.start(aw::test::upper(root), 0));
    EXPECT_EQ(second.waitExit(10000), 2u);

    lock.release();
    LockHolder third;
    EXPECT_TRUE(third.start(root, 0));
    EXPECT_EQ(third.waitExit(10000), 0u);
}

TEST(InstallLock, ReportsAFolderThatCannotBeOpened)
{
    TempDir dir;
    EXPECT_EQ(thrownFailure([&] { acquireInstallLock(native(dir) + L"\\missing", 0); }),
              (Failure{FailureKind::OpenFile, 2}));
}

TEST(RecoveryJob, WaitsUpToSevenSecondsForTheLock)
{
    TempDir dir;
    writeFile(dir / L"LauncherUpdate.ini", "[Update]\n");
    const std::wstring installDir = native(dir) + L"\\";

    {
        // The holder keeps the lock: the wait runs out and nothing is touched.
        aw::test::FakeClockInPlace fake;
        LockHolder holder;
        ASSERT_TRUE(holder.start(native(dir), 60000));
        UpdateController controller;
        controller.open(installDir);
        EXPECT_TRUE(aw::test::endsIn(controller, UpdateState::Failed));
        EXPECT_EQ(controller.snapshot().failure, kBusy);
        // The fake clock records one wait of 7000 ms that ran out, so the test need not last that
        // long.
        EXPECT_EQ(fake.clock.timedOutWaits(), std::vector<DWORD>{7000});
        EXPECT_TRUE(legacyStatePresent(native(dir)));
        holder.kill();
    }
    {
        // It lets go in time.
        LockHolder holder;
        ASSERT_TRUE(holder.start(native(dir), 1500));
        UpdateController controller;
        const ULONGLONG start = ::GetTickCount64();
        controller.open(installDir);
        EXPECT_TRUE(aw::test::snapshotIs(controller.snapshot(), UpdateState::Recovering));
        EXPECT_TRUE(aw::test::endsIn(controller, UpdateState::NotChecked));
        // The lower bound is below the 1500 ms hold because part of it passes before the clock is
        // read. The upper bound stays under the 7000 ms limit, so the release ended the wait.
        const ULONGLONG elapsed = ::GetTickCount64() - start;
        EXPECT_EQ(controller.snapshot().failure, std::nullopt);
        EXPECT_GE(elapsed, 1000u);
        EXPECT_LE(elapsed, 6000u);
        holder.kill();
    }
    EXPECT_EQ(aw::test::readFile(dir / L"AshgroveWarden" / L".launcher-state" / L"source.ini"), "[Update]\n");
    EXPECT_FALSE(legacyStatePresent(native(dir)));
}

}  // namespace
}  // namespace aw::update
