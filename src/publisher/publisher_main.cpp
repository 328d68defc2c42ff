// AshgroveWardenPublisher: makes a release key, publishes signed game and
// launcher releases into a feed folder, checks a feed the way the launcher
// will and prunes what no kept release names. Every refusal is one line on standard error and exit code
// 1; a usage error is exit code 2.
#include "common/system_library.h"
#include "publisher/console_output.h"
#include "publisher/failure_english.h"
#include "publisher/feed_pruning.h"
#include "publisher/feed_publishing.h"
#include "publisher/release_signing.h"
#include "update/core/failure.h"
#include "update/manifest/release_manifest.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace aw::publisher {
namespace {

// Printed when no command is given, and the hint wmain adds to a usage error sends the user here.
// The option names must match the lists run gives to Options, since nothing ties the two together.
// The 144 characters for verify are the 72-byte public key blob written as two hexadecimal digits
// a byte.
constexpr wchar_t kUsage[] =
    L"usage:\n"
    L"  AshgroveWardenPublisher keygen --private-key <new file>\n"
    L"  AshgroveWardenPublisher public-key --private-key <file>\n"
    L"  AshgroveWardenPublisher publish-game --feed <folder> --from <release folder> --release <number>"
    L" --version <text> --private-key <file>\n"
    L"  AshgroveWardenPublisher publish-launcher --feed <folder> --from <launcher .exe> --release <number>"
    L" --version <text> --private-key <file>\n"
    L"  AshgroveWardenPublisher verify --feed <folder> --public-key <144 hexadecimal characters>\n"
    L"  AshgroveWardenPublisher prune --feed <folder> --keep <releases> [--dry-run]";

// A mistake on the command line, kept apart from PublishError and Failure so that wmain can answer
// it with exit code 2 and a pointer to the usage text.
struct UsageError {
    std::wstring message;
};

// Parses everything after the command in its constructor, so an Options that exists holds a value
// for each allowed name. The accessors convert on request and throw UsageError naming the option
// when its text does not fit.
class Options {
public:
    // `allowed` options each take a value and must all be given; `flags`
    // take none and may be left out.
    Options(int argc, wchar_t** argv, std::vector<std::wstring> allowed, std::vector<std::wstring> flags = {})
    {
        // Index 0 is the program and 1 the command, so options start at 2 and go in pairs of name
        // and value. The value is taken as it stands, even when it looks like an option: in
        // "--feed --keep 3" the feed becomes "--keep" and "3" is then refused as unknown.
        for (int i = 2; i < argc; i += 2) {
            const std::wstring name = argv[i];
            if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
                if (!flags_.insert(name).second) {
                    throw UsageError{L"option " + name + L" is given twice"};
                }
                // Cancels half of the loop's step of two. In "prune --dry-run --feed D --keep 3"
                // the flag at 2 sets i to 1, and the step brings it to 3, where --feed stands.
                --i;  // a flag has no value after it
                continue;
            }
            if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
                throw UsageError{L"unknown option " + name};
            }
            if (i + 1 >= argc) {
                throw UsageError{L"option " + name + L" needs a value"};
            }
            // emplace leaves an existing entry alone and reports false, so a repeated option is
            // refused instead of one value silently winning.
            if (!values_.emplace(name, argv[i + 1]).second) {
                throw UsageError{L"option " + name + L" is given twice"};
            }
        }
        // Runs after the whole line is read, so options may come in any order and an unknown name
        // is reported before a missing one.
        for (const std::wstring& name : allowed) {
            if (values_.count(name) == 0) {
                throw UsageError{L"option " + name + L" is missing"};
            }
        }
    }

    // The name must be one of the constructor's allowed options; for any other, at throws
    // std::out_of_range, which wmain reports as an unexpected error.
    const std::wstring& text(const std::wstring& name) const { return values_.at(name); }
    bool flag(const std::wstring& name) const { return flags_.count(name) != 0; }

    // Windows calls below take the extended-length form, which must be absolute.
    std::wstring path(const std::wstring& name) const
    {
        const std::wstring& given = text(name);
        std::wstring full(MAX_PATH, L'\0');
        // The result has two meanings: the length without the terminator when the path fits, or
        // the buffer size needed with the terminator when it does not. A full path of 300
        // characters gives 301 first, the buffer grows to that, and the second call gives 300.
        DWORD length = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length > full.size()) {
            full.resize(length);
            length = ::GetFullPathNameW(given.c_str(), length, full.data(), nullptr);
        }
        if (length == 0) {
            throw UsageError{L"option " + name + L" is not a usable path"};
        }
        // Cuts off the terminator and the unused rest of the buffer, which would otherwise stay in
        // the string as null characters.
        full.resize(length);
        return full;
    }

    std::string ascii(const std::wstring& name) const
    {
        std::string bytes;
        for (wchar_t c : text(name)) {
            // Checked before the cast below, which would drop the high bits of a wider character
            // and turn it into a different one.
            if (c > 0x7F) {
                throw UsageError{L"option " + name + L" must be ASCII"};
            }
            bytes += static_cast<char>(c);
        }
        return bytes;
    }

    std::uint64_t number(const std::wstring& name) const
    {
        try {
            return aw::update::parseDecimalU64(ascii(name));
        } catch (const aw::update::Failure&) {
            // Turns the parser's Failure into a usage error, so a mistyped number ends with exit
            // code 2, not 1. The UsageError ascii throws for other characters passes through this
            // handler unchanged.
            throw UsageError{name + L" must be a decimal number"};
        }
    }

