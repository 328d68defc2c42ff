/*
 * Checks how the launcher's settings are read from and written to the registry under
 * HKEY_CURRENT_USER. The fixture deletes the key before and after each test, and its helpers plant
 * or read raw values directly, so each direction can be checked without relying on the other.
 * Reading must turn missing or unusable values into valid settings; writing takes the old and the
 * new settings and stores only the differences, brought into range.
 */
#include "shell/settings_store.h"

#include "common/unique_resource.h"
#include "support/settings_registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace aw {
namespace {

// Works on the real registry of the test prefix; each test starts from a
// missing key.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override { deleteKey(); }
    void TearDown() override { deleteKey(); }

    static void deleteKey() { test::deleteSettingsKey(); }

    static bool keyExists()
    {
        UniqueRegKey key;
        return ::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
    }

    static void setDword(const wchar_t* name, DWORD value)
    {
        // Creates the key when it is missing, so a case can plant a value right after deleteKey.
        ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kSettingsKey, name, REG_DWORD, &value, sizeof(value)),
                  ERROR_SUCCESS);
    }

    static void setString(const wchar_t* name, const std::wstring& value)
    {
        // The size is in bytes and includes the terminator: "30" takes (2 + 1) * 2 = 6.
        ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kSettingsKey, name, REG_SZ, value.c_str(),
                                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

    static std::optional<DWORD> getDword(const wchar_t* name) { return test::storedSettingsValue(name); }
};

TEST_F(SettingsStoreTest, ReadsDefaultsWithoutCreatingTheKey)
{
    EXPECT_EQ(readLauncherSettings(), (LauncherSettings{15, 1}));
    EXPECT_FALSE(keyExists());
}

TEST_F(SettingsStoreTest, ClampsOrReplacesStoredValues)
{
    struct Case {
        std::optional<DWORD> transparency;
        std::optional<DWORD> background;
        bool transparencyAsString;
        LauncherSettings expected;
    };
    // The two values treat excess differently: a transparency of 61 is clamped to 60, but a
    // background of 4 falls back to the default 1, not to the nearest valid 3. The largest DWORD
    // must also give 60, so it may not pass through as a negative number.
    const Case cases[] = {
        {0u, 0u, false, {0, 0}},
        {60u, 3u, false, {60, 3}},
        {61u, 4u, false, {60, 1}},
        {4294967295u, 7u, false, {60, 1}},
        {37u, std::nullopt, false, {37, 1}},
        {std::nullopt, 2u, true, {15, 2}},  // a string is no value at all
    };
    for (const auto& c : cases) {
        // An absent value is tested by not writing it, so whatever the previous case stored has to
        // go first.
        deleteKey();
        if (c.transparencyAsString) {
            setString(L"UITransparency", L"30");
        } else if (c.transparency) {
            setDword(L"UITransparency", *c.transparency);
        }
        if (c.background) {
            setDword(L"BackgroundIndex", *c.background);
        }
        const LauncherSettings read = readLauncherSettings();
        EXPECT_EQ(read.uiTransparency, c.expected.uiTransparency);
        EXPECT_EQ(read.backgroundIndex, c.expected.backgroundIndex);
    }
}

TEST_F(SettingsStoreTest, WritesOnlyWhatChanged)
{
    EXPECT_TRUE(writeLauncherSettings({15, 1}, {15, 1}));
    EXPECT_FALSE(keyExists()) << "no change must not even create the key";

    EXPECT_TRUE(writeLauncherSettings({15, 1}, {40, 1}));
    EXPECT_EQ(getDword(L"UITransparency"), 40u);
    EXPECT_EQ(getDword(L"BackgroundIndex"), std::nullopt);

    EXPECT_TRUE(writeLauncherSettings({40, 1}, {40, 3}));
    EXPECT_EQ(getDword(L"UITransparency"), 40u);
    EXPECT_EQ(getDword(L"BackgroundIndex"), 3u);
    EXPECT_EQ(readLauncherSettings(), (LauncherSettings{40, 3}));
}

TEST_F(SettingsStoreTest, ClampsOutOfRangeValuesOnWrite)
{
    // A change is judged by the values as passed: 9 differs from 1, so the index is written,
    // although what gets stored is 1 again.
    EXPECT_TRUE(writeLauncherSettings({15, 1}, {75, 9}));
    EXPECT_EQ(getDword(L"UITransparency"), 60u);
    EXPECT_EQ(getDword(L"BackgroundIndex"), 1u);
    // Below the range the same rules hold: -4 is clamped to 0, while -1 is replaced by 1.
    EXPECT_TRUE(writeLauncherSettings({60, 1}, {-4, -1}));
    EXPECT_EQ(getDword(L"UITransparency"), 0u);
    EXPECT_EQ(getDword(L"BackgroundIndex"), 1u);
}

}  // namespace
}  // namespace aw
