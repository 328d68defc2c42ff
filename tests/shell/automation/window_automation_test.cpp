// The window's UI Automation provider, in this process on the real window:
// the root handed out for WM_GETOBJECT, the tree in Tab order, names, types
// and rectangles at two DPIs, hit-testing, Invoke, the slider's value, the
// seasons, the events a screen reader hears, the disconnection when the
// window goes, and the names read from another process.
#include "../window_fixture.h"

#include "common/unique_com.h"
#include "shell/automation/automation_interfaces.h"
#include "shell/automation/automation_provider.h"
#include "shell/input.h"
#include "support/child_process.h"
#include "support/settings_registry.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/test_text.h"
#include "ui/automation_tree.h"
#include "update/manifest/hex_text.h"
#include "vr/probe_output.h"

#include <algorithm>
#include <cwchar>
#include <sstream>
#include <string_view>
#include <vector>

namespace aw {
namespace {

using namespace aw::update;
using Element = AutomationElement;
using test::pumpUntil;

// Asks a provider for one of its interfaces. The result is empty both for a null object and for an
// interface the object does not offer; the HRESULT is dropped, so callers test the pointer
// instead. It holds its own reference, so passing the raw pointer of a temporary, as in
// as<IInvokeProvider>(element(wanted).get()), leaves the caller with an interface that outlives
// the temporary.
template <typename T>
ComPtr<T> as(IUnknown* object)
{
    ComPtr<T> result;
    if (object != nullptr) {
        object->QueryInterface(__uuidof(T), reinterpret_cast<void**>(result.put()));
    }
    return result;
}

// Hands the HRESULT back unjudged, because some tests expect kElementNotAvailable where others
// expect S_OK. The element must be non-null and offer IRawElementProviderSimple, also after its
// window has gone, since the interface is used without a check.
HRESULT property(IUnknown* element, PROPERTYID id, UniqueVariant& value)
{
    return as<IRawElementProviderSimple>(element)->GetPropertyValue(id, value.put());
}

// A failed read is recorded as a test failure but does not stop the test; the result is then an
// empty string, as it is for a value that is not a string.
std::wstring nameOf(IUnknown* element)
{
    UniqueVariant value;
    EXPECT_EQ(property(element, UIA_NamePropertyId, value), S_OK);
    // This is a plain struct copy that shares its BSTR with value, so the text is copied into a
    // std::wstring before value goes out of scope. The length comes from SysStringLen and not from
    // a search for the terminator.
    const VARIANT v = value.get();
    return v.vt == VT_BSTR ? std::wstring(v.bstrVal, ::SysStringLen(v.bstrVal)) : std::wstring();
}

// Empty when the element has none.
std::wstring helpTextOf(IUnknown* element)
{
    UniqueVariant value;
    EXPECT_EQ(property(element, UIA_HelpTextPropertyId, value), S_OK);
    const VARIANT v = value.get();
    return v.vt == VT_BSTR ? std::wstring(v.bstrVal, ::SysStringLen(v.bstrVal)) : std::wstring();
}

// Gives 0 when the provider answers with anything but a VT_I4. No UI Automation control type has
// that id, so a comparison with an expected type then fails.
int controlTypeOf(IUnknown* element)
{
    UniqueVariant value;
    EXPECT_EQ(property(element, UIA_ControlTypePropertyId, value), S_OK);
    const VARIANT v = value.get();
    return v.vt == VT_I4 ? v.lVal : 0;
}

bool boolOf(IUnknown* element, PROPERTYID id)
{
    UniqueVariant value;
    EXPECT_EQ(property(element, id, value), S_OK);
    const VARIANT v = value.get();
    // VARIANT_TRUE is -1, not 1, so the value is compared with the constant. A property the
    // provider leaves unset is no VT_BOOL and counts as false.
    return v.vt == VT_BOOL && v.boolVal == VARIANT_TRUE;
}

// The element a provider stands for, by its runtime id; the window's own
// comes from its frame.
Element elementOf(IUnknown* object)
{
    ComPtr<IRawElementProviderFragment> fragment = as<IRawElementProviderFragment>(object);
    // A null object ends here too, because as() returns empty for it. That lets walk() treat a
    // missing neighbour as Element::None and compare it like any other element.
    if (!fragment) {
        return Element::None;
    }
    SAFEARRAY* raw = nullptr;
    EXPECT_EQ(fragment->GetRuntimeId(&raw), S_OK);
    const UniqueSafeArray id(raw);
    // Success without an array is the window root's answer, and is told apart here from the call
    // failing, which the expectation above records.
    if (!id) {
        return Element::Window;
    }
    // The element's number is the second entry of the runtime id; the first is not looked at. If
    // the entry cannot be read, value keeps its -1.
    LONG index = 1;
    int value = -1;
    ::SafeArrayGetElement(id.get(), &index, &value);
    return static_cast<Element>(value);
}

// The rectangle is in screen coordinates, so callers add or subtract origin() to compare it with
// the layout, which counts from the client area's corner. After a failed call the rectangle is all
// zeros.
UiaRect rectOf(IRawElementProviderFragment* fragment)
{
    UiaRect rect{};
    EXPECT_EQ(fragment->get_BoundingRectangle(&rect), S_OK);
    return rect;
}

// One stop of the walk. The window itself is not among the stops: tree() starts with its children
// at depth 1. The fragment is an owned reference, so a test can keep it after the panel that
// showed the element has closed.
struct Visited {
    Element element;
    int depth;
    ComPtr<IRawElementProviderFragment> fragment;
};

// Depth first over FirstChild and NextSibling, checking on the way that
// Parent, PreviousSibling and LastChild agree with the walk.
void walk(IRawElementProviderFragment* parent, int depth, std::vector<Visited>& out)
{
    const Element parentElement = elementOf(parent);
    ComPtr<IRawElementProviderFragment> child;
    // A fatal assertion returns only from the call it stands in. When a step fails, this branch
    // ends and the outer levels of the recursion go on with what has been gathered so far.
    ASSERT_EQ(parent->Navigate(NavigateDirection_FirstChild, child.put()), S_OK);
    // The first child must have no previous sibling, and elementOf() gives None for the empty
    // pointer that Navigate then leaves.
    Element previous = Element::None;
    while (child) {
        ComPtr<IRawElementProviderFragment> up;
        ASSERT_EQ(child->Navigate(NavigateDirection_Parent, up.put()), S_OK);
        EXPECT_EQ(elementOf(up.get()), parentElement);
        ComPtr<IRawElementProviderFragment> before;
        ASSERT_EQ(child->Navigate(NavigateDirection_PreviousSibling, before.put()), S_OK);
        EXPECT_EQ(elementOf(before.get()), previous);

        // Updated only after the PreviousSibling check, which needs the element before this one.
        // The next sibling is also fetched before the push below moves child away.
        previous = elementOf(child.get());
        ComPtr<IRawElementProviderFragment> next;
        ASSERT_EQ(child->Navigate(NavigateDirection_NextSibling, next.put()), S_OK);
        out.push_back({previous, depth, std::move(child)});
        // The recursion appends to the same vector and may make it reallocate. The raw pointer
        // passed here stays good all the same: the moved entry still holds its reference, and the
        // COM object itself does not move.
        walk(out.back().fragment.get(), depth + 1, out);
        child = std::move(next);
    }
    ComPtr<IRawElementProviderFragment> last;
    ASSERT_EQ(parent->Navigate(NavigateDirection_LastChild, last.put()), S_OK);
    // By now previous is the last child the loop saw, or None if there was none, so a leaf must
    // answer LastChild with nothing.
    EXPECT_EQ(elementOf(last.get()), previous);
}

// What the stand-in probe is to write, as its answers file spells it.
std::string probeOutputHex(const HeadsetStatus& status)
{
    // Hex keeps whatever bytes the formatted status contains on the single output_hex line of the
    // answers file.
    const std::string bytes = formatProbeOutput(status);
    return encodeHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// What a recording sink heard, in order.
struct Heard {
    int event;  // an event id, or a property id for a property change
    Element element;
    std::wstring name;  // the element's name when it was raised
    // The old and new value as textOf() spells them; both stay empty for plain events and
    // structure changes.
    std::wstring before;
    std::wstring after;
};

// Turns a property value into text that a test can compare with a literal. Types other than the
// three handled here give an empty string.
std::wstring textOf(const VARIANT& v)
{
    switch (v.vt) {
    case VT_BSTR:
        return std::wstring(v.bstrVal, ::SysStringLen(v.bstrVal));
    case VT_R8:
        // The cast cuts the fraction off, so 50.0 and 50.7 both read "50".
        return std::to_wstring(static_cast<long long>(v.dblVal));
    case VT_BOOL:
        return v.boolVal == VARIANT_TRUE ? L"true" : L"false";
    default:
        return {};
    }
}

// Stands in for UI Automation's event functions, which Wine 8 accepts and
// drops (and, without a listening client, is never asked to call).
class EventRecorder final : public AutomationEventSink {
public:
    bool listening() noexcept override { return true; }
    void raiseEvent(IRawElementProviderSimple* element, int eventId) noexcept override
    {
        // The name is read now because the element may be unavailable, or called something else,
        // by the time the test looks. It also means the provider is asked for its runtime id and
        // name while it is still raising the event, so it has to be able to answer at that moment.
        heard.push_back({eventId, elementOf(element), nameOf(element), {}, {}});
    }
    void raisePropertyChanged(IRawElementProviderSimple* element, int propertyId, const VARIANT& before,
                              const VARIANT& after) noexcept override
    {
        heard.push_back({propertyId, elementOf(element), nameOf(element), textOf(before), textOf(after)});
    }
    void raiseStructureChanged(IRawElementProviderSimple* element, int, int*, int) noexcept override
    {
        // Only the element is kept, not the kind of change or the child's runtime id, and the name
        // is not read. Each call adds one entry, which lets a test count the changes.
        heard.push_back({kStructureChanged, elementOf(element), {}, {}, {}});
    }

    // Shares the event field with event ids and property ids, so it must differ from each id that
    // a test looks up.
    static constexpr int kStructureChanged = 20002;

    std::vector<std::wstring> namesOf(int event) const
    {
        std::vector<std::wstring> names;
        for (const Heard& h : heard) {
            if (h.event == event) {
                names.push_back(h.name);
            }
        }
        return names;
    }
    // Gives the first match, so a property that changed several times shows its earliest change; a
    // test that wants a later one clears heard first. The pointer leads into the vector and is
    // good only until the next event is recorded or the list is cleared.
    const Heard* find(int event, Element element) const
    {
        for (const Heard& h : heard) {
            if (h.event == event && h.element == element) {
                return &h;
            }
        }
        return nullptr;
    }

    std::vector<Heard> heard;
};

// Fixture for tests that act as a UI Automation client on the window's own thread. A test stores
// the result of connect() in root_ first, because tree(), element(), invoke() and controlsInTree()
// all start from there. Actions that go through the window's message queue take effect only once
// the test pumps messages.
class WindowAutomationTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        // Done before the base class sets up, so that values stored by an earlier test cannot
        // reach this one. The tests count on the defaults, such as a transparency of 15 and spring
        // as the background.
        test::deleteSettingsKey();
        WindowTest::SetUp();
    }
    void TearDown() override
    {
        // A job still waiting for its next step ends, so the window's
        // controller can join it.
        step_ = 99;
        WindowTest::TearDown();
        // Deleted again after the base class has finished, so that whatever was saved up to then
        // goes as well.
        test::deleteSettingsKey();
    }

