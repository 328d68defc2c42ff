/*
 * Decodes pictures and draws their sharp and blurred layers on a worker thread, then moves the
 * results into the interface state and the frame cache. schedulePicturePreparation takes in what
 * is finished and submits a fresh queue; run() works through it and posts a message after each
 * stored result. preparePicturesForFrame is the way for a frame that cannot wait: it settles a
 * slot, takes in results and has the rest prepared on the calling thread. The queue, the running
 * job and the results are shared under lock_, and changed_ signals both new work and finished
 * work.
 */
#include "ui/picture_preparation.h"

#include "ui/frame_cache.h"
#include "ui/interface_state.h"
#include "ui/layer_drawing.h"

#include <new>
#include <span>

namespace aw {

namespace {

// For indexing by slot. The slot must already be known to be 0..3, since a negative one would
// become a huge index.
std::size_t at(int slot) noexcept
{
    return static_cast<std::size_t>(slot);
}

// The blurred layer is made from the sharp one, so the sharp one is drawn first. If memory runs
// out both vectors are left empty, which takeInResults reads as "not drawn"; a decoded picture in
// the result is still used.
bool drawLayers(PreparedSlot& result, const PreparationJob& job)
{
    const std::size_t pixels = static_cast<std::size_t>(job.width) * static_cast<std::size_t>(job.height);
    try {
        result.sharp.resize(pixels);
        result.blurred.resize(pixels);
    } catch (const std::bad_alloc&) {
        result.sharp = {};
        result.blurred = {};
        return false;
    }
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(job.width) * 4;
    const PixelRows sharp{reinterpret_cast<std::uint8_t*>(result.sharp.data()), job.width, job.height, stride};
    const PixelRows blurred{reinterpret_cast<std::uint8_t*>(result.blurred.data()), job.width, job.height, stride};
    drawCover(sharp, result.drawnFrom.get(), result.anchorX);
    drawBlur(sharp, blurred, job.dpi);
    return true;
}

// Takes in every finished job; true when what the window shows changed.
bool takeInResults(InterfaceState& state, FrameCache& cache, PicturePreparation& preparation)
{
    bool visible = false;
    for (PreparedSlot& result : preparation.takeResults()) {
        const PreparationJob& job = result.job;
        if (job.slot == kDevicePictureJob) {
            // A headset picture that arrives when none is pending any more is dropped.
            if (state.pictures.devicePending) {
                applyDevicePicture(state, std::move(result.device));
                visible = visible || deviceSpritesWanted(state);
            }
            continue;
        }
        if (job.slot < 0 || job.slot > 3) {
            continue;
        }
        // Decoded pictures go in before the slot's background is read, so the layers are compared
        // with the state as it is after them.
        if (!job.recipe.empty()) {
            applyDecodedSlot(state, job.slot, job.recipe, result.decoded);
        }
        const BackgroundSlot& now = state.backgrounds[at(job.slot)];
        // The state may have moved on while the job ran. Layers drawn from another picture or with
        // another anchor than the slot has now are not installed.
        if (!result.sharp.empty() && now.image == result.drawnFrom.get() && now.anchorX == result.anchorX &&
            installLayer(cache, job.slot, now, job.width, job.height, job.dpi, result.sharp.data(),
                         result.blurred.data())) {
            // At rest just the current slot is on show; while the carousel moves, any installed
            // layer counts as visible.
            visible = visible || job.slot == state.carousel.current || state.carousel.animating;
        }
    }
    return visible;
}

}  // namespace

// Works from the job alone, so it can run on either thread. A decoded custom picture wins and is
// centred at 0.5, then a built-in one that was read, with its own anchor. If the recipe gave
// neither, the job's picture stays the source, with the built-in anchor.
PreparedSlot runPreparationJob(const PreparationJob& job)
{
    PreparedSlot result;
    result.job = job;
    if (job.slot == kDevicePictureJob) {
        const PictureBytes& bytes = job.recipe.builtin;
        if (bytes.data != nullptr && bytes.size != 0) {
            result.device =
                decodePicture(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes.data), bytes.size));
        }
        return result;
    }
    result.drawnFrom = job.picture;
    result.anchorX = job.anchorX;
    if (!job.recipe.empty()) {
        result.decoded = decodeSlot(job.recipe);
        if (result.decoded.custom) {
            result.drawnFrom = result.decoded.custom;
            result.anchorX = 0.5f;
        } else if (result.decoded.builtinRead) {
            result.drawnFrom = result.decoded.builtin;
            result.anchorX = job.builtinAnchor;
        } else {
            result.anchorX = job.builtinAnchor;
        }
    }
    if (job.width > 0 && job.height > 0) {
        drawLayers(result, job);
    }
    return result;
}

