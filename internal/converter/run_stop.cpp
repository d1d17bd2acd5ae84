/*
 * Each thread keeps a stack of RunStop scopes linked through outer_; current() and giveUp() act on
 * the innermost one, and do nothing outside any scope.
 */
#include "run_stop.hpp"

#include <utility>

namespace marrowfen::converter {

namespace {
thread_local RunStop* innermost = nullptr;
}

RunStop::RunStop(std::stop_token stop) : stop_(std::move(stop)), outer_(innermost) {
    innermost = this;
}

// Restores the enclosing scope, so scopes on one thread must end in the reverse order of their
// creation.
RunStop::~RunStop() { innermost = outer_; }

std::stop_token RunStop::current() { return innermost ? innermost->stop_ : std::stop_token{}; }

void RunStop::giveUp() {
    if (innermost) innermost->gaveUp_ = true;
}

}  // namespace marrowfen::converter
