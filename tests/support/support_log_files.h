// The support logs the suite writes: each test that opens one gives it a
// folder of its own under <build>/support-logs, kept after the test so that
// the suite's last check (support_log_scan) reads every line written.
#pragma once

#include "common/support_log.h"

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace aw::test {

// <build>/support-logs/<name>, emptied.
std::filesystem::path freshSupportLogFolder(std::string_view name);

// The lines of the folder's current log, without their line ends.
std::vector<std::string> supportLogLines(const std::filesystem::path& folder);

// One expected line: its event and words its figures must contain
// ("status=206", "outcome=failed").
struct ExpectedEvent {
    std::string event;
    std::vector<std::string> with;
};

// The expected events not found in `lines` in the given order (each after
// the previous one found), each described for the failure message; empty
// when all are there.
std::vector<std::string> missingEvents(const std::vector<std::string>& lines,
                                       const std::vector<ExpectedEvent>& expected);

// The event name of a line (the word after "tid=N"); empty for no line.
std::string eventOf(const std::string& line);

// A session writing to `folder` for the test's process.
aw::SupportLogOptions supportLogOptions(const std::filesystem::path& folder, aw::LogWriting writing);

}  // namespace aw::test
