/*
 * Sets up install folders for update tests and judges what an update left in them. makeRelease and
 * planBetween work in memory, plantInstall and stageDownloads write the starting state to disk,
 * and releaseOnDisk reads the folder back and compares it with both releases. Trees are maps from
 * '/'-separated paths to whole contents, so two folders compare with ==. expectedGameTree serves
 * both planting and judging, which keeps the two in step.
 */
#include "support/install_fixture.h"
#include "update/core/file_operations.h"
#include "update/core/state_directory.h"

#include "support/temp_dir.h"

#include <set>

namespace aw::test {

namespace {

Tree filesBelow(const std::filesystem::path& root, bool stateDirectory)
{
    Tree tree;
    const std::string state(kStateDir);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const std::string relative = std::filesystem::relative(entry.path(), root).generic_string();
        // One comparison picks either side: files below the state directory when the flag is set,
        // the others when it is not. State paths lose the directory prefix, so its journal is
        // found under plain "active". Folders are not recorded, so an empty one goes unnoticed.
        if ((relative.rfind(state, 0) == 0) == stateDirectory) {
            tree[stateDirectory ? relative.substr(state.size()) : relative] = aw::test::readFile(entry.path());
        }
    }
    return tree;
}

}  // namespace

aw::UniqueHandle holdOpen(const std::filesystem::path& file)
{
    return aw::UniqueHandle(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
}

Release makeRelease(std::uint64_t number, const std::string& version, const aw::test::ReleaseFiles& files)
{
    Release release{number, version, aw::test::gameRelease(files), {}};
    // Signed in a second step because the manifest body describes the files that gameRelease made,
    // not the ones passed in.
    release.manifest = aw::test::signedManifest(aw::test::sharedReleaseKey(),
                                                aw::test::gameManifestBody(number, version, release.files));
    return release;
}

UpdatePlan planBetween(const Release& from, const Release& to)
{
    UpdatePlan plan;
    // The file's place among all files of `to`, so it also counts unchanged ones. If `to` holds a,
    // b and c and only c differs, the single action is a replace with index 2.
    std::uint64_t index = 0;
    for (const auto& [path, content] : to.files) {
        const auto old = from.files.find(path);
        if (old == from.files.end() || old->second != content) {
            plan.actions.push_back(PlanAction{old == from.files.end() ? kAddFile : kReplaceFile, index, path});
            plan.totalBytes += content.size();
        }
        ++index;
    }
    for (const auto& [path, content] : from.files) {
        if (to.files.count(path) == 0) {
            // A deleted file has no place in the new release, so its index is just 0, and it adds
            // nothing to totalBytes.
            plan.actions.push_back(PlanAction{kDeleteFile, 0, path});
        }
    }
    return plan;
}

Tree gameTreeOf(const std::filesystem::path& root)
{
    return filesBelow(root, false);
}

Tree stateTreeOf(const std::filesystem::path& root)
{
    return filesBelow(root, true);
}

void writeTree(const std::filesystem::path& root, const Tree& files)
{
    for (const auto& [path, content] : files) {
        aw::test::writeFile(root / std::filesystem::path(path).make_preferred(), content);
    }
}

std::string installedLauncherBytes()
{
    return aw::test::launcherBytes(4096, 'o');
}

void plantInstall(const std::filesystem::path& root, const Release& installed)
{
    writeTree(root, expectedGameTree(installed));
    // As this launcher leaves an install it has seen: the record and the
    // floor it raised from it.
    writeTree(root, {{std::string(kStateDir) + "installed.manifest", installed.manifest},
                     {std::string(kStateDir) + "release-floor", std::to_string(installed.number) + "\n"}});
}

void stageDownloads(const std::filesystem::path& root, const Release& candidate, const UpdatePlan& plan)
{
    // Keys are relative to the state directory, which is put in front when the files are written.
    Tree staged{{"candidate.manifest", candidate.manifest}};
    for (const PlanAction& action : plan.actions) {
        if (action.op != kDeleteFile) {
            // Parts are named by file index, not by position in the plan: index 2 becomes
            // parts/2.part. at() throws if the plan names a file the candidate lacks.
            staged["parts/" + std::to_string(action.fileIndex) + ".part"] = candidate.files.at(action.path);
        }
    }
    for (auto& [path, content] : staged) {
        aw::test::writeFile(root / std::filesystem::path(kStateDir + path).make_preferred(), content);
    }
}

HeldDownloads holdDownloads(const std::filesystem::path& root, const UpdatePlan& plan)
{
    // One slot per action, at the same position as in the plan. Slots of deletes stay empty.
    HeldDownloads downloads(plan.actions.size());
    for (std::size_t n = 0; n < plan.actions.size(); ++n) {
        if (plan.actions[n].op != kDeleteFile) {
            downloads[n] = holdFile(partPath(root.wstring(), plan.actions[n].fileIndex, false));
        }
    }
    return downloads;
}

Tree expectedGameTree(const Release& release)
{
    Tree tree(release.files.begin(), release.files.end());
    // The launcher is not among the release's files but lies in the same root, so without this
    // entry every comparison would find it stray.
    tree[kLauncherName] = installedLauncherBytes();
    return tree;
}

OnDisk releaseOnDisk(const std::filesystem::path& root, const Release& oldRelease, const Release& newRelease)
{
    const Tree state = stateTreeOf(root);
    // A journal or backup rules out both releases before any comparison, even when the game files
    // already match one of them.
    for (const auto& [path, content] : state) {
        if (path == "active" || path == "committed" || path.rfind("backup/", 0) == 0) {
            return OnDisk::Neither;
        }
    }
    const auto installed = state.find("installed.manifest");
    const Tree game = gameTreeOf(root);
    // The old release is tried first, so two releases equal in files and manifest count as
    // OldRelease. The manifest is compared byte for byte, signature included.
    for (const Release* release : {&oldRelease, &newRelease}) {
        if (game == expectedGameTree(*release) && installed != state.end() && installed->second == release->manifest) {
            return release == &oldRelease ? OnDisk::OldRelease : OnDisk::NewRelease;
        }
    }
    return OnDisk::Neither;
}

std::string treeDifference(const Tree& actual, const Tree& expected)
{
    // The union of both trees' paths, so each path is judged once and in sorted order. Equal trees
    // give an empty text.
    std::set<std::string> paths;
    for (const auto& [path, content] : actual) {
        paths.insert(path);
    }
    for (const auto& [path, content] : expected) {
        paths.insert(path);
    }
    std::string text;
    for (const std::string& path : paths) {
        const auto a = actual.find(path);
        const auto e = expected.find(path);
        if (a == actual.end()) {
            text += "  missing " + path + "\n";
        } else if (e == expected.end()) {
            text += "  stray " + path + "\n";
        } else if (a->second != e->second) {
            text += "  changed " + path + "\n";
        }
    }
    return text;
}

Release publishRelease(const std::filesystem::path& feedFolder, const Release& release)
{
    aw::test::publishGame(feedFolder, aw::test::sharedReleaseKey(), release.number, release.version, release.files);
    Release served = release;
    // The feed's manifest carries another signature than the one makeRelease made. Tests that
    // install from the feed must pass this returned release to releaseOnDisk, or the manifests
    // will not match.
    served.manifest = aw::test::readFile(feedFolder / "latest.manifest");
    return served;
}

void copyTree(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // No overwrite option is given, so a file that already exists in `to` makes this throw.
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

}  // namespace aw::test
