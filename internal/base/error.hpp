#pragma once
// The one error type of the backend: a message, and the cause it wraps if any.
// Wrapping renders as "context: cause" and keeps the cause for inspection.

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace marrowfen {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    // "context: cause message", keeping the cause.
    static Error wrap(std::string context, Error cause) {
        Error e(std::move(context) + ": " + cause.message_);
        e.cause_ = std::make_shared<const Error>(std::move(cause));
        return e;
    }

    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }

    // The innermost error of the chain.
    const Error& root() const { return cause_ ? cause_->root() : *this; }

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

template <typename T>
using Expected = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}

inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace marrowfen
