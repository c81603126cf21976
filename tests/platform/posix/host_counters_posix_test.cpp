/*
 * Checks the Linux procfs and sysfs readers. It first tests the text parsers for /proc/stat,
 * meminfo, mounts and a process's stat and io files, then runs ProcfsHostCounters on fixture trees
 * built in temporary folders, and finally on this machine. The parsers give no result for input
 * they cannot read. The host reader skips entries it cannot parse. ProcfsHostCounters keeps state
 * between calls: its I/O reading remembers a process's start per directory, so the order of writes
 * and readings in those tests matters.
 */
#include "platform/posix/procfs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "test_support.hpp"

namespace tw {
namespace {

using namespace platform;

TEST(HostCounters, ProcStatLines) {
    // Cpu fields are user, nice, system, idle, iowait, irq, softirq, steal, guest and guest_nice.
    // On the aggregate line, idle 800 + iowait 40 = 840, and the first eight add to
    // 100+5+50+800+40+3+2+1 = 1001.
    auto t = parse_proc_stat(
        "cpu  100 5 50 800 40 3 2 1 7 0\n"
        "cpu0 60 0 20 400 20 1 1 0 0 0\n"
        "cpu1 40 5 30 400 20 2 1 1 7 0\n"
        "cpufreq 1 2 3 4\n"  // not a processor line
        "cpu2 x 1 1 1\n"     // unreadable processor line: skipped
        "intr 12345 0 0\n"
        "btime 1700000000\n");
    ASSERT_TRUE(t);
    // idle + iowait; total of the first eight fields (guest time is inside user).
    EXPECT_EQ(t->all, (CpuTimes{840, 1001}));
    ASSERT_EQ(t->cores.size(), 2u);
    // For cpu0, idle 400 + iowait 20 = 420 and the total is 60+0+20+400+20+1+1+0 = 502. cpu1 sums
    // to 499 the same way. cpufreq and cpu2 are not counted, so two cores remain.
    EXPECT_EQ(t->cores[0], (CpuTimes{420, 502}));
    EXPECT_EQ(t->cores[1], (CpuTimes{420, 499}));
    EXPECT_EQ(t->boot_time, 1700000000u);

    // Each of these lacks what a reading needs: there is no text at all, an aggregate line with
    // two fields, or only a per-core line.
    EXPECT_FALSE(parse_proc_stat(""));
    EXPECT_FALSE(parse_proc_stat("cpu 1 2\nbtime 5\n"));
    EXPECT_FALSE(parse_proc_stat("cpu0 1 2 3 4 5\n"));
}

TEST(HostCounters, MemInfoPrefersAvailable) {
    auto m = parse_meminfo(
        "MemTotal:       16000 kB\nMemFree:  1000 kB\nMemAvailable:   8000 kB\nCached: 500 kB\n");
    ASSERT_TRUE(m);
    // Values are given in kB and multiplied by 1024 into bytes.
    EXPECT_EQ(m->total_bytes, 16000u * 1024);
    EXPECT_EQ(m->available_bytes, 8000u * 1024);
    // Kernels without MemAvailable: free plus buffers plus page cache.
    m = parse_meminfo("MemTotal: 100 kB\nMemFree: 10 kB\nBuffers: 5 kB\nCached: 20 kB\n");
    ASSERT_TRUE(m);
    // Free 10 + buffers 5 + cached 20 = 35 kB.
    EXPECT_EQ(m->available_bytes, 35u * 1024);
    // Without MemTotal there is no reading at all.
    EXPECT_FALSE(parse_meminfo("MemFree: 10 kB\n"));
    m = parse_meminfo("MemTotal: 99999999999999999999 kB\n");  // beyond 64 bits: unreadable line
    // With its only MemTotal line unreadable, the text gives no result.
    EXPECT_FALSE(m);
    m = parse_meminfo("MemTotal: 18446744073709551615 kB\nMemAvailable: 1 kB\n");
    ASSERT_TRUE(m);
    // UINT64_MAX kB times 1024 would overflow, so the byte count stops at the largest value.
    EXPECT_EQ(m->total_bytes, UINT64_MAX);  // saturates instead of wrapping
}

TEST(HostCounters, MountsUnescapeOctal) {
    // Fields are split at blanks. Blanks, tabs and backslashes inside a field are written as
    // three-digit octal escapes: \040, \011 and \134.
    auto mounts = parse_mounts(
        "/dev/vda / ext4 rw,relatime 0 0\n"
        "server:/x /mnt/with\\040blank\\011tab\\134 nfs4 rw 0 0\n"
        "odd \\777 ext4\n"
        "short line\n"
        "tmpfs /run tmpfs rw 0 0");
    // Five lines give four entries. "short line" has too few fields and is dropped. "odd \777
    // ext4" is kept without options or counters, and the last line is read without a final
    // newline.
    ASSERT_EQ(mounts.size(), 4u);
    EXPECT_EQ(mounts[0], (MountEntry{"/", "ext4"}));
    EXPECT_EQ(mounts[1], (MountEntry{"/mnt/with blank\ttab\\", "nfs4"}));
    EXPECT_EQ(mounts[2].mount_point, "\xef\xbf\xbd");  // \777 is no byte: invalid text is replaced
    EXPECT_EQ(mounts[3], (MountEntry{"/run", "tmpfs"}));
}

TEST(HostCounters, ProcessStatWithHostileName) {
    // The name runs to the last ")", so blanks and parentheses inside it
    // cannot shift the fields.
    const std::string stat =
        "42 (a) (b c) R 7 42 42 0 -1 4194560 100 0 0 0 150 50 0 0 20 0 1 0 12345 1000000 321 "
        "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
    // After the name: state R, parent 7, utime 150 + stime 50 = cpu_ticks 200, starttime 12345,
    // then the resident count 321 after vsize 1000000.
    auto p = parse_process_stat(42, stat);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "a) (b c");
    EXPECT_TRUE(p->running);
    EXPECT_EQ(p->parent_pid, 7u);
    EXPECT_EQ(p->cpu_ticks, 200u);
    EXPECT_EQ(p->start_ticks, 12345u);
    EXPECT_EQ(p->memory_bytes, 321u);  // pages
    EXPECT_FALSE(p->kernel_thread);

