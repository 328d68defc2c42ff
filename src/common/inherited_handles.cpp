/*
 * Covers both ends of passing handles to a child: the list a parent builds for process creation,
 * and the check of a numeric value a child was given.
 */
#include "common/inherited_handles.h"

#include "common/module_function.h"

#include <winternl.h>

#include <string_view>

namespace aw {

HANDLE inheritedEventOrNull(std::uint64_t value) noexcept
{
    const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
    DWORD flags = 0;
    // The query fails for a value that names no open handle. An inherited handle keeps its inherit
    // flag in the child, so a handle without it was not handed down.
    if (value == 0 || !::GetHandleInformation(handle, &flags) || (flags & HANDLE_FLAG_INHERIT) == 0) {
        return nullptr;
    }
    // The object's type has no kernel32 question; ntdll is in every process.
    using QueryObject = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    const auto queryObject = moduleFunction<QueryObject>(::GetModuleHandleW(L"ntdll.dll"), "NtQueryObject");
    if (queryObject == nullptr) {
        return nullptr;
    }
    // The type name follows the structure in the same buffer.
    union {
        PUBLIC_OBJECT_TYPE_INFORMATION info;
        unsigned char bytes[512];
    } type{};
    ULONG length = 0;
    if (queryObject(handle, ObjectTypeInformation, &type, sizeof type, &length) < 0 ||
        type.info.TypeName.Buffer == nullptr) {
        return nullptr;
    }
    // Length counts bytes, not characters: "Event" is 10 bytes, so 5 characters.
    const std::wstring_view name(type.info.TypeName.Buffer, type.info.TypeName.Length / sizeof(wchar_t));
    return name == L"Event" ? handle : nullptr;
}

DWORD InheritedHandleList::prepare(std::initializer_list<HANDLE> handles, HANDLE job)
{
    // The old list points into the buffers refilled below, so it goes first.
    list_.reset();
    handles_.assign(handles);
    job_ = job;
    const DWORD count = job_ != nullptr ? 2 : 1;
    SIZE_T bytes = 0;
    ::InitializeProcThreadAttributeList(nullptr, count, 0, &bytes);
    // The sizing call is expected to fail while reporting the size needed, so the size is tested
    // and not the result.
    if (bytes == 0) {
        return ::GetLastError();
    }
    memory_.assign(bytes, 0);
    const auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory_.data());
    if (!::InitializeProcThreadAttributeList(list, count, 0, &bytes)) {
        return ::GetLastError();
    }
    // Owned only once initialised, as only an initialised list may be deleted.
    list_.reset(list);
    // The list stores pointers, not copies, so it is given the members and not the parameters.
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr) ||
        (job_ != nullptr && !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job_, sizeof(job_),
                                                         nullptr, nullptr))) {
        // Saved first, since deleting the list could change the last error.
        const DWORD error = ::GetLastError();
        list_.reset();
        return error;
    }
    return ERROR_SUCCESS;
}

}  // namespace aw
