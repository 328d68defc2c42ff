#include "vr/headset_probe.h"

#include "common/module_function.h"
#include "common/support_log.h"
#include "common/unique_resource.h"
#include "vr/probe_output.h"
#include "vr/streaming_app.h"
#include "vr/utf8_text.h"

#define XR_NO_PROTOTYPES
#include <openxr/openxr.h>

#include <cstring>

#include <fcntl.h>
#include <io.h>

namespace aw {

namespace {

constexpr char kApplicationName[] = "AshgroveWarden Launcher";
constexpr wchar_t kUnknownDeviceName[] = L"未知";

using OpenXrInstance = UniqueRuntimeReleased<XrInstance, PFN_xrDestroyInstance>;

bool isPico(const std::wstring& name)
{
    return ::CompareStringOrdinal(name.c_str(), static_cast<int>(name.size()), L"pico", 4, TRUE) == CSTR_EQUAL;
}

HeadsetStatus systemOf(const XrSystemProperties& properties)
{
    const std::size_t length = ::strnlen(properties.systemName, XR_MAX_SYSTEM_NAME_SIZE);
    HeadsetStatus status;
    if (!decodeUtf8(std::string_view(properties.systemName, length), status.deviceName) || status.deviceName.empty()) {
        return emptyHeadsetStatus(Unconfirmed);
    }
    status.kind = Connected;
    if (!isPico(status.deviceName)) {
        return status;
    }
    switch (queryStreamingApp(status)) {
    case StreamingNotConnected:
        return emptyHeadsetStatus(NotConnected);
    case StreamingConnected:
        if (isPico(status.deviceName)) {
            status.deviceName = kUnknownDeviceName;
        }
        return status;
    default:
        return emptyHeadsetStatus(Unconfirmed);
    }
}

// Keeps standard output for the probe's own line. The loader, the runtime
// and the streaming SDK run in this process and may print there (the loader
// does when XR_LOADER_DEBUG is set). The window reads at most 1024 bytes, and
// only once the probe has ended, from a pipe that holds 4096: their text
// would push the line out of reach, or fill the pipe and stall the probe
// until it is killed. So their standard output, for the Win32 handle and the
// C runtime's descriptor alike, becomes "NUL"; the line goes to a private,
// non-inheritable copy of the original handle.
UniqueHandle takeStandardOutput()
{
    const HANDLE self = ::GetCurrentProcess();
    HANDLE own = nullptr;
    if (!::DuplicateHandle(self, ::GetStdHandle(STD_OUTPUT_HANDLE), self, &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return UniqueHandle();
    }
    UniqueHandle line(own);
    const int nul = ::_open("NUL", _O_WRONLY | _O_BINARY);
    if (nul >= 0) {
        // Also lets go of the inherited handle the C runtime held.
        ::_dup2(nul, 1);
        ::_close(nul);
    }
    ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(1)));
    return line;
}

}  // namespace

HeadsetStatus queryOpenXrSystem(const std::wstring& installDir)
{
    const std::wstring loaderPath = installDir + kOpenXrLoaderPath;
    // What the loader needs comes from its own folder, where the game ships
    // it, or from the system folder; never from the launcher's folder.
    UniqueModule loader(
        ::LoadLibraryExW(loaderPath.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!loader) {
        return emptyHeadsetStatus(RuntimeUnavailable);
    }
    const auto createInstance = moduleFunction<PFN_xrCreateInstance>(loader.get(), "xrCreateInstance");
    const auto destroyInstance = moduleFunction<PFN_xrDestroyInstance>(loader.get(), "xrDestroyInstance");
    const auto getSystem = moduleFunction<PFN_xrGetSystem>(loader.get(), "xrGetSystem");
    const auto getSystemProperties = moduleFunction<PFN_xrGetSystemProperties>(loader.get(), "xrGetSystemProperties");
    if (createInstance == nullptr || destroyInstance == nullptr || getSystem == nullptr ||
        getSystemProperties == nullptr) {
        return emptyHeadsetStatus(RuntimeUnavailable);
    }

    XrInstanceCreateInfo createInfo{};
    createInfo.type = XR_TYPE_INSTANCE_CREATE_INFO;
    std::memcpy(createInfo.applicationInfo.applicationName, kApplicationName, sizeof(kApplicationName));
    createInfo.applicationInfo.applicationVersion = 1;
    createInfo.applicationInfo.engineVersion = 0;
    createInfo.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    XrInstance created = XR_NULL_HANDLE;
    const XrResult createResult = createInstance(&createInfo, &created);
    if (createResult == XR_ERROR_RUNTIME_UNAVAILABLE || createResult == XR_ERROR_API_VERSION_UNSUPPORTED) {
        return emptyHeadsetStatus(RuntimeUnavailable);
    }
    if (XR_FAILED(createResult)) {
        return emptyHeadsetStatus(Undetectable);
    }
    // Destroyed before the loader is freed: declared after it.
    const OpenXrInstance instance({created, destroyInstance});

    XrSystemGetInfo systemInfo{};
    systemInfo.type = XR_TYPE_SYSTEM_GET_INFO;
    systemInfo.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    XrSystemId system = XR_NULL_SYSTEM_ID;
    const XrResult systemResult = getSystem(created, &systemInfo, &system);
    if (systemResult == XR_ERROR_FORM_FACTOR_UNSUPPORTED || systemResult == XR_ERROR_FORM_FACTOR_UNAVAILABLE) {
        return emptyHeadsetStatus(NotConnected);
    }
    if (XR_FAILED(systemResult) || system == XR_NULL_SYSTEM_ID) {
        return emptyHeadsetStatus(Undetectable);
    }

    XrSystemProperties properties{};
    properties.type = XR_TYPE_SYSTEM_PROPERTIES;
    if (XR_FAILED(getSystemProperties(created, system, &properties))) {
        return emptyHeadsetStatus(Undetectable);
    }
    return systemOf(properties);
}

int runHeadsetProbe(const std::wstring& installDir)
{
    const UniqueHandle output = takeStandardOutput();
    const ULONGLONG started = ::GetTickCount64();
    const HeadsetStatus status = queryOpenXrSystem(installDir);
    if (status.kind == Connected) {
        const std::string line = formatProbeOutput(status);
        DWORD written = 0;
        ::WriteFile(output.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    // After the answer: a slow disk must not eat into the window's time for it.
    logEvent("probe.result", LogFields()
                                 .add("kind", static_cast<int>(status.kind))
                                 .add("status", headsetStatusName(status.kind))
                                 .add("ms", ::GetTickCount64() - started));
    return status.kind;
}

}  // namespace aw