    // What a client gets for WM_GETOBJECT, as the provider handed it out.
    ComPtr<IRawElementProviderFragment> connect()
    {
        EXPECT_NE(send(WM_GETOBJECT, 0, static_cast<LPARAM>(UiaRootObjectId)), 0);
        // The pointer from root() is put in as it stands, with no AddRef here, so root() has to
        // hand out a reference that its caller owns.
        ComPtr<IRawElementProviderSimple> root;
        *root.put() = state_->automation.root();
        return as<IRawElementProviderFragment>(root.get());
    }

    // Walks the whole tree anew through the provider on each call, so the result fits the panel
    // shown now, and walk()'s consistency checks run each time as well.
    std::vector<Visited> tree()
    {
        std::vector<Visited> visited;
        walk(root_.get(), 1, visited);
        return visited;
    }

    // Finds one element by walking the full tree. If it is not there, the test is marked as failed
    // and the result is empty, so a caller that goes on to use the pointer should assert it first.
    ComPtr<IRawElementProviderFragment> element(Element wanted)
    {
        for (Visited& v : tree()) {
            if (v.element == wanted) {
                // The fragment is a member of a list entry, which a plain return would copy; the
                // move hands its reference over, and the list is thrown away afterwards.
                return std::move(v.fragment);
            }
        }
        ADD_FAILURE() << "no element " << static_cast<int>(wanted);
        return {};
    }

    // The controls of the walk, in order.
    std::vector<ControlId> controlsInTree()
    {
        std::vector<ControlId> controls;
        // Built from the same state the provider answers from, to translate elements into control
        // ids. Which elements count is the provider's decision, through the focusable property, so
        // text and groups drop out; each element that passes must also be in this tree.
        const AutomationTree now = buildAutomationTree(*state_);
        for (const Visited& v : tree()) {
            if (boolOf(v.fragment.get(), UIA_IsKeyboardFocusablePropertyId)) {
                controls.push_back(now.find(v.element)->control);
            }
        }
        return controls;
    }

    // The controls Tab visits from nowhere until it comes round again.
    std::vector<ControlId> tabOrder()
    {
        // Starting from nowhere makes the first Tab land on the first control. The focus is not
        // put back afterwards.
        state_->focusControl = NoControl;
        std::vector<ControlId> order;
        // Allows one press more than there are controls, for the press that comes round again. On
        // the home screen six presses collect six controls, and the seventh lands on the refresh
        // button, which is already in the list. With nothing to focus, the first press leaves
        // NoControl and the list stays empty.
        for (int i = 0; i <= kControlCount; ++i) {
            key(VK_TAB);
            if (state_->focusControl == NoControl ||
                std::find(order.begin(), order.end(), state_->focusControl) != order.end()) {
                break;
            }
            order.push_back(state_->focusControl);
        }
        return order;
    }

    // The client area's top left corner in screen coordinates, which is what turns layout
    // positions into the positions UI Automation uses.
    POINT origin() const
    {
        POINT point{0, 0};
        ::ClientToScreen(hwnd_, &point);
        return point;
    }

