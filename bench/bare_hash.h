// The floor of every hashing benchmark: CNG SHA-256 over a file in the
// engine's 1 MiB reads, with nothing around it (no checks, no error texts).
#pragma once

#include "common/unique_cng.h"
#include "common/unique_resource.h"
#include "update/manifest/cng_library.h"
#include "update/manifest/file_hash.h"

#include <windows.h>

#include <array>
#include <memory>
#include <string>

namespace aw::bench {

// One provider and one buffer for every file it hashes.
class BareHashLoop {
public:
    BareHashLoop() : buffer_(std::make_unique_for_overwrite<unsigned char[]>(aw::update::kHashBufferBytes))
    {
        cng_.openAlgorithmProvider(provider_.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    }

    std::array<unsigned char, 32> digest(const std::wstring& path)
    {
        std::array<unsigned char, 32> result{};
        aw::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        aw::UniqueCngHash hash;
        cng_.createHash(provider_.get(), hash.put(), nullptr, 0, nullptr, 0, 0);
        DWORD read = 0;
        while (
            ::ReadFile(file.get(), buffer_.get(), static_cast<DWORD>(aw::update::kHashBufferBytes), &read, nullptr) &&
            read > 0) {
            cng_.hashData(hash.get(), buffer_.get(), read, 0);
        }
        cng_.finishHash(hash.get(), result.data(), static_cast<ULONG>(result.size()), 0);
        return result;
    }

private:
    const aw::CngFunctions& cng_ = aw::update::cng();
    aw::UniqueCngProvider provider_;
    std::unique_ptr<unsigned char[]> buffer_;
};

}  // namespace aw::bench
