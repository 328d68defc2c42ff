// A second process that downloads one file of a feed into a staging file,
// so a test can kill it halfway and start another, as a crashed or closed
// launcher would be followed by the next one.
//   download_child.exe <feed url> <sha256 hex> <size> <staging path>
// Exit code 0 when the staging file holds the file, 1 with the failure's
// message on standard error, 3 for bad arguments.
#include "publisher/console_output.h"
#include "ui/failure_text.h"
#include "update/core/failure.h"
#include "update/feed/download.h"
#include "update/feed/https_transport.h"
#include "update/manifest/hex_text.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 5 || std::wcslen(argv[2]) != 64) {
        return 3;
    }
    using namespace aw::update;
    try {
        // Only manifests need the key; a download is judged by its digest.
        const FeedSession session = openFeedSession(FeedConfig{argv[1], std::string(144, '0')});
        ManifestFile file;
        for (const wchar_t* c = argv[2]; *c != L'\0'; ++c) {
            file.sha256Hex += static_cast<char>(*c);
        }
        const auto digest = decodeHex(file.sha256Hex);
        std::copy(digest.begin(), digest.end(), file.sha256.begin());
        file.size = std::wcstoull(argv[3], nullptr, 10);
        const std::atomic<bool> idle{false};
        downloadFile(session, argv[4], file, idle, [](std::uint64_t) {});
    } catch (const Failure& failure) {
        aw::publisher::printErrorLine(aw::failureText(failure));
        return 1;
    }
    return 0;
}
