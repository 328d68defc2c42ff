// The window's automation tree worked out from the interface state alone:
// which elements a state offers and what they are called.
#include "ui/automation_tree.h"
#include "ui/interface_state.h"
#include "ui/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace aw {
namespace {

using namespace aw::update;
using Element = AutomationElement;

// An element with the name it is read by. The defaulted equality lets EXPECT_EQ compare whole
// vectors of them, so a missing, extra or misplaced child fails as surely as a wrong name.
struct Named {
    Element element;
    std::wstring name;
    friend bool operator==(const Named&, const Named&) = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the same namespace as Named. The element prints as its enumerator's number.
void PrintTo(const Named& named, std::ostream* out)
{
    *out << static_cast<int>(named.element) << ":" << std::string(named.name.begin(), named.name.end());
}

// Collects the direct children only, in the order they stand in tree.nodes. The expected lists
// below therefore fix the order as well as the content. An element that is absent or has no
// children gives an empty vector.
std::vector<Named> childrenOf(const AutomationTree& tree, Element parent)
{
    std::vector<Named> children;
    for (const AutomationNode& node : tree.nodes) {
        if (node.parent == parent) {
            children.push_back({node.element, node.name});
        }
    }
    return children;
}

// Every test starts from a default state with a fixed client size, since the elements' bounds are
// worked out from the layout at that size.
class AutomationTreeTest : public ::testing::Test {
protected:
    AutomationTreeTest()
    {
        state_.clientWidth = 1152;
        state_.clientHeight = 648;
    }

