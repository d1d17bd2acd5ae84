/*
 * Tracks wanted ids under one mutex and runs each thumbnail as a background task on the shared
 * work pool. A task claims its id, generates without the lock, then delivers only if the id is
 * still wanted.
 */
#include "app/thumbnails.hpp"

#include <condition_variable>
#include <mutex>
#include <new>
#include <unordered_set>

#include "converter/parallel.hpp"
#include "converter/preview.hpp"

namespace marrowfen::app {

// Shared by the queue and every pending task, so tasks still in the pool keep it alive after the
// queue is gone.
struct ThumbnailQueue::State {
    Deliver deliver;
    std::mutex mutex;
    std::condition_variable idle;
    std::unordered_set<std::string> wanted;  // ids asked for and not yet delivered or dropped
    // Tasks between claiming their id and finishing; close waits for this to reach zero.
    int making = 0;
    bool closed = false;

    void make(const std::string& id, const std::string& path) {
        {
            std::lock_guard lock(mutex);
            // A dropped or closed id costs no decoding.
            if (closed || !wanted.contains(id)) return;
            ++making;
        }
        std::string thumb;
        try {
            if (auto made = converter::GenerateThumbnail(path)) thumb = std::move(*made);
        } catch (const std::bad_alloc&) {
            // No thumbnail, as for any file that cannot be read.
        }
        std::lock_guard lock(mutex);
        // Delivered under the lock, so that no thumbnail can follow a drop.
        if (wanted.erase(id) && !closed && !thumb.empty()) deliver(id, thumb);
        if (--making == 0) idle.notify_all();
    }
};

ThumbnailQueue::ThumbnailQueue(Deliver deliver) : state_(std::make_shared<State>()) {
    state_->deliver = std::move(deliver);
}

ThumbnailQueue::~ThumbnailQueue() { close(); }

void ThumbnailQueue::add(const std::vector<converter::ImageFile>& files) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return;
        // Inserted before any task is submitted, so a task never runs ahead of its id. A repeated
        // id is held once: its first task delivers, later ones find it gone.
        for (const auto& file : files) state_->wanted.insert(file.ID);
    }
    auto& pool = converter::WorkPool::shared();
    for (const auto& file : files) {
        pool.submit([state = state_, id = file.ID, path = file.Path] { state->make(id, path); },
                    converter::WorkPool::Priority::Background);
    }
}

void ThumbnailQueue::drop(const std::vector<std::string>& ids) {
    std::lock_guard lock(state_->mutex);
    for (const auto& id : ids) state_->wanted.erase(id);
}

void ThumbnailQueue::close() {
    std::unique_lock lock(state_->mutex);
    state_->closed = true;
    state_->wanted.clear();
    // Queued tasks now find nothing wanted; only those already generating are waited for.
    state_->idle.wait(lock, [&] { return state_->making == 0; });
}

}  // namespace marrowfen::app
