// Every event the process logs, kept in memory for a test's diagnosis,
// whether or not a support-log file is open: linked into a program, the
// recording runs from before main to its end.
#pragma once

#include <string>
#include <vector>

namespace aw::test {

// The events logged since the latest "job.start", oldest first, each as
// "tid=N event key=value ..." (at most the last few thousand).
std::vector<std::string> latestJobEvents();

}  // namespace aw::test
