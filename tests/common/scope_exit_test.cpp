// ScopeExit: the release of a pair that has no handle runs once on every way
// out of the scope, a throw included, and never once it was cancelled or
// handed on.
#include "common/unique_resource.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace aw {
namespace {

TEST(ScopeExit, ReleasesOnceOnEveryWayOutAndNeverWhenCancelled)
{
    int released = 0;
    {
        const auto release = scopeExit([&] { ++released; });
        EXPECT_EQ(released, 0);
    }
    EXPECT_EQ(released, 1);

    try {
        const auto release = scopeExit([&] { ++released; });
        throw std::runtime_error("out by a throw");
    } catch (const std::runtime_error&) {
        EXPECT_EQ(released, 2);
    }

    {
        auto release = scopeExit([&] { ++released; });
        release.release();
    }
    EXPECT_EQ(released, 2);
}

TEST(ScopeExit, AMoveHandsTheReleaseOnSoItRunsWhereTheNewOwnerEnds)
{
    static_assert(!std::is_copy_constructible_v<ScopeExit<void (*)()>>);
    int released = 0;
    {
        std::optional<ScopeExit<std::function<void()>>> later;
        {
            auto first = scopeExit(std::function<void()>([&] { ++released; }));
            later.emplace(std::move(first));
        }
        EXPECT_EQ(released, 0);  // the moved-from owner released nothing
    }
    EXPECT_EQ(released, 1);
}

}  // namespace
}  // namespace aw
