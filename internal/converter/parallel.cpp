#include "parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace marrowfen::converter {
namespace {

// How much lower background threads run: at nice 10 the scheduler gives a thread
// about a tenth of what it gives one at the default, so a core a thumbnail
// shares with a name plan goes almost wholly to the plan.
constexpr int kBackgroundNice = 10;

void lowerThisThreadsPriority() {
#ifdef __linux__
    // Linux schedules threads one by one, and for a thread's own id this sets
    // that thread alone. A refusal leaves it at the default: slower to yield,
    // never wrong.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNice);
#endif
}

}  // namespace

WorkPool::WorkPool(int threads) {
    const int count = std::max(1, threads);
    threads_.reserve(count);
    backgroundThreads_.reserve(count);
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
    for (int i = 0; i < count; ++i) backgroundThreads_.emplace_back([this] { workInBackground(); });
}

WorkPool::~WorkPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    backgroundWake_.notify_all();
    for (std::thread& t : threads_) t.join();
    for (std::thread& t : backgroundThreads_) t.join();
}

WorkPool& WorkPool::shared() {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // A fuzzer learns from the code an input reaches; with one thread, which code
    // that is does not depend on how the threads happened to share the bands.
    const unsigned threads = 1;
#else
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
#endif
    // Never destroyed: tasks still queued when the process exits must not find
    // their pool gone.
    static WorkPool* pool = new WorkPool(static_cast<int>(threads));
    return *pool;
}

void WorkPool::submit(std::function<void()> task, Priority priority) {
    {
        std::lock_guard lock(mutex_);
        queues_[static_cast<int>(priority)].push_back(std::move(task));
    }
    if (priority == Priority::Background)
        backgroundWake_.notify_one();
    else
        wake_.notify_one();
}

bool WorkPool::foregroundQueued() const {
    return !queues_[static_cast<int>(Priority::Band)].empty() ||
           !queues_[static_cast<int>(Priority::Normal)].empty();
}

std::size_t WorkPool::waiting() {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& queue : queues_) n += queue.size();
    return n;
}

void WorkPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || foregroundQueued(); });
        if (!foregroundQueued()) return;  // stopping, nothing left
        auto& queue = queues_[static_cast<int>(
            queues_[static_cast<int>(Priority::Band)].empty() ? Priority::Normal : Priority::Band)];
        std::function<void()> task = std::move(queue.front());
        queue.pop_front();
        ++running_;
        lock.unlock();
        task();
        task = nullptr;  // its captures go before the lock is taken again
        lock.lock();
        // Taking the next band or file happens under this same lock, so the
        // background threads never see a gap between two of them.
        if (--running_ == 0 && !foregroundQueued()) backgroundWake_.notify_all();
    }
}

void WorkPool::workInBackground() {
    lowerThisThreadsPriority();
    auto& queue = queues_[static_cast<int>(Priority::Background)];
    std::unique_lock lock(mutex_);
    for (;;) {
        backgroundWake_.wait(lock, [&] {
            return stopping_ || (!queue.empty() && running_ == 0 && !foregroundQueued());
        });
        if (queue.empty()) return;  // stopping, nothing left
        std::function<void()> task = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
}

void WorkPool::forEach(int count, const std::function<void(int)>& fn, int mostHelpers) {
    if (count <= 0) return;
    if (count == 1) {
        fn(0);
        return;
    }
    // Helpers may start after every index has been taken, even after this call
    // has returned: they share the state, never `fn` beyond the last index.
    struct State {
        const std::function<void(int)>* fn;
        int count;
        std::atomic<int> next{0};
        std::mutex mutex;
        std::condition_variable done;
        int finished = 0;
        std::exception_ptr error;

        void run() {
            for (int i; (i = next.fetch_add(1)) < count;) {
                std::exception_ptr caught;
                try {
                    (*fn)(i);
                } catch (...) {
                    caught = std::current_exception();
                }
                std::lock_guard lock(mutex);
                if (caught && !error) error = caught;
                if (++finished == count) done.notify_all();
            }
        }
    };
    auto state = std::make_shared<State>();
    state->fn = &fn;
    state->count = count;
    const int helpers = std::max(0, std::min({count - 1, size(), mostHelpers}));
    for (int h = 0; h < helpers; ++h) submit([state] { state->run(); }, Priority::Band);
    state->run();
    std::unique_lock lock(state->mutex);
    state->done.wait(lock, [&] { return state->finished == state->count; });
    if (state->error) std::rethrow_exception(state->error);
}

MemoryBudget::Hold MemoryBudget::take(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    freed_.wait(lock, [&] { return held_ == 0 || held_ + bytes <= limit_; });
    --waiting_;
    held_ += bytes;
    return Hold(this, bytes);
}

int MemoryBudget::waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
}

void MemoryBudget::give(std::uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
    }
    freed_.notify_all();
}

void parallelRows(int rows, const std::function<void(int, int)>& fn, long long workPerRow) {
    if (rows <= 0) return;
    WorkPool& pool = WorkPool::shared();
    // Below about a quarter of a million units of work, handing bands to other
    // threads costs more than it saves.
    const long long total = static_cast<long long>(rows) * std::max(1LL, workPerRow);
    const int bands =
        static_cast<int>(std::min<long long>({pool.size(), rows, total / (1 << 18) + 1}));
    if (bands <= 1) {
        fn(0, rows);
        return;
    }
    const int chunk = (rows + bands - 1) / bands;
    pool.forEach(bands, [&](int band) {
        const int begin = band * chunk, end = std::min(rows, begin + chunk);
        if (begin < end) fn(begin, end);
    });
}

}  // namespace marrowfen::converter