    // Presses a button the way a client does. The click only follows from the window's queue, so
    // the caller has to pump until its effect shows. The assertions end this helper and not the
    // calling test.
    void invoke(Element wanted)
    {
        ComPtr<IInvokeProvider> button = as<IInvokeProvider>(element(wanted).get());
        ASSERT_TRUE(button);
        ASSERT_EQ(button->Invoke(), S_OK);
    }

    // Released when the fixture is destroyed, which is after TearDown, so this reference outlives
    // the window.
    ComPtr<IRawElementProviderFragment> root_;
    // Tells a job on the controller's thread how far it may go, hence atomic. The jobs wait while
    // it is below 1 and then, in some tests, below 2; the 99 set in TearDown releases both waits
    // even when an assertion ended the test early.
    std::atomic<int> step_{0};
};

TEST_F(WindowAutomationTest, TheRootIsMadeOnlyWhenAClientAsksForIt)
{
    EXPECT_EQ(state_->automation.root(), nullptr);
    // Other objects are the window system's business.
    send(WM_GETOBJECT, 0, static_cast<LPARAM>(OBJID_CLIENT));
    EXPECT_EQ(state_->automation.root(), nullptr);

    root_ = connect();
    ASSERT_TRUE(root_);
    EXPECT_EQ(nameOf(root_.get()), L"灰林守望启动器");
    EXPECT_EQ(controlTypeOf(root_.get()), UIA_WindowControlTypeId);
    EXPECT_TRUE(as<IRawElementProviderFragmentRoot>(root_.get()));
    // The root has to name the host provider for its window handle; UI Automation uses it to join
    // this tree to the window.
    ComPtr<IRawElementProviderSimple> host;
    EXPECT_EQ(as<IRawElementProviderSimple>(root_.get())->get_HostRawElementProvider(host.put()), S_OK);
    EXPECT_TRUE(host);
    // A second request hands out the same root.
    send(WM_GETOBJECT, 0, static_cast<LPARAM>(UiaRootObjectId));
    ComPtr<IRawElementProviderSimple> again;
    *again.put() = state_->automation.root();
    // Both sides are asked for IUnknown because COM promises one fixed pointer per object only for
    // that interface; pointers to other interfaces of the same object may differ.
    EXPECT_EQ(as<IUnknown>(again.get()).get(), as<IUnknown>(root_.get()).get());
}

TEST_F(WindowAutomationTest, EachPanelsControlsComeInTabOrderAndNoOthers)
{
    root_ = connect();
    // One state of the window and the controls it must offer, in order. An empty list means that
    // nothing can take the focus, as while an update is being installed.
    struct Case {
        const char* what;
        Panel panel;
        UpdateState update;
        std::vector<ControlId> controls;
    };
    const Case cases[] = {
        {"home",
         Panel::Home,
         UpdateState::NotChecked,
         {RefreshButton, TutorialButton, SettingsButton, UpdateButton, DesktopLaunchButton, VrLaunchButton}},
        {"settings",
         Panel::Settings,
         UpdateState::NotChecked,
         {TransparencySlider, SpringButton, SummerButton, AutumnButton, WinterButton, ImportPictureButton,
          RestorePictureButton, ClosePanelButton}},
        {"tutorial", Panel::Tutorial, UpdateState::NotChecked, {ClosePanelButton}},
        {"update, idle",
         Panel::Update,
         UpdateState::UpToDate,
         {VerifyFilesButton, ClosePanelButton, UpdateActionButton}},
        {"update, restart pending",
         Panel::Update,
         UpdateState::LauncherRestartPending,
         {ClosePanelButton, UpdateActionButton}},
        {"update, downloading", Panel::Update, UpdateState::Downloading, {ClosePanelButton}},
        {"update, installing", Panel::Update, UpdateState::Installing, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written straight into the window's state instead of being reached by clicks, so no case
        // depends on the one before. Only the window's snapshot of the update changes; the
        // controller is not told.
        state_->panel = c.panel;
        state_->updateSnapshot.state = c.update;
        // One list is checked against both orders, so a control that a screen reader finds but Tab
        // skips, or the other way round, fails the case.
        EXPECT_EQ(controlsInTree(), c.controls);
        EXPECT_EQ(tabOrder(), c.controls);
    }
}

TEST_F(WindowAutomationTest, NamesTypesAndRectanglesMatchTheLayoutAtTwoDpis)
{
    root_ = connect();
    struct Expected {
        Element element;
        const wchar_t* name;
        int type;
    };
    // Listed in the order of the walk, each group directly before its own children: the headset
    // card comes first, then its two lines and the refresh button. The depth is not compared here.
    const Expected home[] = {
        {Element::HeadsetCard, L"VR 设备", UIA_GroupControlTypeId},
        {Element::HeadsetHeadline, L"未知", UIA_TextControlTypeId},
        {Element::HeadsetStatusLine, L"无法检测", UIA_TextControlTypeId},
        {Element::Refresh, L"刷新", UIA_ButtonControlTypeId},
        {Element::Tutorial, L"VR 头显连接教程", UIA_ButtonControlTypeId},
        {Element::Settings, L"设置", UIA_ButtonControlTypeId},
        {Element::Update, L"检查更新", UIA_ButtonControlTypeId},
        {Element::GameTitle, L"灰林守望", UIA_TextControlTypeId},
        {Element::DesktopLaunch, L"PC 桌面启动", UIA_ButtonControlTypeId},
        {Element::VrLaunch, L"VR 启动", UIA_ButtonControlTypeId},
    };
    const Expected settings[] = {
        {Element::SettingsPanel, L"设置", UIA_GroupControlTypeId},
        {Element::SettingsHeading, L"设置", UIA_TextControlTypeId},
        {Element::Transparency, L"界面透明度", UIA_SliderControlTypeId},
        {Element::Seasons, L"背景", UIA_GroupControlTypeId},
        {Element::Spring, L"春", UIA_RadioButtonControlTypeId},
        {Element::Summer, L"夏", UIA_RadioButtonControlTypeId},
        {Element::Autumn, L"秋", UIA_RadioButtonControlTypeId},
        {Element::Winter, L"冬", UIA_RadioButtonControlTypeId},
        {Element::ImportPicture, L"选择春季图片", UIA_ButtonControlTypeId},
        {Element::RestorePicture, L"恢复默认", UIA_ButtonControlTypeId},
        {Element::SettingsClose, L"完成", UIA_ButtonControlTypeId},
    };
    const Expected update[] = {
        {Element::UpdatePanel, L"启动器与游戏更新", UIA_GroupControlTypeId},
        {Element::UpdateTitle, L"启动器与游戏更新", UIA_TextControlTypeId},
        {Element::GameVersion, L"游戏本体  未记录", UIA_TextControlTypeId},
        {Element::LauncherVersion, L"启动器  未记录", UIA_TextControlTypeId},
        {Element::UpdateHeading, L"已是最新版本", UIA_TextControlTypeId},
        {Element::UpdateBody, L"本机文件已和发布版本核对。", UIA_TextControlTypeId},
        {Element::VerifyFiles, L"校验文件", UIA_ButtonControlTypeId},
        {Element::UpdateClose, L"返回启动器", UIA_ButtonControlTypeId},
        {Element::UpdateAction, L"重新检查", UIA_ButtonControlTypeId},
    };
    // The update panel's texts come from the window's snapshot, so the controller's new state has
    // to be polled into it before the names are read.
    state_->updateController.setState(UpdateState::UpToDate);
    pollUpdateSnapshot(*state_);
    for (UINT dpi : {96u, 144u}) {
        SCOPED_TRACE(dpi);
        // The design size at that DPI inside the frame the window has.
        RECT window{};
        RECT client{};
        ::GetWindowRect(hwnd_, &window);
        ::GetClientRect(hwnd_, &client);
        // The frame's share is the window's size less the client area's, measured anew for each
        // DPI. Added to it is the design size of 1152 x 648, scaled: at 144 DPI that makes a
        // client area of 1728 x 972.
        const RECT suggested{0, 0, window.right - window.left - client.right + MulDiv(1152, static_cast<int>(dpi), 96),
                             window.bottom - window.top - client.bottom + MulDiv(648, static_cast<int>(dpi), 96)};
        // Sent with what Windows sends when a window changes monitor: the DPI in both halves of
        // wParam and the suggested window rectangle in lParam. The two assertions after it stop
        // the test if the window did not follow, since the numbers further down would then mean
        // nothing.
        send(WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
        ASSERT_EQ(state_->dpi, dpi);
        ASSERT_EQ(state_->clientWidth, MulDiv(1152, static_cast<int>(dpi), 96));

        for (Panel panel : {Panel::Home, Panel::Settings, Panel::Update}) {
            state_->panel = panel;
            const std::vector<Visited> visited = tree();
            const std::vector<Expected> expected =
                panel == Panel::Home       ? std::vector<Expected>(std::begin(home), std::end(home))
                : panel == Panel::Settings ? std::vector<Expected>(std::begin(settings), std::end(settings))
                                           : std::vector<Expected>(std::begin(update), std::end(update));
            // Fatal, because the loop below uses one index for both lists.
            ASSERT_EQ(visited.size(), expected.size());
            const AutomationTree now = buildAutomationTree(*state_);
            const WindowLayout layout = computeLayout(*state_);
            const POINT at = origin();
            for (std::size_t i = 0; i < visited.size(); ++i) {
                SCOPED_TRACE(static_cast<int>(expected[i].element));
                IRawElementProviderFragment* fragment = visited[i].fragment.get();
                EXPECT_EQ(visited[i].element, expected[i].element);
                EXPECT_EQ(nameOf(fragment), expected[i].name);
                EXPECT_EQ(controlTypeOf(fragment), expected[i].type);
                const ControlId control = now.find(visited[i].element)->control;
                // A control is measured against the layout, which the provider must agree with to
                // the pixel. Other elements have no entry there, so the tree's own bounds serve,
                // and the comparison then shows that the provider moved them to the right place on
                // the screen.
                const RectF drawn =
                    control != NoControl ? layout.control(control) : now.find(visited[i].element)->bounds;
                const UiaRect rect = rectOf(fragment);
                EXPECT_DOUBLE_EQ(rect.left, static_cast<double>(at.x) + drawn.x);
                EXPECT_DOUBLE_EQ(rect.top, static_cast<double>(at.y) + drawn.y);
                EXPECT_DOUBLE_EQ(rect.width, drawn.w);
                EXPECT_DOUBLE_EQ(rect.height, drawn.h);
            }
        }
        // One rectangle by its numbers: the settings panel's close button,
        // 118 x 37 at 96 DPI, 30 in from the panel's right and 60 up from
        // its bottom; the panel 552 x 318 in the middle.
        state_->panel = Panel::Settings;
        // At 96 DPI s is 1, the panel's corner is at (300, 165) and the button's at (300 + 404,
        // 165 + 258) = (704, 423). At 144 DPI s is 1.5, the panel starts at (450, 247.5) and the
        // button at (1056, 634.5).
        const double s = dpi / 96.0;
        const double panelX = (state_->clientWidth - 552 * s) / 2;
        const double panelY = (state_->clientHeight - 318 * s) / 2;
        const UiaRect close = rectOf(element(Element::SettingsClose).get());
        EXPECT_NEAR(close.left - origin().x, panelX + (552 - 30 - 118) * s, 0.01);
        EXPECT_NEAR(close.top - origin().y, panelY + (318 - 60) * s, 0.01);
        EXPECT_NEAR(close.width, 118 * s, 0.01);
        EXPECT_NEAR(close.height, 37 * s, 0.01);
    }
}

// Lays a grid over the client area and compares, point by point, the element the provider finds
// with the control that hitTest() gives for a click.
TEST_F(WindowAutomationTest, TheElementAtAPointIsTheControlAClickThereReaches)
{
    root_ = connect();
    ComPtr<IRawElementProviderFragmentRoot> fragmentRoot = as<IRawElementProviderFragmentRoot>(root_.get());
    const POINT at = origin();
    for (Panel panel : {Panel::Home, Panel::Settings}) {
        SCOPED_TRACE(static_cast<int>(panel));
        state_->panel = panel;
        const AutomationTree now = buildAutomationTree(*state_);
        int controlsHit = 0;
        // A step of 7 pixels keeps the number of calls bearable and still lands several times on
        // each button: a client area of 1152 x 648 gives 165 x 93 points.
        for (int y = 0; y < state_->clientHeight; y += 7) {
            for (int x = 0; x < state_->clientWidth; x += 7) {
                ComPtr<IRawElementProviderFragment> found;
                // UI Automation passes points as doubles while hitTest() takes whole pixels. Half
                // a pixel more aims at the pixel's middle, so that dropping the fraction leads
                // back to the same x and y.
                ASSERT_EQ(fragmentRoot->ElementProviderFromPoint(at.x + x + 0.5, at.y + y + 0.5, found.put()), S_OK);
                ASSERT_TRUE(found);
                const Element element = elementOf(found.get());
                const ControlId hit = hitTest(*state_, x, y);
                if (hit != NoControl) {
                    ++controlsHit;
                    ASSERT_EQ(element, now.findControl(hit)->element) << x << "," << y;
                } else {
                    // The other direction: where a click reaches no control, the element found
                    // must not be one either, but a group, a text or the window.
                    ASSERT_EQ(now.find(element)->control, NoControl) << x << "," << y;
                }
            }
        }
        // Guards the loop itself. If hitTest() found hardly any control, the comparisons above
        // would pass without showing much.
        EXPECT_GT(controlsHit, 100);
    }
    // Outside the client area there is nothing of the window's own.
    ComPtr<IRawElementProviderFragment> outside;
    // A point outside is not an error: the call succeeds and leaves the pointer empty.
    EXPECT_EQ(fragmentRoot->ElementProviderFromPoint(at.x - 5.0, at.y - 5.0, outside.put()), S_OK);
    EXPECT_FALSE(outside);
}

TEST_F(WindowAutomationTest, InvokeOnTheSettingsButtonOpensTheSettingsPanel)
{
    root_ = connect();
    // Both references are kept across the change of panel, to see what a client hears that still
    // holds an element no longer shown.
    ComPtr<IRawElementProviderFragment> settingsButton = element(Element::Settings);
    ComPtr<IInvokeProvider> invoke = as<IInvokeProvider>(settingsButton.get());
    ASSERT_TRUE(invoke);
    ASSERT_EQ(invoke->Invoke(), S_OK);
    // Invoke returns at once; the click follows from the window's queue.
    EXPECT_EQ(state_->panel, Panel::Home);
    // Pumping delivers the click that Invoke left in the queue; the focus then has to be on the
    // panel's first control.
    ASSERT_TRUE(pumpUntil([&] { return state_->panel == Panel::Settings; }, 2000));
    EXPECT_EQ(state_->focusControl, TransparencySlider);

    // The home screen's buttons are gone while the panel is open.
    UniqueVariant name;
    // The reference keeps the COM object alive, but the element it stands for has left the tree,
    // so it answers with an error and not with its old name. Invoke is refused in the same way and
    // cannot press a button that is no longer on the screen.
    EXPECT_EQ(property(settingsButton.get(), UIA_NamePropertyId, name), kElementNotAvailable);
    EXPECT_EQ(invoke->Invoke(), kElementNotAvailable);
}

// Invoke on "校验文件" starts the check that reads every game file, as a
// click does; with no feed in the folder it ends at once, marked as one.
TEST_F(WindowAutomationTest, InvokeOnVerifyFilesStartsACheckOfEveryFile)
{
    test::TempDir install;
    // An empty folder holds no feed, which lets the check finish quickly and without a download.
    state_->updateController.installRoot = install.path().wstring();
    state_->updateController.setState(UpdateState::FeedNotConfigured);
    pollUpdateSnapshot(*state_);
    state_->panel = Panel::Update;
    root_ = connect();
    ComPtr<IRawElementProviderFragment> verify = element(Element::VerifyFiles);
    ASSERT_TRUE(verify);
    EXPECT_EQ(nameOf(verify.get()), L"校验文件");
    EXPECT_EQ(controlTypeOf(verify.get()), UIA_ButtonControlTypeId);
    ComPtr<IRawElementProviderFragment> parent;
    ASSERT_EQ(verify->Navigate(NavigateDirection_Parent, parent.put()), S_OK);
    EXPECT_EQ(elementOf(parent.get()), Element::UpdatePanel);
    ComPtr<IInvokeProvider> invoke = as<IInvokeProvider>(verify.get());
    ASSERT_TRUE(invoke);
    ASSERT_EQ(invoke->Invoke(), S_OK);
    // The state alone proves nothing, since it was FeedNotConfigured before the click as well. The
    // verifyingFiles mark is what shows that this check ran and ended.
    ASSERT_TRUE(pumpUntil(
        [&] {
            return state_->updateSnapshot.state == UpdateState::FeedNotConfigured &&
                   state_->updateSnapshot.verifyingFiles;
        },
        10000));
    EXPECT_EQ(state_->focusControl, ClosePanelButton);
    EXPECT_EQ(state_->panel, Panel::Update);
}

TEST_F(WindowAutomationTest, SettingTheSliderTo42ChangesTheTransparencyAndClosingSavesIt)
{
    root_ = connect();
    invoke(Element::Settings);
    ASSERT_TRUE(pumpUntil([&] { return state_->panel == Panel::Settings; }, 2000));
    ComPtr<IRangeValueProvider> slider = as<IRangeValueProvider>(element(Element::Transparency).get());
    ASSERT_TRUE(slider);
    // The starting values differ from each expected answer, so a getter that returns S_OK without
    // writing its result is caught.
    double minimum = -1, maximum = -1, small = -1, large = -1, value = -1;
    BOOL readOnly = TRUE;
    EXPECT_EQ(slider->get_Minimum(&minimum), S_OK);
    EXPECT_EQ(slider->get_Maximum(&maximum), S_OK);
    EXPECT_EQ(slider->get_SmallChange(&small), S_OK);
    EXPECT_EQ(slider->get_LargeChange(&large), S_OK);
    EXPECT_EQ(slider->get_IsReadOnly(&readOnly), S_OK);
    EXPECT_EQ(slider->get_Value(&value), S_OK);
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, 60);
    EXPECT_EQ(small, 1);
    EXPECT_EQ(large, 5);
    EXPECT_FALSE(readOnly);
    EXPECT_EQ(value, 15);

    // Unlike Invoke, SetValue works before it returns: the setting is checked with no pumping in
    // between.
    EXPECT_EQ(slider->SetValue(42), S_OK);
    EXPECT_EQ(state_->settings.uiTransparency, 42);
    EXPECT_EQ(slider->get_Value(&value), S_OK);
    EXPECT_EQ(value, 42);
    // Half a step beyond either end of 0 to 60. Such values are refused, not moved to the nearest
    // end, so the 42 set before must still be there afterwards.
    for (double outOfRange : {-0.5, 60.5}) {
        EXPECT_EQ(slider->SetValue(outOfRange), E_INVALIDARG) << outOfRange;
    }
    EXPECT_EQ(state_->settings.uiTransparency, 42);

    invoke(Element::SettingsClose);
    ASSERT_TRUE(pumpUntil([&] { return state_->panel == Panel::Home; }, 2000));
    EXPECT_EQ(state_->focusControl, SettingsButton);
    // The stored value is read from the settings themselves and not from the window's state, to
    // show that closing the panel wrote it.
    EXPECT_EQ(test::storedSettingsValue(L"UITransparency"), std::optional<DWORD>(42));
}

TEST_F(WindowAutomationTest, SeasonsAreSelectableItemsOfTheBackgroundGroup)
{
    root_ = connect();
    state_->panel = Panel::Settings;
    ComPtr<ISelectionItemProvider> spring = as<ISelectionItemProvider>(element(Element::Spring).get());
    ComPtr<ISelectionItemProvider> summer = as<ISelectionItemProvider>(element(Element::Summer).get());
    ASSERT_TRUE(spring && summer);
    // The checks alternate on purpose: before each call the variable holds the opposite of the
    // answer expected, here and after the selection below, so a call that leaves it untouched
    // fails.
    BOOL selected = FALSE;
    EXPECT_EQ(spring->get_IsSelected(&selected), S_OK);
    EXPECT_TRUE(selected);
    EXPECT_EQ(summer->get_IsSelected(&selected), S_OK);
    EXPECT_FALSE(selected);

    ComPtr<IRawElementProviderSimple> container;
    ASSERT_EQ(summer->get_SelectionContainer(container.put()), S_OK);
    EXPECT_EQ(elementOf(container.get()), Element::Seasons);
    ComPtr<ISelectionProvider> group = as<ISelectionProvider>(container.get());
    ASSERT_TRUE(group);
    BOOL multiple = TRUE, required = FALSE;
    EXPECT_EQ(group->get_CanSelectMultiple(&multiple), S_OK);
    EXPECT_EQ(group->get_IsSelectionRequired(&required), S_OK);
    EXPECT_FALSE(multiple);
    EXPECT_TRUE(required);

    // Select also works at once, without pumping. Both the shown picture and the setting move to
    // 2, and the import button's name changes with the season.
    ASSERT_EQ(summer->Select(), S_OK);
    EXPECT_EQ(state_->carousel.current, 2);
    EXPECT_EQ(state_->settings.backgroundIndex, 2);
    EXPECT_EQ(summer->get_IsSelected(&selected), S_OK);
    EXPECT_TRUE(selected);
    EXPECT_EQ(spring->get_IsSelected(&selected), S_OK);
    EXPECT_FALSE(selected);
    EXPECT_EQ(nameOf(element(Element::ImportPicture).get()), L"选择夏季图片");

    SAFEARRAY* raw = nullptr;
    ASSERT_EQ(group->GetSelection(&raw), S_OK);
    const UniqueSafeArray selection(raw);
    LONG upper = -1;
    ::SafeArrayGetUBound(selection.get(), 1, &upper);
    // The upper bound is inclusive, so 0 means exactly one entry, while an empty array would give
    // -1.
    ASSERT_EQ(upper, 0);
    LONG index = 0;
    ComPtr<IUnknown> chosen;
    // For an array of interfaces, SafeArrayGetElement adds a reference to the pointer it copies
    // out, and chosen releases it. The array keeps its own.
    ASSERT_EQ(::SafeArrayGetElement(selection.get(), &index, chosen.put()), S_OK);
    EXPECT_EQ(elementOf(chosen.get()), Element::Summer);

    // One season is always shown, and only one.
    EXPECT_EQ(summer->RemoveFromSelection(), static_cast<HRESULT>(UIA_E_INVALIDOPERATION));
    EXPECT_EQ(spring->AddToSelection(), static_cast<HRESULT>(UIA_E_INVALIDOPERATION));
    // Adding the season that is already selected changes nothing, so it succeeds, whereas adding a
    // second one is refused above.
    EXPECT_EQ(summer->AddToSelection(), S_OK);
    EXPECT_EQ(state_->carousel.current, 2);
}

TEST_F(WindowAutomationTest, FocusMovesAreHeardForTabAndForPanelsOpeningAndClosing)
{
    EventRecorder recorder;
    // The recorder lives on this function's stack while the window lasts until TearDown, so the
    // sink is taken out again at the end of the test.
    state_->automation.setEventSink(&recorder);
    ::SetFocus(hwnd_);
    // Focus moves are only announced while the window has the keyboard focus, so without it the
    // rest of the test would have nothing to hear.
    ASSERT_EQ(::GetFocus(), hwnd_);
    root_ = connect();
    ASSERT_EQ(state_->focusControl, DesktopLaunchButton);

    // From the desktop launch button the four presses go to VR launch, round to refresh, then to
    // the tutorial and the settings button. Return opens the panel with the focus on the slider,
    // and Escape brings it back to the settings button: six moves in all, as the list below has
    // them.
    for (int i = 0; i < 4; ++i) {
        key(VK_TAB);
    }
    key(VK_RETURN);
    ASSERT_EQ(state_->panel, Panel::Settings);
    key(VK_ESCAPE);
    ASSERT_EQ(state_->panel, Panel::Home);

    const std::vector<std::wstring> focusNames = recorder.namesOf(UIA_AutomationFocusChangedEventId);
    EXPECT_EQ(focusNames,
              (std::vector<std::wstring>{L"VR 启动", L"刷新", L"VR 头显连接教程", L"设置", L"界面透明度", L"设置"}));
    // The window's children changed twice: into the panel and back.
    int windowChanges = 0;
    for (const Heard& h : recorder.heard) {
        // The comparison adds 1 or 0. Only changes reported for the window itself count, since
        // groups inside it can report their own.
        windowChanges += h.event == EventRecorder::kStructureChanged && h.element == Element::Window;
    }
    EXPECT_EQ(windowChanges, 2);

    // Without the keyboard focus in the window, nothing is said to move.
    recorder.heard.clear();
    ::SetFocus(nullptr);
    key(VK_TAB);
    EXPECT_TRUE(recorder.namesOf(UIA_AutomationFocusChangedEventId).empty());
    state_->automation.setEventSink(nullptr);
}

TEST_F(WindowAutomationTest, ANewHeadsetStatusIsAnnouncedWithoutTheUserMoving)
{
    // The refresh button runs a stand-in probe that reports a headset on a
    // cable.
    test::TempDir install;
    const std::filesystem::path probe = install / L"AshgroveWardenLauncher.exe";
    std::filesystem::copy_file(test::binDir().parent_path() / L"fakes" / L"fake_probe.exe", probe);
    HeadsetStatus connected;
    connected.kind = Connected;
    connected.deviceName = L"PICO 4 Ultra";
    connected.connection = UsbLink;
    connected.leftControllerBattery = 80;
    connected.headsetBattery = 64;
    connected.rightControllerBattery = 75;
    test::writeFile(install / L"fake_probe.ini", "exit_code=0\noutput_hex=" + probeOutputHex(connected) + "\n");
    state_->launcherPath = probe.wstring();
    state_->installDir = install.path().wstring() + L"\\";

    EventRecorder recorder;
    state_->automation.setEventSink(&recorder);
    root_ = connect();
    // The old texts expected below belong to this starting state, so the test stops if a probe has
    // already changed it.
    ASSERT_EQ(state_->headset.kind, Undetectable);
    invoke(Element::Refresh);
    // Waits for the refresh to end as well as for the new status, so that the events belonging to
    // both have been recorded.
    ASSERT_TRUE(pumpUntil([&] { return state_->headset.kind == Connected && !state_->refreshInProgress; }, 10000));

    const Heard* status = recorder.find(UIA_NamePropertyId, Element::HeadsetStatusLine);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->before, L"无法检测");
    EXPECT_EQ(status->after, L"有线（USB） · 已连接");
    const Heard* headline = recorder.find(UIA_NamePropertyId, Element::HeadsetHeadline);
    ASSERT_NE(headline, nullptr);
    EXPECT_EQ(headline->after, L"PICO 4 Ultra");
    const Heard* refresh = recorder.find(UIA_NamePropertyId, Element::Refresh);
    // The button's name changes again when the refresh is over; find() gives the first change,
    // which is the one to the busy text.
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(refresh->after, L"刷新中…");
    // The batteries came into the card.
    EXPECT_NE(recorder.find(EventRecorder::kStructureChanged, Element::HeadsetCard), nullptr);
    EXPECT_EQ(nameOf(element(Element::HeadsetBattery).get()), L"头显 电量 64%");
    state_->automation.setEventSink(nullptr);
}

TEST_F(WindowAutomationTest, TheDownloadsProgressAndItsEndAreAnnounced)
{
    // The job stops at two points until the test raises step_, so each stage can be examined while
    // nothing moves. The state it returns becomes the update's state once it ends.
    state_->updateController.startJob(UpdateState::Downloading, [this](UpdateController& controller) {
        // 3 << 20 bytes are 3.0 MB, and the 3 << 19 reported later are 1.5 MB, half of it, which
        // is where the 50 on the bar comes from.
        controller.publish([](UpdateSnapshot& s) { s.bytesTotal = 3u << 20; });
        while (step_.load() < 1) {
            ::Sleep(5);
        }
        controller.setBytesDone(3u << 19);
        while (step_.load() < 2) {
            ::Sleep(5);
        }
        return UpdateState::GameUpdated;
    });
    EventRecorder recorder;
    state_->automation.setEventSink(&recorder);
    root_ = connect();
    invoke(Element::Update);
    ASSERT_TRUE(
        pumpUntil([&] { return state_->panel == Panel::Update && state_->updateSnapshot.bytesTotal != 0; }, 5000));
    EXPECT_EQ(nameOf(element(Element::UpdateBody).get()), L"0 B / 3.0 MB");

    // Forgets the events from opening the panel, so that find() meets the changes made by the
    // first bytes.
    recorder.heard.clear();
    step_ = 1;
    ASSERT_TRUE(pumpUntil([&] { return state_->updateSnapshot.bytesDone != 0; }, 5000));
    const Heard* body = recorder.find(UIA_NamePropertyId, Element::UpdateBody);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->after, L"1.5 MB / 3.0 MB");
    const Heard* progress = recorder.find(UIA_RangeValueValuePropertyId, Element::DownloadProgress);
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->before, L"0");
    // The bar's value is a percentage held as a double; textOf() has made a whole number of it.
    EXPECT_EQ(progress->after, L"50");

    step_ = 2;
    ASSERT_TRUE(pumpUntil([&] { return state_->updateSnapshot.state == UpdateState::GameUpdated; }, 5000));
    const Heard* heading = recorder.find(UIA_NamePropertyId, Element::UpdateHeading);
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->before, L"正在下载并校验");
    EXPECT_EQ(heading->after, L"游戏更新完成");
    // The bar went and the buttons came.
    EXPECT_NE(recorder.find(EventRecorder::kStructureChanged, Element::UpdatePanel), nullptr);
    state_->automation.setEventSink(nullptr);
}

