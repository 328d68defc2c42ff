// Scope-bound owners for Windows handles and objects. One template, one traits
// struct per kind of resource, so every owner releases the same way on every
// path and none can be copied by accident.
#pragma once

#include "common/cng_functions.h"
#include "common/winhttp_functions.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wincrypt.h>

#include <string>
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

struct KernelHandleTraits {
    using Value = HANDLE;
    static Value empty() noexcept { return nullptr; }
    // CreateFileW and friends report failure as INVALID_HANDLE_VALUE, most
    // others as null; neither is ever closed.
    static bool valid(Value v) noexcept { return v != nullptr && v != INVALID_HANDLE_VALUE; }
    static void close(Value v) noexcept { ::CloseHandle(v); }
};
using UniqueHandle = UniqueResource<KernelHandleTraits>;

struct FindHandleTraits {
    using Value = HANDLE;
    static Value empty() noexcept { return INVALID_HANDLE_VALUE; }
    static bool valid(Value v) noexcept { return v != nullptr && v != INVALID_HANDLE_VALUE; }
    static void close(Value v) noexcept { ::FindClose(v); }
};
using UniqueFindHandle = UniqueResource<FindHandleTraits>;

// Handles whose empty value is null and that one call releases.
template <typename T, auto Close>
struct NullableTraits {
    using Value = T;
    static Value empty() noexcept { return nullptr; }
    static bool valid(Value v) noexcept { return v != nullptr; }
    static void close(Value v) noexcept { Close(v); }
};

using UniqueRegKey = UniqueResource<NullableTraits<HKEY, ::RegCloseKey>>;
using UniqueModule = UniqueResource<NullableTraits<HMODULE, ::FreeLibrary>>;
using UniqueIcon = UniqueResource<NullableTraits<HICON, ::DestroyIcon>>;
using UniqueMemoryDc = UniqueResource<NullableTraits<HDC, ::DeleteDC>>;
using UniqueBitmap = UniqueResource<NullableTraits<HBITMAP, ::DeleteObject>>;
using UniqueBrush = UniqueResource<NullableTraits<HBRUSH, ::DeleteObject>>;
using UniqueCoTaskMem = UniqueResource<NullableTraits<void*, ::CoTaskMemFree>>;
// An initialised attribute list; the memory under it has an owner of its own,
// declared before it.
using UniqueAttributeList =
    UniqueResource<NullableTraits<LPPROC_THREAD_ATTRIBUTE_LIST, ::DeleteProcThreadAttributeList>>;
// Memory that a call such as ConvertSidToStringSidW allocated with LocalAlloc.
template <typename T>
using UniqueLocalPtr = UniqueResource<NullableTraits<T, ::LocalFree>>;

// Handles made through a system library's table of functions (loaded at
// run time, common/system_library.h), released by the table's `Close`. A
// handle exists only once its table did, so the table is there to close it.
template <typename T, typename Table, const Table* (*Functions)() noexcept, auto Close>
struct SystemLibraryTraits {
    using Value = T;
    static Value empty() noexcept { return nullptr; }
    static bool valid(Value v) noexcept { return v != nullptr; }
    static void close(Value v) noexcept { (Functions()->*Close)(v); }
};

// A WinHTTP session, connection or request. Closing a session or connection
// does not close what was opened from it, so owners of those are declared
// after it and released first.
using UniqueWinHttpHandle =
    UniqueResource<SystemLibraryTraits<HINTERNET, WinHttpFunctions, winHttpFunctions, &WinHttpFunctions::closeHandle>>;

// CNG keys and hash objects; each must be destroyed before the algorithm
// provider it was made from is closed.
using UniqueCngKey =
    UniqueResource<SystemLibraryTraits<BCRYPT_KEY_HANDLE, CngFunctions, cngFunctions, &CngFunctions::destroyKey>>;
using UniqueCngHash =
    UniqueResource<SystemLibraryTraits<BCRYPT_HASH_HANDLE, CngFunctions, cngFunctions, &CngFunctions::destroyHash>>;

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

// Handles whose release call takes a second argument, flags that are always 0.
template <typename T, auto Close>
struct NullableFlagsTraits {
    using Value = T;
    static Value empty() noexcept { return nullptr; }
    static bool valid(Value v) noexcept { return v != nullptr; }
    static void close(Value v) noexcept { Close(v, 0); }
};

// A CNG algorithm provider, closed with flags 0 once its keys and hash
// objects are gone.
struct CngProviderTraits {
    using Value = BCRYPT_ALG_HANDLE;
    static Value empty() noexcept { return nullptr; }
    static bool valid(Value v) noexcept { return v != nullptr; }
    static void close(Value v) noexcept { cngFunctions()->closeAlgorithmProvider(v, 0); }
};
using UniqueCngProvider = UniqueResource<CngProviderTraits>;
using UniqueCertStore = UniqueResource<NullableFlagsTraits<HCERTSTORE, ::CertCloseStore>>;

// A file that exists only for the length of an operation: deleted unless
// released once it has been put in its place.
struct TemporaryFileTraits {
    using Value = std::wstring;
    static Value empty() noexcept { return {}; }
    static bool valid(const Value& path) noexcept { return !path.empty(); }
    static void close(const Value& path) noexcept { ::DeleteFileW(path.c_str()); }
};
using UniqueTemporaryFile = UniqueResource<TemporaryFileTraits>;

// A handle released by a function found at run time (an export of a DLL
// loaded for the purpose), which must stay loaded until the release.
template <typename Handle, typename Release>
struct RuntimeReleased {
    Handle handle = nullptr;
    Release release = nullptr;
};
template <typename Handle, typename Release>
struct RuntimeReleasedTraits {
    using Value = RuntimeReleased<Handle, Release>;
    static Value empty() noexcept { return {}; }
    static bool valid(Value v) noexcept { return v.handle != nullptr && v.release != nullptr; }
    static void close(Value v) noexcept { v.release(v.handle); }
};
template <typename Handle, typename Release>
using UniqueRuntimeReleased = UniqueResource<RuntimeReleasedTraits<Handle, Release>>;

// Selects an object into a DC for one scope and puts the previous one back.
class SelectedObject {
public:
    SelectedObject(HDC dc, HGDIOBJ object) noexcept : dc_(dc), previous_(::SelectObject(dc, object)) {}
    ~SelectedObject()
    {
        if (previous_ != nullptr && previous_ != HGDI_ERROR) {
            ::SelectObject(dc_, previous_);
        }
    }
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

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
