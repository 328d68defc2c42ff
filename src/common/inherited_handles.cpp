#include "common/inherited_handles.h"

namespace aw {

DWORD InheritedHandleList::prepare(std::initializer_list<HANDLE> handles)
{
    list_.reset();
    handles_.assign(handles);
    SIZE_T bytes = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &bytes);
    if (bytes == 0) {
        return ::GetLastError();
    }
    memory_.assign(bytes, 0);
    const auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &bytes)) {
        return ::GetLastError();
    }
    list_.reset(list);
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
        const DWORD error = ::GetLastError();
        list_.reset();
        return error;
    }
    return ERROR_SUCCESS;
}

}  // namespace aw
