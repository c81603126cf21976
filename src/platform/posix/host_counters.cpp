/*
 * Parses Linux procfs and sysfs text into CPU, memory, mount, network and per-process counters,
 * and ProcfsHostCounters reads those files under its proc and sys roots. The parse functions take
 * text only; the reader methods join a root with a relative name, read the whole file and pass the
 * text to them. Boot time, clock ticks per second and page size are fetched once in the
 * constructor, and turn a process's start ticks and resident pages into a time and a byte count.
 * process_io keeps each process's start ticks between calls, keyed by pid and checked against an
 * identity, so a process already seen is not parsed again.
 */
#include "platform/posix/procfs.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "util/text.hpp"

namespace tw::platform {

namespace fs = std::filesystem;

namespace {

// Set in the flags of a kernel thread (include/linux/sched.h).
constexpr std::uint64_t kKernelThreadFlag = 0x00200000;


// A "cpu" line: user nice system idle iowait irq softirq steal (guest
// time is already inside user and nice).
std::optional<CpuTimes> cpu_line_times(const std::vector<std::string_view>& w) {
    // At least the label and four values are needed; any of the next four that are present are
    // summed too, and fields past steal are ignored.
    if (w.size() < 5) return std::nullopt;
    CpuTimes t;
    // Field 4 (idle) and field 5 (iowait) both count as idle: "cpu 10 2 3 100 5" gives total 120
    // and idle 105.
    for (std::size_t i = 1; i < w.size() && i <= 8; ++i) {
        auto v = parse_proc_number<std::uint64_t>(w[i]);
        // A single field that is not a number rejects the whole line.
        if (!v) return std::nullopt;
        t.total += *v;
        if (i == 4 || i == 5) t.idle += *v;
    }
    return t;
}

// Undoes the kernel's \ooo escapes of a mounts field.
std::string unescape_mount_field(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The escape needs three characters after the backslash: "\040" becomes 0*64 + 4*8 + 0 =
        // 32, a space.
        if (s[i] == '\\' && i + 3 < s.size()) {
            auto digits = s.substr(i + 1, 3);
            bool octal = true;
            for (char c : digits) octal = octal && c >= '0' && c <= '7';
            // A backslash that is not followed by three octal digits is copied as it stands.
            if (octal) {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 +
                                         (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::optional<std::uint64_t> read_number_file(const fs::path& path) {
    auto text = read_proc_file(path);
    if (!text) return std::nullopt;
    // Trimming drops the line feed that ends sysfs value files.
    return parse_proc_number<std::uint64_t>(trim_ascii(*text));
}

std::optional<VolumeSpace> statvfs_space(const std::string& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    VolumeSpace space;
    // f_frsize is the unit of f_blocks and f_bfree; f_bfree also counts blocks reserved for the
    // superuser.
    space.total_bytes = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
    space.free_bytes = static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize;
    space.identity = st.f_fsid;
    return space;
}

}  // namespace

// Splits on line feeds and drops them; a last line with no feed is kept, a trailing feed adds no
// empty line, and empty text gives no lines.
std::vector<std::string_view> proc_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The aggregate "cpu" line is required; per-core lines are added in file order, and a core line
// that fails to parse is left out; a missing btime keeps boot_time at its default, an unparsable
// one gives 0.
std::optional<SystemCpuTimes> parse_proc_stat(std::string_view text) {
    SystemCpuTimes out;
    bool have_all = false;
    for (std::string_view line : proc_lines(text)) {
        auto w = blank_separated_words(line);
        if (w.empty()) continue;
        if (w[0] == "cpu") {
            if (auto t = cpu_line_times(w)) {
                out.all = *t;
                have_all = true;
            }
        } else if (w[0].starts_with("cpu") && parse_proc_number<std::uint32_t>(w[0].substr(3))) {
            if (auto t = cpu_line_times(w)) out.cores.push_back(*t);
        } else if (w[0] == "btime" && w.size() >= 2) {
            out.boot_time = parse_proc_number<std::uint64_t>(w[1]).value_or(0);
        }
    }
    // Without the aggregate line the whole text is rejected.
    if (!have_all) return std::nullopt;
    return out;
}

std::optional<MemoryStatus> parse_meminfo(std::string_view text) {
    std::optional<std::uint64_t> total, available, free, buffers, cached;
    for (std::string_view line : proc_lines(text)) {
        auto w = blank_separated_words(line);
        // Each line needs a label and a number; the trailing "kB" word is ignored, as are lines
        // whose value is not a number.
        if (w.size() < 2) continue;
        auto kib = parse_proc_number<std::uint64_t>(w[1]);
        if (!kib) continue;
        // Values are in KiB; a value too large to be real saturates.
        std::uint64_t bytes = *kib > UINT64_MAX / 1024 ? UINT64_MAX : *kib * 1024;
        if (w[0] == "MemTotal:")
            total = bytes;
        else if (w[0] == "MemAvailable:")
            available = bytes;
        else if (w[0] == "MemFree:")
            free = bytes;
        else if (w[0] == "Buffers:")
            buffers = bytes;
        else if (w[0] == "Cached:")
            cached = bytes;
    }
    // MemTotal is the only required line.
    if (!total) return std::nullopt;
    MemoryStatus m;
    m.total_bytes = *total;
    // Without MemAvailable, availability is estimated as MemFree + Buffers + Cached, a missing
    // part counting 0: 100, 20 and 300 KiB give 430080 bytes, and the sum saturates.
    if (available) {
        m.available_bytes = *available;
    } else {
        std::uint64_t sum = 0;
        for (auto part : {free, buffers, cached}) {
            std::uint64_t v = part.value_or(0);
            sum = sum > UINT64_MAX - v ? UINT64_MAX : sum + v;
        }
        m.available_bytes = sum;
    }
    return m;
}

// Keeps the second and third fields of each line (mount point and file system type), unescaped and
// made valid UTF-8; lines with fewer fields are skipped.
std::vector<MountEntry> parse_mounts(std::string_view text) {
    std::vector<MountEntry> out;
    for (std::string_view line : proc_lines(text)) {
        auto w = blank_separated_words(line);
        if (w.size() < 3) continue;
        out.push_back(
            {to_valid_utf8(unescape_mount_field(w[1])), to_valid_utf8(unescape_mount_field(w[2]))});
    }
    return out;
}

// The command name may hold spaces and ')' itself, so it runs from the first '(' to the last ')':
// "12 (a b) R 1 ..." gives the name "a b", and counting resumes after it.
std::optional<ProcessCounters> parse_process_stat(std::uint32_t pid, std::string_view text) {
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    // Fields from the state (field 3) on; the line ends with a line feed.
    auto f = blank_separated_words(trim_ascii(text.substr(close + 1)));
    // Needed: 3 state, 4 ppid, 9 flags, 14 utime, 15 stime, 22 starttime,
    // 24 rss.
    if (f.size() < 22) return std::nullopt;
    // Field n sits at f[n - 3]: state (field 3) is f[0] and rss (field 24) is f[21], so 22 words
    // suffice.
    auto field = [&](int n) { return f[static_cast<std::size_t>(n - 3)]; };
    auto ppid = parse_proc_number<std::uint32_t>(field(4));
    auto flags = parse_proc_number<std::uint64_t>(field(9));
    auto utime = parse_proc_number<std::uint64_t>(field(14));
    auto stime = parse_proc_number<std::uint64_t>(field(15));
    auto start = parse_proc_number<std::uint64_t>(field(22));
    auto rss = parse_proc_number<std::int64_t>(field(24));
    if (!ppid || !flags || !utime || !stime || !start || !rss) return std::nullopt;
    ProcessCounters p;
    p.pid = pid;
    // A parent pid of 0 means no parent, and parent_pid is left unset.
    if (*ppid != 0) p.parent_pid = *ppid;
    p.name = to_valid_utf8(text.substr(open + 1, close - open - 1));
    // Only state "R" counts as running; sleeping, stopped and other states do not.
    p.running = field(3) == "R";
    p.kernel_thread = (*flags & kKernelThreadFlag) != 0;
    p.start_ticks = *start;
    // utime plus stime saturates at UINT64_MAX instead of wrapping.
    p.cpu_ticks = *utime > UINT64_MAX - *stime ? UINT64_MAX : *utime + *stime;
    // A negative resident count is taken as 0.
    p.memory_bytes =
        *rss > 0 ? static_cast<std::uint64_t>(*rss) : 0;  // pages until the reader scales it
    return p;
}

// Both rchar and wchar must be present and numeric; otherwise `into` is left untouched and false
// is returned.
bool parse_process_io(std::string_view text, ProcessCounters& into) {
    std::optional<std::uint64_t> read, write;
    for (std::string_view line : proc_lines(text)) {
        auto w = blank_separated_words(line);
        if (w.size() != 2) continue;
        if (w[0] == "rchar:")
            read = parse_proc_number<std::uint64_t>(w[1]);
        else if (w[0] == "wchar:")
            write = parse_proc_number<std::uint64_t>(w[1]);
    }
    if (!read || !write) return false;
    into.read_bytes = read;
    into.write_bytes = write;
    return true;
}

std::optional<std::string> read_proc_file(const fs::path& path) {
    std::vector<char> buffer;
    // AT_FDCWD makes a relative path resolve from the current directory.
    const auto text = read_small_file_at(AT_FDCWD, path.c_str(), buffer);
    if (!text) return std::nullopt;
    return std::string(*text);
}

ProcfsHostCounters::ProcfsHostCounters(fs::path proc_root, fs::path sys_root)
    : proc_(std::move(proc_root)), sys_(std::move(sys_root)) {
    // If /proc/stat cannot be read, boot_time_ keeps its initial value, and process start times
    // are then offset from it.
    if (auto stat = cpu_times()) boot_time_ = stat->boot_time;
    long ticks = ::sysconf(_SC_CLK_TCK);
    // sysconf gives -1 when the value is unavailable; non-positive results leave the initial tick
    // rate and page size in place.
    if (ticks > 0) ticks_per_second_ = static_cast<std::uint64_t>(ticks);
    long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) page_size_ = static_cast<std::uint64_t>(page);
}

std::optional<SystemCpuTimes> ProcfsHostCounters::cpu_times() const {
    auto text = read_proc_file(proc_ / "stat");
    return text ? parse_proc_stat(*text) : std::nullopt;
}

std::optional<MemoryStatus> ProcfsHostCounters::memory_status() const {
    auto text = read_proc_file(proc_ / "meminfo");
    return text ? parse_meminfo(*text) : std::nullopt;
}

std::vector<Volume> ProcfsHostCounters::volumes() const {
    std::vector<Volume> out;
    // self/mounts lists the mounts as seen by this process.
    auto text = read_proc_file(proc_ / "self/mounts");
    if (!text) return out;
    for (MountEntry& m : parse_mounts(*text)) {
        Volume v;
        // A mount that statvfs cannot query still appears, with a default-constructed space.
        v.space = volume_space(m.mount_point).value_or(VolumeSpace{});
        v.mount_point = std::move(m.mount_point);
        v.file_system = std::move(m.file_system);
        out.push_back(std::move(v));
    }
    return out;
}

std::optional<VolumeSpace> ProcfsHostCounters::volume_space(const std::string& mount_point) const {
    return statvfs_space(mount_point);
}

std::vector<std::string> ProcfsHostCounters::network_interfaces() const {
    std::vector<std::string> out;
    std::error_code ec;
    const fs::path dir = sys_ / "class/net";
    // The error_code overloads never throw: a missing directory gives an empty list, and a failed
    // step ends the list early.
    fs::directory_iterator it(dir, ec);
    if (ec) return out;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path p = it->path();
        auto address = read_proc_file(p / "address");
        std::string_view mac = address ? trim_ascii(*address) : std::string_view();
        // Interfaces without an address, or with one made only of zeros and colons (as loopback
        // reports), are skipped.
        if (mac.empty() || mac.find_first_not_of("0:") == std::string_view::npos) continue;
        auto state = read_proc_file(p / "operstate");
        std::string_view op = state ? trim_ascii(*state) : std::string_view();
        // Only these three states exclude an interface; "up", "unknown" and any other state keep
        // it.
        if (op == "down" || op == "notpresent" || op == "lowerlayerdown") continue;
        // Virtual links report no speed (or -1): only an explicit 0 counts.
        auto speed = read_proc_file(p / "speed");
        if (speed && trim_ascii(*speed) == "0") continue;
        out.push_back(to_valid_utf8(p.filename().string()));
    }
    return out;
}

std::optional<InterfaceCounters> ProcfsHostCounters::interface_counters(
    const std::string& name) const {
    // All four statistics files must hold readable numbers, or no counters are returned.
    const fs::path s = sys_ / "class/net" / name / "statistics";
    auto rx = read_number_file(s / "rx_bytes");
    auto tx = read_number_file(s / "tx_bytes");
    auto rx_err = read_number_file(s / "rx_errors");
    auto tx_err = read_number_file(s / "tx_errors");
    if (!rx || !tx || !rx_err || !tx_err) return std::nullopt;
    return InterfaceCounters{*rx, *tx, *rx_err, *tx_err};
}

std::vector<ProcessCounters> ProcfsHostCounters::processes(bool with_io) const {
    std::vector<ProcessCounters> out;
    ProcDirectory dir(proc_);
    std::vector<ProcDirectory::Entry> entries;
    dir.list(entries);
    out.reserve(entries.size());
    std::vector<char> buffer;
    for (const ProcDirectory::Entry& entry : entries) {
        const auto stat = dir.read(entry.pid, "stat", buffer);
        if (!stat) continue;  // it has ended
        auto p = parse_process_stat(entry.pid, *stat);
        if (!p) continue;
        // Integer division drops the fraction: boot time 1000, 2550 start ticks at 100 ticks per
        // second give 1025.
        p->start_time = boot_time_ + p->start_ticks / ticks_per_second_;
        // Resident pages become bytes, saturating: 300 pages of 4096 bytes give 1228800.
        p->memory_bytes = p->memory_bytes > UINT64_MAX / page_size_ ? UINT64_MAX : p->memory_bytes * page_size_;
        if (with_io) {
            // An io file that cannot be read leaves the read and write counts as
            // parse_process_stat left them.
            if (const auto io = dir.read(entry.pid, "io", buffer)) parse_process_io(*io, *p);
        }
        out.push_back(std::move(*p));
    }
    return out;
}

// Lists processes with only pid, start ticks and io counters, parsing stat only for a pid not seen
// in the previous call or seen with a different identity. Unlike a stat failure, which drops the
// process, an unreadable io file still lists it.
std::vector<ProcessCounters> ProcfsHostCounters::process_io() const {
    std::vector<ProcessCounters> out;
    ProcDirectory dir(proc_);
    dir.list(entries_);
    out.reserve(entries_.size());
    std::unordered_map<std::uint32_t, KnownStart> starts;
    starts.reserve(entries_.size());
    for (const ProcDirectory::Entry& entry : entries_) {
        KnownStart known;
        // A reused pid shows a different identity, so its start ticks are read again and not
        // carried over.
        if (const auto it = starts_.find(entry.pid); it != starts_.end() && it->second.identity == entry.identity) {
            known = it->second;
        } else {
            const auto stat = dir.read(entry.pid, "stat", buffer_);
            if (!stat) continue;  // it has ended
            const auto counters = parse_process_stat(entry.pid, *stat);
            if (!counters) continue;
            known = {entry.identity, counters->start_ticks};
        }
        ProcessCounters p;
        p.pid = entry.pid;
        p.start_ticks = known.start_ticks;
        if (const auto io = dir.read(entry.pid, "io", buffer_)) parse_process_io(*io, p);
        starts.emplace(entry.pid, known);
        out.push_back(std::move(p));
    }
    // Replacing the map instead of merging into it drops pids that have ended.
    starts_ = std::move(starts);
    return out;
}

std::optional<std::string> ProcfsHostCounters::process_exe(std::uint32_t pid) const {
    std::error_code ec;
    // Reading the exe link fails for an ended process or one whose link this process may not read,
    // and nullopt is returned.
    fs::path target = fs::read_symlink(proc_ / std::to_string(pid) / "exe", ec);
    if (ec) return std::nullopt;
    return to_valid_utf8(target.native());
}

std::shared_ptr<HostCounters> system_host_counters() { return std::make_shared<ProcfsHostCounters>(); }

}  // namespace tw::platform
