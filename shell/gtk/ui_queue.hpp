#pragma once
// Hands work from any thread to the UI thread, strictly in the order it was
// posted: a call's events always reach the page before the call's answer.

#include <deque>
#include <functional>
#include <mutex>

namespace marrowfen::shell::gtk {

class UiQueue {
  public:
    // `wake` must arrange for drain() to run on the UI thread soon; it is
    // called at most once per batch of posted tasks.
    explicit UiQueue(std::function<void()> wake);

    UiQueue(const UiQueue&) = delete;
    UiQueue& operator=(const UiQueue&) = delete;

    // Any thread. Tasks posted after close() are dropped.
    void post(std::function<void()> task);

    // UI thread: runs every pending task, including those posted meanwhile,
    // in posting order.
    void drain();

    // Drops pending tasks and refuses new ones; the UI is going away.
    void close();

  private:
    std::function<void()> wake_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool scheduled_ = false;  // a drain is pending or running
    bool closed_ = false;
};

}  // namespace marrowfen::shell::gtk