// The flag is set under the lock so that the waiting thread cannot miss it. The join comes after
// the lock is released, because run() needs the lock to finish its job and see the flag.
PicturePreparation::~PicturePreparation()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void PicturePreparation::notify(HWND window, UINT message)
{
    std::lock_guard<std::mutex> guard(lock_);
    window_ = window;
    message_ = message;
}

void PicturePreparation::submit(std::vector<PreparationJob> jobs)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The new list replaces the old one, so a queued job that is not in it is dropped.
        queue_.clear();
        for (PreparationJob& job : jobs) {
            // Jobs are compared in full, size and DPI included. If the window grows from 1280 to
            // 1920 wide while a slot is being drawn, the job for 1920 differs from the running one
            // and is queued.
            if (!(running_ && *running_ == job)) {
                queue_.push_back(std::move(job));
            }
        }
        // Started at the first real need. The new thread waits for lock_ until this block ends.
        if (!queue_.empty() && !thread_.joinable() && !stopping_) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (...) {
                queue_.clear();  // without the thread every picture is made when a frame needs it
            }
        }
    }
    changed_.notify_all();
}

std::vector<PreparedSlot> PicturePreparation::takeResults()
{
    std::lock_guard<std::mutex> guard(lock_);
    return std::exchange(results_, {});
}

// Queued jobs go first, so none for this slot can start once the running one ends. The wait gives
// up the lock meanwhile, and returns at once when no job for the slot is running. Its result is
// then ready for takeResults.
void PicturePreparation::settle(int slot)
{
    std::unique_lock<std::mutex> guard(lock_);
    std::erase_if(queue_, [slot](const PreparationJob& job) { return job.slot == slot; });
    changed_.wait(guard, [&] { return !(running_ && running_->slot == slot); });
}

bool PicturePreparation::idle()
{
    // Finished results may still be waiting to be taken when this is true.
    std::lock_guard<std::mutex> guard(lock_);
    return queue_.empty() && !running_;
}

void PicturePreparation::waitIdle()
{
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return queue_.empty() && !running_; });
}

// Holds the lock except while waiting, running a job or posting the message, so submit and
// takeResults are not held up by a long decode.
void PicturePreparation::run() noexcept
{
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) {
            return;
        }
        // Taken from the queue and marked as running under one lock, so idle() and settle() cannot
        // find the job in neither place.
        running_ = std::move(queue_.front());
        queue_.pop_front();
        // A copy, because the job is used without the lock while running_ remains shared.
        const PreparationJob job = *running_;
        guard.unlock();
        std::optional<PreparedSlot> result;
        try {
            result = runPreparationJob(job);
        } catch (...) {
            // Out of memory: the window makes this one itself when it needs it.
        }
        guard.lock();
        // Cleared under the same lock that stores the result, so whoever settle() or waitIdle()
        // wakes finds the result already there.
        running_.reset();
        bool posted = false;
        if (result) {
            try {
                results_.push_back(std::move(*result));
                posted = true;
            } catch (...) {
            }
        }
        // Copied under the lock because notify() may change them. The message goes out after the
        // result is stored, so its handler can take it.
        const HWND window = window_;
        const UINT message = message_;
        changed_.notify_all();
        if (posted && window != nullptr) {
            guard.unlock();
            ::PostMessageW(window, message, 0, 0);
            guard.lock();
        }
    }
}