// The window's own poll measures the download: a job publishes 20 MB a
// second, reckoned from the clock so that a job thread waking late
// publishes more at once rather than fewer; a reader finds the rate and the
// time left on the bar once a second of bytes has come. Then the bytes stop,
// the snapshot with them, and the polls alone take the time left away.
TEST_F(WindowAutomationTest, TheProgressBarTellsTheDownloadsRateOnceItIsKnown)
{
    // 20000 bytes a millisecond are 2e7 a second, or about 19.07 MB/s with the MB of 1048576 bytes
    // that the text uses.
    constexpr std::uint64_t kBytesPerMs = 20000;
    const std::uint64_t start = ::GetTickCount64();
    state_->updateController.startJob(UpdateState::Downloading, [this, start](UpdateController& controller) {
        // A total of 2^40 bytes is so large that the download cannot come near its end during the
        // test.
        controller.publish([](UpdateSnapshot& s) { s.bytesTotal = 1ull << 40; });
        while (step_.load() < 1) {
            controller.setBytesDone((::GetTickCount64() - start) * kBytesPerMs);
            ::Sleep(20);
        }
        while (step_.load() < 2) {
            ::Sleep(5);
        }
        return UpdateState::GameUpdated;
    });
    root_ = connect();
    invoke(Element::Update);
    ASSERT_TRUE(
        pumpUntil([&] { return state_->panel == Panel::Update && state_->updateSnapshot.bytesDone != 0; }, 5000));
    // Checked only if the machine was quick enough to get here within 900 ms. Later than that a
    // rate may rightly be shown, and the check is left out.
    if (::GetTickCount64() - start < 900) {
        EXPECT_EQ(helpTextOf(element(Element::DownloadProgress).get()), L"") << "a rate before a second of bytes";
    }

    // Keeps the window polling until 2.5 seconds after the start, which gives the measurement more
    // than the second of bytes it needs.
    pumpUntil([&] { return ::GetTickCount64() - start >= 2500; }, 5000);
    const std::wstring help = helpTextOf(element(Element::DownloadProgress).get());
    // "19.1 MB/s · 约 15 小时 16 分钟": 2^40 bytes at 2e7 a second.
    wchar_t* end = nullptr;
    // wcstod reads the leading number and sets end to the first character after it, inside help,
    // so help has to stay unchanged while end is in use. The tolerance of 20 percent takes
    // anything from about 15.3 to 22.9 MB/s, because the polls do not come at even intervals.
    const double megabytes = std::wcstod(help.c_str(), &end);
    EXPECT_NEAR(megabytes, 2e7 / 1048576.0, 0.2 * 2e7 / 1048576.0) << test::utf8(help);
    EXPECT_TRUE(std::wstring_view(end).starts_with(L" MB/s · 约 ")) << test::utf8(help);
    EXPECT_NE(help.find(L" 小时"), std::wstring::npos) << test::utf8(help);

    // From here the job only waits and publishes nothing more, so any further change on the bar
    // comes from the window's polls.
    step_ = 1;
    const std::uint64_t stalled = ::GetTickCount64();
    // Looks at the tree built from the state and not at the provider, as it runs again and again
    // while the test pumps.
    const auto shownHelp = [&] {
        const AutomationNode* bar = buildAutomationTree(*state_).find(Element::DownloadProgress);
        return bar != nullptr ? bar->helpText : std::wstring(L"no bar");
    };
    ASSERT_TRUE(pumpUntil([&] { return shownHelp().find(L"约") == std::wstring::npos; }, 6000)) << "no stall seen";
    // The last bytes may have been published a little before the clock was read above, hence the
    // 200 ms of slack.
    EXPECT_GE(::GetTickCount64() - stalled, kStallMs - 200);
    const std::wstring sinking = helpTextOf(element(Element::DownloadProgress).get());
    const double lower = std::wcstod(sinking.c_str(), &end);
    EXPECT_GT(lower, 0) << test::utf8(sinking);
    // With no new bytes the measured rate sinks but is not yet zero: the number is still shown,
    // smaller than before, and only the time left has gone.
    EXPECT_LT(lower, megabytes) << test::utf8(sinking);
    EXPECT_EQ(std::wstring(end), L" MB/s") << test::utf8(sinking);

    // The download over, the bar goes and the next one is measured afresh.
    step_ = 2;
    ASSERT_TRUE(pumpUntil([&] { return state_->updateSnapshot.state == UpdateState::GameUpdated; }, 5000));
    EXPECT_EQ(buildAutomationTree(*state_).find(Element::DownloadProgress), nullptr);
    // Equal to a default estimate, so nothing measured in this download carries over to the next.
    EXPECT_EQ(state_->downloadRate.estimate(1ull << 40), TransferEstimate{});
}