    InterfaceState state_;
};

TEST_F(AutomationTreeTest, TheHeadsetCardReadsTheStatusAndEachKnownBattery)
{
    state_.headset.kind = Connected;
    state_.headset.deviceName = L"PICO 4 Ultra";
    state_.headset.connection = WifiLink;
    // The three batteries cover three cases: 15 is read as a percentage, -2 is a battery whose
    // charge is unknown but which still has an element, and -1 has no element at all.
    state_.headset.leftControllerBattery = 15;
    state_.headset.headsetBattery = -2;
    state_.headset.rightControllerBattery = -1;
    state_.refreshInProgress = true;
    const AutomationTree tree = buildAutomationTree(state_);
    EXPECT_EQ(childrenOf(tree, Element::HeadsetCard), (std::vector<Named>{
                                                          {Element::HeadsetHeadline, L"PICO 4 Ultra"},
                                                          {Element::HeadsetStatusLine, L"无线（Wi-Fi） · 已连接"},
                                                          {Element::LeftControllerBattery, L"左手柄 电量 15%"},
                                                          {Element::HeadsetBattery, L"头显 电量未知"},
                                                          {Element::Refresh, L"刷新中…"},
                                                      }));
    // Each battery's element covers its picture, label, figure and bar,
    // centred where the row draws it.
    const RectF card = computeLayout(state_).headsetCard;
    // The lookup is dereferenced unchecked here; the list compared above already expects both
    // batteries.
    const RectF left = tree.find(Element::LeftControllerBattery)->bounds;
    const RectF headset = tree.find(Element::HeadsetBattery)->bounds;
    // With the right controller absent two batteries remain, and the row centres them as a pair:
    // 66 to either side of the card's middle, so 132 between their centres.
    EXPECT_FLOAT_EQ(left.x + left.w / 2, card.x + card.w / 2 - 66);
    EXPECT_FLOAT_EQ(headset.x + headset.w / 2, card.x + card.w / 2 + 66);
    EXPECT_FLOAT_EQ(left.y, card.y + 125);

    // A headset that is not there leaves only the status.
    state_.headset = HeadsetStatus{};
    // The assignment of a fresh HeadsetStatus has already cleared the name and the batteries, so
    // the headline falls back to 未知 and no battery element is left.
    state_.headset.kind = NotConnected;
    state_.refreshInProgress = false;
    EXPECT_EQ(childrenOf(buildAutomationTree(state_), Element::HeadsetCard),
              (std::vector<Named>{{Element::HeadsetHeadline, L"未知"},
                                  {Element::HeadsetStatusLine, L"未连接"},
                                  {Element::Refresh, L"刷新"}}));
}

TEST_F(AutomationTreeTest, TheUpdatePanelReadsWhatItShowsInEachState)
{
    state_.panel = Panel::Update;
    state_.updateSnapshot.installedVersion = L"1.2.0";
    state_.updateSnapshot.latestVersion = L"1.3.0";
    state_.updateSnapshot.latestLauncherVersion = L"1.0.3";
    // One state of the update panel and what it should read. Fields with defaults come last so
    // that a row can leave them out.
    struct Case {
        const char* what;
        UpdateState state;
        bool closePending;
        std::vector<Named> below;  // what follows the two version rows
        // Percent expected on the bar, or -1 for a state without one. In those rows the bar's
        // absence is proved by the list of children, which does not name it.
        double progress;
        bool verifyingFiles = false;
        // Compared only in rows whose progress is 0 or more.
        const wchar_t* progressHelp = L"";  // the rate and time left, read from the bar
        bool fetchKnown = false;
        std::uint64_t bytesToFetch = 0;  // of which half has come
    };
    // The shared sizes are 3 MB in total and 1.5 MB done, hence 50 percent. In the second row 3u
    // << 18 is 786432 bytes, the 768.0 KB in its text. At 128 KB a second the remaining 1536 KB
    // take 12 seconds, which the help text gives as about 10; the fetched part, 384 KB left at 32
    // KB a second, comes to the same.
    const Case cases[] = {
        {"downloading",
         UpdateState::Downloading,
         false,
         {{Element::UpdateHeading, L"正在下载并校验"},
          {Element::UpdateBody, L"1.5 MB / 3.0 MB"},
          {Element::DownloadProgress, L"下载进度"},
          {Element::UpdateClose, L"取消下载"}},
         50,
         false,
         L"128.0 KB/s · 约 10 秒"},
        {"downloading, mostly built from the old files: the rate of the fetched bytes alone",
         UpdateState::Downloading,
         false,
         {{Element::UpdateHeading, L"正在下载并校验"},
          {Element::UpdateBody, L"1.5 MB / 3.0 MB 需下载 768.0 KB，其余由本机已有文件生成"},
          {Element::DownloadProgress, L"下载进度"},
          {Element::UpdateClose, L"取消下载"}},
         50,
         false,
         L"32.0 KB/s · 约 10 秒",
         true,
         3u << 18},
        {"available",
         UpdateState::UpdateAvailable,
         false,
         {{Element::UpdateHeading, L"发现可用更新"},
          {Element::UpdateBody, L"12 个文件待更新 · 下载最多 3.0 MB 启动器准备完成后会提示重启。"},
          {Element::VerifyFiles, L"校验文件"},
          {Element::UpdateClose, L"返回启动器"},
          {Element::UpdateAction, L"开始更新"}},
         -1},
        {"verifying files",
         UpdateState::Checking,
         false,
         {{Element::UpdateHeading, L"正在校验游戏文件"},
          {Element::UpdateBody, L"正在重新读取并核对每个游戏文件，游戏较大时需要几分钟。"},
          {Element::UpdateClose, L"取消校验"}},
         -1,
         true},
        {"restart pending",
         UpdateState::LauncherRestartPending,
         false,
         {{Element::UpdateHeading, L"等待重启启动器"},
          {Element::UpdateBody, L"下载和校验已完成。重启后启用新版启动器。"},
          {Element::UpdateClose, L"返回启动器"},
          {Element::UpdateAction, L"重启更新"}},
         -1},
        {"installing, closing",
         UpdateState::Installing,
         true,
         {{Element::UpdateHeading, L"正在安装更新"}, {Element::UpdateBody, L"当前操作完成后，启动器将关闭。"}},
         -1},
        {"not checked",
         UpdateState::NotChecked,
         false,
         {{Element::UpdateHeading, L"检查可用版本"},
          {Element::VerifyFiles, L"校验文件"},
          {Element::UpdateClose, L"返回启动器"},
          {Element::UpdateAction, L"重新检查"}},
         -1},
    };
    // The same state_ serves every row, so each field that a row can vary is assigned again here;
    // otherwise a value such as closePending would leak into the next row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state_.updateSnapshot.state = c.state;
        state_.updateSnapshot.bytesTotal = 3u << 20;
        state_.updateSnapshot.fileCount = 12;
        state_.updateSnapshot.launcherUpdateIncluded = true;
        state_.updateSnapshot.verifyingFiles = c.verifyingFiles;
        state_.updateSnapshot.fetchKnown = c.fetchKnown;
        state_.updateSnapshot.bytesToFetch = c.bytesToFetch;
        state_.closePending = c.closePending;
        // Half the bytes in 12 s, as the window's poll measures them: 128 KB
        // a second of the whole, 32 KB of the fetched quarter; 12 s to go.
        state_.downloadRate.reset();
        // A rate needs two samples. The first, at time 0 with nothing done, is the starting point,
        // and it follows the reset so that the previous row's samples do not count.
        state_.updateSnapshot.bytesDone = 0;
        state_.updateSnapshot.bytesFetched = 0;
        followDownload(state_.downloadRate, state_.updateSnapshot, 0);
        state_.updateSnapshot.bytesDone = 3u << 19;
        state_.updateSnapshot.bytesFetched = c.bytesToFetch / 2;
        // Times are in milliseconds, so this second sample falls 12 seconds after the first.
        followDownload(state_.downloadRate, state_.updateSnapshot, 12000);
        const AutomationTree tree = buildAutomationTree(state_);
        // The title and the two version rows head the panel in every state. No installed launcher
        // version was set, which is why that row reads 未记录.
        std::vector<Named> expected{{Element::UpdateTitle, L"启动器与游戏更新"},
                                    {Element::GameVersion, L"游戏本体  1.2.0，发布版本  1.3.0"},
                                    {Element::LauncherVersion, L"启动器  未记录，发布版本  1.0.3"}};
        expected.insert(expected.end(), c.below.begin(), c.below.end());
        EXPECT_EQ(childrenOf(tree, Element::UpdatePanel), expected);
        // While the panel is open it is the window's only child.
        EXPECT_EQ(childrenOf(tree, Element::Window), (std::vector<Named>{{Element::UpdatePanel, L"启动器与游戏更新"}}));
        if (c.progress >= 0) {
            EXPECT_EQ(tree.find(Element::DownloadProgress)->value, c.progress);
            EXPECT_EQ(tree.find(Element::DownloadProgress)->helpText, c.progressHelp);
        }
    }