    // The flags are field 9 of the line. These mark a kernel thread, while the flags of process 42
    // do not.
    auto kthread = parse_process_stat(2, "2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 0 0 0 0 20 0 1 0 3 0 0 0");
    ASSERT_TRUE(kthread);
    EXPECT_TRUE(kthread->kernel_thread);  // flags 0x208040

    // Markup and control characters stay as they are (the report writers
    // escape them); bytes that are not UTF-8 are replaced here.
    auto odd = parse_process_stat(
        43, "43 (<b>\x01\xff\n) S 1 1 1 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 5 0 1 0");
    ASSERT_TRUE(odd);
    // Only the \xff byte changes. The control byte and the newline inside the parentheses stay in
    // the name.
    EXPECT_EQ(odd->name, "<b>\x01\xef\xbf\xbd\n");

    // Parent 0 means no parent, and state S is not running. A negative resident count of -5 reads
    // as 0 bytes.
    auto root = parse_process_stat(1, "1 (init) S 0 1 1 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 5 0 -5 0");
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->parent_pid);
    EXPECT_FALSE(root->running);
    EXPECT_EQ(root->memory_bytes, 0u);

    // These are refused: empty text, no parentheses, too few fields, a ")" before the "(", and a
    // parent that is not a number.
    for (const char* bad : {"", "42 no parens R 1", "42 (x) R 1 2 3",
                            "42 )x( R 7 42 42 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 5 0 1 0",
                            "42 (x) R y 42 42 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 5 0 1 0"})
        EXPECT_FALSE(parse_process_stat(42, bad)) << bad;
}

TEST(HostCounters, ProcessIoUsesAllTransfers) {
    ProcessCounters p;
    // rchar and wchar count every byte passed through read and write calls, cached or not, and
    // fill read_bytes and write_bytes. The storage-level read_bytes 4096 is ignored.
    EXPECT_TRUE(parse_process_io(
        "rchar: 1000\nwchar: 20\nsyscr: 5\nread_bytes: 4096\nwrite_bytes: 0\n", p));
    EXPECT_EQ(p.read_bytes, 1000u);
    EXPECT_EQ(p.write_bytes, 20u);
    ProcessCounters q;
    // Without a wchar line the text is refused and the counters stay unset.
    EXPECT_FALSE(parse_process_io("rchar: 1000\n", q));
    EXPECT_FALSE(q.read_bytes);
}

