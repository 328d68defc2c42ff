/*
 * Turns the interface state into a flat, depth-first list of elements and answers lookups on it.
 * TreeBuilder pushes the window node and then the nodes of the open panel, with rectangles from
 * the layout functions and words from the text functions. Nodes hold no child links: each names
 * its parent, and navigation and hit testing rely on that name and on the push order. A new
 * element must therefore be pushed after its parent and before the parent's next sibling.
 */
#include "ui/automation_tree.h"

#include "ui/control_labels.h"
#include "ui/home_screen.h"
#include "ui/interface_state.h"
#include "ui/layout.h"
#include "ui/settings_panel.h"
#include "ui/tutorial_panel.h"
#include "ui/update_panel.h"

#include <algorithm>
#include <cmath>

namespace aw {

using Element = AutomationElement;
using Role = AutomationRole;

namespace {

// A text drawn over several lines is read as one: its line breaks become
// blanks.
std::wstring oneLine(std::wstring text)
{
    std::replace(text.begin(), text.end(), L'\n', L' ');
    return text;
}

// A negative battery level means unknown and gets its own wording; 0 is a real level and is read
// as a number.
std::wstring batteryName(const DeviceRowItem& item)
{
    return std::wstring(item.label) + (item.battery < 0 ? L" 电量未知" : L" 电量 " + batteryText(item.battery));
}

// Keeps references to the state and the tree, so both must outlive it. The layout is computed
// once, so all nodes of a build share the same geometry. The scale s_ is relative to 96 DPI: 144
// DPI gives 1.5.
class TreeBuilder {
public:
    TreeBuilder(const InterfaceState& state, AutomationTree& tree)
        : state_(state), tree_(tree), layout_(computeLayout(state)), s_(static_cast<float>(state.dpi) / 96.0f)
    {
    }

    void build()
    {
        AutomationNode window;
        window.element = Element::Window;
        window.role = Role::Window;  // named by its title, which the shell owns
        // The window goes in first whatever panel is open, so a built tree is never empty and its
        // front node is the window.
        tree_.nodes.push_back(std::move(window));
        switch (state_.panel) {
        case Panel::Home:
            home();
            break;
        case Panel::Settings:
            settings();
            break;
        case Panel::Tutorial:
            tutorial();
            break;
        case Panel::Update:
            update();
            break;
        }
    }

private:
    // The returned reference points into the vector and another push may move the nodes, so
    // callers fill in extra fields before adding anything else.
    AutomationNode& add(Element element, Element parent, Role role, std::wstring name, const RectF& bounds)
    {
        AutomationNode node;
        node.element = element;
        node.parent = parent;
        node.role = role;
        node.name = std::move(name);
        node.bounds = bounds;
        tree_.nodes.push_back(std::move(node));
        return tree_.nodes.back();
    }

    void text(Element element, Element parent, std::wstring words, const RectF& bounds)
    {
        // A text with no words or no width leaves no node at all, so a reader never lands on an
        // empty element.
        if (!words.empty() && bounds.w > 0) {
            add(element, parent, Role::Text, oneLine(std::move(words)), bounds);
        }
    }

    // A control is there only while the layout shows it.
    AutomationNode* control(Element element, Element parent, ControlId id, Role role = Role::Button)
    {
        const RectF& bounds = layout_.control(id);
        // Null tells the caller that the control is hidden, so the result must be tested before a
        // field is set through it. The negated test also treats a NaN width as hidden.
        if (!(bounds.w > 0)) {
            return nullptr;
        }
        AutomationNode& node = add(element, parent, role, controlLabel(state_, id), bounds);
        // This is what findControl matches; nodes made by add alone keep NoControl.
        node.control = id;
        return &node;
    }

    void home()
    {
        const RectF& card = layout_.headsetCard;
        add(Element::HeadsetCard, Element::Window, Role::Group, kHeadsetCardCaption, card);
        const HeadsetCardPlaces places = headsetCardPlaces(card, s_);
        const HeadsetCardText words = headsetCardText(state_.headset);
        text(Element::HeadsetHeadline, Element::HeadsetCard, words.headline, places.headline);
        text(Element::HeadsetStatusLine, Element::HeadsetCard, words.statusLine, places.statusLine);
        // Battery elements exist only while a headset is connected. The array has room for three
        // rows, which is the most deviceRowItems may fill.
        if (state_.headset.kind == Connected) {
            DeviceRowItem items[3];
            const int count = deviceRowItems(state_.headset, card, s_, items);
            for (int i = 0; i < count; ++i) {
                // The element follows the item's kind and not its position, so a controller keeps
                // its runtime id when another row is absent. Any kind other than the first two
                // becomes the right controller.
                const Element element = items[i].kind == LeftControllerItem ? Element::LeftControllerBattery
                                        : items[i].kind == HeadsetItem      ? Element::HeadsetBattery
                                                                            : Element::RightControllerBattery;
                text(element, Element::HeadsetCard, batteryName(items[i]), items[i].area);
            }
        }
        // Still a child of the card, so it has to come before the window's remaining children to
        // keep the list depth first.
        control(Element::Refresh, Element::HeadsetCard, RefreshButton);
        control(Element::Tutorial, Element::Window, TutorialButton);
        control(Element::Settings, Element::Window, SettingsButton);
        control(Element::Update, Element::Window, UpdateButton);
        text(Element::GameTitle, Element::Window, kGameTitle, gameTitleRect(layout_, s_));
        control(Element::DesktopLaunch, Element::Window, DesktopLaunchButton);
        control(Element::VrLaunch, Element::Window, VrLaunchButton);
    }

