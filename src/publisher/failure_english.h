// The publisher's own English for what the engine's code it runs (manifest
// parsing, path rules, signatures, file operations) reports: its console
// speaks to publishers, not players.
#pragma once

#include "update/core/failure.h"

#include <string>

namespace aw::publisher {

// What went wrong in English, with the Windows error or HTTP status where
// there is one: "cannot open a file (Windows error 5)".
std::wstring englishFailureText(const aw::update::Failure& failure);

}  // namespace aw::publisher
