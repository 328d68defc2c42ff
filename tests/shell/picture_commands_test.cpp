// Importing and restoring a season's picture from the settings panel of the
// real window: real files in a folder of the test's own, the picture dialog
// answered through its seam (and once the real one, cancelled), message
// boxes observed.
#include "window_fixture.h"

#include "common/unique_resource.h"
#include "shell/message_box.h"
#include "shell/picture_commands.h"
#include "shell/picture_sources.h"
#include "support/child_process.h"
#include "support/picture_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "ui/background_pictures.h"
#include "ui/picture_dialog.h"
#include "ui/picture_file.h"

#include <thread>
#include <vector>

namespace aw {
namespace {

using test::Encoding;

// Every failure after a file was picked is expected to end in this one text: bad content, an
// unknown folder or a slot file that cannot be replaced. A picker that does not open has its own
// message.
constexpr wchar_t kImportFailed[] = L"未能导入图片。请选择有效的 PNG 或 JPG，并确认本地存储可写。";
constexpr wchar_t kRestoreFailed[] = L"无法恢复默认图片，请检查启动器的本地存储权限。";

// The fixture drives the commands by clicking in the window and then checks three places that must
// agree: the file on disk, the pictures in state_, and the saved choice in settings.
class PictureCommandsTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        // The base goes first, because the lines below write through state_ and click in the
        // window.
        WindowTest::SetUp();
        // The path is only worked out here and the folder is not created, so a test can tell from
        // its existence whether an import wrote anything.
        folder_ = dir_ / L"AshgroveWarden" / L"Launcher" / L"Backgrounds";
        state_->customBackgroundDir = folder_.wstring();
        // Spring is shown; another season is the saved choice.
        state_->carousel.current = 1;
        // The saved choice must differ from the shown slot 1: a successful import moves it from 3
        // to 1, while a refused one leaves 3.
        state_->settings.backgroundIndex = 3;
        // The observer answers each box itself, so no modal box waits for a user, and keeps the
        // call for the test to examine.
        setMessageBoxObserver([this](const MessageBoxCall& call) {
            boxes_.push_back(call);
            return IDOK;
        });
        // picked_ is read when the dialog is asked for, not here, so a test sets it just before it
        // clicks.
        setPictureDialogObserver([this](const PictureDialogCall& call, std::wstring& path) {
            dialogs_.push_back(call);
            path = picked_;
            return S_OK;
        });
        click(SettingsButton);
        ASSERT_EQ(state_->panel, Panel::Settings);
    }
    void TearDown() override
    {
        // Both observers captured this fixture, so they are cleared before it is destroyed.
        setMessageBoxObserver({});
        setPictureDialogObserver({});
        WindowTest::TearDown();
    }

    // Writes the file the dialog will return and presses the import button.
    void importFile(const std::wstring& name, const std::string& bytes)
    {
        // The source lies in dir_, outside the pictures folder, so filesInFolder never counts it.
        test::writeFile(dir_ / name, bytes);
        picked_ = (dir_ / name).wstring();
        click(ImportPictureButton);
    }

    // Slot 1 is kept as 1.image whether the bytes are PNG or JPEG, so an import in another format
    // replaces the same file.
    std::filesystem::path slotFile(int slot) const { return folder_ / (std::to_wstring(slot) + L".image"); }

    std::vector<std::wstring> filesInFolder() const
    {
        std::vector<std::wstring> names;
        // With an error code a missing folder gives an empty list; the overload without one would
        // throw.
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
            names.push_back(entry.path().filename().wstring());
        }
        return names;
    }

    // The colour the frame shows where no card lies (under the panel's veil).
    std::uint32_t backgroundPixel()
    {
        ::InvalidateRect(hwnd_, nullptr, FALSE);
        ::UpdateWindow(hwnd_);
        ::GdiFlush();
        const Surface& frame = state_->frameCache.frame;
        // Row 150, column 2: in a frame 1152 pixels wide that is index 150 * 1152 + 2 = 172802.
        // The mask drops the top byte and leaves 0xRRGGBB.
        return static_cast<const std::uint32_t*>(frame.pixels)[150 * frame.width + 2] & 0xFFFFFF;
    }

    test::TempDir dir_;
    std::filesystem::path folder_;
    std::wstring picked_;
    std::vector<MessageBoxCall> boxes_;
    std::vector<PictureDialogCall> dialogs_;
};