    // Until the rate is known the bar says nothing more.
    state_.downloadRate.reset();
    // Downloading is the state that has a bar; the loop ended on one without it.
    state_.updateSnapshot.state = UpdateState::Downloading;
    state_.closePending = false;
    const AutomationTree early = buildAutomationTree(state_);
    // An assertion and not an expectation, because the next line dereferences the result.
    ASSERT_NE(early.find(Element::DownloadProgress), nullptr);
    EXPECT_EQ(early.find(Element::DownloadProgress)->helpText, L"");
}

TEST_F(AutomationTreeTest, NavigationAndPointsFollowTheTree)
{
    state_.panel = Panel::Settings;
    // All the queries below are put to this one tree, built with the settings panel open.
    const AutomationTree tree = buildAutomationTree(state_);
    using D = TreeDirection;
    // First and last child are the same element, as the panel is the window's only child.
    EXPECT_EQ(tree.navigate(Element::Window, D::FirstChild)->element, Element::SettingsPanel);
    EXPECT_EQ(tree.navigate(Element::Window, D::LastChild)->element, Element::SettingsPanel);
    EXPECT_EQ(tree.navigate(Element::SettingsPanel, D::FirstChild)->element, Element::SettingsHeading);
    EXPECT_EQ(tree.navigate(Element::SettingsPanel, D::LastChild)->element, Element::SettingsClose);
    // Past the season group's children to its next sibling.
    EXPECT_EQ(tree.navigate(Element::Seasons, D::NextSibling)->element, Element::ImportPicture);
    EXPECT_EQ(tree.navigate(Element::ImportPicture, D::PreviousSibling)->element, Element::Seasons);
    // Siblings stop at the edge of their group: the step after Winter does not run on to
    // ImportPicture, nor does the one before Spring climb to the group itself.
    EXPECT_EQ(tree.navigate(Element::Winter, D::NextSibling), nullptr);
    EXPECT_EQ(tree.navigate(Element::Spring, D::PreviousSibling), nullptr);
    EXPECT_EQ(tree.navigate(Element::Summer, D::Parent)->element, Element::Seasons);
    EXPECT_EQ(tree.navigate(Element::Window, D::Parent), nullptr);
    // The home screen's elements are not there while a panel is open.
    EXPECT_EQ(tree.find(Element::Settings), nullptr);
    // Starting from an element that is not in this tree also gives null.
    EXPECT_EQ(tree.navigate(Element::HeadsetCard, D::FirstChild), nullptr);

    const RectF heading = tree.find(Element::SettingsHeading)->bounds;
    EXPECT_EQ(tree.at(heading.x + 1, heading.y + 1).element, Element::SettingsHeading);
    // A corner of the group that no season covers belongs to the group, while a point outside the
    // panel falls to the window.
    const RectF group = tree.find(Element::Seasons)->bounds;
    EXPECT_EQ(tree.at(group.x + 1, group.y + 1).element, Element::Seasons);
    EXPECT_EQ(tree.at(2, 2).element, Element::Window);
}

}  // namespace
}  // namespace aw
