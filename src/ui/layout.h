// Every rectangle of the window, the one source for drawing and hit testing.
#pragma once

#include "ui/control_id.h"
#include "ui/drawing.h"
#include "ui/interface_state.h"
#include "update/engine/update_state.h"
#include "vr/headset_status.h"

#include <array>

namespace aw {

// Computed afresh whenever needed; a rectangle of width 0 is absent.
struct WindowLayout {
    RectF headsetCard;
    RectF footer;
    RectF panelRect;
    std::array<RectF, kControlCount> controls{};

    // NoControl, or any value that is not a control, is absent.
    const RectF& control(ControlId id) const noexcept
    {
        static constexpr RectF kAbsent{};
        return isControl(id) ? controls[static_cast<std::size_t>(id)] : kAbsent;
    }
};

// What the layout depends on, and nothing else.
struct LayoutInputs {
    unsigned dpi = 96;
    int clientWidth = 0;
    int clientHeight = 0;
    HeadsetStatusKind headsetKind = Detecting;
    Panel panel{};
    aw::update::UpdateState updateState = aw::update::UpdateState::NotChecked;
    bool cancelRequested = false;
};

WindowLayout computeLayout(const LayoutInputs& inputs) noexcept;
WindowLayout computeLayout(const InterfaceState& state) noexcept;

}  // namespace aw
