// One value handed from the thread that made it to the thread that uses
// it, whenever it is ready: the maker puts it, the user takes it (and from
// then on owns it alone). Shared by both through a shared pointer.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace tw {

template <class T>
class HandOver {
public:
    // Replaces a value not taken yet.
    void put(T value) {
        std::lock_guard lock(mutex_);
        value_.emplace(std::move(value));
    }

    // The value once it has been put; nothing before (or after it was
    // taken).
    std::optional<T> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::optional<T> value_;
};

}  // namespace tw
