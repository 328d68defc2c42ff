#include "common/log_line.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace aw {

namespace {

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool needsQuotes(std::string_view value)
{
    if (value.empty()) {
        return true;
    }
    for (char c : value) {
        if (c == ' ' || c == '"' || c == '=' || static_cast<unsigned char>(c) < 0x20) {
            return true;
        }
    }
    return false;
}

void appendValue(std::string& out, std::string_view value)
{
    if (!needsQuotes(value)) {
        out += value;
        return;
    }
    out += '"';
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

// The text as UTF-16, in which Windows compares names, with the byte of the
// UTF-8 text each unit came from (and one past the end), so that what is not
// cut is copied byte for byte. A byte that is not UTF-8 stands as U+FFFD,
// which no folder's name holds.
struct WideText {
    std::wstring units;               // either slash as a backslash
    std::vector<std::size_t> starts;  // units.size() + 1 entries
};

WideText wideTextOf(std::string_view text)
{
    WideText wide;
    wide.units.reserve(text.size());
    wide.starts.reserve(text.size() + 1);
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            length = 2;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3;
            c = lead & 0x0F;
        } else if (lead >= 0xF0 && lead < 0xF5) {
            length = 4;
            c = lead & 0x07;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
            if ((next & 0xC0) != 0x80) {
                length = 0;
                break;
            }
            c = (c << 6) | (next & 0x3F);
        }
        // Over-long forms, surrogates written out and values past U+10FFFF
        // are not UTF-8 either.
        if (length == 0 || (length == 3 && (c < 0x800 || (c >= 0xD800 && c < 0xE000))) ||
            (length == 4 && (c < 0x10000 || c > 0x10FFFF))) {
            length = 1;
            c = 0xFFFD;
        }
        if (c >= 0x10000) {
            wide.units += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            wide.starts.push_back(i);
            c = 0xDC00 + ((c - 0x10000) & 0x3FF);
        }
        wide.units += c == L'/' ? L'\\' : static_cast<wchar_t>(c);
        wide.starts.push_back(i);
        i += length;
    }
    wide.starts.push_back(text.size());
    return wide;
}

