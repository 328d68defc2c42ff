// The attribute list that lets a child process inherit exactly the handles
// named here: CreateProcessW with inheritance on would otherwise hand the
// child every inheritable handle its parent happens to hold.
#pragma once

#include "common/unique_resource.h"

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace aw {

// The handle `value` names when it is an inheritable event, as a parent
// hands one down; null for anything else. Asked before the process opens a
// handle of its own: a number typed by hand, or one naming something else,
// must not be waited on, signalled or closed later, when the same value may
// have come to name one of this process's own handles.
HANDLE inheritedEventOrNull(std::uint64_t value) noexcept;

class InheritedHandleList {
public:
    InheritedHandleList() = default;
    InheritedHandleList(const InheritedHandleList&) = delete;
    InheritedHandleList& operator=(const InheritedHandleList&) = delete;

    // Builds the list of one PROC_THREAD_ATTRIBUTE_HANDLE_LIST entry and,
    // with a job, a PROC_THREAD_ATTRIBUTE_JOB_LIST entry naming it: the child
    // is then born inside that job, with no moment outside it. Returns
    // ERROR_SUCCESS, or the Windows error of the step that failed (a list
    // left half-built is deleted first).
    DWORD prepare(std::initializer_list<HANDLE> handles, HANDLE job = nullptr);

    // For STARTUPINFOEXW::lpAttributeList, with EXTENDED_STARTUPINFO_PRESENT.
    LPPROC_THREAD_ATTRIBUTE_LIST get() const noexcept { return list_.get(); }

private:
    // The list points into both buffers until it is deleted, so it is
    // declared last and released first.
    std::vector<HANDLE> handles_;
    HANDLE job_ = nullptr;
    std::vector<unsigned char> memory_;
    UniqueAttributeList list_;
};

}  // namespace aw
