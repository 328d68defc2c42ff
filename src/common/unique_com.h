// Owners of COM and automation objects: the library on a thread, interface
// pointers, task memory, strings, arrays and variants.
#pragma once

#include "common/unique_resource.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <utility>

namespace aw {

// Memory that COM and the shell allocate for the caller to free.
using UniqueCoTaskMem = UniqueResource<NullableTraits<void*, ::CoTaskMemFree>>;

// Automation values: strings, arrays and variants.
using UniqueBstr = UniqueResource<NullableTraits<BSTR, ::SysFreeString>>;
using UniqueSafeArray = UniqueResource<NullableTraits<SAFEARRAY*, ::SafeArrayDestroy>>;
struct VariantTraits {
    using Value = VARIANT;
    static Value empty() noexcept
    {
        VARIANT v;
        ::VariantInit(&v);
        return v;
    }
    static bool valid(const Value& v) noexcept { return v.vt != VT_EMPTY; }
    static void close(Value v) noexcept { ::VariantClear(&v); }
};
using UniqueVariant = UniqueResource<VariantTraits>;

// COM on this thread for one scope; uninitialised only when it was
// initialised here (also when it already was: the count goes up).
class ComScope {
public:
    explicit ComScope(DWORD concurrency) noexcept : result_(::CoInitializeEx(nullptr, concurrency)) {}
    ~ComScope()
    {
        if (SUCCEEDED(result_)) {
            ::CoUninitialize();
        }
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

    HRESULT result() const noexcept { return result_; }

private:
    HRESULT result_;
};

// A COM interface pointer that releases its reference.
template <typename T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    T** put() noexcept
    {
        reset();
        return &p_;
    }
    void reset() noexcept
    {
        if (p_ != nullptr) {
            p_->Release();
            p_ = nullptr;
        }
    }

private:
    T* p_ = nullptr;
};

}  // namespace aw
