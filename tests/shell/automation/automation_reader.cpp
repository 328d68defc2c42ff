// Reads a window's UI Automation tree from outside its process, as a screen
// reader does, through UI Automation's client functions:
//   automation_reader <window handle, decimal> <output file>
//       [--until <text>] [--again <event name> <second output file>]
// writes one UTF-8 line per element, depth first: the depth, the control
// type id and the name, separated by blanks. --until reads again every
// 100 ms, for up to a minute, until a line ends in " <text>"; --again waits
// up to a minute for the named event, then reads once more into the second
// file. Exit code 0 when every tree asked for was read, 1 otherwise.
//
// A reader that wants the tree more than once stays one client and keeps
// the window's root element for its whole run: under Wine a client that
// lets go of its last element, or ends, makes the window's process shut
// its automation thread down, and a new client that connects during that
// shutdown can deadlock the window's process (seen under heavy load).
#include "common/module_function.h"
#include "common/unique_com.h"
#include "common/unique_resource.h"
#include "shell/automation/automation_interfaces.h"
#include "support/test_text.h"

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace aw;

// The client side of UI Automation's core functions, declared as the SDK
// has them.
DECLARE_HANDLE(UiaNode);
struct UiaCondition {
    int conditionType;  // ConditionType_True = 0
};
struct UiaCacheRequest {
    UiaCondition* viewCondition;
    int scope;  // TreeScope_Element = 1
    PROPERTYID* properties;
    int propertyCount;
    PATTERNID* patterns;
    int patternCount;
    int elementMode;  // AutomationElementMode_Full = 1
};

struct Client {
    HRESULT(WINAPI* nodeFromHandle)(HWND, UiaNode*) = nullptr;
    HRESULT(WINAPI* getPropertyValue)(UiaNode, PROPERTYID, VARIANT*) = nullptr;
    HRESULT(WINAPI* navigate)(UiaNode, int, UiaCondition*, UiaCacheRequest*, SAFEARRAY**, BSTR*) = nullptr;
    HRESULT(WINAPI* nodeFromVariant)(VARIANT*, UiaNode*) = nullptr;
    BOOL(WINAPI* nodeRelease)(UiaNode) = nullptr;
};

struct NodeTraits {
    using Value = UiaNode;
    static Value empty() noexcept { return nullptr; }
    static bool valid(Value v) noexcept { return v != nullptr; }
    static void close(Value v) noexcept;
};
using UniqueNode = UniqueResource<NodeTraits>;

Client client;
void NodeTraits::close(Value v) noexcept
{
    client.nodeRelease(v);
}

bool describe(UiaNode node, int depth, std::string& out)
{
    UniqueVariant name;
    UniqueVariant type;
    if (FAILED(client.getPropertyValue(node, UIA_NamePropertyId, name.put())) ||
        FAILED(client.getPropertyValue(node, UIA_ControlTypePropertyId, type.put()))) {
        return false;
    }
    const VARIANT n = name.get();
    const VARIANT t = type.get();
    out += std::to_string(depth) + " " + std::to_string(t.vt == VT_I4 ? t.lVal : 0) + " " +
           (n.vt == VT_BSTR ? aw::test::utf8(std::wstring_view(n.bstrVal, ::SysStringLen(n.bstrVal))) : std::string()) +
           "\n";
    return true;
}

// The next node in the direction (first child, next sibling), or none.
bool step(UiaNode from, NavigateDirection direction, UniqueNode& to)
{
    UiaCondition anything{0};
    UiaCacheRequest request{&anything, 1, nullptr, 0, nullptr, 0, 1};
    SAFEARRAY* data = nullptr;
    BSTR structure = nullptr;
    const HRESULT result = client.navigate(from, direction, &anything, &request, &data, &structure);
    const UniqueSafeArray ownedData(data);
    const UniqueBstr ownedStructure(structure);
    to.reset();
    if (FAILED(result)) {
        return false;
    }
    if (data == nullptr) {
        return true;
    }
    // The requested data is one row per element; its first column holds the node.
    LONG index[2] = {0, 0};
    UniqueVariant cell;
    if (FAILED(::SafeArrayGetElement(data, index, cell.put()))) {
        return false;
    }
    VARIANT value = cell.get();
    return SUCCEEDED(client.nodeFromVariant(&value, to.put()));
}

