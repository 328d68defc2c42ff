// The transaction journal: the list of file actions an install is about to
// perform, written before the first game file moves. Under the name "active"
// it says the moves may be incomplete; renamed to "committed" it says every
// move succeeded. From it alone recovery can undo or finish an install.
#pragma once

#include "update/install/update_plan.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace aw::update {

inline constexpr std::string_view kJournalHeader = "AshgroveWarden-Transaction/1";
inline constexpr std::uint64_t kMaxJournalBytes = 2097152;
inline constexpr std::size_t kMaxJournalActions = 8192;
// Indexes name staged downloads, and a manifest lists at most 4096 files.
inline constexpr std::uint64_t kJournalIndexLimit = 4096;

// The header line, then "op TAB index TAB path" per action in plan order,
// every line ending in a line feed. Writes no file.
std::string writeJournal(const UpdatePlan& plan);

// The actions of journal bytes, with every limit of the format; paths keep
// their bytes as written. Pure. Throws Failure.
std::vector<PlanAction> parseJournalContent(std::string_view bytes);

// Reads "active" or "committed" and parses it. Throws Failure.
std::vector<PlanAction> parseJournal(const std::wstring& path);

}  // namespace aw::update