    void settings()
    {
        const RectF& panel = layout_.panelRect;
        const SettingsPanelPlaces places = settingsPanelPlaces(panel, s_);
        add(Element::SettingsPanel, Element::Window, Role::Group, kSettingsHeading, panel);
        text(Element::SettingsHeading, Element::SettingsPanel, kSettingsHeading, places.heading);
        if (AutomationNode* slider =
                control(Element::Transparency, Element::SettingsPanel, TransparencySlider, Role::Slider)) {
            slider->value = state_.settings.uiTransparency;
            slider->helpText = std::wstring(L"0 ") + kOpaqueEnd + L"，60 " + kTransparentEnd;
        }
        // Setting the help text through the returned reference is fine here because no other node
        // is pushed in between.
        add(Element::Seasons, Element::SettingsPanel, Role::Group, kBackgroundLabel, places.backgroundRow).helpText =
            kRotationNote;
        struct Season {
            Element element;
            ControlId id;
        };
        for (const Season& season : {Season{Element::Spring, SpringButton}, Season{Element::Summer, SummerButton},
                                     Season{Element::Autumn, AutumnButton}, Season{Element::Winter, WinterButton}}) {
            if (AutomationNode* node = control(season.element, Element::Seasons, season.id, Role::RadioButton)) {
                // The carousel sets current to the new slot when a fade starts, so the incoming
                // season reads as selected at once and not after the fade.
                node->selected = seasonIndexOf(season.id) == state_.carousel.current;
            }
        }
        control(Element::ImportPicture, Element::SettingsPanel, ImportPictureButton);
        control(Element::RestorePicture, Element::SettingsPanel, RestorePictureButton);
        control(Element::SettingsClose, Element::SettingsPanel, ClosePanelButton);
    }

    void tutorial()
    {
        const RectF& panel = layout_.panelRect;
        const TutorialPlaces places = tutorialPlaces(panel, s_);
        add(Element::TutorialPanel, Element::Window, Role::Group, kTutorialHeading, panel);
        text(Element::TutorialHeading, Element::TutorialPanel, kTutorialHeading, places.heading);
        text(Element::TutorialIntroduction, Element::TutorialPanel, kTutorialIntroduction, places.introduction);
        // Each row is a card followed by its two steps. The loop pushes a whole row at a time,
        // which keeps the steps directly behind their own card.
        const Element cards[2][3] = {{Element::UsbCard, Element::UsbFirstStep, Element::UsbSecondStep},
                                     {Element::WifiCard, Element::WifiFirstStep, Element::WifiSecondStep}};
        for (int i = 0; i < 2; ++i) {
            const TutorialColumn& column = kTutorialColumns[i];
            add(cards[i][0], Element::TutorialPanel, Role::Group, column.heading, places.cards[i]);
            text(cards[i][1], cards[i][0], column.firstStep, places.steps[i][0]);
            text(cards[i][2], cards[i][0], column.secondStep, places.steps[i][1]);
        }
        text(Element::TutorialNote, Element::TutorialPanel, kTutorialNote, places.note);
        control(Element::TutorialClose, Element::TutorialPanel, ClosePanelButton);
    }

    void update()
    {
        const RectF& panel = layout_.panelRect;
        const UpdatePanelPlaces places = updatePanelPlaces(panel, s_);
        const aw::update::UpdateSnapshot& snapshot = state_.updateSnapshot;
        // Takes the cancel and close flags besides the snapshot, so heading and body can reflect a
        // request that the snapshot itself may not show yet.
        const UpdatePanelText words = updatePanelText(snapshot, state_.cancelRequested, state_.closePending,
                                                      downloadEstimate(state_.downloadRate, snapshot));
        add(Element::UpdatePanel, Element::Window, Role::Group, kUpdatePanelTitle, panel);
        text(Element::UpdateTitle, Element::UpdatePanel, kUpdatePanelTitle, places.title);
        text(Element::GameVersion, Element::UpdatePanel,
             versionRowName(kGameVersionLabel, snapshot.installedVersion, snapshot.latestVersion), places.gameRow);
        text(Element::LauncherVersion, Element::UpdatePanel,
             versionRowName(kLauncherVersionLabel, snapshot.launcherVersion, snapshot.latestLauncherVersion),
             places.launcherRow);
        text(Element::UpdateHeading, Element::UpdatePanel, words.heading, places.heading);
        text(Element::UpdateBody, Element::UpdatePanel, words.body, places.body);
        if (words.showProgress) {
            AutomationNode& bar =
                add(Element::DownloadProgress, Element::UpdatePanel, Role::ProgressBar, L"下载进度", places.progress);
            // Rounded to whole percents: a progress of 0.426 gives 43, and so does 0.431, so small
            // advances leave the value unchanged.
            bar.value = std::round(static_cast<double>(words.progress) * 100.0);
            // The rate changes at nearly every poll: as the bar's help text
            // a reader finds it there when asked, where a text element of
            // its own would be announced again and again.
            bar.helpText = words.rate;
        }
        control(Element::VerifyFiles, Element::UpdatePanel, VerifyFilesButton);
        control(Element::UpdateClose, Element::UpdatePanel, ClosePanelButton);
        control(Element::UpdateAction, Element::UpdatePanel, UpdateActionButton);
    }