private:
    std::map<std::wstring, std::wstring> values_;
    std::set<std::wstring> flags_;
};

// The sizes come from the manifest's entries, not from the disk. One file of 500 bytes reads
// "release 7 (1.2), 1 file, 500 bytes".
std::wstring describe(const aw::update::ReleaseManifest& manifest)
{
    std::uint64_t bytes = 0;
    for (const auto& file : manifest.files) {
        bytes += file.size;
    }
    return L"release " + std::to_wstring(manifest.releaseNumber) + L" (" + manifest.versionText + L"), " +
           std::to_wstring(manifest.files.size()) + (manifest.files.size() == 1 ? L" file, " : L" files, ") +
           std::to_wstring(bytes) + L" bytes";
}

void report(const wchar_t* what, const PublishResult& result)
{
    // Returns before the count of stored files and the cost, which say nothing useful when the
    // feed was left as it was.
    if (result.alreadyPublished) {
        printLine(std::wstring(what) + L" " + describe(result.manifest) + L" is already published; nothing changed");
        return;
    }
    printLine(L"published " + std::wstring(what) + L" " + describe(result.manifest) + L"; " +
              std::to_wstring(result.filesStored) + L" new in the file store");
    if (result.cost) {
        for (const std::wstring& line : costReportLines(*result.cost)) {
            printLine(line);
        }
    }
}

