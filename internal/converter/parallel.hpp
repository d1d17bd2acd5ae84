#pragma once
// The process's one set of worker threads, one per core. The files of a
// conversion run and the row bands of pixel operations run here, so together they
// never ask the machine for more threads than it has cores. Background work
// (queue thumbnails) has threads of its own at a lower scheduling priority: while
// ten thousand thumbnails are made, what the user is waiting for (a name plan, a
// preview, the window itself) still gets the cores it asks for.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace marrowfen::converter {

class WorkPool {
public:
    // Bands come first: a file that waits for its bands holds a worker, so they
    // must not queue behind new work. Background work (thumbnails) starts only
    // while no band or file is queued or running.
    enum class Priority { Band, Normal, Background };

    explicit WorkPool(int threads);
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;
    ~WorkPool();  // runs what is queued, then joins

    // Sized to the machine's cores; lives until the process ends.
    static WorkPool& shared();

    // The threads for bands and files (as many again run background work).
    int size() const { return static_cast<int>(threads_.size()); }

    // Tasks queued and not yet taken by a worker, of every priority.
    std::size_t waiting();

    // Queues `task`; tasks of one priority start in the order queued. A task must
    // not throw.
    void submit(std::function<void()> task, Priority priority = Priority::Normal);

    // Calls fn(i) for every i in [0, count) and returns when all calls are done.
    // The calling thread takes part, so this never waits for a free worker (and
    // works from inside a task), with at most `mostHelpers` of the pool's threads.
    // The first exception thrown by a call is rethrown here once every call has
    // ended.
    void forEach(int count, const std::function<void(int)>& fn,
                 int mostHelpers = std::numeric_limits<int>::max());

private:
    void work();
    void workInBackground();
    bool foregroundQueued() const;

    std::mutex mutex_;
    std::condition_variable wake_;            // bands and files queued
    std::condition_variable backgroundWake_;  // background work may start
    std::deque<std::function<void()>> queues_[3];
    int running_ = 0;  // bands and files being run by the pool's threads
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    std::vector<std::thread> backgroundThreads_;
};

// Pixel memory shared by work that runs on threads of its own (previews come
// from the page many at once): each piece of work holds its estimate while it
// runs, and starts only when that fits beside what the others hold. One that
// alone needs more than the whole budget still runs, alone.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t bytes) : limit_(bytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Held from take() until it is destroyed.
    class Hold {
      public:
        Hold(Hold&& other) noexcept
            : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}
        Hold& operator=(Hold&&) = delete;
        ~Hold() {
            if (budget_ != nullptr) budget_->give(bytes_);
        }

      private:
        friend class MemoryBudget;
        Hold(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        MemoryBudget* budget_;
        std::uint64_t bytes_;
    };

    // Waits until `bytes` fit, then holds them.
    Hold take(std::uint64_t bytes);

    std::uint64_t limit() const { return limit_; }
    // Takers waiting right now.
    int waiting();

private:
    void give(std::uint64_t bytes);

    const std::uint64_t limit_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t held_ = 0;
    int waiting_ = 0;
};

// Calls fn(begin, end) on disjoint row ranges covering [0, rows), in bands over
// the shared pool. Small jobs run on the calling thread.
void parallelRows(int rows, const std::function<void(int begin, int end)>& fn,
                  long long workPerRow = 1 << 16);

}  // namespace marrowfen::converter
