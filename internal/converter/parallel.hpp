#pragma once
// The process's one set of worker threads, one per core. The files of a
// conversion run, queue thumbnails and the row bands of pixel operations all run
// here, so together they never ask the machine for more threads than it has cores.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace marrowfen::converter {

class WorkPool {
public:
    // Bands come first: a file that waits for its bands holds a worker, so they
    // must not queue behind new work. Background work (thumbnails) waits for
    // conversions.
    enum class Priority { Band, Normal, Background };

    explicit WorkPool(int threads);
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;
    ~WorkPool();  // runs what is queued, then joins

    // Sized to the machine's cores; lives until the process ends.
    static WorkPool& shared();

    int size() const { return static_cast<int>(threads_.size()); }

    // Queues `task`; tasks of one priority start in the order queued. A task must
    // not throw.
    void submit(std::function<void()> task, Priority priority = Priority::Normal);

    // Calls fn(i) for every i in [0, count) and returns when all calls are done.
    // The calling thread takes part, so this never waits for a free worker (and
    // works from inside a task). The first exception thrown by a call is
    // rethrown here once every call has ended.
    void forEach(int count, const std::function<void(int)>& fn);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queues_[3];
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Calls fn(begin, end) on disjoint row ranges covering [0, rows), in bands over
// the shared pool. Small jobs run on the calling thread.
void parallelRows(int rows, const std::function<void(int begin, int end)>& fn,
                  long long workPerRow = 1 << 16);

}  // namespace marrowfen::converter
