// A file's compressed store and its index, made here from the cutting rule
// and zstd as a publisher makes them, so that engine tests can serve honest
// stores and damage them.
#pragma once

#include "update/manifest/chunk_store.h"

#include <string>

namespace aw::test {

class ServedFeed;

struct TestStore {
    aw::update::StoreIndex index;
    std::string frames;  // files/<sha256>.zst
    std::string solid;   // files/<sha256>.zsolid
};

// `content` cut with kStoreChunking, each chunk compressed alone at `level`
// (with `dictionary`, a zstd dictionary, when it is not empty), and in runs
// of at least `solidFrameBytes` for the solid store (none when 0).
TestStore storeOf(const std::string& content, const std::string& dictionary = {}, int level = 3,
                  std::uint64_t solidFrameBytes = aw::update::kSolidFrameBytes);

// One frame of the whole of `content`: a small file's store.
std::string smallStoreOf(const std::string& content, int level = 3);

// Puts the raw file and its store in `feed`: files/<sha256> and
// files/<sha256>.zst, and for a file of at least kMinChunkedFileSize
// files/<sha256>.zidx and files/<sha256>.zsolid. Returns the index's size
// (0 for a small file).
std::size_t putWithStore(const ServedFeed& feed, const std::string& content);

}  // namespace aw::test
