// The painter's cached surfaces.
#pragma once

namespace aw {

struct FrameCache {
    FrameCache() = default;
    FrameCache(const FrameCache&) = delete;
    FrameCache& operator=(const FrameCache&) = delete;
};

}  // namespace aw
