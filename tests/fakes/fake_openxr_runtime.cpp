// Stands in for a VR runtime behind the real Khronos OpenXR loader: it
// negotiates with the loader and answers xrCreateInstance, xrGetSystem,
// xrGetSystemProperties and xrDestroyInstance as "openxr_runtime.ini" beside
// it says (XR_ERROR_FUNCTION_UNSUPPORTED for every other function). Keys:
//   create_instance, get_system, get_system_properties  results (default 0)
//   system_id          the system id handed out (default 1)
//   system_name        the system name, or system_name_hex for raw bytes
//   print_bytes        text xrCreateInstance prints to standard output, as a
//                      chatty runtime does: that many bytes through the C
//                      runtime's stdout, then as many straight to the handle
// Each call is appended to "openxr_calls.log" beside it.
#include "fake_answers.h"
#include "loader_interfaces.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr wchar_t kAnswers[] = L"openxr_runtime.ini";
constexpr wchar_t kCalls[] = L"openxr_calls.log";

// Any non-null value serves as the one instance.
XrInstance const kInstance = reinterpret_cast<XrInstance>(static_cast<std::uintptr_t>(0x5A17));

XrResult answer(const char* call)
{
    const aw::fake::Answers answers(kAnswers);
    answers.record(kCalls, call);
    return static_cast<XrResult>(answers.number(call, XR_SUCCESS));
}

XRAPI_ATTR XrResult XRAPI_CALL enumerateInstanceExtensionProperties(const char*, uint32_t, uint32_t* count,
                                                                    XrExtensionProperties*)
{
    if (count == nullptr) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    *count = 0;
    return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL createInstance(const XrInstanceCreateInfo* info, XrInstance* instance)
{
    const aw::fake::Answers answers(kAnswers);
    if (info != nullptr) {
        // What the launcher asked for, so tests can check it.
        answers.record(kCalls, std::string("application ") + info->applicationInfo.applicationName + " " +
                                   std::to_string(info->applicationInfo.applicationVersion) + " api " +
                                   std::to_string(info->applicationInfo.apiVersion));
    }
    const long long printed = answers.number("print_bytes", 0);
    if (printed > 0) {
        const std::string text(static_cast<std::size_t>(printed), 'r');
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        DWORD written = 0;
        ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    const XrResult result = answer("create_instance");
    if (XR_SUCCEEDED(result)) {
        *instance = kInstance;
    }
    return result;
}

XRAPI_ATTR XrResult XRAPI_CALL destroyInstance(XrInstance)
{
    return answer("destroy_instance");
}

XRAPI_ATTR XrResult XRAPI_CALL getSystem(XrInstance, const XrSystemGetInfo* info, XrSystemId* system)
{
    const XrResult result = answer("get_system");
    if (XR_SUCCEEDED(result) && info != nullptr && info->formFactor == XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY) {
        *system = static_cast<XrSystemId>(aw::fake::Answers(kAnswers).number("system_id", 1));
    }
    return result;
}

XRAPI_ATTR XrResult XRAPI_CALL getSystemProperties(XrInstance, XrSystemId system, XrSystemProperties* properties)
{
    const XrResult result = answer("get_system_properties");
    if (XR_SUCCEEDED(result) && properties != nullptr) {
        const aw::fake::Answers answers(kAnswers);
        std::string name = answers.text("system_name");
        if (name.empty()) {
            name = answers.bytes("system_name_hex");
        }
        std::memset(properties->systemName, 0, sizeof(properties->systemName));
        std::memcpy(properties->systemName, name.data(), std::min(name.size(), sizeof(properties->systemName)));
        properties->systemId = system;
        properties->vendorId = 0x2D40;
    }
    return result;
}

XRAPI_ATTR XrResult XRAPI_CALL getInstanceProcAddr(XrInstance, const char* name, PFN_xrVoidFunction* function)
{
    struct Entry {
        const char* name;
        PFN_xrVoidFunction function;
    };
    static const Entry kEntries[] = {
        {"xrGetInstanceProcAddr", reinterpret_cast<PFN_xrVoidFunction>(&getInstanceProcAddr)},
        {"xrEnumerateInstanceExtensionProperties",
         reinterpret_cast<PFN_xrVoidFunction>(&enumerateInstanceExtensionProperties)},
        {"xrCreateInstance", reinterpret_cast<PFN_xrVoidFunction>(&createInstance)},
        {"xrDestroyInstance", reinterpret_cast<PFN_xrVoidFunction>(&destroyInstance)},
        {"xrGetSystem", reinterpret_cast<PFN_xrVoidFunction>(&getSystem)},
        {"xrGetSystemProperties", reinterpret_cast<PFN_xrVoidFunction>(&getSystemProperties)},
    };
    if (name == nullptr || function == nullptr) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    for (const Entry& entry : kEntries) {
        if (std::strcmp(entry.name, name) == 0) {
            *function = entry.function;
            return XR_SUCCESS;
        }
    }
    *function = nullptr;
    return XR_ERROR_FUNCTION_UNSUPPORTED;
}

}  // namespace

extern "C" __declspec(dllexport) XRAPI_ATTR XrResult XRAPI_CALL
    xrNegotiateLoaderRuntimeInterface(const XrNegotiateLoaderInfo* loaderInfo, XrNegotiateRuntimeRequest* request)
{
    if (loaderInfo == nullptr || request == nullptr ||
        loaderInfo->structType != XR_LOADER_INTERFACE_STRUCT_LOADER_INFO ||
        request->structType != XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST ||
        loaderInfo->minInterfaceVersion > XR_CURRENT_LOADER_RUNTIME_VERSION ||
        loaderInfo->maxInterfaceVersion < XR_CURRENT_LOADER_RUNTIME_VERSION) {
        return XR_ERROR_INITIALIZATION_FAILED;
    }
    request->runtimeInterfaceVersion = XR_CURRENT_LOADER_RUNTIME_VERSION;
    request->runtimeApiVersion = XR_CURRENT_API_VERSION;
    request->getInstanceProcAddr = &getInstanceProcAddr;
    return XR_SUCCESS;
}
