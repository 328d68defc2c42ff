// The user's imported season pictures: where they live and how they load.
#pragma once

#include "common/gdiplus_resource.h"

#include <string>

namespace aw {

// "<folder>\<slot>.image"; empty when the folder is empty.
std::wstring customBackgroundPath(const std::wstring& folder, int slot);

// Decodes a PNG or JPEG file into an in-memory 32bpp PARGB bitmap, so the
// file is not kept open. Empty on any failure or another format.
GdipImage loadPictureFile(const std::wstring& path);

// The local application data folder joined with "AshgroveWarden",
// "Launcher" and "Backgrounds"; empty when the known folder is not available.
std::wstring defaultCustomBackgroundDir();

}  // namespace aw