void preparePicturesForFrame(InterfaceState& state, FrameCache& cache, PicturePreparation& preparation,
                             const std::array<double, 4>& weights)
{
    for (int slot = 0; slot < 4; ++slot) {
        // Slots without a share in the frame are left to the thread. With weights 0.3, 0.7, 0, 0
        // just slots 0 and 1 can hold up the frame. Settling comes before taking in, so work
        // already under way is used and not repeated.
        if (weights[at(slot)] > 0.0 && !pictureReady(state, slot)) {
            preparation.settle(slot);
            takeInResults(state, cache, preparation);
            preparePicture(state, slot);
        }
    }
    if (state.pictures.devicePending && deviceSpritesWanted(state)) {
        preparation.settle(kDevicePictureJob);
        takeInResults(state, cache, preparation);
        prepareDevicePicture(state);
    }
}

void beginPreparingPicture(InterfaceState& state, PicturePreparation& preparation, int slot)
{
    if (slot < 0 || slot > 3 || pictureReady(state, slot)) {
        return;
    }
    // Width and height stay 0, so this job decodes and draws no layers. Submitting it replaces
    // whatever was queued.
    PreparationJob job;
    job.slot = slot;
    job.recipe = slotRecipe(state, slot);
    job.picture = state.pictures.builtinPictures[at(slot)];
    job.builtinAnchor = state.builtinBackgrounds[at(slot)].anchorX;
    job.anchorX = job.builtinAnchor;
    preparation.submit({job});
}

bool picturesComplete(const InterfaceState& state, const FrameCache& cache) noexcept
{
    if (state.pictures.devicePending || !cache.valid) {
        return false;
    }
    for (int slot = 0; slot < 4; ++slot) {
        if (!pictureReady(state, slot) || !layerReady(cache, slot, state.backgrounds[at(slot)])) {
            return false;
        }
    }
    return true;
}

bool schedulePicturePreparation(InterfaceState& state, FrameCache& cache, PicturePreparation& preparation)
{
    // Results come first, so that what they complete is not queued again below.
    const bool visible = takeInResults(state, cache, preparation);
    std::vector<PreparationJob> jobs;
    if (state.pictures.devicePending) {
        PreparationJob job;
        job.slot = kDevicePictureJob;
        job.recipe.builtin = state.pictures.device;
        jobs.push_back(std::move(job));
    }
    const int current = state.carousel.current;
    // With slot 2 current the order is 3, 0, 1, 2: the next season first and the current one last.
    for (int step = 1; step <= 4; ++step) {
        const int slot = (current + step) % 4;
        PreparationJob job;
        job.slot = slot;
        job.builtinAnchor = state.builtinBackgrounds[at(slot)].anchorX;
        // Without a valid cache the size is unknown and stays 0, which makes the job decode only.
        if (cache.valid) {
            job.width = cache.width;
            job.height = cache.height;
            job.dpi = cache.dpi;
        }
        // One job both decodes and, when the size is known, draws the layers. The built-in picture
        // goes along as the source in case the recipe yields nothing.
        if (!pictureReady(state, slot)) {
            job.recipe = slotRecipe(state, slot);
            job.picture = state.pictures.builtinPictures[at(slot)];
            job.anchorX = job.builtinAnchor;
        } else if (cache.valid && !layerReady(cache, slot, state.backgrounds[at(slot)])) {
            // Already decoded, so the recipe stays empty and the layers are drawn from the picture
            // the slot shows.
            job.picture = shownPicture(state, slot);
            job.anchorX = state.backgrounds[at(slot)].anchorX;
            if (!job.picture && state.backgrounds[at(slot)].image != nullptr) {
                continue;  // a picture this state does not own: drawn when shown
            }
        } else {
            continue;
        }
        jobs.push_back(std::move(job));
    }
    // Submitted even when empty, which clears jobs left from an earlier call that are no longer
    // needed.
    preparation.submit(std::move(jobs));
    return visible;
}

}  // namespace aw
