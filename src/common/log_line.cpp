#include "common/log_line.h"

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

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

// Folder names are compared as Windows does for the letters that matter
// here, and either slash matches either.
bool sameFolderChar(char a, char b)
{
    return (isSeparator(a) && isSeparator(b)) || lowerAscii(a) == lowerAscii(b);
}

// A folder's path ends a name: "C:\Users\ann" is not in "C:\Users\anna".
bool endsName(std::string_view text, std::size_t at)
{
    return at >= text.size() || isSeparator(text[at]) || text[at] == '"' || text[at] == ' ' || text[at] == '\'' ||
           static_cast<unsigned char>(text[at]) < 0x20;
}

std::size_t matchFolder(std::string_view text, std::size_t at, std::string_view folder)
{
    if (folder.empty() || text.size() - at < folder.size()) {
        return 0;
    }
    for (std::size_t i = 0; i < folder.size(); ++i) {
        if (!sameFolderChar(text[at + i], folder[i])) {
            return 0;
        }
    }
    return endsName(text, at + folder.size()) ? folder.size() : 0;
}

bool endsUrl(char c)
{
    return c == ' ' || c == '"' || c == '\'' || static_cast<unsigned char>(c) < 0x20;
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
    std::string text;
    for (const auto& [key, value] : pairs_) {
        if (!text.empty()) {
            text += ' ';
        }
        text += key;
        text += '=';
        appendValue(text, redaction != nullptr ? redactLogText(value, *redaction) : value);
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
    std::vector<std::pair<std::string, const std::string*>> folders;
    for (const auto& [folder, shortName] : redaction.folders) {
        std::string path = utf8Of(folder);
        while (!path.empty() && isSeparator(path.back())) {
            path.pop_back();
        }
        if (!path.empty()) {
            folders.emplace_back(std::move(path), &shortName);
        }
    }
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // The longest folder that fits here is the most specific one.
        std::size_t matched = 0;
        const std::string* shortName = nullptr;
        for (const auto& [path, name] : folders) {
            const std::size_t length = matchFolder(text, i, path);
            if (length > matched) {
                matched = length;
                shortName = name;
            }
        }
        if (matched > 0) {
            out += *shortName;
            i += matched;
            continue;
        }
        if (text.compare(i, 3, "://") == 0) {
            out += "://";
            i += 3;
            std::string authority;
            while (i < text.size() && !endsUrl(text[i]) && text[i] != '/' && text[i] != '?' && text[i] != '#') {
                authority += text[i++];
            }
            // A user name and password before the host are the player's.
            const std::size_t at = authority.rfind('@');
            out += at == std::string::npos ? authority : authority.substr(at + 1);
            if (i < text.size() && !endsUrl(text[i])) {
                out += "/...";
                while (i < text.size() && !endsUrl(text[i])) {
                    ++i;
                }
            }
            continue;
        }
        out += text[i++];
    }
    return out;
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