// Once the engine knows which bytes really come from the feed, the window's
// poll measures those alone: a job that builds 20 MB a second, of which it
// fetches 2 MB, shows the fetched rate on the bar and the fetch in the body.
TEST_F(WindowAutomationTest, TheProgressBarTellsTheFetchedBytesRateOnceTheyAreKnown)
{
    const std::uint64_t start = ::GetTickCount64();
    state_->updateController.startJob(UpdateState::Downloading, [this, start](UpdateController& controller) {
        while (step_.load() < 1) {
            const std::uint64_t ms = ::GetTickCount64() - start;
            // All the numbers change in one call, so the built and the fetched bytes in a snapshot
            // belong to the same moment.
            controller.publish([ms](UpdateSnapshot& s) {
                s.bytesTotal = 1ull << 40;
                s.bytesDone = ms * 20000;
                s.fetchKnown = true;
                s.bytesToFetch = 1ull << 36;
                s.bytesFetched = ms * 2000;
            });
            ::Sleep(20);
        }
        return UpdateState::GameUpdated;
    });
    root_ = connect();
    invoke(Element::Update);
    ASSERT_TRUE(
        pumpUntil([&] { return state_->panel == Panel::Update && state_->updateSnapshot.bytesDone != 0; }, 5000));
    pumpUntil([&] { return ::GetTickCount64() - start >= 2500; }, 5000);
    const std::wstring help = helpTextOf(element(Element::DownloadProgress).get());
    wchar_t* end = nullptr;
    const double megabytes = std::wcstod(help.c_str(), &end);
    // The fetched rate is about 1.91 MB/s and the tolerance ends near 2.29, far below the 19.07
    // MB/s at which the files are built, so measuring the wrong counter cannot pass.
    EXPECT_NEAR(megabytes, 2e6 / 1048576.0, 0.2 * 2e6 / 1048576.0) << test::utf8(help);
    // 2^36 bytes at 2e6 a second: "约 9 小时 33 分钟" or so.
    EXPECT_TRUE(std::wstring_view(end).starts_with(L" MB/s · 约 9 小时")) << test::utf8(help);
    const std::wstring body = nameOf(element(Element::UpdateBody).get());
    // 2^40 bytes are 1024 GB and 2^36 are 64 GB. Only the end of the text is compared, because the
    // amount done in front of it keeps growing.
    EXPECT_TRUE(body.ends_with(L" / 1024.0 GB 需下载 64.0 GB，其余由本机已有文件生成")) << test::utf8(body);

    step_ = 1;
    ASSERT_TRUE(pumpUntil([&] { return state_->updateSnapshot.state == UpdateState::GameUpdated; }, 5000));
}

