/*
 * Prepares an emptied folder for a test's support log, builds the session options that write
 * there, and reads the log back to look for expected events. A test takes the folder first, logs
 * through a session opened with those options, then hands the lines to missingEvents, which uses
 * eventOf to name the event of each line.
 */
#include "support/support_log_files.h"

#include "support/test_paths.h"

#include <fstream>
#include <sstream>

namespace aw::test {

std::filesystem::path freshSupportLogFolder(std::string_view name)
{
    const std::filesystem::path folder = buildDir() / L"support-logs" / std::filesystem::path(std::string(name));
    std::error_code error;
    // The error code keeps a failed removal from throwing; create_directories below does throw.
    std::filesystem::remove_all(folder, error);
    std::filesystem::create_directories(folder);
    return folder;
}

std::vector<std::string> supportLogLines(const std::filesystem::path& folder)
{
    // Binary mode leaves carriage returns in place, so the loop cuts them itself. A log that
    // cannot be opened gives no lines.
    std::ifstream in(folder / kSupportLogFile, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

std::string eventOf(const std::string& line)
{
    const std::size_t tid = line.find(" tid=");
    if (tid == std::string::npos) {
        return {};
    }
    // Searching from tid + 1 steps over the space that begins " tid=". In "x tid=7 start a=1" this
    // finds the space after 7, and the result is "start".
    const std::size_t start = line.find(' ', tid + 1);
    if (start == std::string::npos) {
        return {};
    }
    const std::size_t end = line.find(' ', start + 1);
    return line.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

std::vector<std::string> missingEvents(const std::vector<std::string>& lines,
                                       const std::vector<ExpectedEvent>& expected)
{
    std::vector<std::string> missing;
    std::size_t from = 0;
    for (const ExpectedEvent& want : expected) {
        std::size_t n = from;
        for (; n < lines.size(); ++n) {
            if (eventOf(lines[n]) != want.event) {
                continue;
            }
            bool all = true;
            for (const std::string& word : want.with) {
                all = all && lines[n].find(word) != std::string::npos;
            }
            if (all) {
                break;
            }
        }
        if (n == lines.size()) {
            std::string text = want.event;
            for (const std::string& word : want.with) {
                text += " " + word;
            }
            missing.push_back(text);
        } else {
            // Only a match moves the starting point, so one missing event does not hide those
            // expected after it.
            from = n + 1;
        }
    }
    return missing;
}

aw::SupportLogOptions supportLogOptions(const std::filesystem::path& folder, aw::LogWriting writing)
{
    aw::SupportLogOptions options;
    options.folder = folder.wstring();
    options.mode = aw::LogMode::Window;
    options.writing = writing;
    return options;
}

}  // namespace aw::test
