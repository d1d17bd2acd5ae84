#include "parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

namespace marrowfen::converter {

WorkPool::WorkPool(int threads) {
    threads_.reserve(std::max(1, threads));
    for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this] { work(); });
}

WorkPool::~WorkPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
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
    wake_.notify_one();
}

std::size_t WorkPool::waiting() {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& queue : queues_) n += queue.size();
    return n;
}

void WorkPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            auto next = [&]() -> std::deque<std::function<void()>>* {
                for (auto& queue : queues_)
                    if (!queue.empty()) return &queue;
                return nullptr;
            };
            wake_.wait(lock, [&] { return stopping_ || next() != nullptr; });
            auto* queue = next();
            if (queue == nullptr) return;  // stopping, nothing left
            task = std::move(queue->front());
            queue->pop_front();
        }
        task();
    }
}

void WorkPool::forEach(int count, const std::function<void(int)>& fn) {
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
    const int helpers = std::min(count - 1, size());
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
    const int bands = static_cast<int>(std::min<long long>({pool.size(), rows, total / (1 << 18) + 1}));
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