TEST_F(WindowAutomationTest, OnceTheWindowIsGoneEveryElementSaysSo)
{
    root_ = connect();
    // Taken while the window is still there; after it closes no element can be found through the
    // tree any more.
    ComPtr<IRawElementProviderFragment> button = element(Element::Settings);
    ComPtr<IInvokeProvider> invoke = as<IInvokeProvider>(button.get());
    ::SendMessageW(hwnd_, WM_CLOSE, 0, 0);
    ASSERT_TRUE(windowGone());
    EXPECT_EQ(state_->automation.root(), nullptr);

    // Asks the held references for a name, a neighbour, a rectangle, a click and the host, and
    // runs twice: once after the window has closed and once after the state is gone. The interface
    // queries inside still have to succeed; it is the calls made on the results that report the
    // element as gone.
    auto expectGone = [&] {
        UniqueVariant name;
        EXPECT_EQ(property(button.get(), UIA_NamePropertyId, name), kElementNotAvailable);
        EXPECT_EQ(property(root_.get(), UIA_NamePropertyId, name), kElementNotAvailable);
        ComPtr<IRawElementProviderFragment> child;
        EXPECT_EQ(root_->Navigate(NavigateDirection_FirstChild, child.put()), kElementNotAvailable);
        EXPECT_FALSE(child);
        UiaRect rect{};
        EXPECT_EQ(button->get_BoundingRectangle(&rect), kElementNotAvailable);
        EXPECT_EQ(invoke->Invoke(), kElementNotAvailable);
        ComPtr<IRawElementProviderSimple> host;
        EXPECT_EQ(as<IRawElementProviderSimple>(root_.get())->get_HostRawElementProvider(host.put()),
                  kElementNotAvailable);
    };
    expectGone();
    // Nor do they lean on the state record once that is gone too.
    state_.reset();
    expectGone();
}

