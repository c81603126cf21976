// Why the store did not take a write, in words for the note that tells
// `doctor` what keeps the agent from recording: the kind of failure first
// ("busy", "full", "read-only", "damaged", "failing"), then what it means,
// then SQLite's own text. A store whose write lock another program holds
// is not one that refuses writes, and an administrator acts on each kind
// differently.
#pragma once

#include <exception>
#include <string>

namespace tw {

// "busy: another program holds the store's write lock (database is
// locked)", "full: the disk holding the store has no room left (database
// or disk is full)" and so on; an error that is no SQLite failure is told
// by its outermost message.
std::string store_failure_reason(const std::exception_ptr& error);

}  // namespace tw
