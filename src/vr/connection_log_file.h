// The platform side of the connection log: reading its end from disk while
// the streaming application appends to it, and the computer's time zone.
#pragma once

#include "vr/connection_log.h"

#include <cstdint>
#include <string>

namespace aw {

// At most the last 2 MiB of the file; empty when it cannot be opened or read.
std::string readLogTail(const std::wstring& path);

// A log timestamp (local time of the computer's current zone) as a UTC
// FILETIME value.
bool localLogTimeToUtc(const LogTime& local, std::uint64_t& utcFileTime);

}  // namespace aw
