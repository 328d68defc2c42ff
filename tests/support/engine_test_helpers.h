// Small helpers shared by the update engine's tests.
#pragma once

#include "support/temp_dir.h"
#include "support/test_text.h"
#include "ui/failure_text.h"
#include "update/core/failure.h"
#include "update/engine/update_controller.h"

#include <windows.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>

namespace aw::test {

// These helpers speak the update engine's language.
using namespace aw::update;

// The player's sentence for the Failure `action` throws (the interface's
// table); empty when it throws none.
inline std::wstring failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Failure& failure) {
        return aw::failureText(failure);
    }
    return {};
}

// The Failure `action` throws, or nothing.
inline std::optional<Failure> thrownFailure(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Failure& failure) {
        return Failure{failure.kind, failure.code, failure.httpStatus};
    }
    return std::nullopt;
}

// How a test failure shows a Failure: its kind's name and its code.
}  // namespace aw::test

namespace aw::update {
inline void PrintTo(const Failure& failure, std::ostream* out)
{
    *out << failureKindName(failure.kind);
    if (failure.code != 0) {
        *out << " code " << failure.code;
    }
    if (failure.httpStatus != 0) {
        *out << " http " << failure.httpStatus;
    }
}
}  // namespace aw::update

namespace aw::test {

// The sentence the update panel shows for a snapshot's failure; empty when
// there is none.
inline std::wstring messageOf(const UpdateSnapshot& snapshot)
{
    return snapshot.failure ? aw::failureText(*snapshot.failure) : std::wstring();
}

inline std::wstring native(const aw::test::TempDir& dir)
{
    return dir.path().wstring();
}

// Every file below `root`: its '/'-separated relative path and its content.
// A uniqueSuffix ("<pid>-<ticks>") in a name reads "<suffix>".
inline std::map<std::string, std::string> treeOf(const std::filesystem::path& root)
{
    static const std::regex suffix("[0-9]+-[0-9]+");
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            const std::string relative = std::filesystem::relative(entry.path(), root).generic_string();
            tree[std::regex_replace(relative, suffix, "<suffix>")] = aw::test::readFile(entry.path());
        }
    }
    return tree;
}

// "AshgroveWarden\.launcher-state" in an install folder.
inline std::filesystem::path stateDir(const std::filesystem::path& installRoot)
{
    return installRoot / L"AshgroveWarden" / L".launcher-state";
}

// A "source.ini" that names the feed at `url` and its release key.
inline void writeFeedSettings(const std::filesystem::path& installRoot, const std::wstring& url,
                              const std::string& publicKeyHex)
{
    aw::test::writeFile(stateDir(installRoot) / L"source.ini",
                        "[Update]\r\nFeedUrl=" + std::string(url.begin(), url.end()) + "\r\nPublicKey=" + publicKeyHex +
                            "\r\n");
}

inline UpdateState waitForRest(const UpdateController& controller, DWORD timeoutMs = 30000)
{
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    while (isBusy(controller.snapshot().state) && ::GetTickCount64() < deadline) {
        ::Sleep(10);
    }
    return controller.snapshot().state;
}

}  // namespace aw::test
