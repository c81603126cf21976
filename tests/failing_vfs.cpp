/*
 * Registers a SQLite VFS that wraps the process's default one and forwards every file call to it,
 * except that writes can be made to fail with a chosen error code. The constructor copies the
 * default VFS, enlarges each file's storage so the real file sits right after the layer's header,
 * and replaces xOpen. Each file opened that way gets a method table whose entries unwrap to the
 * real file. open makes the layer the default only while the store opens. The failure mode is one
 * atomic shared by all files, so set_writes switches every connection at once.
 */
#include "failing_vfs.hpp"

#include <sqlite3.h>

#include <atomic>
#include <stdexcept>

namespace tw {

namespace {

// Atomic so set_writes can switch the mode while connections write; Work lets writes through.
std::atomic<FailingVfs::Writes> g_writes{FailingVfs::Writes::Work};
// The default VFS found at construction; non-null while a FailingVfs exists.
sqlite3_vfs* g_real = nullptr;
// A copy of the real VFS with its name, file size and xOpen changed; SQLite keeps its address
// while it is registered.
sqlite3_vfs g_vfs{};

// Each file of the layer holds the real one right behind it.
struct File {
    // Must be the first member: SQLite passes this block around as a sqlite3_file*, and the casts
    // back to File rely on that.
    sqlite3_file base;
    // The real file's storage starts right after this struct, inside the szOsFile bytes the layer
    // asks SQLite for.
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

sqlite3_file* real(sqlite3_file* f) {
    return reinterpret_cast<File*>(f)->real();
}
const sqlite3_io_methods* methods(sqlite3_file* f) {
    return real(f)->pMethods;
}

int x_close(sqlite3_file* f) {
    return methods(f)->xClose(real(f));
}
int x_read(sqlite3_file* f, void* p, int n, sqlite3_int64 at) {
    return methods(f)->xRead(real(f), p, n, at);
}
// A set fault returns its code without calling the real file, so nothing reaches the disk.
int x_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
    switch (g_writes.load()) {
        case FailingVfs::Writes::Full:
            return SQLITE_FULL;
        case FailingVfs::Writes::IoError:
            return SQLITE_IOERR_WRITE;
        case FailingVfs::Writes::ReadOnly:
            return SQLITE_READONLY;
        case FailingVfs::Writes::Work:
            break;
    }
    return methods(f)->xWrite(real(f), p, n, at);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
    return methods(f)->xTruncate(real(f), size);
}
int x_sync(sqlite3_file* f, int flags) {
    return methods(f)->xSync(real(f), flags);
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
    return methods(f)->xFileSize(real(f), size);
}
int x_lock(sqlite3_file* f, int level) {
    return methods(f)->xLock(real(f), level);
}
int x_unlock(sqlite3_file* f, int level) {
    return methods(f)->xUnlock(real(f), level);
}
int x_check_reserved_lock(sqlite3_file* f, int* out) {
    return methods(f)->xCheckReservedLock(real(f), out);
}
int x_file_control(sqlite3_file* f, int op, void* arg) {
    return methods(f)->xFileControl(real(f), op, arg);
}
int x_sector_size(sqlite3_file* f) {
    return methods(f)->xSectorSize(real(f));
}
int x_device_characteristics(sqlite3_file* f) {
    return methods(f)->xDeviceCharacteristics(real(f));
}
int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return methods(f)->xShmMap(real(f), region, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return methods(f)->xShmLock(real(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) {
    methods(f)->xShmBarrier(real(f));
}
int x_shm_unmap(sqlite3_file* f, int remove) {
    return methods(f)->xShmUnmap(real(f), remove);
}
int x_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
    return methods(f)->xFetch(real(f), at, n, out);
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) {
    return methods(f)->xUnfetch(real(f), at, p);
}

// Version 3 of the table, with the shm and fetch entries; each entry calls the same entry of the
// real file's table.
const sqlite3_io_methods kMethods = {3,
                                     x_close,
                                     x_read,
                                     x_write,
                                     x_truncate,
                                     x_sync,
                                     x_file_size,
                                     x_lock,
                                     x_unlock,
                                     x_check_reserved_lock,
                                     x_file_control,
                                     x_sector_size,
                                     x_device_characteristics,
                                     x_shm_map,
                                     x_shm_lock,
                                     x_shm_barrier,
                                     x_shm_unmap,
                                     x_fetch,
                                     x_unfetch};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    File* file = reinterpret_cast<File*>(f);
    // Cleared first so that, when opening fails, SQLite sees no methods and does not call xClose
    // on this file.
    file->base.pMethods = nullptr;
    const int rc = g_real->xOpen(g_real, name, file->real(), flags, out_flags);
    // The wrapping table goes in only when the real open succeeded and left methods to forward to.
    if (rc == SQLITE_OK && file->real()->pMethods) file->base.pMethods = &kMethods;
    return rc;
}

}  // namespace

FailingVfs::FailingVfs() {
    // The layer's state lives in shared file-level variables, so a second instance would overwrite
    // it.
    if (g_real) throw std::logic_error("one FailingVfs at a time");
    g_real = sqlite3_vfs_find(nullptr);
    g_vfs = *g_real;
    // Room for the File header plus the real file behind it: on a 64-bit build File is one pointer
    // (8 bytes), so a real size of 120 gives 128.
    g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_real->szOsFile;
    g_vfs.zName = "tarnwick-test-failing";
    g_vfs.pNext = nullptr;
    g_vfs.xOpen = x_open;
    g_writes = Writes::Work;
    // Registered but not as default, so other connections keep using the real VFS.
    sqlite3_vfs_register(&g_vfs, 0);
}

FailingVfs::~FailingVfs() {
    sqlite3_vfs_unregister(&g_vfs);
    // Cleared after unregistering so another FailingVfs may be constructed.
    g_real = nullptr;
}

EventStore FailingVfs::open(const std::filesystem::path& path) {
    // The store opens on the default layer: this one is the default while
    // it opens.
    sqlite3_vfs_register(&g_vfs, 1);
    // Puts the real VFS back as default on leaving, also when opening throws.
    struct Restore {
        ~Restore() { sqlite3_vfs_register(g_real, 1); }
    } restore;
    return open_event_store(path);
}

void FailingVfs::set_writes(Writes writes) {
    // Applies to the next write of every file opened through the layer.
    g_writes = writes;
}

}  // namespace tw
