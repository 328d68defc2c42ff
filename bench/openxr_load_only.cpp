// The cost the probe cannot avoid: load the OpenXR loader from the install
// tree (which finds and loads the active runtime) and create and destroy one
// instance, nothing else. Started the way the window starts the probe.
#include "common/module_function.h"
#include "common/system_library.h"
#include "common/unique_resource.h"
#include "vr/headset_probe.h"

#define XR_NO_PROTOTYPES
#include <openxr/openxr.h>

#include <string>

int wmain()
{
    aw::restrictLibrarySearchToSystemFolder();
    wchar_t directory[MAX_PATH] = {};
    const DWORD length = ::GetCurrentDirectoryW(MAX_PATH, directory);
    const std::wstring loaderPath = std::wstring(directory, length) + L"\\" + aw::kOpenXrLoaderPath;
    aw::UniqueModule loader(
        ::LoadLibraryExW(loaderPath.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    const auto create = aw::moduleFunction<PFN_xrCreateInstance>(loader.get(), "xrCreateInstance");
    const auto destroy = aw::moduleFunction<PFN_xrDestroyInstance>(loader.get(), "xrDestroyInstance");
    if (create == nullptr || destroy == nullptr) {
        return 2;
    }
    XrInstanceCreateInfo info{};
    info.type = XR_TYPE_INSTANCE_CREATE_INFO;
    info.applicationInfo.applicationName[0] = 'b';
    info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    XrInstance instance = XR_NULL_HANDLE;
    if (XR_FAILED(create(&info, &instance))) {
        return 3;
    }
    destroy(instance);
    return 0;
}
