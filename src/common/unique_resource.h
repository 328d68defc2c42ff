// Scope-bound owners for Windows handles and objects. One template, one traits
// struct per kind of resource, so every owner releases the same way on every
// path and none can be copied by accident; and ScopeExit for a release that
// has no handle of its own (a lock, a saved graphics state).
//
// The template is in common/resource_owner.h (which a platform-free unit
// may include alone); here are the owners of what windows.h itself declares:
// kernel, registry, window and GDI handles. An API with headers of its own
// has its owners in a header of their own, included only where that API is
// used, so the rest of the tree never sees the API: common/unique_winhttp.h,
// common/unique_cng.h, common/unique_crypt.h, common/unique_com.h and
// common/gdiplus_resource.h.
#pragma once

#include "common/resource_owner.h"

#include <windows.h>

#include <string>
#include <type_traits>
#include <utility>

namespace aw {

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

using UniqueRegKey = UniqueResource<NullableTraits<HKEY, ::RegCloseKey>>;
using UniqueModule = UniqueResource<NullableTraits<HMODULE, ::FreeLibrary>>;
using UniqueIcon = UniqueResource<NullableTraits<HICON, ::DestroyIcon>>;
using UniqueMemoryDc = UniqueResource<NullableTraits<HDC, ::DeleteDC>>;
using UniqueBitmap = UniqueResource<NullableTraits<HBITMAP, ::DeleteObject>>;
using UniqueBrush = UniqueResource<NullableTraits<HBRUSH, ::DeleteObject>>;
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

// Handles whose release call takes a second argument, flags that are always 0.
template <typename T, auto Close>
struct NullableFlagsTraits {
    using Value = T;
    static Value empty() noexcept { return nullptr; }
    static bool valid(Value v) noexcept { return v != nullptr; }
    static void close(Value v) noexcept { Close(v, 0); }
};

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
        if (selected()) {
            ::SelectObject(dc_, previous_);
        }
    }
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;

    // False when the object could not be selected; nothing is put back then.
    bool selected() const noexcept { return previous_ != nullptr && previous_ != HGDI_ERROR; }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// Runs `release` when the scope ends, on every path out of it, for a pair of
// calls that leaves no handle to own. Declared right after the acquiring
// call succeeded, so a failed acquire is never released. release() cancels
// it; a move hands it on, so it runs once at most. The release must not
// throw: it runs from a destructor, and an exception there ends the process.
template <typename Release>
class [[nodiscard]] ScopeExit {
public:
    static_assert(std::is_invocable_v<Release&>, "a scope-exit release takes no arguments");

    explicit ScopeExit(Release release) noexcept(std::is_nothrow_move_constructible_v<Release>)
        : release_(std::move(release))
    {
    }
    ~ScopeExit() noexcept
    {
        if (armed_) {
            release_();
        }
    }

    ScopeExit(ScopeExit&& other) noexcept(std::is_nothrow_move_constructible_v<Release>)
        : release_(std::move(other.release_)), armed_(std::exchange(other.armed_, false))
    {
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ScopeExit& operator=(ScopeExit&&) = delete;

    // The release is no longer owed (someone else took it over, or the
    // acquire turned out not to need one).
    void release() noexcept { armed_ = false; }

private:
    Release release_;
    bool armed_ = true;
};

template <typename Release>
[[nodiscard]] ScopeExit<std::decay_t<Release>>
scopeExit(Release&& release) noexcept(std::is_nothrow_constructible_v<std::decay_t<Release>, Release>)
{
    return ScopeExit<std::decay_t<Release>>(std::forward<Release>(release));
}

}  // namespace aw