bool walk(UiaNode node, int depth, std::string& out)
{
    if (!describe(node, depth, out)) {
        return false;
    }
    UniqueNode child;
    if (!step(node, NavigateDirection_FirstChild, child)) {
        return false;
    }
    while (child) {
        if (!walk(child.get(), depth + 1, out)) {
            return false;
        }
        UniqueNode next;
        if (!step(child.get(), NavigateDirection_NextSibling, next)) {
            return false;
        }
        child = std::move(next);
    }
    return true;
}

constexpr DWORD kPatienceMs = 60000;

struct ReaderRequest {
    bool valid = true;
    std::string until;  // UTF-8
    std::wstring again;
    std::wstring secondOutput;
};

ReaderRequest readRequest(int argc, wchar_t** argv)
{
    ReaderRequest request;
    for (int i = 3; i < argc; ++i) {
        const std::wstring option = argv[i];
        if (option == L"--until" && i + 1 < argc) {
            request.until = aw::test::utf8(argv[++i]);
        } else if (option == L"--again" && i + 2 < argc) {
            request.again = argv[++i];
            request.secondOutput = argv[++i];
        } else {
            request.valid = false;
        }
    }
    return request;
}

// Whole or not at all: the tree goes to a temporary file that is renamed
// into place, so a test that waits for the file never reads half of it.
bool writeTree(const std::wstring& path, const std::string& tree)
{
    const std::wstring temporary = path + L".tmp";
    {
        std::ofstream file(std::filesystem::path(temporary), std::ios::binary);
        file << tree;
        file.close();
        if (!file) {
            return false;
        }
    }
    return ::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        return 1;
    }
    const ComScope com(COINIT_MULTITHREADED);
    const UniqueModule library(::LoadLibraryW(L"uiautomationcore.dll"));
    HMODULE core = library.get();
    if (core == nullptr) {
        return 1;
    }
    client.nodeFromHandle = moduleFunction<decltype(client.nodeFromHandle)>(core, "UiaNodeFromHandle");
    client.getPropertyValue = moduleFunction<decltype(client.getPropertyValue)>(core, "UiaGetPropertyValue");
    client.navigate = moduleFunction<decltype(client.navigate)>(core, "UiaNavigate");
    client.nodeFromVariant = moduleFunction<decltype(client.nodeFromVariant)>(core, "UiaHUiaNodeFromVariant");
    client.nodeRelease = moduleFunction<decltype(client.nodeRelease)>(core, "UiaNodeRelease");
    if (!client.nodeFromHandle || !client.getPropertyValue || !client.navigate || !client.nodeFromVariant ||
        !client.nodeRelease) {
        return 1;
    }
    const auto window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::wcstoull(argv[1], nullptr, 10)));
    const ReaderRequest request = readRequest(argc, argv);
    if (!request.valid) {
        return 1;
    }
    UniqueNode root;
    if (FAILED(client.nodeFromHandle(window, root.put())) || !root) {
        return 1;
    }
    std::string tree;
    const ULONGLONG deadline = ::GetTickCount64() + kPatienceMs;
    for (;;) {
        tree.clear();
        if (!walk(root.get(), 0, tree)) {
            return 1;
        }
        if (request.until.empty() || tree.find(" " + request.until + "\n") != std::string::npos ||
            ::GetTickCount64() > deadline) {
            break;
        }
        ::Sleep(100);
    }
    if (!writeTree(argv[2], tree)) {
        return 1;
    }
    if (request.again.empty()) {
        return 0;
    }
    const UniqueHandle next(::OpenEventW(SYNCHRONIZE, FALSE, request.again.c_str()));
    if (!next || ::WaitForSingleObject(next.get(), kPatienceMs) != WAIT_OBJECT_0) {
        return 1;
    }
    tree.clear();
    return walk(root.get(), 0, tree) && writeTree(request.secondOutput, tree) ? 0 : 1;
}