// Carries out one command and returns its exit code. Refusals leave as exceptions for wmain to
// print, so reaching a return 0 means the command ran to its end.
int run(int argc, wchar_t** argv)
{
    if (argc < 2) {
        printErrorLine(kUsage);
        return 2;
    }
    const std::wstring command = argv[1];
    if (command == L"keygen") {
        const Options options(argc, argv, {L"--private-key"});
        const aw::update::ReleaseKey key = generateSigningKey();
        // Written before the public key is printed: if the file cannot be made, no public key
        // appears whose private half was never saved.
        writeNewPrivateKeyFile(options.path(L"--private-key"), key);
        // Only the public half is ever printed.
        printLine(widenAscii(publicKeyText(key)));
        return 0;
    }
    if (command == L"public-key") {
        const Options options(argc, argv, {L"--private-key"});
        printLine(widenAscii(publicKeyText(readPrivateKeyFile(options.path(L"--private-key")))));
        return 0;
    }
    if (command == L"publish-game" || command == L"publish-launcher") {
        const Options options(argc, argv, {L"--feed", L"--from", L"--release", L"--version", L"--private-key"});
        // The number and version are converted before the key file is opened, so a mistake in
        // either is reported without the private key being read.
        const std::uint64_t release = options.number(L"--release");
        const std::string version = options.ascii(L"--version");
        const aw::update::ReleaseKey key = readPrivateKeyFile(options.path(L"--private-key"));
        if (command == L"publish-game") {
            report(L"game",
                   publishGameRelease(options.path(L"--feed"), options.path(L"--from"), release, version, key));
        } else {
            report(L"launcher",
                   publishLauncherRelease(options.path(L"--feed"), options.path(L"--from"), release, version, key));
        }
        return 0;
    }
    if (command == L"verify") {
        const Options options(argc, argv, {L"--feed", L"--public-key"});
        const FeedContents contents = verifyFeed(options.path(L"--feed"), options.ascii(L"--public-key"));
        printLine(L"game " + describe(contents.game));
        printLine(contents.launcher ? L"launcher " + describe(*contents.launcher) : L"no launcher release");
        // Warnings go out as ordinary lines and leave the exit code at 0; only a problem that
        // verifyFeed throws makes the command fail.
        for (const std::wstring& warning : contents.warnings) {
            printLine(L"warning: " + warning);
        }
        return 0;
    }
    if (command == L"prune") {
        const Options options(argc, argv, {L"--feed", L"--keep"}, {L"--dry-run"});
        const std::uint64_t keep = options.number(L"--keep");
        // Refused here, before pruneFeed is called, so a count of zero never reaches the code that
        // removes files.
        if (keep == 0) {
            throw UsageError{L"--keep must be 1 or more"};
        }
        const bool dryRun = options.flag(L"--dry-run");
        // The callback prints a line for each name pruneFeed reports, worded by dryRun, and the
        // totals follow once it returns. If it throws partway, the lines already printed remain
        // and no total is shown.
        const PruneResult result =
            pruneFeed(options.path(L"--feed"), keep, dryRun, [&](const std::wstring& name, std::uint64_t bytes) {
                printLine((dryRun ? L"would remove " : L"removed ") + name + L" (" + std::to_wstring(bytes) +
                          L" bytes)");
            });
        const std::wstring files =
            std::to_wstring(result.filesRemoved) + (result.filesRemoved == 1 ? L" file" : L" files");
        const std::wstring bytes =
            std::to_wstring(result.bytesFreed) + L" bytes (" + formatByteSize(result.bytesFreed) + L")";
        printLine(dryRun ? L"dry run: would remove " + files + L" and free " + bytes + L"; nothing was removed"
                         : L"removed " + files + L" and freed " + bytes);
        return 0;
    }
    throw UsageError{L"unknown command " + command};
}

}  // namespace
}  // namespace aw::publisher

// The one place where exceptions become exit codes: 2 for usage errors, 1 for everything else.
int wmain(int argc, wchar_t** argv)
{
    // A build or release folder the tool is run from may hold anything.
    aw::restrictLibrarySearchToSystemFolder();
    try {
        return aw::publisher::run(argc, argv);
    } catch (const aw::publisher::UsageError& error) {
        aw::publisher::printErrorLine(error.message +
                                      L" (run AshgroveWardenPublisher without arguments for its usage)");
        return 2;
    } catch (const aw::publisher::PublishError& error) {
        aw::publisher::printErrorLine(error.message);
        return 1;
    } catch (const aw::update::Failure& failure) {
        aw::publisher::printErrorLine(aw::publisher::englishFailureText(failure));
        return 1;
    } catch (const aw::update::Interrupted&) {
        // The only failing path that prints nothing.
        return 1;
    } catch (...) {
        // Catches whatever has no handler above, such as std::bad_alloc, so that it still ends in
        // a message and exit code 1.
        aw::publisher::printErrorLine(L"unexpected error");
        return 1;
    }
}
