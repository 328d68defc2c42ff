// What a stand-in answers, set per test: "key=value" lines in a small text
// file beside the stand-in's own module, read at each call so a test can
// change them between runs; and a record of the calls made, appended to a
// file beside it, so tests see what the launcher asked.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace aw::fake {

inline std::wstring folderOf(HMODULE module)
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
    std::wstring folder(path, length);
    const std::size_t separator = folder.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : folder.substr(0, separator + 1);
}

// The module this code is linked into (the DLL, not the process's program).
inline HMODULE thisModule()
{
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&folderOf), &module);
    return module;
}

class Answers {
public:
    explicit Answers(const wchar_t* fileName) : folder_(folderOf(thisModule()))
    {
        std::ifstream file(std::filesystem::path(folder_ + fileName));
        std::string line;
        while (std::getline(file, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            const std::size_t equals = line.find('=');
            if (equals != std::string::npos) {
                values_[line.substr(0, equals)] = line.substr(equals + 1);
            }
        }
    }

    std::string text(const std::string& key, const std::string& fallback = {}) const
    {
        const auto found = values_.find(key);
        return found == values_.end() ? fallback : found->second;
    }

    long long number(const std::string& key, long long fallback) const
    {
        const auto found = values_.find(key);
        return found == values_.end() ? fallback : std::strtoll(found->second.c_str(), nullptr, 0);
    }

    // Bytes written as hexadecimal pairs ("70696330"), for texts that are not
    // valid UTF-8.
    std::string bytes(const std::string& key) const
    {
        const std::string hex = text(key);
        std::string out;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            out.push_back(static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16)));
        }
        return out;
    }

    void record(const wchar_t* fileName, const std::string& call) const
    {
        std::ofstream(std::filesystem::path(folder_ + fileName), std::ios::app | std::ios::binary) << call << "\n";
    }

private:
    std::wstring folder_;
    std::map<std::string, std::string> values_;
};

}  // namespace aw::fake
