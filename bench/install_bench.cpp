// The install phase of a 4096-file release (pre-check, game test, journal,
// backups, moves, commit, finish) against a bare loop of exactly as many
// MoveFileExW calls with write-through, on the same kind of tree in the same
// run. The ratio is the install's time over the bare loop's; the target is at
// most 3 (each file costs two moves plus its path checks, and the finish
// deletes the backups). The install's three parts are printed as well: the
// durable steps mark where one ends and the next begins.
#include "bench_timing.h"
#include "support/temp_dir.h"
#include "update/core/durable_steps.h"
#include "update/core/file_operations.h"
#include "update/core/state_directory.h"
#include "update/install/game_install.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using aw::bench::median;
using aw::bench::nowMs;
using aw::test::writeFile;
using namespace aw::update;

constexpr int kFiles = 4096;
constexpr int kFilesPerFolder = 64;
constexpr int kRounds = 5;
constexpr char kStateDir[] = "AshgroveWarden/.launcher-state/";

std::string gamePath(int i)
{
    return "AshgroveWarden/Content/Paks/Folder" + std::to_string(i / kFilesPerFolder) + "/file" + std::to_string(i) +
           ".pak";
}

// Release 1 on disk, release 2 staged: every file is replaced.
UpdatePlan prepare(const std::filesystem::path& root)
{
    UpdatePlan plan;
    std::string candidate = "signature\nAshgroveWarden-Win64/1\t2\t2.0.0\n";
    for (int i = 0; i < kFiles; ++i) {
        writeFile(root / gamePath(i), "old " + std::to_string(i));
        writeFile(root / (kStateDir + std::string("parts/") + std::to_string(i) + ".part"), "new " + std::to_string(i));
        plan.actions.push_back(PlanAction{kReplaceFile, static_cast<std::uint64_t>(i), gamePath(i)});
        candidate += std::string(64, '0') + "\t8\t" + gamePath(i) + "\n";
    }
    writeFile(root / (kStateDir + std::string("candidate.manifest")), candidate);
    return plan;
}

// When each durable step was taken: the journal's rename is the first, the
// commit comes after the two moves of every file, the finish after the
// record's rename. The finish takes its steps on several threads.
struct StepTimes final : DurableStepWatcher {
    std::mutex mutex;
    std::vector<double> at;
    void stepTaken() override
    {
        const double now = nowMs();
        const std::lock_guard<std::mutex> lock(mutex);
        at.push_back(now);
    }
};

std::wstring windowsPath(const std::filesystem::path& root, const std::string& relative)
{
    return toLongPath((root / std::filesystem::path(relative).make_preferred()).wstring());
}

// The floor: the same tree, the same two renames per file and the renames of
// the journal and the record, with nothing around them. The backups stay for
// bareDeletes.
double bareMoves(const std::filesystem::path& root, int extraMoves)
{
    const std::string state = kStateDir;
    std::filesystem::create_directories(root / L"AshgroveWarden" / L".launcher-state" / L"backup");
    writeFile(root / (state + "spare"), "x");
    std::vector<std::wstring> targets;
    std::vector<std::wstring> backups;
    std::vector<std::wstring> parts;
    for (int i = 0; i < kFiles; ++i) {
        targets.push_back(windowsPath(root, gamePath(i)));
        backups.push_back(windowsPath(root, state + "backup/" + std::to_string(i) + ".old"));
        parts.push_back(windowsPath(root, state + "parts/" + std::to_string(i) + ".part"));
    }
    const std::wstring spare[] = {windowsPath(root, state + "spare"), windowsPath(root, state + "spare2")};

    const double start = nowMs();
    for (int i = 0; i < kFiles; ++i) {
        ::MoveFileExW(targets[i].c_str(), backups[i].c_str(), MOVEFILE_WRITE_THROUGH);
        ::MoveFileExW(parts[i].c_str(), targets[i].c_str(), MOVEFILE_WRITE_THROUGH);
    }
    for (int i = 0; i < extraMoves; ++i) {
        ::MoveFileExW(spare[i % 2].c_str(), spare[1 - i % 2].c_str(), MOVEFILE_WRITE_THROUGH);
    }
    return nowMs() - start;
}

// What the finish cannot do without: one DeleteFileW per backup.
double bareDeletes(const std::filesystem::path& root)
{
    std::vector<std::wstring> backups;
    for (int i = 0; i < kFiles; ++i) {
        backups.push_back(windowsPath(root, std::string(kStateDir) + "backup/" + std::to_string(i) + ".old"));
    }
    const double start = nowMs();
    for (const std::wstring& backup : backups) {
        ::DeleteFileW(backup.c_str());
    }
    return nowMs() - start;
}

}  // namespace

int main()
{
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::filesystem::path base = std::filesystem::path(temp) / L"aw-install-bench";
    std::vector<double> installMs;
    std::vector<double> preparedMs;
    std::vector<double> movedMs;
    std::vector<double> finishedMs;
    std::vector<double> bareMs;
    std::vector<double> bareDeleteMs;
    // Two renames per file, the journal's and the record's rename, the commit.
    const int moves = 2 * kFiles + 3;
    std::size_t steps = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::filesystem::remove_all(base);
        const auto installRoot = base / L"install";
        const auto bareRoot = base / L"bare";
        const UpdatePlan plan = prepare(installRoot);
        prepare(bareRoot);

        // The install job holds each download from its verification on, so
        // the holds are no part of the install phase.
        HeldDownloads downloads(plan.actions.size());
        for (std::size_t n = 0; n < plan.actions.size(); ++n) {
            downloads[n] = holdFile(partPath(installRoot.wstring(), plan.actions[n].fileIndex, false));
        }
        StepTimes times;
        double start = 0;
        {
            ScopedDurableStepWatcher inPlace(times);
            start = nowMs();
            installGameFiles(installRoot.wstring(), plan, std::move(downloads));
        }
        const double end = nowMs();
        installMs.push_back(end - start);
        // Steps: the journal, the backup folder, 2 per file, the commit, the record.
        const std::size_t commit = 2 * kFiles + 2;
        preparedMs.push_back(times.at[0] - start);
        movedMs.push_back(times.at[commit] - times.at[0]);
        finishedMs.push_back(end - times.at[commit]);
        steps = times.at.size();
        bareMs.push_back(bareMoves(bareRoot, moves - 2 * kFiles));
        bareDeleteMs.push_back(bareDeletes(bareRoot));
    }
    std::filesystem::remove_all(base);

    const double install = median(installMs);
    const double bare = median(bareMs);
    std::printf("install phase, %d files replaced: %.1f ms (%zu durable steps: renames, deletes, folders)\n", kFiles,
                install, steps);
    std::printf("  pre-check, game test and journal %.1f ms; backups, moves and commit %.1f ms; finish %.1f ms\n",
                median(preparedMs), median(movedMs), median(finishedMs));
    std::printf("bare MoveFileExW loop, %d write-through renames: %.1f ms\n", moves, bare);
    std::printf("ratio install / bare: %.2f (target at most 3)\n", install / bare);
    // Deleting files costs what the disk makes it cost (here anything from a
    // fraction of a rename to three renames); this is the share that is the
    // engine's own.
    const double deletes = median(bareDeleteMs);
    std::printf("bare DeleteFileW loop over the %d backups: %.1f ms; ratio install / (bare renames + bare deletes): "
                "%.2f\n",
                kFiles, deletes, install / (bare + deletes));
    return 0;
}
