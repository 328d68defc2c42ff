/*
 * Turns an update plan into journal text and reads it back for recovery. After a header line, each
 * action is one line of operation, file index and path, separated by TABs. Line order must survive
 * the round trip, because recovery finds an action's backup by its position in the list. Reading
 * is strict: the first malformed or contradictory line raises a Failure, so no partial list is
 * returned.
 */
#include "update/install/transaction_journal.h"

#include "update/core/failure.h"
#include "update/core/small_file.h"
#include "update/manifest/install_path.h"
#include "update/manifest/signed_manifest.h"

#include <set>

namespace aw::update {

namespace {

constexpr FailureKind kBadFormat = FailureKind::JournalFormatInvalid;
constexpr FailureKind kBadJournal = FailureKind::JournalInvalid;

bool isJournalOp(std::string_view field) noexcept
{
    return field == "A" || field == "R" || field == "D";
}

}  // namespace

std::string writeJournal(const UpdatePlan& plan)
{
    std::string bytes(kJournalHeader);
    bytes += '\n';
    for (const PlanAction& action : plan.actions) {
        bytes += static_cast<char>(action.op);
        bytes += '\t';
        bytes += std::to_string(action.fileIndex);
        bytes += '\t';
        bytes += action.path;
        bytes += '\n';
    }
    return bytes;
}

std::vector<PlanAction> parseJournalContent(std::string_view bytes)
{
    const std::size_t headerEnd = bytes.find('\n');
    if (headerEnd == std::string_view::npos) {
        raiseFailure(kBadFormat);
    }
    if (bytes.substr(0, headerEnd) != kJournalHeader) {
        raiseFailure(kBadJournal);
    }

    std::vector<PlanAction> actions;
    std::set<std::string> paths;
    std::set<std::uint64_t> stagedIndexes;
    std::size_t position = headerEnd + 1;
    while (position < bytes.size()) {
        const std::size_t lineEnd = bytes.find('\n', position);
        // The last line needs its line feed too, so a journal cut off mid-line is refused.
        if (lineEnd == std::string_view::npos || lineEnd == position) {
            raiseFailure(kBadFormat);
        }
        const std::string_view line = bytes.substr(position, lineEnd - position);
        position = lineEnd + 1;

        const std::size_t firstTab = line.find('\t');
        if (firstTab == std::string_view::npos || firstTab + 1 == line.size()) {
            raiseFailure(kBadFormat);
        }
        const std::size_t secondTab = line.find('\t', firstTab + 1);
        if (secondTab == std::string_view::npos) {
            raiseFailure(kBadFormat);
        }
        const std::string_view op = line.substr(0, firstTab);
        // For "R\t12\tdata/a.bin" the TABs are at 1 and 4, so the index is the two characters from
        // 2.
        const std::uint64_t index = parseDecimalU64(line.substr(firstTab + 1, secondTab - firstTab - 1));
        if (!isJournalOp(op) || index >= kJournalIndexLimit) {
            raiseFailure(kBadJournal);
        }
        // Everything after the second TAB, further TABs included, is the path.
        const std::string_view path = line.substr(secondTab + 1);
        // Duplicates are found by normalized path, while the action keeps the path as written.
        if (!paths.insert(normalizeInstallPath(path)).second) {
            raiseFailure(kBadJournal);
        }
        const std::int32_t letter = op.front();
        // The index names the staged download, so two actions cannot share one; a deletion has
        // none and may repeat an index.
        if (letter != kDeleteFile && !stagedIndexes.insert(index).second) {
            raiseFailure(kBadJournal);
        }
        if (actions.size() == kMaxJournalActions) {
            raiseFailure(kBadJournal);
        }
        actions.push_back(PlanAction{letter, index, std::string(path)});
    }
    // Needs the complete set, so it runs after the last line.
    checkPathConflicts(paths);
    return actions;
}

std::vector<PlanAction> parseJournal(const std::wstring& path)
{
    return parseJournalContent(readSmallFile(path, kMaxJournalBytes));
}

}  // namespace aw::update
