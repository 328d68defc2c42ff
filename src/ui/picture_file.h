// The user's imported season pictures: where they live, how one is loaded,
// and how a picked file is copied into place.
#pragma once

#include "ui/picture.h"

#include <cstdint>
#include <string>

namespace aw {

// "<folder>\<slot>.image"; empty when the folder is empty.
std::wstring customBackgroundPath(const std::wstring& folder, int slot);

// The local application data folder joined with "AshgroveWarden",
// "Launcher" and "Backgrounds"; empty when the known folder is not available.
std::wstring defaultCustomBackgroundDir();

// Larger than any PNG or JPEG of kMaxPicturePixels needs to be.
inline constexpr std::uint64_t kMaxPictureFileBytes = std::uint64_t{256} << 20;

// Reads the file (other readers and deleters are let in, writers kept out
// while it is read) and decodes it. Null on any failure or another format;
// a file over kMaxPictureFileBytes or not starting as a PNG or JPEG is
// refused before its content is read.
std::shared_ptr<Picture> loadPictureFile(const std::wstring& path);

// Reads and decodes source as loadPictureFile does, and only then writes the
// same bytes to a temporary next to target and moves it over target in one
// step. Null, with target and its folder as they were and no temporary file
// left, when any step fails; a source that is refused makes nothing at all
// in the folder, not even the folder.
std::shared_ptr<Picture> copyPictureIntoPlace(const std::wstring& source, const std::wstring& target);

}  // namespace aw
