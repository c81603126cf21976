// Errors with a chain of context messages.
//
// A failure is an exception of type `tw::Error` (or any std::exception).
// Callers add context by catching and rethrowing with `rethrow_with_context`
// (std::throw_with_nested underneath), so the chain reads outermost first:
// "reading config file x: stream did not contain valid UTF-8".
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tw {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}

    // Marks an error whose message already ends with the whole chain of
    // the error it wraps (see `rethrow_with_reason`).
    struct CauseInMessage {};
    Error(const std::string& message, CauseInMessage) : std::runtime_error(message), cause_in_message_(true) {}

    // Whether the message already tells the wrapped error's chain, so that
    // `error_chain` does not repeat it.
    bool cause_in_message() const { return cause_in_message_; }

private:
    bool cause_in_message_ = false;
};

// An error whose message is laid out over several lines for people, such
// as an excerpt of a file with a caret under the fault. Its parts are
// escaped for display where it is built; its line breaks are kept when it
// is shown.
class MultiLineError : public Error {
public:
    using Error::Error;
};

// Must be called from inside a catch block: throws Error(context) with the
// exception being handled nested inside it.
[[noreturn]] void rethrow_with_context(std::string context);

// Must be called from inside a catch block: throws one Error whose message
// is `prefix`, ": " and the whole chain of the exception being handled, for
// places where the outermost message alone must tell the full story.
[[noreturn]] void rethrow_flattened(std::string_view prefix);

// `context`, ": " and the whole chain of the exception being handled
// (must be called from inside a catch block).
std::string with_cause(std::string_view context);

// Must be called from inside a catch block: like `rethrow_with_context`,
// but the new error's own message is `with_cause(context)`, so that a log
// line, which shows an error's outermost message only, still names the
// system's reason ("creating E:\data: The system cannot find the path
// specified."). The error being handled stays nested for code that looks
// for a kind of error in the chain; `error_chain` does not repeat it. For
// every failed file or folder operation of the agent. E is Error or one of
// its kinds.
template <class E = Error>
[[noreturn]] void rethrow_with_reason(std::string_view context) {
    std::throw_with_nested(E(with_cause(context), Error::CauseInMessage{}));
}

// Runs `f`; any exception it throws gets `context` wrapped around it.
template <class F>
decltype(auto) with_context(std::string_view context, F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (...) {
        rethrow_with_context(std::string(context));
    }
}

// Runs `f`; any exception it throws is wrapped as `rethrow_with_reason`
// does.
template <class F>
decltype(auto) with_reason(std::string_view context, F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (...) {
        rethrow_with_reason(context);
    }
}

// The whole chain, outermost first, joined by ": ", as people see it:
// every message passes through `escape_for_display`, so a path or value
// in a message cannot drive the terminal or forge a line; only the line
// breaks of a MultiLineError stay.
std::string error_chain(const std::exception& e);
std::string error_chain(const std::exception_ptr& e);

// The outermost message only (what log lines show in their `error` field).
std::string error_message(const std::exception_ptr& e);

}  // namespace tw
