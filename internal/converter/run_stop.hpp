#pragma once
// The stop of the run a thread is converting a file for, for work that can give
// up part way. Most steps are short and let a stopped run's files under way
// finish; a drawing librsvg cannot interrupt may take seconds, so it watches the
// run's stop itself and, when it gives up, the run counts its file as not
// started rather than failed.

#include <stop_token>

namespace marrowfen::converter {

class RunStop {
public:
    // Makes `stop` this thread's run stop until the scope ends.
    explicit RunStop(std::stop_token stop);
    RunStop(const RunStop&) = delete;
    RunStop& operator=(const RunStop&) = delete;
    ~RunStop();

    // Whether work inside this scope gave up because the run stopped.
    bool gaveUp() const { return gaveUp_; }

    // The stop of the innermost scope on this thread; one that never stops outside any.
    static std::stop_token current();
    // Said by work that gave up because current() asked it to stop.
    static void giveUp();

private:
    std::stop_token stop_;
    bool gaveUp_ = false;
    RunStop* outer_;
};

}  // namespace marrowfen::converter