TEST(HostCounters, ReadsAFixtureTree) {
    TempDir proc, sys;
    write_file(proc.path() / "stat", "cpu 1 2 3 4 5 6 7 8\ncpu0 1 2 3 4 5 6 7 8\nbtime 1000\n");
    write_file(proc.path() / "meminfo", "MemTotal: 4 kB\nMemAvailable: 1 kB\n");
    write_file(proc.path() / "self/mounts", "/dev/x / ext4 rw 0 0\n");
    // The stat start is in clock ticks since boot. ticks*30 is 30 seconds, so with btime 1000 the
    // process starts at 1030.
    const long ticks = sysconf(_SC_CLK_TCK);
    write_file(proc.path() / "77/stat", "77 (worker) R 1 77 77 0 -1 0 0 0 0 0 10 5 0 0 20 0 1 0 " +
                                            std::to_string(ticks * 30) + " 0 2 0\n");
    write_file(proc.path() / "77/io", "rchar: 9\nwchar: 8\n");
    std::filesystem::create_symlink("/usr/bin/worker", proc.path() / "77/exe");
    // 78 has an unreadable stat, and self-not-a-pid is no pid, so neither shows among the
    // processes.
    write_file(proc.path() / "78/stat", "garbage");
    write_file(proc.path() / "self-not-a-pid/stat", "1 (x) R 0");
    // Of these five, only eth0 and veth come back. lo (state unknown, no speed file), eth1 (down)
    // and dead (speed 0) are left out. veth's -1 does not exclude it.
    for (auto [name, address, state, speed] :
         {std::tuple{"eth0", "52:54:00:12:34:56", "up", "1000"},
          std::tuple{"lo", "00:00:00:00:00:00", "unknown", ""},
          std::tuple{"eth1", "52:54:00:12:34:57", "down", "1000"},
          std::tuple{"veth", "aa:bb:cc:dd:ee:ff", "up", "-1"},
          std::tuple{"dead", "aa:bb:cc:dd:ee:00", "up", "0"}}) {
        auto dir = sys.path() / "class/net" / name;
        write_file(dir / "address", std::string(address) + "\n");
        write_file(dir / "operstate", std::string(state) + "\n");
        // An empty speed means no speed file is written.
        if (*speed) write_file(dir / "speed", std::string(speed) + "\n");
    }
    write_file(sys.path() / "class/net/eth0/statistics/rx_bytes", "100\n");
    write_file(sys.path() / "class/net/eth0/statistics/tx_bytes", "200\n");
    write_file(sys.path() / "class/net/eth0/statistics/rx_errors", "1\n");
    write_file(sys.path() / "class/net/eth0/statistics/tx_errors", "2\n");

    ProcfsHostCounters host(proc.path(), sys.path());
    ASSERT_TRUE(host.cpu_times());
    EXPECT_EQ(host.memory_status()->total_bytes, 4096u);
    auto volumes = host.volumes();
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].mount_point, "/");
    EXPECT_GT(volumes[0].space.total_bytes, 0u);  // this machine's root file system

    auto names = host.network_interfaces();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"eth0", "veth"}));
    auto c = host.interface_counters("eth0");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->tx_bytes, 200u);
    // veth has no statistics files, so there are no counters for it.
    EXPECT_FALSE(host.interface_counters("veth"));

    auto processes = host.processes(true);
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0].pid, 77u);
    EXPECT_EQ(processes[0].start_time, 1030u);
    // The stat line's resident count of 2 pages is turned into bytes by the page size.
    EXPECT_EQ(processes[0].memory_bytes, 2u * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(processes[0].read_bytes, 9u);
    EXPECT_EQ(host.process_exe(77), "/usr/bin/worker");
    // 78 has no exe link.
    EXPECT_FALSE(host.process_exe(78));

    // Roots that do not exist give empty results, not failures.
    ProcfsHostCounters missing(proc.path() / "nothing", sys.path() / "nothing");
    EXPECT_FALSE(missing.cpu_times());
    EXPECT_TRUE(missing.processes(true).empty());
    EXPECT_TRUE(missing.network_interfaces().empty());
    EXPECT_TRUE(missing.volumes().empty());
}

