// Where the agent writes its trail: only in a folder that no other
// account can change. An account that could write the storage folder or a
// store file could read every recorded command line, delete rows and
// rebuild the chain so that `verify` still finds it intact, or plant a
// link or a file that the agent would then write through.
#pragma once

#include <filesystem>
#include <vector>

#include "util/error.hpp"

namespace tw {

// The agent must not write this store: its place cannot be trusted, its
// lock file is not a plain file of its own, or another agent holds it.
// The agent stops instead of running on without its security trail.
class StoreRefusedError : public Error {
public:
    using Error::Error;
};

// The file beside the database that keeps the count of events lost at
// the agent's last stop until the next start records it ("<database>.lost").
std::filesystem::path kept_loss_path(const std::filesystem::path& database);
// Room set aside for that file while the disk has it ("{file}.reserve").
std::filesystem::path kept_loss_reserve_path(const std::filesystem::path& kept_loss_file);
// Where a kept count that could not be read is set aside once reported
// ("{file}.unreadable", or "{file}.unreadable.1" and so on when that name
// is taken).
std::filesystem::path unreadable_loss_path(const std::filesystem::path& kept_loss_file);
// Where what stood in place of the reserve and could not serve as one is
// set aside ("{reserve}.unusable", numbered likewise).
std::filesystem::path unusable_reserve_path(const std::filesystem::path& reserve);

// The files the store's place is judged by: the database, its write-ahead
// log and shared-memory files, and the lock file.
std::vector<std::filesystem::path> trusted_store_files(const std::filesystem::path& database);

// The files of a store kept beside its database: those above, and the
// kept count of lost events with its reserve. (What stands at the latter
// two is never a reason to refuse the store: the agent reads or replaces
// it as it stands, and sets aside what it cannot use.)
std::vector<std::filesystem::path> store_files(const std::filesystem::path& database);

// Where the agent sets aside what it could not use beside its store:
// each the first name of numbered copies ("x", "x.1", "x.2", ...).
std::vector<std::filesystem::path> set_aside_store_files(const std::filesystem::path& database);

// For the agent holding the store's lock, before it opens the store: its
// write-ahead log and shared-memory files are made writable again when
// this account owns them and may not write them (SQLite makes them with
// the database's mode at the time: a store read-only for a while would
// otherwise leave them so for good), each logged. Throws tw::Error naming
// the file and what is wrong when the database or one of them still
// cannot be written.
void make_store_writable(const std::filesystem::path& database);

// Creates the database's folder owner-only when it is missing, then checks
// that it and the store files already there can be trusted. Throws
// StoreRefusedError "refusing to use {folder} for the event store:
// {reason}" when they cannot, tw::Error with the context "creating {}"
// when the folder cannot be created (a StoreRefusedError when its path
// names an existing file: no wait would change that).
void check_store_location(const std::filesystem::path& database);

}  // namespace tw
