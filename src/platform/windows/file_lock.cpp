// Stand-in until the Windows lock is written.
#include "platform/file_lock.hpp"

#include "util/error.hpp"

namespace tw::platform {

std::optional<ExclusiveFileLock> ExclusiveFileLock::try_acquire(const std::filesystem::path&) {
    throw Error("not available on Windows yet");
}
ExclusiveFileLock::ExclusiveFileLock(ExclusiveFileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
ExclusiveFileLock& ExclusiveFileLock::operator=(ExclusiveFileLock&& other) noexcept {
    handle_ = other.handle_;
    other.handle_ = -1;
    return *this;
}
ExclusiveFileLock::~ExclusiveFileLock() = default;
std::optional<std::uint64_t> lock_holder_process_id(const std::filesystem::path&) { return std::nullopt; }

}  // namespace tw::platform