wchar_t lowerAscii(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool sameIgnoringCase(std::wstring_view a, std::wstring_view b)
{
    return a.size() == b.size() && ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                          static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// "\\?\", "\\.\" and "\??\" (either slash, as the text is held) in front
// of a path name the same file as the path without them.
bool hasDevicePrefix(std::wstring_view path, std::size_t at)
{
    return path.size() - at >= 4 && path[at] == L'\\' && (path[at + 1] == L'\\' || path[at + 1] == L'?') &&
           (path[at + 2] == L'?' || path[at + 2] == L'.') && path[at + 3] == L'\\' &&
           !(path[at + 1] == L'?' && path[at + 2] == L'.');
}

// Where the rest of a path starts once its root's spelling is read: a
// device prefix, then "UNC\" or a drive; or "\\" for a share. `unc` says
// which of the two the path is below.
std::size_t pastRootSpelling(std::wstring_view path, std::size_t at, bool& unc)
{
    unc = false;
    if (hasDevicePrefix(path, at)) {
        at += 4;
        if (path.size() - at >= 4 && sameIgnoringCase(path.substr(at, 3), L"UNC") && path[at + 3] == L'\\') {
            unc = true;
            at += 4;
        }
    } else if (path.size() - at >= 2 && path[at] == L'\\' && path[at + 1] == L'\\') {
        unc = true;
        at += 2;
    }
    return at;
}

// A folder of the player's, its name read past its root's spelling, with
// one backslash between its names and none at the end.
struct PlayersFolder {
    bool unc = false;
    std::wstring rest;
    const std::string* shortName = nullptr;
};

PlayersFolder playersFolderOf(const std::wstring& folder, const std::string& shortName)
{
    std::wstring path;
    path.reserve(folder.size());
    for (wchar_t c : folder) {
        path += c == L'/' ? L'\\' : c;
    }
    PlayersFolder out;
    out.shortName = &shortName;
    for (std::size_t i = pastRootSpelling(path, 0, out.unc); i < path.size(); ++i) {
        if (path[i] != L'\\' || (!out.rest.empty() && out.rest.back() != L'\\')) {
            out.rest += path[i];
        }
    }
    while (!out.rest.empty() && out.rest.back() == L'\\') {
        out.rest.pop_back();
    }
    return out;
}

// Whether a folder's match may end before this unit of the text. Windows
// allows nearly anything in a name, so the rule leans towards cutting: a
// name goes on only with a letter, digit or mark of any script (so
// "C:\Users\Anna" is another player than "C:\Users\Ann"), "-", "_", "~"
// (short names), "$", "#", "@", "+", "&", "%" or "^". Everything else ends
// it: a separator, a character no name may hold, a space, and the
// punctuation that follows a path in running text, "." included: a
// sentence's last dot, but also "C:\Users\Ann.old" becomes "<profile>.old",
// since a folder beside the profile named after the player (the copies
// Windows makes of a profile it could not load are "Ann.PC-NAME") says who
// the player is as much as the profile.
bool endsName(std::wstring_view text, std::size_t at)
{
    if (at >= text.size()) {
        return true;
    }
    const wchar_t c = text[at];
    if (c < 0x80) {
        return !((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                 std::wstring_view(L"-_~$#@+&%^").find(c) != std::wstring_view::npos);
    }
    if (c >= 0xD800 && c < 0xE000) {
        return false;  // beyond the first plane: taken for a letter
    }
    WORD type1 = 0;
    WORD type3 = 0;
    ::GetStringTypeW(CT_CTYPE1, &c, 1, &type1);
    ::GetStringTypeW(CT_CTYPE3, &c, 1, &type3);
    return (type1 & (C1_ALPHA | C1_DIGIT)) == 0 && (type3 & (C3_NONSPACING | C3_DIACRITIC | C3_VOWELMARK)) == 0;
}

// Where a match of the folder ends in the text, or 0, for a place whose
// root's spelling (a share's or not) was read up to `i`. The text may double
// a separator or write the names in any letter case, as Windows does not
// tell those apart.
std::size_t matchFolder(std::wstring_view text, std::size_t i, bool unc, const PlayersFolder& folder)
{
    if (unc != folder.unc || folder.rest.empty()) {
        return 0;
    }
    const std::wstring_view rest = folder.rest;
    std::size_t k = 0;
    while (k < rest.size()) {
        if (rest[k] == L'\\') {
            if (i >= text.size() || text[i] != L'\\') {
                return 0;
            }
            while (i < text.size() && text[i] == L'\\') {
                ++i;
            }
            ++k;
            continue;
        }
        const std::size_t end = std::min(rest.find(L'\\', k), rest.size());
        const std::size_t length = end - k;
        // Most places in a text start no folder, and two ASCII letters
        // that differ rule one out without asking Windows.
        if (text.size() - i < length ||
            (text[i] < 0x80 && rest[k] < 0x80 && lowerAscii(text[i]) != lowerAscii(rest[k])) ||
            !sameIgnoringCase(text.substr(i, length), rest.substr(k, length))) {
            return 0;
        }
        i += length;
        k = end;
    }
    return endsName(text, i) ? i : 0;
}

// Read once for all the values of a line.
std::vector<PlayersFolder> playersFoldersOf(const LogRedaction& redaction)
{
    std::vector<PlayersFolder> folders;
    for (const auto& [folder, shortName] : redaction.folders) {
        PlayersFolder players = playersFolderOf(folder, shortName);
        if (!players.rest.empty()) {
            folders.push_back(std::move(players));
        }
    }
    return folders;
}

// Every path below one of the player's folders written from its short name,
// whichever way the path is spelled: the short name takes the place of the
// root's spelling too, as "\\?\%USERPROFILE%" would name no folder.
std::string shortenFolders(std::string_view text, const std::vector<PlayersFolder>& folders)
{
    if (folders.empty()) {
        return std::string(text);
    }
    const WideText wide = wideTextOf(text);
    const std::wstring_view units = wide.units;
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;  // bytes of the text
    std::size_t i = 0;
    while (i < units.size()) {
        // The longest folder that fits here is the most specific one.
        std::size_t matchedEnd = 0;
        const std::string* shortName = nullptr;
        if (units[i] < 0xDC00 || units[i] >= 0xE000) {
            bool unc = false;
            const std::size_t pastRoot = pastRootSpelling(units, i, unc);
            for (const PlayersFolder& folder : folders) {
                const std::size_t end = matchFolder(units, pastRoot, unc, folder);
                if (end > matchedEnd) {
                    matchedEnd = end;
                    shortName = folder.shortName;
                }
            }
        }
        if (shortName == nullptr) {
            ++i;
            continue;
        }
        out.append(text, copied, wide.starts[i] - copied);
        out += *shortName;
        copied = wide.starts[matchedEnd];
        i = matchedEnd;
    }
    out.append(text, copied);
    return out;
}

bool endsUrl(char c)
{
    return c == ' ' || c == '"' || c == '\'' || static_cast<unsigned char>(c) < 0x20;
}

std::string redacted(std::string_view text, const std::vector<PlayersFolder>& folders)
{
    const std::string shortened = shortenFolders(text, folders);
    std::string out;
    out.reserve(shortened.size());
    std::size_t i = 0;
    while (i < shortened.size()) {
        if (shortened.compare(i, 3, "://") == 0) {
            out += "://";
            i += 3;
            std::string authority;
            while (i < shortened.size() && !endsUrl(shortened[i]) && shortened[i] != '/' && shortened[i] != '?' &&
                   shortened[i] != '#') {
                authority += shortened[i++];
            }
            // A user name and password before the host are the player's.
            const std::size_t at = authority.rfind('@');
            out += at == std::string::npos ? authority : authority.substr(at + 1);
            if (i < shortened.size() && !endsUrl(shortened[i])) {
                out += "/...";
                while (i < shortened.size() && !endsUrl(shortened[i])) {
                    ++i;
                }
            }
            continue;
        }
        out += shortened[i++];
    }
    return out;
}

}  // namespace

std::string_view logModeName(LogMode mode) noexcept
{
    switch (mode) {
    case LogMode::Probe:
        return "probe";
    case LogMode::Worker:
        return "worker";
    case LogMode::Window:
        break;
    }
    return "window";
}

std::string utf8Of(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = static_cast<char32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
                ++i;
            } else if (c >= 0xD800 && c < 0xE000) {
                c = 0xFFFD;  // a lone half of a pair
            }
        }
        if (c > 0x10FFFF) {
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return out;
}

LogFields& LogFields::add(std::string_view key, std::string_view value)
{
    pairs_.emplace_back(key, value);
    return *this;
}

std::string LogFields::text() const
{
    return joined(nullptr);
}

std::string LogFields::text(const LogRedaction& redaction) const
{
    return joined(&redaction);
}

std::string LogFields::joined(const LogRedaction* redaction) const
{
    const std::vector<PlayersFolder> folders =
        redaction != nullptr ? playersFoldersOf(*redaction) : std::vector<PlayersFolder>{};
    std::string text;
    for (const auto& [key, value] : pairs_) {
        if (!text.empty()) {
            text += ' ';
        }
        text += key;
        text += '=';
        appendValue(text, redaction != nullptr ? redacted(value, folders) : value);
    }
    return text;
}

LogFields& LogFields::add(std::string_view key, std::wstring_view value)
{
    return add(key, std::string_view(utf8Of(value)));
}

LogFields& LogFields::add(std::string_view key, std::uint64_t value)
{
    return add(key, std::string_view(std::to_string(value)));
}

LogFields& LogFields::add(std::string_view key, std::int64_t value)
{
    return add(key, std::string_view(std::to_string(value)));
}

std::string formatLogLine(const LogStamp& stamp, std::string_view event, std::string_view fields)
{
    const int offset = stamp.utcOffsetMinutes < 0 ? -stamp.utcOffsetMinutes : stamp.utcOffsetMinutes;
    char head[96];
    std::snprintf(head, sizeof head, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d pid=%lu ", stamp.year, stamp.month,
                  stamp.day, stamp.hour, stamp.minute, stamp.second, stamp.millisecond,
                  stamp.utcOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60,
                  static_cast<unsigned long>(stamp.processId));
    std::string line = head;
    line += logModeName(stamp.mode);
    line += " tid=";
    line += std::to_string(stamp.threadId);
    line += ' ';
    line += event;
    if (!fields.empty()) {
        line += ' ';
        line += fields;
    }
    line += "\r\n";
    return line;
}

std::string redactLogText(std::string_view text, const LogRedaction& redaction)
{
    return redacted(text, playersFoldersOf(redaction));
}

LogWrite decideLogWrite(std::uint64_t fileBytes, std::uint64_t adding, bool rotationFailed) noexcept
{
    if (fileBytes == 0 || fileBytes + adding <= kLogRotateBytes) {
        return LogWrite::Append;
    }
    if (!rotationFailed) {
        return LogWrite::RotateFirst;
    }
    return fileBytes + adding <= kLogHardLimitBytes ? LogWrite::Append : LogWrite::Drop;
}

}  // namespace aw
