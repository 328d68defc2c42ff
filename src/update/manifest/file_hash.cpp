/*
 * Computes SHA-256 through CNG and compares files on disk with manifest entries. Sha256 wraps one
 * provider and one hash object; hashInReads feeds it from a file handle until a read returns
 * nothing, testing the cancel flag between reads. fileMatches and holdMatchingFile share
 * openFileMatches, which compares sizes before it hashes, and differ in what is left afterwards:
 * the first closes its handle, the second gives it to the caller.
 */
#include "update/manifest/file_hash.h"

#include "update/core/durable_steps.h"
#include "update/core/failure.h"
#include "update/core/file_operations.h"
#include "update/manifest/cng_library.h"

#include <algorithm>
#include <climits>
#include <memory>

namespace aw::update {

Sha256::Sha256(bool reusable)
{
    if (!BCRYPT_SUCCESS(cng().openAlgorithmProvider(provider_.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        raiseFailure(FailureKind::HashUnavailable);
    }
    // The null buffer of length 0 leaves the hash object's memory to CNG. The provider must be
    // open first, and as the member declared earlier it is also closed last.
    if (!BCRYPT_SUCCESS(cng().createHash(provider_.get(), hash_.put(), nullptr, 0, nullptr, 0,
                                         reusable ? BCRYPT_HASH_REUSABLE_FLAG : 0))) {
        raiseFailure(FailureKind::FileHashUnavailable);
    }
}

void Sha256::add(std::string_view bytes)
{
    add(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

void Sha256::add(const unsigned char* bytes, std::size_t count)
{
    // One call takes at most 4 GiB.
    do {
        // 5 GiB goes in as 4294967295 bytes and then 1073741825. A count of 0 still makes one
        // call, which adds nothing to the digest.
        const ULONG step = static_cast<ULONG>(std::min<std::size_t>(count, ULONG_MAX));
        if (!BCRYPT_SUCCESS(cng().hashData(hash_.get(), const_cast<PUCHAR>(bytes), step, 0))) {
            raiseFailure(FailureKind::HashUpdateFailed);
        }
        bytes += step;
        count -= step;
    } while (count > 0);
}

std::array<unsigned char, 32> Sha256::finish()
{
    std::array<unsigned char, 32> digest{};
    if (!BCRYPT_SUCCESS(cng().finishHash(hash_.get(), digest.data(), static_cast<ULONG>(digest.size()), 0))) {
        raiseFailure(FailureKind::HashFinishFailed);
    }
    return digest;
}

namespace {

// `readBytes` must not be 0: a read of no bytes looks like the end of the file and would give the
// digest of empty input. The file is read to its real end, whatever size the caller expected.
std::array<unsigned char, 32> hashInReads(HANDLE file, const std::atomic<bool>& cancelFlag, std::size_t readBytes)
{
    Sha256 hash;
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(readBytes);
    throwIfCancelled(cancelFlag);
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file, buffer.get(), static_cast<DWORD>(readBytes), &read, nullptr)) {
            raiseWindowsFailure(FailureKind::ReadFile, ::GetLastError());
        }
        if (read == 0) {
            break;
        }
        noteFileRead(file, read);
        hash.add(buffer.get(), read);
        throwIfCancelled(cancelFlag);
    }
    return hash.finish();
}

}  // namespace

std::array<unsigned char, 32> hashOpenFile(HANDLE file, const std::atomic<bool>& cancelFlag)
{
    return hashInReads(file, cancelFlag, kHashBufferBytes);
}

namespace {

bool openFileMatches(HANDLE file, const ManifestFile& entry, const std::atomic<bool>& cancelFlag)
{
    // This is the whole file's size, while hashing starts at the handle's read position, so the
    // handle must still stand at the file's start.
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) {
        raiseWindowsFailure(FailureKind::ReadFileSize, ::GetLastError());
    }
    if (static_cast<std::uint64_t>(size.QuadPart) != entry.size) {
        return false;
    }
    return hashFileOfSize(file, entry.size, cancelFlag) == entry.sha256;
}

}  // namespace

std::array<unsigned char, 32> hashFileOfSize(HANDLE file, std::uint64_t size, const std::atomic<bool>& cancelFlag)
{
    // A fresh 1 MiB buffer costs more in page faults than hashing a small
    // file does (7 ms against 0.1 ms for 16 KiB under Wine); a file no
    // larger than its buffer is read in one read either way.
    const auto readBytes = static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 1, kHashBufferBytes));
    return hashInReads(file, cancelFlag, readBytes);
}

aw::UniqueHandle openForHashing(const std::wstring& path)
{
    // Only a path found missing here gives an empty handle; a file that disappears before the open
    // below raises OpenFile. So does one that another process has open for writing, since only
    // reading is shared.
    if (!pathExists(path)) {
        return {};
    }
    aw::UniqueHandle file(::CreateFileW(toLongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        raiseWindowsFailure(FailureKind::OpenFile, ::GetLastError());
    }
    return file;
}

bool fileMatches(const std::wstring& path, const ManifestFile& entry, const std::atomic<bool>& cancelFlag)
{
    const aw::UniqueHandle file = openForHashing(path);
    // The handle closes on return, so the answer holds for this moment only.
    return file && openFileMatches(file.get(), entry, cancelFlag);
}

aw::UniqueHandle holdMatchingFile(const std::wstring& path, const ManifestFile& entry,
                                  const std::atomic<bool>& cancelFlag)
{
    aw::UniqueHandle file = holdFile(path);
    if (!file || !openFileMatches(file.get(), entry, cancelFlag)) {
        return {};
    }
    // Hashing has moved the read position to the file's end; reading the content through this
    // handle needs a seek back first.
    return file;
}

}  // namespace aw::update
