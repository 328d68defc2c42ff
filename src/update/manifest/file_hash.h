// SHA-256 on CNG, and the test whether a file on disk is the file a
// manifest lists: same size, same digest.
#pragma once

#include "common/unique_cng.h"
#include "common/unique_resource.h"
#include "update/manifest/release_manifest.h"

#include <array>
#include <atomic>
#include <string>
#include <string_view>

namespace aw::update {

// One digest being computed. Provider and hash object live only as long as
// this object; they are never shared. Every step throws Failure.
class Sha256 {
public:
    // A reusable digest starts the next computation when one finishes: the
    // chunks of a file cost one hash object, not one each.
    explicit Sha256(bool reusable = false);
    void add(std::string_view bytes);
    void add(const unsigned char* bytes, std::size_t count);
    // Ends the computation; the object is spent afterwards unless reusable.
    std::array<unsigned char, 32> finish();

private:
    aw::UniqueCngProvider provider_;
    aw::UniqueCngHash hash_;
};

// The size of a hashing read: large enough for the disk, small enough that
// a cancel request is noticed quickly.
inline constexpr std::size_t kHashBufferBytes = 1048576;

// The SHA-256 of what remains to be read from an open file, in reads of
// kHashBufferBytes. Throws Failure, or Interrupted within one buffer once
// `cancelFlag` is set.
std::array<unsigned char, 32> hashOpenFile(HANDLE file, const std::atomic<bool>& cancelFlag);

// The SHA-256 of an open file of `size` bytes, from where it is read next,
// in reads no larger than the file. Throws as hashOpenFile does.
std::array<unsigned char, 32> hashFileOfSize(HANDLE file, std::uint64_t size, const std::atomic<bool>& cancelFlag);

// Opens `path` to hash it; nobody may write it while the handle is held.
// An empty handle for a missing file. Throws Failure.
aw::UniqueHandle openForHashing(const std::wstring& path);

// Whether `path` holds exactly the entry's bytes. A missing file or one of
// another size is false, the latter without reading any data. Throws
// Failure on I/O or CNG errors and Interrupted, within one buffer, once
// `cancelFlag` is set.
bool fileMatches(const std::wstring& path, const ManifestFile& entry, const std::atomic<bool>& cancelFlag);

// The file at `path`, held (holdFile) and found through that very handle to
// hold exactly the entry's bytes: what moves through the handle afterwards
// is what was verified. An empty handle where fileMatches would say false.
// Throws as fileMatches does, and Failure for a file with more than one link.
aw::UniqueHandle holdMatchingFile(const std::wstring& path, const ManifestFile& entry,
                                  const std::atomic<bool>& cancelFlag);

}  // namespace aw::update
