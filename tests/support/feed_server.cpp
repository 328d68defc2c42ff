/*
 * Gives each test its own folder below the web root and reads back from the servers' logs what was
 * requested from it. The ports and paths come from a key=value file, loaded on first use and
 * shared by every feed in the process. A feed's unique name ties the parts together: it is the
 * folder on disk, the first part of its URLs and the filter that picks its lines out of a log
 * shared with other feeds. Nothing is cached from the logs, so each query parses the whole file
 * again.
 */
#include "support/feed_server.h"

#include "support/temp_dir.h"
#include "support/test_paths.h"

#include <windows.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace aw::test {

namespace {

// A file that cannot be opened yields an empty map, which loadServers then reports as servers not
// running. Lines without '=' are skipped, a value may itself contain '=', and the last of several
// equal keys wins.
std::map<std::string, std::string> readKeyValues(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return values;
}

FeedServers loadServers()
{
    const std::filesystem::path file = buildDir() / L"feed-server" / L"servers";
    const auto values = readKeyValues(file);
    const char* keys[] = {"feed_port", "untrusted_port", "fault_port", "www", "access_log", "fault_log"};
    // Checking every key first means the at() calls below cannot throw for a missing one.
    for (const char* key : keys) {
        if (values.count(key) == 0) {
            throw std::runtime_error("the feed servers are not running (no " + file.string() +
                                     "): run the test through CTest, which starts the feed_server fixture");
        }
    }
    FeedServers servers;
    servers.feedPort = static_cast<std::uint16_t>(std::stoi(values.at("feed_port")));
    servers.untrustedPort = static_cast<std::uint16_t>(std::stoi(values.at("untrusted_port")));
    servers.faultPort = static_cast<std::uint16_t>(std::stoi(values.at("fault_port")));
    servers.www = hostPath(values.at("www"));
    servers.accessLog = hostPath(values.at("access_log"));
    servers.faultLog = hostPath(values.at("fault_log"));
    return servers;
}

std::wstring localhostUrl(std::uint16_t port, const std::string& path)
{
    // Widens the path byte by byte, which is right only for ASCII.
    return L"https://localhost:" + std::to_wstring(port) + L"/" + std::wstring(path.begin(), path.end());
}

std::vector<std::string> lines(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> result;
    std::string line;
    while (std::getline(in, line)) {
        result.push_back(line);
    }
    return result;
}

// `"<quoted>"` at `position`; moves position past it.
std::string quoted(const std::string& line, std::size_t& position)
{
    // Without an opening quote, open + 1 wraps to 0 and the second search starts at the front; the
    // check below still returns empty and leaves position unmoved.
    const std::size_t open = line.find('"', position);
    const std::size_t close = line.find('"', open + 1);
    if (open == std::string::npos || close == std::string::npos) {
        return {};
    }
    position = close + 1;
    return line.substr(open + 1, close - open - 1);
}

}  // namespace

const FeedServers& feedServers()
{
    // If loadServers throws, the static stays uninitialised and the next call tries again.
    static const FeedServers servers = loadServers();
    return servers;
}

ServedFeed::ServedFeed()
{
    // Wine hands a freed process id to the next process, and nginx's log
    // spans the whole test run: the name also carries when this process
    // made its first feed, so no later process repeats it.
    static const ULONGLONG firstFeed = ::GetTickCount64();
    static std::atomic<unsigned> counter{0};
    name_ = "feed-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(firstFeed) + "-" +
            std::to_string(counter.fetch_add(1));
    folder_ = feedServers().www / name_;
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
}

ServedFeed::~ServedFeed()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::wstring ServedFeed::url() const
{
    return localhostUrl(feedServers().feedPort, name_ + "/");
}

std::wstring ServedFeed::untrustedUrl() const
{
    return localhostUrl(feedServers().untrustedPort, name_ + "/");
}

std::wstring ServedFeed::pacedUrl() const
{
    return localhostUrl(feedServers().feedPort, "paced/" + name_ + "/");
}

void ServedFeed::put(const std::string& relative, const std::string& bytes) const
{
    writeFile(folder_ / std::filesystem::path(relative).make_preferred(), bytes);
}

std::vector<ServedRequest> ServedFeed::requests() const
{
    // <port> "<method> <path> <protocol>" <status> <bytes> "<range>" "<agent>" <connection>
    const std::string prefix = "/" + name_ + "/";
    // Paced downloads are logged under this longer path, so both prefixes must count as this
    // feed's.
    const std::string pacedPrefix = "/paced" + prefix;
    std::vector<ServedRequest> result;
    for (const std::string& line : lines(feedServers().accessLog)) {
        std::istringstream fields(line);
        ServedRequest request;
        fields >> request.port;
        std::size_t position = 0;
        std::istringstream requestLine(quoted(line, position));
        std::string protocol;
        requestLine >> request.method >> request.path >> protocol;
        // Reads from a copy of the rest of the line, so position stays before the numbers and the
        // next quoted call finds the range.
        std::istringstream numbers(line.substr(position));
        numbers >> request.status >> request.bytesSent;
        request.range = quoted(line, position);
        request.userAgent = quoted(line, position);
        std::istringstream(line.substr(position)) >> request.connection;
        // The slash ending each prefix keeps a feed numbered 1 from claiming the requests of
        // number 10.
        if (request.path.rfind(prefix, 0) == 0 || request.path.rfind(pacedPrefix, 0) == 0) {
            result.push_back(request);
        }
    }
    return result;
}

std::vector<std::string> ServedFeed::filesFetchedSince(std::size_t& seen) const
{
    std::vector<std::string> files;
    const std::vector<ServedRequest> all = requests();
    // Indexes stay valid between calls as long as the log only grows, because requests keeps its
    // order.
    for (std::size_t i = seen; i < all.size(); ++i) {
        const std::string& path = all[i].path;
        if (path.find("/files/") == std::string::npos || (all[i].status != 200 && all[i].status != 206)) {
            continue;
        }
        std::string name = path.substr(path.rfind('/') + 1);
        // The suffix is taken from the first dot: "ab12" and "ab12.zst" both give "ab12", while
        // any other suffix is skipped.
        const std::size_t dot = name.find('.');
        if (dot != std::string::npos && name.substr(dot) != ".zst") {
            continue;  // an index guides a download and is not the file
        }
        files.push_back(name.substr(0, dot));
    }
    // Skipped and failed requests are passed over for good too.
    seen = all.size();
    return files;
}

std::wstring faultUrl(std::string_view behaviour)
{
    std::string path(behaviour);
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    return localhostUrl(feedServers().faultPort, path);
}

std::vector<std::string> faultRequests()
{
    return lines(feedServers().faultLog);
}

std::string faultBody(std::size_t n)
{
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        // The pattern repeats every 251 bytes, so blocks at power-of-two offsets differ: byte 0 is
        // 0, but byte 1024 is 20.
        bytes[i] = static_cast<char>(i % 251);
    }
    return bytes;
}

}  // namespace aw::test