TEST_F(PictureCommandsTest, ImportKeepsTheExactBytesForTheShownSeasonAndShowsThemAtOnce)
{
    // The colours are three bands side by side. Filling a height of 648 enlarges the picture 6.48
    // times, so a width of 1152 shows only about 178 of its 900 columns. Centred, those are
    // roughly columns 361 to 539, inside the green middle band.
    const std::string picture = test::encodePicture(Encoding::Png, 900, 100, 0xC00000, 0x00B000, 0x0000C0);
    // Taken before the import, so the check that the next rotation is at least 30 seconds away
    // holds however long the import takes.
    const std::uint64_t before = ::GetTickCount64();
    importFile(L"meadow.png", picture);

    // Fatal, because the next lines index the first entry.
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0].title, L"选择春季图片");
    EXPECT_EQ(dialogs_[0].owner, hwnd_);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(test::readFile(slotFile(1)), picture);
    // Comparing the whole list also proves that no temporary file stays behind.
    EXPECT_EQ(filesInFolder(), std::vector<std::wstring>{L"1.image"});
    ASSERT_TRUE(state_->customBackgrounds[1]);
    // The shown entry holds a plain pointer to the picture that customBackgrounds owns, so the two
    // must change together.
    EXPECT_EQ(state_->backgrounds[1].image, state_->customBackgrounds[1].get());
    EXPECT_EQ(state_->backgrounds[1].anchorX, 0.5f);
    EXPECT_EQ(state_->settings.backgroundIndex, 1);
    EXPECT_EQ(state_->carousel.current, 1);
    // The new picture appears at once, without a crossfade from the old one.
    EXPECT_FALSE(state_->carousel.animating);
    EXPECT_GE(state_->nextRotationTick, before + 30000);
    // The picture is far wider than the window's shape: its middle band shows.
    const std::uint32_t middle = backgroundPixel();
    // Green was 0xB0 and the veil may shift it, hence a bound instead of an exact value. The red
    // limit rules out the left band, whose red is 0xC0.
    EXPECT_GT((middle >> 8) & 0xFF, 0x90u) << std::hex << middle;
    EXPECT_LT((middle >> 16) & 0xFF, 0x20u) << std::hex << middle;

    // A second import replaces the file and the picture in one step.
    const std::string second = test::encodePicture(Encoding::Jpeg, 300, 200, 0x2040C0, 0x2040C0, 0x2040C0);
    importFile(L"lake.jpg", second);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(test::readFile(slotFile(1)), second);
    EXPECT_EQ(filesInFolder(), std::vector<std::wstring>{L"1.image"});
    // The first picture was 900 wide, so 300 proves that the decoded picture was replaced along
    // with the file.
    EXPECT_EQ(state_->customBackgrounds[1]->width, 300);
    const std::uint32_t shown = backgroundPixel();
    EXPECT_GT(shown & 0xFF, 0xA0u) << std::hex << shown;
}

