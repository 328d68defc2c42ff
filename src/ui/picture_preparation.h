// Makes pictures and background layers ready before the window needs them:
// after the window is shown and after every resize, one thread decodes the
// seasons not shown yet and the headset picture and draws their layers at
// the window's size. The thread reads only what a job gives it (immutable
// pictures, resource bytes, a file name) and hands back what it made; the
// UI thread takes that in, so the window never shares its state.
#pragma once

#include "ui/background_pictures.h"

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace aw {

struct InterfaceState;
struct FrameCache;

inline constexpr int kDevicePictureJob = 4;  // a job's slot: the headset picture

struct PreparationJob {
    int slot = 0;                // 0..3, or kDevicePictureJob
    SlotRecipe recipe;           // decoded first, when it names anything
    SharedPicture picture;       // drawn from when nothing is decoded
    float anchorX = 0.5f;        // of `picture`
    float builtinAnchor = 0.5f;  // of the built-in picture, should the recipe give it
    int width = 0;               // the layers' size and DPI; width 0: decode only
    int height = 0;
    int dpi = 0;

    friend bool operator==(const PreparationJob&, const PreparationJob&) = default;
};

struct PreparedSlot {
    PreparationJob job;
    DecodedSlot decoded;
    SharedPicture device;
    SharedPicture drawnFrom;  // the picture the layers show (null: the empty layer)
    float anchorX = 0.5f;
    std::vector<std::uint32_t> sharp;  // width x height each; empty when not drawn
    std::vector<std::uint32_t> blurred;
};

// Runs one job in full on the calling thread.
PreparedSlot runPreparationJob(const PreparationJob& job);

class PicturePreparation {
public:
    PicturePreparation() = default;
    // Lets a running job finish, drops the rest and joins the thread.
    ~PicturePreparation();
    PicturePreparation(const PicturePreparation&) = delete;
    PicturePreparation& operator=(const PicturePreparation&) = delete;

    // Each finished job posts this message to the window (none: results
    // wait until they are taken).
    void notify(HWND window, UINT message);

    // The jobs to run, in this order, in place of whatever was queued. The
    // thread starts with the first job; a job already running is not queued
    // again.
    void submit(std::vector<PreparationJob> jobs);

    std::vector<PreparedSlot> takeResults();

    // Waits while a job for this slot runs and drops its queued ones, so the
    // caller can decide the slot itself with every result in hand.
    void settle(int slot);

    // Nothing queued, nothing running.
    bool idle();
    // Benchmarks and tests: waits until idle.
    void waitIdle();

private:
    void run() noexcept;

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<PreparationJob> queue_;
    std::optional<PreparationJob> running_;
    std::vector<PreparedSlot> results_;
    bool stopping_ = false;
    HWND window_ = nullptr;
    UINT message_ = 0;
    std::thread thread_;
};

// Before a frame is painted: every slot with a share in the frame, and the
// headset picture when the card shows sprites, is decoded now if it is not
// yet (a job already running for it is waited for and taken in first).
void preparePicturesForFrame(InterfaceState& state, FrameCache& cache, PicturePreparation& preparation,
                             const std::array<double, 4>& weights);

// Starts decoding slot i's waiting pictures on the preparation thread, so
// that it overlaps whatever the caller does until the first frame needs them.
void beginPreparingPicture(InterfaceState& state, PicturePreparation& preparation, int slot);

// Takes in every finished job, then queues what is still missing: decoding
// and layers at the cache's size, the next season of the rotation first.
// True when something the window shows now has changed.
bool schedulePicturePreparation(InterfaceState& state, FrameCache& cache, PicturePreparation& preparation);

// Everything decoded and every layer ready at the cache's size.
bool picturesComplete(const InterfaceState& state, const FrameCache& cache) noexcept;

}  // namespace aw