    // Joins the two halves of a version row into one name, so a reader hears them together; with
    // an empty right half the left one stands alone, without the comma.
    static std::wstring versionRowName(std::wstring_view label, std::wstring_view installed, std::wstring_view newest)
    {
        VersionRowText row = versionRowText(label, installed, newest);
        if (!row.right.empty()) {
            row.left += L"，";
            row.left += row.right;
        }
        return row.left;
    }

    const InterfaceState& state_;
    AutomationTree& tree_;
    const WindowLayout layout_;
    const float s_;
};

// Left and top edges are inside, right and bottom edges outside: with x 10 and width 5, 10 hits
// and 15 does not, so touching neighbours never both match. An empty rectangle holds no point.
bool contains(const RectF& r, float x, float y) noexcept
{
    return r.w > 0 && r.h > 0 && x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

}  // namespace

// A linear search that returns a pointer into nodes, valid only while the vector is neither
// changed nor destroyed. The builder never pushes None as an element, so looking it up in a built
// tree gives null.
const AutomationNode* AutomationTree::find(AutomationElement element) const noexcept
{
    for (const AutomationNode& node : nodes) {
        if (node.element == element) {
            return &node;
        }
    }
    return nullptr;
}

const AutomationNode* AutomationTree::findControl(ControlId control) const noexcept
{
    // Nodes without a control hold NoControl, so a value that is no control has to be turned away
    // here before it can match a group or a text.
    if (!isControl(control)) {
        return nullptr;
    }
    for (const AutomationNode& node : nodes) {
        if (node.control == control) {
            return &node;
        }
    }
    return nullptr;
}

// Finds the start node, then works from its index, since position in the vector is the only record
// of sibling order. Null means that the start is not in this tree or has no neighbour in that
// direction.
const AutomationNode* AutomationTree::navigate(AutomationElement from, TreeDirection direction) const noexcept
{
    const AutomationNode* start = find(from);
    if (start == nullptr) {
        return nullptr;
    }
    const auto index = static_cast<std::size_t>(start - nodes.data());
    switch (direction) {
    case TreeDirection::Parent:
        // The window's parent is None, which find does not meet in a built tree, so going up from
        // the window gives null.
        return find(start->parent);
    case TreeDirection::NextSibling:
        // Descendants of the start lie between it and its next sibling; they name other parents
        // and are skipped. From the headset card the scan passes its texts, batteries and refresh
        // button before it reaches a child of the window.
        for (std::size_t i = index + 1; i < nodes.size(); ++i) {
            if (nodes[i].parent == start->parent) {
                return &nodes[i];
            }
        }
        return nullptr;
    case TreeDirection::PreviousSibling:
        // The test comes before the decrement, so the unsigned index runs from index - 1 down to 0
        // without wrapping, and a start at 0 skips the loop.
        for (std::size_t i = index; i-- > 0;) {
            if (nodes[i].parent == start->parent) {
                return &nodes[i];
            }
        }
        return nullptr;
    case TreeDirection::FirstChild:
        // Depth first: a first child, if any, comes right after its parent.
        return index + 1 < nodes.size() && nodes[index + 1].parent == from ? &nodes[index + 1] : nullptr;
    case TreeDirection::LastChild:
        // Scanning from the back makes the first match the last child. Parents precede their
        // children, so the scan can stop just behind the start.
        for (std::size_t i = nodes.size(); i-- > index + 1;) {
            if (nodes[i].parent == from) {
                return &nodes[i];
            }
        }
        return nullptr;
    }
    return nullptr;
}

// Needs at least one node, because the window in front is the fallback. A point on the spring
// button matches the settings panel, then the season group, then the button, and the last match
// wins.
const AutomationNode& AutomationTree::at(float x, float y) const noexcept
{
    // Children follow their parents and later siblings are drawn over
    // earlier ones: the last element holding the point is the innermost.
    const AutomationNode* found = &nodes.front();
    for (const AutomationNode& node : nodes) {
        if (contains(node.bounds, x, y)) {
            found = &node;
        }
    }
    return *found;
}

AutomationTree buildAutomationTree(const InterfaceState& state)
{
    AutomationTree tree;
    // Room for more than the fullest panel needs: the home screen with three battery rows has 14
    // nodes, so a build does not reallocate.
    tree.nodes.reserve(24);
    TreeBuilder(state, tree).build();
    return tree;
}

}  // namespace aw
