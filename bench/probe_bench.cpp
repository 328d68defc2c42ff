// One headset probe run, from process start to the exit code read by the
// window's client, against floors measured in the same run and started the
// same way (a pipe on standard output, NUL for the rest, CREATE_NO_WINDOW):
// a minimal console program, and a program that only loads the OpenXR loader
// and the runtime and creates one instance. The probe's own work is what it
// costs beyond the second, which includes the start-up of the launcher
// executable itself (measured too, with no loader to load).
#include "bench_timing.h"
#include "support/stand_in_vr.h"

#include "support/test_paths.h"
#include "vr/headset_probe_client.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using aw::bench::median;
using aw::bench::nowMs;

constexpr int kRuns = 30;

// Milliseconds from the start to the collected result, or -1.
double timeOneRun(const std::filesystem::path& program, const std::wstring& installDir, aw::HeadsetStatusKind expected)
{
    aw::HeadsetProbeClient probe;
    const double start = nowMs();
    if (!aw::startProbeProcess(probe, program.wstring(), installDir)) {
        return -1;
    }
    ::WaitForSingleObject(probe.process.get(), 20000);
    aw::HeadsetStatus result;
    if (!aw::collectProbe(probe, result)) {
        return -1;
    }
    const double elapsed = nowMs() - start;
    return result.kind == expected ? elapsed : -1;
}

// Process starts under Wine are bimodal and the machine is shared: the
// fastest run is the one least disturbed, so the parts are taken from it.
double fastest(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

struct Series {
    const char* name;
    std::filesystem::path program;
    aw::HeadsetStatusKind expected;
    std::vector<double> times;
};

}  // namespace

int main()
{
    using namespace aw;
    test::PicoScene scene("query_hmd_battery=76\n");
    const test::ProbeInstall& install = scene.install;
    test::StandInRuntime& runtime = scene.runtime;
    const test::ProbeInstall bare(false);  // no loader: the launcher starts and ends at once
    const std::filesystem::path bin = test::binDir();

    // A probe returns Undetectable (3) when it reads no line; the floors end
    // with 0, which the client reads as "no usable line": Undetectable too.
    Series floorSeries{"minimal console", bin / L"minimal_console.exe", Undetectable, {}};
    Series loadSeries{"loader + runtime + instance", bin / L"openxr_load_only.exe", Undetectable, {}};
    Series bareSeries{"launcher without a loader (start-up only)", bare.launcher(), RuntimeUnavailable, {}};
    Series probeSeries{"probe, other headset", install.launcher(), Connected, {}};
    Series picoSeries{"probe, PICO with SDK and a 2 MiB log", install.launcher(), Connected, {}};

    const std::uint64_t started = scene.started;
    // A connection, then battery reports up to the 2 MiB that are read.
    std::string log = test::successLine(test::logStamp(started, 100));
    const std::string report = test::batteryReportLine(test::logStamp(started, 500), test::threeBatteries(80, 69, 75));
    while (log.size() < (2u << 20)) {
        log += report;
    }
    scene.app.writeLog(log);

    // Interleaved, so drift on a noisy machine hits all alike.
    for (int i = 0; i < kRuns; ++i) {
        runtime.answer("system_name=Vendor Headset X\n");
        floorSeries.times.push_back(timeOneRun(floorSeries.program, install.installDir(), floorSeries.expected));
        loadSeries.times.push_back(timeOneRun(loadSeries.program, install.installDir(), loadSeries.expected));
        bareSeries.times.push_back(timeOneRun(bareSeries.program, bare.installDir(), bareSeries.expected));
        probeSeries.times.push_back(timeOneRun(probeSeries.program, install.installDir(), probeSeries.expected));
        runtime.answer("system_name=pico\n");
        picoSeries.times.push_back(timeOneRun(picoSeries.program, install.installDir(), picoSeries.expected));
    }
    const Series* all[] = {&floorSeries, &loadSeries, &bareSeries, &probeSeries, &picoSeries};
    for (const Series* series : all) {
        if (std::find(series->times.begin(), series->times.end(), -1.0) != series->times.end()) {
            std::printf("probe: %s did not give the expected result\n", series->name);
            return 1;
        }
    }
    const double floorMs = median(floorSeries.times);
    const double floorFastMs = fastest(floorSeries.times);
    std::printf("probe run, start to exit code read, %d runs each:\n", kRuns);
    for (const Series* series : all) {
        const double ms = median(series->times);
        const double fastMs = fastest(series->times);
        std::printf("  %-44s median %6.1f ms (ratio %.2f)  fastest %6.1f ms (ratio %.2f)\n", series->name, ms,
                    ms / floorMs, fastMs, fastMs / floorFastMs);
    }
    // What each adds to a minimal program's start, in its least disturbed run.
    const auto beyond = [&](const Series& series) { return fastest(series.times) - floorFastMs; };
    const double loaderMs = beyond(loadSeries);
    std::printf("beyond a minimal console program (fastest runs): loader, runtime and instance %.1f ms; "
                "the launcher's own start-up %.1f ms\n",
                loaderMs, beyond(bareSeries));
    for (const Series* series : {&probeSeries, &picoSeries}) {
        std::printf("  %-44s %6.1f ms, %.2f times the loader's cost\n", series->name, beyond(*series),
                    beyond(*series) / loaderMs);
    }
    return 0;
}
