// The HTTPS servers that tools/feed-server.sh runs for a build tree's tests
// (the CTest fixture "feed_server"): nginx serving folders over TLS with a
// certificate the prefix trusts, the same nginx with an untrusted one, and
// the fault server of fault_https_server.py.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace aw::test {

struct FeedServers {
    std::uint16_t feedPort = 0;
    std::uint16_t untrustedPort = 0;
    std::uint16_t faultPort = 0;
    std::filesystem::path www;  // nginx's root
    std::filesystem::path accessLog;
    std::filesystem::path faultLog;
};

// Read once from <build>/feed-server/servers; throws std::runtime_error
// when the fixture is not running.
const FeedServers& feedServers();

// One line of nginx's access log.
struct ServedRequest {
    std::uint16_t port = 0;
    std::string method;
    std::string path;
    int status = 0;
    std::uint64_t bytesSent = 0;
    std::string range;  // the Range header, "-" when none was sent
    std::string userAgent;
    std::uint64_t connection = 0;  // nginx's serial number of the TCP (and TLS) connection
};

// A fresh folder below nginx's root for one test, removed with its content.
class ServedFeed {
public:
    ServedFeed();
    ~ServedFeed();
    ServedFeed(const ServedFeed&) = delete;
    ServedFeed& operator=(const ServedFeed&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    // https://localhost:<port>/<folder>/ with the trusted certificate.
    std::wstring url() const;
    // The same folder behind a certificate from an authority nobody trusts.
    std::wstring untrustedUrl() const;
    // The same folder served at about 4 MB/s in steps of 64 KiB.
    std::wstring pacedUrl() const;

    // Writes a file below the folder ('/'-separated name), creating folders.
    void put(const std::string& relative, const std::string& bytes) const;

    // The requests nginx has logged for this folder so far, in order.
    std::vector<ServedRequest> requests() const;

    // The digests of the files the feed served (200 or 206) after the first
    // `seen` requests, raw or from their store, one a request; indexes are
    // not files. `seen` moves on to all requests logged so far.
    std::vector<std::string> filesFetchedSince(std::size_t& seen) const;

private:
    std::string name_;
    std::filesystem::path folder_;
};

// https://localhost:<fault port>/<behaviour>/ (see fault_https_server.py),
// for example faultUrl("status/302") or faultUrl("size/1048577").
std::wstring faultUrl(std::string_view behaviour);

// The paths and Range headers the fault server has logged so far.
std::vector<std::string> faultRequests();

// The fault server's body of n bytes: byte i is i % 251.
std::string faultBody(std::size_t n);

}  // namespace aw::test