// The I/O reading takes a process's start from its stat line only when
// its directory is new to the reader; a process under a reused id has a
// directory of its own (the one that went is kept aside, so its inode
// number is not handed out again).
TEST(HostCounters, IoReadingReadsTheStatLineOnlyOfANewDirectory) {
    namespace fs = std::filesystem;
    TempDir proc;
    int gone = 0;
    // Builds the pid directory under "next" and renames it into place, so the stat and io files
    // are there the moment the pid directory appears. An existing directory of that pid is moved
    // to gone.N first.
    const auto start_process = [&](int pid, int start, int read) {
        const fs::path dir = proc.path() / std::to_string(pid);
        if (fs::exists(dir)) fs::rename(dir, proc.path() / ("gone." + std::to_string(++gone)));
        const fs::path next = proc.path() / "next";
        write_file(next / "stat", fmt::format("{} (w) S 1 1 1 0 -1 0 0 0 0 0 10 5 0 0 20 0 1 0 {} 0 2 0\n", pid, start));
        write_file(next / "io", fmt::format("rchar: {}\nwchar: 8\n", read));
        fs::rename(next, dir);
    };
    start_process(77, 300, 9);
    // The one folder serves as both roots, since only process data is read here.
    ProcfsHostCounters host(proc.path(), proc.path());
    // gone.N and next are not pid names, so each reading finds only 77.
    const auto read_once = [&] {
        const std::vector<ProcessCounters> all = host.process_io();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? ProcessCounters{} : all[0];
    };
    ProcessCounters p = read_once();
    EXPECT_EQ(p.pid, 77u);
    EXPECT_EQ(p.start_ticks, 300u);
    EXPECT_EQ(p.read_bytes, 9u);
    EXPECT_EQ(p.write_bytes, 8u);
    // The same directory: its stat line is not read again.
    write_file(proc.path() / "77/stat", "77 (w) S 1 1 1 0 -1 0 0 0 0 0 10 5 0 0 20 0 1 0 999 0 2 0\n");
    write_file(proc.path() / "77/io", "rchar: 19\nwchar: 8\n");
    p = read_once();
    EXPECT_EQ(p.start_ticks, 300u);
    EXPECT_EQ(p.read_bytes, 19u);
    // A new process under the same id.
    start_process(77, 500, 1);
    p = read_once();
    EXPECT_EQ(p.start_ticks, 500u);
    EXPECT_EQ(p.read_bytes, 1u);
    // processes() reads the stat line each time and so agrees with the new start.
    EXPECT_EQ(host.processes(true)[0].start_ticks, 500u);
}

// Runs against the real /proc and /sys of the machine running the tests.
TEST(HostCounters, ThisHostReadsPlausibly) {
    ProcfsHostCounters host;
    auto cpu = host.cpu_times();
    ASSERT_TRUE(cpu);
    EXPECT_FALSE(cpu->cores.empty());
    EXPECT_GT(host.memory_status()->total_bytes, 0u);
    auto self = host.processes(true);
    bool found = false;
    for (const auto& p : self) found = found || p.pid == static_cast<std::uint32_t>(getpid());
    EXPECT_TRUE(found);
    const auto me = static_cast<std::uint32_t>(getpid());
    // The first reading takes the start from the stat line, the second from what the reader kept,
    // and both must match processes().
    for (int reading = 0; reading < 2; ++reading) {
        const auto io = host.process_io();
        const auto mine = std::find_if(io.begin(), io.end(), [&](const ProcessCounters& p) { return p.pid == me; });
        ASSERT_NE(mine, io.end());
        const auto full = std::find_if(self.begin(), self.end(), [&](const ProcessCounters& p) { return p.pid == me; });
        EXPECT_EQ(mine->start_ticks, full->start_ticks);
        // The test process has read files by now, so rchar is above zero.
        EXPECT_TRUE(mine->read_bytes);
    }
    EXPECT_TRUE(host.process_exe(static_cast<std::uint32_t>(getpid())));
}

}  // namespace
}  // namespace tw
