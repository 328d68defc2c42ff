#pragma once

#include <string>

namespace aw::update {
class UpdateController;
}  // namespace aw::update

namespace aw {

// Gives the controller its root and starts recovery when older update records
// or an unfinished transaction wait. Never throws: a problem becomes the
// controller's Failed state and startup goes on.
void openInstallRoot(aw::update::UpdateController& controller, const std::wstring& installDir);

}  // namespace aw
