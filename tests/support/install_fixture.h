// Install folders for the transaction's tests: an installed release on disk
// with its record, the next release's downloads staged, the plan between the
// two worked out by the test itself, and the judgement which release a
// folder holds afterwards.
#pragma once

#include "common/unique_resource.h"
#include "support/test_releases.h"
#include "update/install/game_install.h"
#include "update/install/update_plan.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace aw::test {

// These helpers speak the update engine's language.
using namespace aw::update;

// '/'-separated relative path -> content.
using Tree = std::map<std::string, std::string>;

inline constexpr char kStateDir[] = "AshgroveWarden/.launcher-state/";

// A Tree path in the state directory.
inline std::string inState(const std::string& name)
{
    return kStateDir + name;
}

// A file opened the way another program might: reading and writing shared,
// deleting (and so renaming) not.
aw::UniqueHandle holdOpen(const std::filesystem::path& file);

struct Release {
    std::uint64_t number = 0;
    std::string version;
    aw::test::ReleaseFiles files;  // manifest order is the map's order
    std::string manifest;          // signed with the shared release key
};

Release makeRelease(std::uint64_t number, const std::string& version, const aw::test::ReleaseFiles& files);

// The actions that take the files of `from` to those of `to`, in plan order:
// adds and replaces in `to`'s order, then deletes in `from`'s order.
UpdatePlan planBetween(const Release& from, const Release& to);

// Every file below `root` (the state directory left out, or only it).
Tree gameTreeOf(const std::filesystem::path& root);
Tree stateTreeOf(const std::filesystem::path& root);

void writeTree(const std::filesystem::path& root, const Tree& files);

// The launcher executable every test install carries beside the game.
inline constexpr char kLauncherName[] = "AshgroveWardenLauncher.exe";
std::string installedLauncherBytes();

// `installed`'s files, the launcher, "installed.manifest" and the release floor.
void plantInstall(const std::filesystem::path& root, const Release& installed);

// "candidate.manifest" and the part file of every "A" and "R" action.
void stageDownloads(const std::filesystem::path& root, const Release& candidate, const UpdatePlan& plan);

// The staged downloads of the plan, held as the install job hands them to the
// install (without hashing them again); a missing one stays empty.
HeldDownloads holdDownloads(const std::filesystem::path& root, const UpdatePlan& plan);

// The game tree `release` makes, the launcher included.
Tree expectedGameTree(const Release& release);

enum class OnDisk { OldRelease, NewRelease, Neither };

// Which release the folder holds, counting only a finished state: the game
// tree byte for byte (no stray file), "installed.manifest" naming it, no
// journal and no backup left.
OnDisk releaseOnDisk(const std::filesystem::path& root, const Release& oldRelease, const Release& newRelease);

// What differs from `expected`, for a failing test's message.
std::string treeDifference(const Tree& actual, const Tree& expected);

// Publishes the release's files into the feed folder and returns the release
// with the manifest the feed now serves (the same body, its own signature).
Release publishRelease(const std::filesystem::path& feedFolder, const Release& release);

// Copies a whole folder over an empty one.
void copyTree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace aw::test
