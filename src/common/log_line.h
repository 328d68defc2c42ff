// The support log's text, apart from any file: how one line reads, what is
// cut out of it before it is kept, and when the file is rotated. Pure, so
// that every rule a player relies on ("nothing of mine goes to support")
// is tested directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace aw {

enum class LogMode { Window, Probe, Worker };
std::string_view logModeName(LogMode mode) noexcept;

// When and where a line was written. The local time comes with its offset
// from UTC, so lines of players in different zones compare.
struct LogStamp {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    int utcOffsetMinutes = 0;
    std::uint32_t processId = 0;
    LogMode mode = LogMode::Window;
    std::uint32_t threadId = 0;
};

// One event's figures as `key=value` pairs. A value with a space, a quote,
// an equals sign or nothing in it is quoted; line breaks and other control
// characters are escaped, so one event is always one line.
class LogFields {
public:
    LogFields& add(std::string_view key, std::string_view value);
    LogFields& add(std::string_view key, const char* value) { return add(key, std::string_view(value)); }
    LogFields& add(std::string_view key, std::wstring_view value);
    LogFields& add(std::string_view key, const std::wstring& value) { return add(key, std::wstring_view(value)); }
    LogFields& add(std::string_view key, const wchar_t* value) { return add(key, std::wstring_view(value)); }
    LogFields& add(std::string_view key, std::uint64_t value);
    LogFields& add(std::string_view key, std::int64_t value);
    LogFields& add(std::string_view key, std::uint32_t value) { return add(key, std::uint64_t{value}); }
    LogFields& add(std::string_view key, int value) { return add(key, std::int64_t{value}); }
    LogFields& add(std::string_view key, bool value) { return add(key, std::string_view(value ? "yes" : "no")); }

    // The pairs as the line writes them.
    std::string text() const;
    // The same with each value redacted (redactLogText) before it is
    // quoted, so that a path with a space in it is cut like any other.
    std::string text(const struct LogRedaction& redaction) const;

private:
    std::string joined(const struct LogRedaction* redaction) const;

    std::vector<std::pair<std::string, std::string>> pairs_;  // as given
};

std::string utf8Of(std::wstring_view text);

// "2026-12-14T10:31:02.123+08:00 pid=1234 window tid=5678 download.end file=3 ...\r\n"
std::string formatLogLine(const LogStamp& stamp, std::string_view event, std::string_view fields);

// Folders whose names say who the player is, each with the short name that
// stands for it in the log ("%USERPROFILE%", "<game>"). Longest first is
// not needed: the most specific folder wins wherever several fit.
struct LogRedaction {
    std::vector<std::pair<std::wstring, std::string>> folders;
};

// The text with every path below one of the folders written from its short
// name, however Windows would let it be spelled (a "\\?\" or "\\?\UNC\"
// prefix on either side, either slash, a doubled separator, letter case in
// any script) and wherever it ends in running text, and every URL cut after
// its host: a feed's path and query say more than support needs.
std::string redactLogText(std::string_view text, const LogRedaction& redaction);

// The file is renamed to the previous log once a write would take it past
// kLogRotateBytes: two files of at most that size are all the log keeps.
// Where that rename fails, the file grows on to kLogHardLimitBytes and then
// takes nothing more until a rename succeeds.
inline constexpr std::uint64_t kLogRotateBytes = 1024 * 1024;
inline constexpr std::uint64_t kLogHardLimitBytes = 2 * kLogRotateBytes;

enum class LogWrite { Append, RotateFirst, Drop };
// What to do with `adding` bytes for a file that holds `fileBytes`, when the
// last rename of it failed (`rotationFailed`) or not.
LogWrite decideLogWrite(std::uint64_t fileBytes, std::uint64_t adding, bool rotationFailed) noexcept;

}  // namespace aw