// What the next start finds in the folder: the imported picture shows
// again; a file that no longer decodes is passed over for the built-in
// picture and stays on disk until it is restored or replaced. The built-in
// pictures come from the launcher's own resources, as at a real start.
TEST_F(PictureCommandsTest, AnImportedPictureSurvivesARestartAndAnUndecodableOneFallsBack)
{
    importFile(L"meadow.png", test::encodePicture(Encoding::Png, 900, 100, 0xC00000, 0x00B000, 0x0000C0));
    ASSERT_TRUE(boxes_.empty());
    // The signature is a valid PNG start, so a look at the first bytes accepts the file and only
    // decoding it fails.
    test::writeFile(slotFile(2), "\x89PNG\r\n\x1a\n and then no picture at all");

    // Loaded as data: the resources can be read, but none of the launcher's code runs in the test
    // process.
    const UniqueModule resources(::LoadLibraryExW(test::launcherExe().wstring().c_str(), nullptr,
                                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_TRUE(resources);
    // The window works on the state it was created with, so it must be gone before that state is
    // replaced.
    test::closeTestWindow(hwnd_, kWindowClassName);
    state_ = std::make_unique<WindowState>();
    // The state is filled before the window is created on it.
    findPictures(resources.get(), *state_, folder_.wstring());
    hwnd_ = createMainWindow(::GetModuleHandleW(nullptr), SW_SHOWNORMAL, *state_);
    ASSERT_NE(hwnd_, nullptr);
    for (const int slot : {1, 2}) {
        preparePicture(*state_, slot);
        ASSERT_TRUE(pictureReady(*state_, slot)) << slot;
    }

    ASSERT_TRUE(state_->customBackgrounds[1]);
    EXPECT_EQ(state_->customBackgrounds[1]->width, 900);
    EXPECT_EQ(state_->backgrounds[1].image, state_->customBackgrounds[1].get());
    EXPECT_FALSE(state_->customBackgrounds[2]);
    // Checked first, because two null pointers would also pass the comparison that follows.
    ASSERT_NE(state_->builtinBackgrounds[2].image, nullptr);
    EXPECT_EQ(state_->backgrounds[2].image, state_->builtinBackgrounds[2].image);
    EXPECT_TRUE(std::filesystem::exists(slotFile(2)));
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(PictureCommandsTest, RestoreDeletesThePictureAndRestoringAgainIsSilent)
{
    // The colour before any import is the reference for the last check: after restoring, the same
    // pixel must be back.
    const std::uint32_t builtin = backgroundPixel();
    importFile(L"meadow.png", test::encodePicture(Encoding::Png, 90, 60, 0x00B000, 0x00B000, 0x00B000));
    ASSERT_TRUE(state_->customBackgrounds[1]);
    // The import has just saved 1; a different value shows whether restoring writes the setting.
    state_->settings.backgroundIndex = 2;

    click(RestorePictureButton);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(std::filesystem::exists(slotFile(1)));
    EXPECT_FALSE(state_->customBackgrounds[1]);
    EXPECT_EQ(state_->backgrounds[1].image, state_->builtinBackgrounds[1].image);
    EXPECT_EQ(state_->backgrounds[1].anchorX, state_->builtinBackgrounds[1].anchorX);
    EXPECT_EQ(state_->settings.backgroundIndex, 2) << "restoring does not change the saved choice";
    EXPECT_EQ(backgroundPixel(), builtin);

    // The file is already gone, and a missing file counts as restored, not as a failure.
    click(RestorePictureButton);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(PictureCommandsTest, EveryBadFileFailsWithItsMessageAndChangesNothing)
{
    const std::string good = test::encodePicture(Encoding::Png, 90, 60, 0x00B000, 0x00B000, 0x00B000);
    importFile(L"good.png", good);
    // The address is kept, not the content: a failed import must leave this very object in place,
    // not an equal one decoded again.
    const Picture* kept = state_->customBackgrounds[1].get();
    ASSERT_NE(kept, nullptr);
    // A successful import would save 1, so 0 exposes one that saves the choice before it has
    // succeeded.
    state_->settings.backgroundIndex = 0;

    const std::string jpeg = test::encodePicture(Encoding::Jpeg, 60, 40, 0x808080, 0x808080, 0x808080);
    std::string brokenJpeg = jpeg;
    // Bytes 0 to 3 are the start marker and the first segment's marker; bytes 4 and 5 are that
    // segment's big-endian length. It becomes 1, less than the two bytes the length field itself
    // takes.
    brokenJpeg[4] = '\0';  // the first segment's length no longer holds together
    brokenJpeg[5] = '\x01';
    struct Case {
        const wchar_t* name;
        std::string bytes;
    };
    // The GIF and the BMP are whole pictures under a .png name, so the content must decide, not
    // the extension. The last case is 900 million pixels, about 3.6 GB at four bytes each.
    const Case cases[] = {
        {L"gif.png", test::encodePicture(Encoding::Gif, 40, 40, 0xFF0000, 0xFF0000, 0xFF0000)},
        {L"bmp.png", test::encodePicture(Encoding::Bmp, 40, 40, 0xFF0000, 0xFF0000, 0xFF0000)},
        {L"truncated.png", good.substr(0, good.size() * 2 / 3)},
        {L"empty.png", ""},
        {L"broken.jpg", brokenJpeg},
        {L"huge.png", test::blackPng(30000, 30000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::filesystem::path(c.name).string());
        boxes_.clear();
        importFile(c.name, c.bytes);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text, kImportFailed);
        EXPECT_EQ(boxes_[0].owner, hwnd_);
        EXPECT_EQ(boxes_[0].flags, static_cast<UINT>(MB_ICONERROR));
        EXPECT_EQ(test::readFile(slotFile(1)), good);
        EXPECT_EQ(filesInFolder(), std::vector<std::wstring>{L"1.image"});
        EXPECT_EQ(state_->customBackgrounds[1].get(), kept);
        EXPECT_EQ(state_->settings.backgroundIndex, 0);
    }
}

// A file of the given length that starts with the given bytes; the rest is
// a hole, so even a file of many gigabytes costs no disk.
void writeSparseFile(const std::filesystem::path& path, const std::string& start, std::uint64_t size)
{
    test::writeFile(path, start);
    UniqueHandle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    LARGE_INTEGER end{};
    // The size needs all 64 bits: the largest case, 16 << 30, is 17179869184 bytes.
    end.QuadPart = static_cast<LONGLONG>(size);
    ASSERT_TRUE(::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN));
    // The end of the file is set at the current position, so the pointer has to be moved first.
    ASSERT_TRUE(::SetEndOfFile(file.get()));
}

FILETIME lastWriteTime(const std::filesystem::path& path)
{
    // Reads the time by path, which works for a folder as well as for a file. The check below
    // cannot be an ASSERT, because that needs a function returning void.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    return data.ftLastWriteTime;
}

// A file too large for a picture, or one that does not start as a PNG or
// JPEG, is refused from its size and its first bytes: nothing is written in
// the pictures folder first, not even a temporary, nor the folder itself.
TEST_F(PictureCommandsTest, AFileRefusedFromItsSizeOrItsStartWritesNothingInTheFolder)
{
    const std::string png = test::encodePicture(Encoding::Png, 90, 60, 0x00B000, 0x00B000, 0x00B000);
    struct Case {
        const wchar_t* name;
        std::string start;
        std::uint64_t size;
    };
    // The third case is a valid PNG start just one byte over the limit, so its size alone must
    // refuse it. The first two have starts that are no picture's.
    const Case cases[] = {
        {L"zeros.png", "", std::uint64_t{200} << 20},
        {L"text.png", "not a picture at all", std::uint64_t{200} << 20},
        {L"just-over.png", png, kMaxPictureFileBytes + 1},
        {L"huge.png", png, std::uint64_t{16} << 30},
    };
    for (const Case& c : cases) {
        writeSparseFile(dir_ / c.name, c.start, c.size);
    }
    // Run twice: with no pictures folder, then with an imported picture in it.
    const auto importEach = [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << std::filesystem::path(c.name).string());
            boxes_.clear();
            // importFile would overwrite the prepared file, so the path is set and the button
            // clicked directly.
            picked_ = (dir_ / c.name).wstring();
            click(ImportPictureButton);
            ASSERT_EQ(boxes_.size(), 1u);
            EXPECT_EQ(boxes_[0].text, kImportFailed);
            EXPECT_EQ(state_->settings.backgroundIndex, 3);
            // Stops at the first file copied, before a larger one is.
            ASSERT_EQ(std::filesystem::exists(folder_), std::filesystem::exists(slotFile(1)));
        }
    };

    importEach();
    // A failed ASSERT inside the lambda leaves only the lambda, so the test has to stop itself
    // here.
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_FALSE(std::filesystem::exists(folder_));
    EXPECT_FALSE(state_->customBackgrounds[1]);

    // With a picture in place the folder's own time tells whether a file came
    // and went: creating or deleting one moves it.
    importFile(L"good.png", png);
    ASSERT_TRUE(state_->customBackgrounds[1]);
    const Picture* kept = state_->customBackgrounds[1].get();
    // The import just saved 1, and importEach expects 3.
    state_->settings.backgroundIndex = 3;
    ::Sleep(50);
    // The pause before this separates the good import's own writes from any later one, which would
    // then get a different time.
    const FILETIME before = lastWriteTime(folder_);
    importEach();
    const FILETIME after = lastWriteTime(folder_);
    EXPECT_EQ(::CompareFileTime(&before, &after), 0);
    EXPECT_EQ(filesInFolder(), std::vector<std::wstring>{L"1.image"});
    EXPECT_EQ(test::readFile(slotFile(1)), png);
    EXPECT_EQ(state_->customBackgrounds[1].get(), kept);
}

TEST_F(PictureCommandsTest, AReadOnlyPickedFileBecomesANormalFile)
{
    const std::string picture = test::encodePicture(Encoding::Png, 60, 40, 0x00B000, 0x00B000, 0x00B000);
    test::writeFile(dir_ / L"locked.png", picture);
    // A plain file copy on Windows carries this attribute along, and a read-only slot file could
    // be neither replaced nor deleted.
    ASSERT_TRUE(::SetFileAttributesW((dir_ / L"locked.png").c_str(), FILE_ATTRIBUTE_READONLY));
    picked_ = (dir_ / L"locked.png").wstring();
    click(ImportPictureButton);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(::GetFileAttributesW(slotFile(1).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    // So it can be replaced and restored like any other.
    importFile(L"again.png", picture);
    click(RestorePictureButton);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(std::filesystem::exists(slotFile(1)));
    ::SetFileAttributesW((dir_ / L"locked.png").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(PictureCommandsTest, WithoutLocalApplicationDataImportAndRestoreFail)
{
    // An empty folder path stands for missing local application data. Restoring then reports a
    // failure, unlike restoring when there is merely no file to delete.
    state_->customBackgroundDir.clear();
    importFile(L"meadow.png", test::encodePicture(Encoding::Png, 60, 40, 0x00B000, 0x00B000, 0x00B000));
    click(RestorePictureButton);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].text, kImportFailed);
    EXPECT_EQ(boxes_[1].text, kRestoreFailed);
    EXPECT_FALSE(state_->customBackgrounds[1]);
    EXPECT_EQ(state_->settings.backgroundIndex, 3);
}

TEST_F(PictureCommandsTest, APictureFileHeldByAnotherProgramIsKeptWithItsPicture)
{
    const std::string good = test::encodePicture(Encoding::Png, 90, 60, 0x00B000, 0x00B000, 0x00B000);
    importFile(L"good.png", good);
    const Picture* kept = state_->customBackgrounds[1].get();

    // The child inherits the handle under the same value, so the number on its command line is
    // enough for it to signal the event.
    UniqueHandle held = test::createInheritableEvent();
    test::ChildProcess holder;
    ASSERT_TRUE(holder.start(
        test::binDir() / L"picture_file_holder.exe",
        std::to_wstring(reinterpret_cast<std::uintptr_t>(held.get())) + L" \"" + slotFile(1).wstring() + L"\"", true));
    // Without this wait the import could run before the other process holds the file, and would
    // succeed.
    ASSERT_EQ(::WaitForSingleObject(held.get(), 10000), WAIT_OBJECT_0);

    importFile(L"other.png", test::encodePicture(Encoding::Png, 50, 50, 0x0000C0, 0x0000C0, 0x0000C0));
    click(RestorePictureButton);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].text, kImportFailed);
    EXPECT_EQ(boxes_[1].text, kRestoreFailed);
    EXPECT_EQ(state_->customBackgrounds[1].get(), kept);
    EXPECT_EQ(test::readFile(slotFile(1)), good);
    // The failed import must also remove whatever it wrote beside the held file.
    EXPECT_EQ(filesInFolder(), std::vector<std::wstring>{L"1.image"});

    // Ending the process closes its handle. The same restore then succeeds, which shows that the
    // hold alone made it fail.
    holder.terminate();
    boxes_.clear();
    click(RestorePictureButton);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(std::filesystem::exists(slotFile(1)));
}

TEST_F(PictureCommandsTest, ADialogThatCannotBeShownIsReported)
{
    // Two ways to get no file: the dialog fails, or it reports success with an empty path. Both
    // give the same message, whereas a cancelled dialog gives none.
    setPictureDialogObserver([](const PictureDialogCall&, std::wstring&) { return E_FAIL; });
    click(ImportPictureButton);
    setPictureDialogObserver([](const PictureDialogCall&, std::wstring& path) {
        path.clear();
        return S_OK;
    });
    click(ImportPictureButton);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].text, L"无法打开图片选择器。");
    EXPECT_EQ(boxes_[1].text, L"无法打开图片选择器。");
    EXPECT_FALSE(std::filesystem::exists(folder_));
}

