// Every event the process logs, kept in memory for a test's diagnosis,
// whether or not a support-log file is open: linked into a program, the
// recording runs from before main to its end.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace aw::test {

// The events logged since the latest "job.start", oldest first, each as
// "tid=N event key=value ..." (at most the last few thousand).
std::vector<std::string> latestJobEvents();

// How many events the process has logged so far, and the ones logged after
// the first `count` of them that are still kept: what one call logged.
std::size_t loggedEventCount();
std::vector<std::string> eventsLoggedSince(std::size_t count);

}  // namespace aw::test
