/*
 * Keeps a process table over ProcDirectory between listings. Each `list` call lists the directory
 * and reads stat lines only for entries whose pid or inode is new, plus the ancestors of those
 * that were read. It drops pids no longer listed and rebuilds the result only when something
 * changed. `listing_` numbers the listings; each Known records the last listing that saw it and
 * the last that read it, with 0 meaning unread. `details` and `session_id` read files on demand.
 */
#include "platform/process_table.hpp"

#include <string_view>

#include "platform/posix/procfs.hpp"
#include "util/text.hpp"

namespace tw::platform {

ProcfsProcessTable::ProcfsProcessTable(const std::filesystem::path& proc_root) : dir_(proc_root) {}

bool ProcfsProcessTable::read_stat(std::uint32_t pid, Known& known) {
    // Set even when the read fails; callers then reset it to 0.
    known.read_in = listing_;
    const auto text = dir_.read(pid, "stat", buffer_);
    if (!text) return false;
    auto counters = parse_process_stat(pid, *text);
    if (!counters) return false;
    known.kernel_thread = counters->kernel_thread;
    known.stat = ProcessStat{pid, counters->parent_pid, std::move(counters->name), counters->start_ticks};
    return true;
}

const std::vector<ProcessStat>& ProcfsProcessTable::list() {
    // Read before the directory: a process created while it is listed
    // moves the id for the next listing.
    const std::optional<std::uint32_t> newest = dir_.newest_id();
    // The first listing, a listing that left a stat line unread, and a missing loadavg id each
    // force a full listing.
    if (listing_ != 0 && !unread_ && newest && newest == newest_id_) return listed_;
    newest_id_ = newest;
    unread_ = false;
    ++listing_;
    dir_.list(entries_);
    fresh_.clear();
    bool changed = false;
    for (const ProcDirectory::Entry& entry : entries_) {
        // A pid new to this reader gets a default Known, whose zero `read_in` sends it to be read
        // below.
        auto [it, added] = known_.try_emplace(entry.pid);
        Known& known = it->second;
        known.listing = listing_;
        // Same inode and a stat line already read: the process is the one seen before.
        if (!added && known.identity == entry.identity && known.read_in != 0) continue;
        // New to this reader, or a new process under a reused id.
        changed = true;
        known.identity = entry.identity;
        if (read_stat(entry.pid, known)) {
            fresh_.push_back(entry.pid);
        } else {
            known.read_in = 0;  // tried again next time
            unread_ = true;
        }
    }
    // Ancestors of the new processes, read again: a parent may have been
    // given a new parent or a new name since it was first read.
    for (const std::uint32_t pid : fresh_) {
        // Every fresh pid was inserted by the loop above, so `at` cannot throw.
        std::optional<std::uint32_t> parent = known_.at(pid).stat.ppid;
        while (parent) {
            const auto it = known_.find(*parent);
            // Stops at a parent that is unknown, is gone from this listing or was already read in
            // it. That last case also covers the fresh processes, and it ends any loop in the
            // chain.
            if (it == known_.end() || it->second.listing != listing_ || it->second.read_in == listing_) break;
            if (!read_stat(*parent, it->second)) {
                it->second.read_in = 0;
                unread_ = true;
                break;
            }
            parent = it->second.stat.ppid;
        }
    }
    // After the loop every listed pid is in `known_`, so a larger map means some processes have
    // ended.
    if (known_.size() != entries_.size()) {
        changed = true;
        std::erase_if(known_, [this](const auto& item) { return item.second.listing != listing_; });
    }
    // An unchanged listing keeps `listed_` as it was; the first listing always builds it.
    if (changed || listing_ == 1) {
        listed_.clear();
        for (const ProcDirectory::Entry& entry : entries_) {
            const Known& known = known_.at(entry.pid);
            // Kernel threads: nobody started them as programs.
            if (known.read_in != 0 && !known.kernel_thread) listed_.push_back(known.stat);
        }
    }
    return listed_;
}

// One local buffer serves both reads; the cmdline view is used up before the status read
// overwrites it.
ProcessDetails ProcfsProcessTable::details(std::uint32_t pid) const {
    ProcessDetails d;
    std::vector<char> buffer;
    const auto link_text = [&](const char* name) -> std::optional<std::string> {
        auto target = dir_.read_link(pid, name);
        if (!target || target->empty()) return std::nullopt;
        return to_valid_utf8(*target);
    };
    d.exe = link_text("exe");
    d.cwd = link_text("cwd");
    if (auto cmdline = dir_.read(pid, "cmdline", buffer)) {
        std::string_view rest = *cmdline;
        // cmdline ends each argument with a NUL; dropping the final one keeps split from yielding
        // an empty last argument.
        if (!rest.empty() && rest.back() == '\0') rest.remove_suffix(1);
        if (!rest.empty())
            for (const std::string& arg : split(rest, '\0')) d.args.push_back(to_valid_utf8(arg));
    }
    if (auto status = dir_.read(pid, "status", buffer)) {
        for (std::string_view line : proc_lines(*status)) {
            if (!line.starts_with("Uid:")) continue;
            const std::vector<std::string_view> ids = blank_separated_words(line.substr(4));
            // In the Linux status format the Uid fields are real, effective, saved and file-system
            // ids, so ids[1] is the effective uid.
            if (ids.size() >= 2 && parse_proc_number<std::uint32_t>(ids[1])) d.owner = std::string(ids[1]);
            break;
        }
    }
    return d;
}

std::optional<std::uint32_t> parse_session_id(std::string_view text) {
    const auto id = parse_proc_number<std::uint64_t>(trim_ascii(text));
    // Read as 64 bits so that a value above kNoAuditSession is rejected rather than wrapped.
    if (!id || *id > kNoAuditSession) return std::nullopt;
    return static_cast<std::uint32_t>(*id);
}

std::optional<std::uint32_t> audit_session_id(const std::filesystem::path& proc_root, std::uint32_t pid) {
    // Goes by path, without a ProcDirectory, for callers that have no table.
    const auto text = read_proc_file(proc_root / std::to_string(pid) / "sessionid");
    return text ? parse_session_id(*text) : std::nullopt;
}

std::optional<std::uint32_t> ProcfsProcessTable::session_id(std::uint32_t pid) const {
    std::vector<char> buffer;
    const auto text = dir_.read(pid, "sessionid", buffer);
    return text ? parse_session_id(*text) : std::nullopt;
}

// A table over the default /proc root.
std::shared_ptr<ProcessTable> open_process_table() { return std::make_shared<ProcfsProcessTable>(); }

}  // namespace tw::platform
