// buildUpdatePlan over an install that is up to date, in the same run, over
// 1 GiB in four files of 256 MiB and over 4096 files of 4 KiB:
//   - hashing every file and rebuilding the record of verified files (the
//     player's "校验文件", and any check without a usable record) against a
//     bare CNG SHA-256 loop over the same files: floor / verify, target at
//     least 0.95;
//   - the next check (or the install job's plan after a check: the same call
//     on the same record) against that first one: target at most 0.05.
// The floor opens each file, reads it in the same 1 MiB reads and hashes it,
// with one provider and one buffer for all files; the plan also checks every
// folder on the way for links, opens a provider per file, reads each file's
// identity and writes the record.
#include "bare_hash.h"
#include "bench_timing.h"
#include "common/unique_resource.h"
#include "update/install/update_plan.h"
#include "update/manifest/file_hash.h"
#include "update/manifest/verified_files.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using aw::bench::BareHashLoop;
using aw::bench::median;
using aw::bench::nowMs;
using aw::update::kHashBufferBytes;

constexpr int kRounds = 5;

struct Install {
    std::wstring root;
    aw::update::ReleaseManifest latest;
    std::vector<std::wstring> paths;  // the same files, as the floor opens them
};

bool writeRandomFile(const std::wstring& path, std::uint64_t size, std::mt19937_64& random)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    aw::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) {
        return false;
    }
    std::vector<std::uint64_t> block(std::min<std::uint64_t>(size, kHashBufferBytes) / sizeof(std::uint64_t));
    for (std::uint64_t written = 0; written < size; written += block.size() * sizeof(std::uint64_t)) {
        for (auto& word : block) {
            word = random();
        }
        DWORD done = 0;
        if (!::WriteFile(file.get(), block.data(), static_cast<DWORD>(block.size() * sizeof(std::uint64_t)), &done,
                         nullptr)) {
            return false;
        }
    }
    return true;
}

// An install whose files all match its latest release, laid out as a game's.
bool makeInstall(Install& install, const std::wstring& root, int count, std::uint64_t size, const char* folder)
{
    install.root = root;
    std::mt19937_64 random(20261214);
    BareHashLoop hash;
    for (int i = 0; i < count; ++i) {
        char relative[128];
        std::snprintf(relative, sizeof(relative), "AshgroveWarden/Content/%s/%02d/file%04d.pak", folder, i / 256, i);
        aw::update::ManifestFile file;
        file.path = relative;
        file.normalizedPath = file.path;
        for (char& c : file.normalizedPath) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        file.size = size;
        std::wstring path = root + L"\\";
        for (char c : file.path) {
            path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
        }
        if (!writeRandomFile(path, size, random)) {
            return false;
        }
        file.sha256 = hash.digest(path);
        install.latest.files.push_back(std::move(file));
        install.paths.push_back(path);
    }
    install.latest.releaseNumber = 2;
    return true;
}

struct Times {
    double openOnly = 0;       // opening and closing every file
    double openAndIdInfo = 0;  // the same with FILE_ID_INFO read in between
    std::vector<double> floor;
    std::vector<double> verify;  // every file hashed, the record rebuilt
    std::vector<double> second;  // the next check, with that record
};

Times measure(const Install& install)
{
    const std::atomic<bool> idle{false};
    Times times;
    bool upToDate = true;
    const auto timeFloor = [&] {
        BareHashLoop hash;
        const double start = nowMs();
        for (std::size_t i = 0; i < install.paths.size(); ++i) {
            upToDate = hash.digest(install.paths[i]) == install.latest.files[i].sha256 && upToDate;
        }
        times.floor.push_back(nowMs() - start);
    };
    // A job's whole use of the record: read it, plan, write it back.
    const auto timePlan = [&](aw::update::VerifiedRecordUse use, std::vector<double>& into) {
        const double start = nowMs();
        aw::update::VerifiedFiles verified(install.root, use);
        const aw::update::UpdatePlan plan =
            aw::update::buildUpdatePlan(install.root, install.latest, std::nullopt, idle, &verified);
        verified.save();
        into.push_back(nowMs() - start);
        upToDate = plan.actions.empty() && upToDate;
    };
    timeFloor();  // brings every file into the cache for both
    times.floor.clear();
    // What one identity query costs on this system, apart from the rest.
    for (const bool askId : {false, true}) {
        const double start = nowMs();
        for (const std::wstring& path : install.paths) {
            aw::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
            FILE_ID_INFO id{};
            if (askId && !::GetFileInformationByHandleEx(file.get(), FileIdInfo, &id, sizeof id)) {
                std::fprintf(stderr, "no FILE_ID_INFO\n");
                std::exit(1);
            }
        }
        (askId ? times.openAndIdInfo : times.openOnly) = nowMs() - start;
    }
    // Alternating which goes first spreads any drift of the machine evenly.
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2 == 0) {
            timeFloor();
            timePlan(aw::update::VerifiedRecordUse::Ignore, times.verify);
        } else {
            timePlan(aw::update::VerifiedRecordUse::Ignore, times.verify);
            timeFloor();
        }
        timePlan(aw::update::VerifiedRecordUse::Read, times.second);
    }
    if (!upToDate) {
        std::fprintf(stderr, "the plan or the floor found a difference\n");
        std::exit(1);
    }
    return times;
}

// Each round's runs are neighbours in time, so their ratio is the figure
// least moved by other work on the machine.
void reportRatio(const char* what, const std::vector<double>& over, const std::vector<double>& under,
                 const char* target)
{
    std::vector<double> ratios;
    std::printf("  (each round:");
    for (std::size_t round = 0; round < over.size(); ++round) {
        std::printf(" %.1f/%.1f", over[round], under[round]);
        ratios.push_back(over[round] / under[round]);
    }
    std::printf(" ms)\n");
    std::printf("  ratio %s %6.4f, median of the rounds' ratios (target %s)\n", what, median(ratios), target);
}

void report(const char* title, const Times& times)
{
    std::printf("%s, median of %d\n", title, kRounds);
    std::printf("  %-44s %9.1f ms\n", "bare CNG loop (floor)", median(times.floor));
    std::printf("  %-44s %9.1f ms\n", "check hashing every file (\"校验文件\", first)", median(times.verify));
    std::printf("  %-44s %9.1f ms\n", "next check, or the install job's plan", median(times.second));
    std::printf("  %-44s %9.1f ms\n", "opening and closing every file, once", times.openOnly);
    std::printf("  %-44s %9.1f ms\n", "the same, reading FILE_ID_INFO too", times.openAndIdInfo);
    reportRatio("floor / verify", times.floor, times.verify, "at least 0.95");
    reportRatio("second / first", times.second, times.verify, "at most 0.05");
}

}  // namespace

int main()
{
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring base = std::wstring(temp) + L"aw-update-check-bench";
    std::filesystem::remove_all(base);

    Install large;
    Install small;
    if (!makeInstall(large, base + L"\\large", 4, 256ull << 20, "Paks") ||
        !makeInstall(small, base + L"\\small", 4096, 4096, "Data")) {
        std::fprintf(stderr, "cannot write the test install\n");
        return 1;
    }
    // Files written less than the racy window ago are not recorded.
    ::Sleep(200);
    report("Plan of an up-to-date install: 1 GiB in 4 files of 256 MiB", measure(large));
    report("Plan of an up-to-date install: 4096 files of 4 KiB", measure(small));
    std::filesystem::remove_all(base);
    return 0;
}
