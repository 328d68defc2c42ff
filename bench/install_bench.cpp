// The install phase of a 4096-file release (pre-check, game test, journal,
// backups, moves, commit, finish) against a bare loop of exactly as many
// MoveFileExW calls with write-through, on the same kind of tree in the same
// run. The ratio is the install's time over the bare loop's; the target is at
// most 3 (each file costs two moves plus its path checks, and the finish
// deletes the backups).
#include "bench_timing.h"
#include "update/install/durable_steps.h"
#include "update/install/file_operations.h"
#include "update/install/game_install.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using aw::bench::median;
using aw::bench::nowMs;
using namespace LauncherUpdate;

constexpr int kFiles = 4096;
constexpr int kFilesPerFolder = 64;
constexpr int kRounds = 5;
constexpr char kStateDir[] = "AshgroveWarden/.launcher-state/";

std::string gamePath(int i)
{
    return "AshgroveWarden/Content/Paks/Folder" + std::to_string(i / kFilesPerFolder) + "/file" + std::to_string(i) +
           ".pak";
}

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Release 1 on disk, release 2 staged: every file is replaced.
UpdatePlan prepare(const std::filesystem::path& root)
{
    UpdatePlan plan;
    std::string candidate = "signature\nAshgroveWarden-Win64/1\t2\t2.0.0\n";
    for (int i = 0; i < kFiles; ++i) {
        writeFile(root / gamePath(i), "old " + std::to_string(i));
        writeFile(root / (kStateDir + std::string("parts/") + std::to_string(i) + ".part"),
                  "new " + std::to_string(i));
        plan.actions.push_back(PlanAction{kReplaceFile, static_cast<std::uint64_t>(i), gamePath(i)});
        candidate += std::string(64, '0') + "\t8\t" + gamePath(i) + "\n";
    }
    writeFile(root / (kStateDir + std::string("candidate.manifest")), candidate);
    return plan;
}

struct CountMoves final : DurableStepWatcher {
    int steps = 0;
    void stepTaken() override { ++steps; }
};

// The floor: the same tree, the same two renames per file and the renames of
// the journal and the record, with nothing around them.
double bareMoves(const std::filesystem::path& root, int extraMoves)
{
    const std::wstring state = (root / L"AshgroveWarden" / L".launcher-state").wstring();
    std::filesystem::create_directories(state + L"\\backup");
    writeFile(state + L"\\spare", "x");
    std::vector<std::wstring> targets;
    for (int i = 0; i < kFiles; ++i) {
        std::string path = gamePath(i);
        for (char& c : path) {
            c = c == '/' ? '\\' : c;
        }
        targets.push_back(toLongPath(root.wstring() + L"\\" + std::wstring(path.begin(), path.end())));
    }
    const double start = nowMs();
    for (int i = 0; i < kFiles; ++i) {
        const std::wstring n = std::to_wstring(i);
        ::MoveFileExW(targets[i].c_str(), toLongPath(state + L"\\backup\\" + n + L".old").c_str(),
                      MOVEFILE_WRITE_THROUGH);
        ::MoveFileExW(toLongPath(state + L"\\parts\\" + n + L".part").c_str(), targets[i].c_str(),
                      MOVEFILE_WRITE_THROUGH);
    }
    for (int i = 0; i < extraMoves; ++i) {
        ::MoveFileExW(toLongPath(state + (i % 2 == 0 ? L"\\spare" : L"\\spare2")).c_str(),
                      toLongPath(state + (i % 2 == 0 ? L"\\spare2" : L"\\spare")).c_str(), MOVEFILE_WRITE_THROUGH);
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
    std::vector<double> bareMs;
    int moves = 0;
    int steps = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::filesystem::remove_all(base);
        const auto installRoot = base / L"install";
        const auto bareRoot = base / L"bare";
        const UpdatePlan plan = prepare(installRoot);
        prepare(bareRoot);

        CountMoves count;
        double start = 0;
        {
            ScopedDurableStepWatcher inPlace(count);
            start = nowMs();
            installGameFiles(installRoot.wstring(), plan);
        }
        installMs.push_back(nowMs() - start);
        steps = count.steps;
        // Two renames per file, the journal's and the record's rename, the commit.
        moves = 2 * kFiles + 3;
        bareMs.push_back(bareMoves(bareRoot, moves - 2 * kFiles));
    }
    std::filesystem::remove_all(base);

    const double install = median(installMs);
    const double bare = median(bareMs);
    std::printf("install phase, %d files replaced: %.1f ms (%d durable steps: renames, deletes, folders)\n", kFiles,
                install, steps);
    std::printf("bare MoveFileExW loop, %d write-through renames: %.1f ms\n", moves, bare);
    std::printf("ratio install / bare: %.2f (target at most 3)\n", install / bare);
    return 0;
}
