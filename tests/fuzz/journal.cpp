// The transaction journal over arbitrary bytes: whatever it accepts is a
// list of actions recovery can walk (in-scope paths, no duplicate, no path
// that is a folder of another, staged indexes used once, within the limits)
// and reads back the same once written again; whatever it refuses, it
// refuses with one of the journal's or the path rules' messages.
// fuzz-sources: src/update/install/transaction_journal.cpp src/update/manifest/release_manifest.cpp
// fuzz-sources: src/update/manifest/install_path.cpp src/update/manifest/hex_text.cpp
// fuzz-sources: src/update/core/failure.cpp
// A few dozen lines show every rule; longer inputs only slow the search.
// fuzz-options: -max_len=4096
#include "fuzz_check.h"
#include "update/core/failure.h"
#include "update/core/small_file.h"
#include "update/install/transaction_journal.h"
#include "update/manifest/install_path.h"
#include "update/manifest/signed_manifest.h"

#include <cstdint>
#include <set>
#include <string>

using namespace aw::update;

// The journal's file reader is Windows I/O and never runs here; the parser
// under test is the pure part it hands the bytes to.
std::string aw::update::readSmallFile(const std::wstring&, std::uint64_t)
{
    std::abort();
}

namespace {

const std::set<std::wstring> kMessages = {
    L"更新信息格式无效。",
    L"更新恢复记录无效。",
    L"更新信息中的版本或大小无效。",
    L"更新包含无效的文件路径。",
    L"更新包含游戏安装范围以外的文件。",
    L"更新包含无效或保留的文件路径。",
    L"更新包含 Windows 保留的文件名。",
    L"更新包含冲突的文件路径。",
};

void checkAccepted(const std::vector<PlanAction>& actions, const std::string& bytes)
{
    FUZZ_CHECK(bytes.rfind(std::string(kJournalHeader) + "\n", 0) == 0);
    FUZZ_CHECK(bytes.back() == '\n');
    FUZZ_CHECK(actions.size() <= kMaxJournalActions);
    std::set<std::string> paths;
    std::set<std::uint64_t> staged;
    for (const PlanAction& action : actions) {
        FUZZ_CHECK(action.op == kAddFile || action.op == kReplaceFile || action.op == kDeleteFile);
        FUZZ_CHECK(action.fileIndex < kJournalIndexLimit);
        FUZZ_CHECK(paths.insert(normalizeInstallPath(action.path)).second);
        if (action.op != kDeleteFile) {
            FUZZ_CHECK(staged.insert(action.fileIndex).second);
        }
        // The path is the rest of its line, as written.
        FUZZ_CHECK(bytes.find("\t" + action.path + "\n") != std::string::npos);
    }
    for (const std::string& path : paths) {
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            FUZZ_CHECK(paths.count(path.substr(0, slash)) == 0);
        }
    }
    // What recovery reads is what an install would have written.
    UpdatePlan plan;
    plan.actions = actions;
    const std::string written = writeJournal(plan);
    FUZZ_CHECK(parseJournalContent(written) == actions);
    FUZZ_CHECK(written.size() <= bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        checkAccepted(parseJournalContent(bytes), bytes);
    } catch (const Failure& failure) {
        FUZZ_CHECK(kMessages.count(failure.message) == 1);
    }
    return 0;
}
