/*
 * Checks what marks an install root as having unfinished update work. One test opens a controller
 * on a root and looks at the stored path and the resting state. The other plants small marker
 * files in a fresh folder for each case and puts three separate questions to that folder, so one
 * set of files can give a different answer to each.
 */
#include "update/engine/recovery_job.h"

#include "support/engine_test_helpers.h"
#include "support/job_outcome.h"
#include "support/temp_dir.h"
#include "update/engine/update_controller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace aw::update {
namespace {

using aw::test::stateDir;
using aw::test::writeFile;

TEST(UpdateControllerOpen, StoresTheNormalisedRootAndStaysIdleWithoutPendingWork)
{
    // The root must exist: looking for pending work reads the disk.
    test::TempDir dir;
    UpdateController controller;
    // The folder "sub" is never created, so the ".." has to cancel it by the text of the path. The
    // trailing backslash goes too: "T\sub\..\" is stored as "T".
    controller.open(dir.path().wstring() + L"\\sub\\..\\");
    EXPECT_EQ(controller.installRoot, dir.path().wstring());
    EXPECT_TRUE(aw::test::snapshotIs(controller.snapshot(), UpdateState::NotChecked));
}

// Which records make which question answer yes. The start-up recovers
// whatever is left; the game is refused only while game files may be half
// replaced, so a committed journal or a swap's backup alone lets it start.
TEST(RecoveryQuestions, EachRecordAnswersTheStartUpAndTheGameStartApart)
{
    using Plant = void (*)(const std::filesystem::path& root);
    // The three flags are the expected answers of recordsAwaitRecovery, recoveryDue and
    // gameFilesAwaitRecovery, in that order.
    struct Case {
        const char* name;
        Plant plant;
        bool records;
        bool due;
        bool gameFiles;
    };
    const std::vector<Case> cases = {
        {"nothing", [](const std::filesystem::path&) {}, false, false, false},
        {"unfinished install", [](const std::filesystem::path& root) { writeFile(stateDir(root) / L"active", "x"); },
         true, true, true},
        {"committed install", [](const std::filesystem::path& root) { writeFile(stateDir(root) / L"committed", "x"); },
         true, true, false},
        {"old record folder",
         [](const std::filesystem::path& root) { std::filesystem::create_directories(root / L".ashgrove-update"); },
         true, true, false},
        {"old feed settings", [](const std::filesystem::path& root) { writeFile(root / L"LauncherUpdate.ini", "x"); },
         true, true, false},
        {"old unfinished install",
         [](const std::filesystem::path& root) { writeFile(root / L".ashgrove-update" / L"active", "x"); }, true, true,
         true},
        {"old committed install",
         [](const std::filesystem::path& root) { writeFile(root / L".ashgrove-update" / L"committed", "x"); }, true,
         true, true},
        {"backup of a confirmed swap",
         [](const std::filesystem::path& root) {
             writeFile(stateDir(root) / L"launcher-backup.exe", "MZ");
             // Installed and candidate manifests hold the same text, "release 7", which makes the
             // swap confirmed: recovery is due although no record awaits it.
             writeFile(stateDir(root) / L"launcher-installed.manifest", "release 7");
             writeFile(stateDir(root) / L"launcher-candidate.manifest", "release 7");
         },
         false, true, false},
        {"backup of a swap still unconfirmed",
         [](const std::filesystem::path& root) {
             writeFile(stateDir(root) / L"launcher-backup.exe", "MZ");
             // Here the manifests differ, 6 against 7, so the same backup file raises none of the
             // three answers.
             writeFile(stateDir(root) / L"launcher-installed.manifest", "release 6");
             writeFile(stateDir(root) / L"launcher-candidate.manifest", "release 7");
         },
         false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps one case's markers from answering for the next.
        test::TempDir dir;
        c.plant(dir.path());
        const std::wstring root = dir.path().wstring();
        EXPECT_EQ(recordsAwaitRecovery(root), c.records);
        EXPECT_EQ(recoveryDue(root), c.due);
        EXPECT_EQ(gameFilesAwaitRecovery(root), c.gameFiles);
    }
}

}  // namespace
}  // namespace aw::update
