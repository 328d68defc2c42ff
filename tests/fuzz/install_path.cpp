// The install-path rules over arbitrary lines: an accepted path is its own
// lower-case form, in scope, of allowed bytes only, and accepted again as
// it is; the conflict check agrees with a plain pairwise comparison.
// fuzz-sources: src/update/manifest/install_path.cpp src/update/core/failure.cpp
// A handful of paths of up to 220 bytes each is enough; longer inputs only
// slow the search down.
// fuzz-options: -max_len=1024
#include "update/manifest/install_path.h"
#include "fuzz_check.h"
#include "update/core/failure.h"

#include <cstdint>
#include <set>
#include <string>

using namespace aw::update;

namespace {

bool allowed(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '.' || c == '_' || c == '/';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::set<std::string> accepted;
    std::size_t start = 0;
    // A few paths make every conflict; each refusal is an exception, which
    // costs the sanitizers dearly.
    for (int lines = 0; lines < 8 && start <= input.size(); ++lines) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) {
            end = input.size();
        }
        const std::string path = input.substr(start, end - start);
        start = end + 1;
        std::string normalized;
        try {
            normalized = normalizeInstallPath(path);
        } catch (const Failure& failure) {
            FUZZ_CHECK(!failure.message.empty());
            continue;
        }
        FUZZ_CHECK(normalized.size() == path.size() && normalized.size() <= 220);
        for (std::size_t i = 0; i < path.size(); ++i) {
            FUZZ_CHECK(normalized[i] == lower(path[i]));
            FUZZ_CHECK(allowed(normalized[i]));
        }
        FUZZ_CHECK(normalized.find("//") == std::string::npos && normalized.find("/.") == std::string::npos &&
                   normalized.find("./") == std::string::npos && normalized.back() != '/' && normalized.back() != '.' &&
                   normalized.back() != ' ');
        FUZZ_CHECK(normalizeInstallPath(normalized) == normalized);
        accepted.insert(normalized);
    }

    bool conflict = false;
    for (const std::string& a : accepted) {
        for (const std::string& b : accepted) {
            conflict = conflict || (b.size() > a.size() && b.compare(0, a.size(), a) == 0 && b[a.size()] == '/');
        }
    }
    bool refused = false;
    try {
        checkPathConflicts(accepted);
    } catch (const Failure& failure) {
        FUZZ_CHECK(failure.message == L"更新包含冲突的文件路径。");
        refused = true;
    }
    FUZZ_CHECK(refused == conflict);
    return 0;
}