TEST_F(WindowAutomationTest, AScreenReaderInAnotherProcessReadsTheNames)
{
    test::TempDir dir;
    const std::filesystem::path home = dir / L"home.txt";
    const std::filesystem::path tutorial = dir / L"tutorial.txt";
    // One reader reads the home screen, waits while the tutorial opens, and
    // reads again: one client for both, as a screen reader stays connected.
    const std::wstring eventName = L"Local\\aw-reader-next-" + std::to_wstring(::GetCurrentProcessId());
    // Created before the reader starts, because the reader only opens the event by name and fails
    // if it is not there. It is a manual-reset event, so it stays set even if the reader comes to
    // wait on it after the signal. The process id in the name keeps test runs going on side by
    // side apart.
    const UniqueHandle next(::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
    ASSERT_TRUE(next);
    test::ChildProcess reader;
    ASSERT_TRUE(reader.start(test::binDir() / L"automation_reader.exe",
                             std::to_wstring(reinterpret_cast<std::uintptr_t>(hwnd_)) + L" \"" + home.wstring() +
                                 L"\" --again " + eventName + L" \"" + tutorial.wstring() + L"\""));
    // The reader's questions reach this thread as messages.
    const auto readerEnded = [&] { return ::WaitForSingleObject(reader.handle(), 0) == WAIT_OBJECT_0; };
    // The reader renames its finished file into place, so the file's existence is enough to know
    // that it is whole. The wait also ends when the reader does, so an early failure does not cost
    // the full minute.
    EXPECT_TRUE(pumpUntil([&] { return std::filesystem::exists(home) || readerEnded(); }, 60000));
    // The panel changes before the event is set, so the second reading cannot still find the home
    // screen.
    state_->panel = Panel::Tutorial;
    ::SetEvent(next.get());
    EXPECT_TRUE(pumpUntil(readerEnded, 60000));
    // The reader ends with 0 only after both trees have been read and written.
    EXPECT_EQ(reader.waitExit(0), 0u);

    // Spells an element as the reader writes it: depth, control type and name. The reader starts
    // at the window itself, so the window has depth 0 and its children 1, the same depth that
    // tree() gives them.
    auto line = [](int depth, int type, const wchar_t* name) {
        return std::to_string(depth) + " " + std::to_string(type) + " " + aw::test::utf8(name) + "\n";
    };
    const std::string homeTree =
        line(0, UIA_WindowControlTypeId, L"灰林守望启动器") + line(1, UIA_GroupControlTypeId, L"VR 设备") +
        line(2, UIA_TextControlTypeId, L"未知") + line(2, UIA_TextControlTypeId, L"无法检测") +
        line(2, UIA_ButtonControlTypeId, L"刷新") + line(1, UIA_ButtonControlTypeId, L"VR 头显连接教程") +
        line(1, UIA_ButtonControlTypeId, L"设置") + line(1, UIA_ButtonControlTypeId, L"检查更新") +
        line(1, UIA_TextControlTypeId, L"灰林守望") + line(1, UIA_ButtonControlTypeId, L"PC 桌面启动") +
        line(1, UIA_ButtonControlTypeId, L"VR 启动");
    EXPECT_EQ(test::readFile(home), homeTree);

    // The two ways to connect are groups inside the panel's group, so their steps stand at depth
    // 3, while the panel's own texts and its close button are at depth 2.
    const std::string tutorialTree =
        line(0, UIA_WindowControlTypeId, L"灰林守望启动器") + line(1, UIA_GroupControlTypeId, L"VR 头显连接教程") +
        line(2, UIA_TextControlTypeId, L"VR 头显连接教程") +
        line(2, UIA_TextControlTypeId,
             L"电脑和头显打开 PICO 企业串流。 电脑端进入「设置 → 通用 → 默认串流类型」，选择 OpenXR。") +
        line(2, UIA_GroupControlTypeId, L"USB 有线") +
        line(3, UIA_TextControlTypeId, L"用 USB 3.0 数据线连接电脑和头显。") +
        line(3, UIA_TextControlTypeId, L"两端选择 USB 串流。 在头显中选中电脑并连接。") +
        line(2, UIA_GroupControlTypeId, L"Wi-Fi 无线") +
        line(3, UIA_TextControlTypeId, L"电脑和头显接入同一个局域网。 头显优先连接 5 GHz Wi-Fi。") +
        line(3, UIA_TextControlTypeId, L"两端选择 Wi-Fi 串流。 在头显中选中电脑并连接。") +
        line(2, UIA_TextControlTypeId,
             L"连接成功后点「刷新」，确认设备状态后启动 VR。 切换连接方式前，先结束当前串流。") +
        line(2, UIA_ButtonControlTypeId, L"返回启动器");
    EXPECT_EQ(test::readFile(tutorial), tutorialTree);
}

}  // namespace
}  // namespace aw
