// The one template of every scope-bound owner (common/unique_resource.h has
// the Windows handles' traits), and the traits of a handle that one call
// releases. Free of windows.h, so that a unit without the platform, such as
// the zstd owners of common/unique_zstd.h, is built and fuzzed natively.
#pragma once

#include <utility>

namespace aw {

template <typename Traits>
class UniqueResource {
public:
    using Value = typename Traits::Value;

    UniqueResource() noexcept = default;
    explicit UniqueResource(Value value) noexcept : value_(std::move(value)) {}
    ~UniqueResource() { reset(); }

    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;

    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }

    Value get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return Traits::valid(value_); }

    Value release() noexcept { return std::exchange(value_, Traits::empty()); }

    void reset(Value value = Traits::empty()) noexcept
    {
        Value old = std::exchange(value_, std::move(value));
        if (Traits::valid(old)) {
            Traits::close(old);
        }
    }

    // For out-parameters of creating calls: releases what is held first.
    Value* put() noexcept
    {
        reset();
        return &value_;
    }

private:
    Value value_ = Traits::empty();
};

// Handles whose empty value is null and that one call releases.
template <typename T, auto Close>
struct NullableTraits {
    using Value = T;
    static Value empty() noexcept { return nullptr; }
    static bool valid(Value v) noexcept { return v != nullptr; }
    static void close(Value v) noexcept { Close(v); }
};

}  // namespace aw
