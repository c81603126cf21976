/*
 * Builds and renders error chains. The rethrow helpers wrap the exception being handled, and
 * error_chain walks the nested exceptions outermost first, escaping each message for display and
 * joining them with ": ". The walk stops at an Error marked as already carrying its cause, so text
 * added by with_cause is not repeated.
 */
#include "util/error.hpp"

#include "util/display_text.hpp"
#include "util/text.hpp"

namespace tw {

void rethrow_with_context(std::string context) {
    std::throw_with_nested(Error(context));
}

void rethrow_flattened(std::string_view prefix) {
    throw Error(with_cause(prefix));
}

std::string with_cause(std::string_view context) {
    return std::string(context) + ": " + error_chain(std::current_exception());
}

namespace {

std::string shown(const std::exception& e) {
    // Only a MultiLineError keeps its line breaks, and each of its lines is escaped on its own, so
    // no other control character gets through.
    if (!dynamic_cast<const MultiLineError*>(&e)) return escape_for_display(e.what());
    std::string out;
    for (const std::string& line : split(e.what(), '\n')) {
        if (!out.empty()) out += '\n';
        out += escape_for_display(line);
    }
    return out;
}

void append_chain(const std::exception& e, std::string& out) {
    if (!out.empty()) out += ": ";
    out += shown(e);
    // Its message already holds what it wraps.
    if (const auto* error = dynamic_cast<const Error*>(&e); error && error->cause_in_message()) return;
    try {
        // This throws the wrapped exception only when e holds one; otherwise nothing is thrown and
        // the chain ends here.
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        append_chain(inner, out);
    } catch (...) {
        out += ": unknown error";
    }
}

}  // namespace

std::string error_chain(const std::exception& e) {
    std::string out;
    append_chain(e, out);
    return out;
}

std::string error_chain(const std::exception_ptr& e) {
    // An empty pointer gives an empty string, and a thrown value that is not a std::exception
    // reads as "unknown error".
    if (!e) return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return error_chain(ex);
    } catch (...) {
        return "unknown error";
    }
}

std::string error_message(const std::exception_ptr& e) {
    if (!e) return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        // Unlike error_chain, this returns the outermost message without escaping it.
        return ex.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace tw