// The real dialog, owned by the window, closed the way a user cancels it.
TEST_F(PictureCommandsTest, CancellingTheRealDialogIsSilent)
{
    // With no observer set, the click opens the real dialog.
    setPictureDialogObserver({});
    // Used in both directions: the thread sets it once it has sent the cancel, and the test sets
    // it to stop the thread.
    std::atomic<bool> cancelled{false};
    // The click below does not return until the dialog closes, so another thread has to do the
    // cancelling.
    std::thread user([&] {
        const ULONGLONG deadline = ::GetTickCount64() + 20000;
        while (!cancelled && ::GetTickCount64() < deadline) {
            struct Search {
                HWND owner;
                HWND found;
            } search{hwnd_, nullptr};
            ::EnumWindows(
                [](HWND candidate, LPARAM param) -> BOOL {
                    auto* s = reinterpret_cast<Search*>(param);
                    // The dialog is recognised by its owner, not by its title, which depends on
                    // the system's language.
                    if (::GetWindow(candidate, GW_OWNER) == s->owner && ::IsWindowVisible(candidate)) {
                        s->found = candidate;
                        // Returning FALSE ends the enumeration at the first match.
                        return FALSE;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&search));
            if (search.found != nullptr) {
                ::PostMessageW(search.found, WM_COMMAND, IDCANCEL, 0);
                cancelled = true;
            }
            ::Sleep(50);
        }
    });
    click(ImportPictureButton);
    // Read before the next line overwrites it; afterwards the flag no longer tells whether a
    // dialog was seen.
    const bool sawDialog = cancelled.load();
    // If no dialog came, this lets the thread end at its next turn instead of searching until its
    // 20 seconds are over.
    cancelled = true;
    user.join();
    EXPECT_TRUE(sawDialog);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(std::filesystem::exists(folder_));
    EXPECT_FALSE(state_->customBackgrounds[1]);
    EXPECT_FALSE(windowGone());
}

}  // namespace
}  // namespace aw
