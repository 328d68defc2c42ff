// Stands in for the streaming application's SDK, "BStreamingSDK.dll", with
// its three exports. "streaming_sdk.ini" beside it sets the answers:
//   init               BStreamingSDK_Init's result (default 0)
//   query_connection   0 connected, -3 no headset (default 0)
//   query_hmd_battery  the headset battery (default 100)
// Each call is appended to "streaming_sdk_calls.log" beside it.
#include "fake_answers.h"

#include <string>

namespace {
constexpr wchar_t kAnswers[] = L"streaming_sdk.ini";
constexpr wchar_t kCalls[] = L"streaming_sdk_calls.log";
}  // namespace

extern "C" __declspec(dllexport) int BStreamingSDK_Init(int flags)
{
    const aw::fake::Answers answers(kAnswers);
    answers.record(kCalls, "init " + std::to_string(flags));
    return static_cast<int>(answers.number("init", 0));
}

extern "C" __declspec(dllexport) int BStreamingSDK_ControlMsg(const char* command)
{
    const aw::fake::Answers answers(kAnswers);
    const std::string name = command != nullptr ? command : "";
    answers.record(kCalls, name);
    if (name == "query_connection") {
        return static_cast<int>(answers.number(name, 0));
    }
    if (name == "query_hmd_battery") {
        return static_cast<int>(answers.number(name, 100));
    }
    return -1;
}

extern "C" __declspec(dllexport) void BStreamingSDK_Deinit()
{
    aw::fake::Answers(kAnswers).record(kCalls, "deinit");
}
