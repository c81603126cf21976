// A chain of nested folders whose full path is longer than the system
// takes in one call (by default twenty 254-byte names below the base:
// more than 5,000 bytes, where Linux stops at 4,095), built and changed
// one level at a time through directory descriptors, as a program working
// inside its own folders would. Everything in it is removed when it goes.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace tw {

class DeepTree {
public:
    explicit DeepTree(const std::string& base, int levels = 20, std::size_t name_bytes = 254) : dir_(base) {
        levels_.push_back(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        expect_ok(levels_.back(), "opening the base");
        for (int i = 0; i < levels; ++i) {
            std::string name(name_bytes, static_cast<char>('a' + i % 26));
            expect_ok(::mkdirat(levels_.back(), name.c_str(), 0700), "making a level");
            levels_.push_back(::openat(levels_.back(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            expect_ok(levels_.back(), "opening a level");
            dir_ += "/" + name;
            names_.push_back(std::move(name));
        }
    }

    ~DeepTree() {
        if (!names_.empty()) remove_tree_at(levels_[0], names_[0]);
        for (const int fd : levels_)
            if (fd >= 0) ::close(fd);
    }

    DeepTree(const DeepTree&) = delete;
    DeepTree& operator=(const DeepTree&) = delete;

    // The deepest folder, and a path below it, as full path texts.
    const std::string& dir() const { return dir_; }
    std::string path(const std::string& relative) const { return dir_ + "/" + relative; }

    // Below the deepest folder (`relative` itself is short).
    void write(const std::string& relative, const std::string& content) {
        const int fd = ::openat(deepest(), relative.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        expect_ok(fd, "writing " + relative);
        if (fd < 0) return;
        EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::close(fd);
    }
    void make_dir(const std::string& relative) {
        expect_ok(::mkdirat(deepest(), relative.c_str(), 0700), "making " + relative);
    }
    void symlink(const std::string& relative, const std::string& target) {
        expect_ok(::symlinkat(target.c_str(), deepest(), relative.c_str()), "linking " + relative);
    }
    void remove(const std::string& relative) {
        expect_ok(::unlinkat(deepest(), relative.c_str(), 0), "removing " + relative);
    }

private:
    int deepest() const { return levels_.back(); }

    static void expect_ok(int result, const std::string& what) {
        EXPECT_GE(result, 0) << what << ": " << std::strerror(errno);
    }

    // Removes `name` below the folder `parent` with everything in it.
    static void remove_tree_at(int parent, const std::string& name) {
        if (::unlinkat(parent, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
        const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        std::vector<std::string> entries;
        if (DIR* dir = ::fdopendir(::dup(fd))) {
            while (const dirent* e = ::readdir(dir))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    entries.emplace_back(e->d_name);
            ::closedir(dir);
        }
        for (const std::string& entry : entries) remove_tree_at(fd, entry);
        ::close(fd);
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }

    std::string dir_;
    std::vector<std::string> names_;
    std::vector<int> levels_;
};

}  // namespace tw
