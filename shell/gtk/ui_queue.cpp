#include "shell/gtk/ui_queue.hpp"

#include <utility>

namespace marrowfen::shell::gtk {

UiQueue::UiQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

void UiQueue::post(std::function<void()> task) {
    bool needWake = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        tasks_.push_back(std::move(task));
        // While a drain is pending or running it will pick this task up; a
        // second wake could run a nested drain that overtakes earlier tasks.
        if (!scheduled_) {
            scheduled_ = true;
            needWake = true;
        }
    }
    if (needWake) wake_();
}

void UiQueue::drain() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) {
                scheduled_ = false;
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // drain() runs inside the toolkit's callback: nothing may escape it.
        try {
            task();
        } catch (...) {
        }
    }
}

void UiQueue::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
    }
    // Destroyed outside the lock: a task's captures may post nothing, but
    // their destructors should not run under our mutex either way.
}

}  // namespace marrowfen::shell::gtk
