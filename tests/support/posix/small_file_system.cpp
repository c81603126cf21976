/*
 * Mounts a size-limited tmpfs for the object's lifetime and can fill it to leave chosen room.
 */
#include "support/small_file_system.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tw {

SmallFileSystem::SmallFileSystem(const std::filesystem::path& at, const std::string& size) : at_(at) {
    std::filesystem::create_directories(at);
    // A failed mount is recorded in error_ from errno rather than thrown.
    mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0700").c_str()) == 0;
    if (!mounted_) error_ = strerror(errno);
}

SmallFileSystem::~SmallFileSystem() {
    // MNT_DETACH unmounts lazily, so files still open inside do not block it.
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
}

void SmallFileSystem::fill(const std::filesystem::path& filler, std::uintmax_t room) {
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'f');
        // Keeps writing 4096-byte blocks until a write fails because the file system is full.
        while (out.write(block.data(), block.size())) {
        }
    }
    const std::uintmax_t size = std::filesystem::file_size(filler);
    // Shrinking by room frees that much space; a room larger than the file empties it.
    std::filesystem::resize_file(filler, size > room ? size - room : 0);
}

}  // namespace tw
