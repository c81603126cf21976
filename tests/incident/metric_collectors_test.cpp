#include "incident/metric_collectors.hpp"

#include <gtest/gtest.h>

#include "incident/fake_host_counters.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using platform::CpuTimes;
using platform::SystemCpuTimes;

class CollectorTest : public ::testing::Test {
  protected:
    FakeHostCounters host;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(UtcTime{});

    void machine(std::uint64_t idle, std::uint64_t total, std::vector<CpuTimes> cores = {}) {
        host.cpu = SystemCpuTimes{CpuTimes{idle, total}, std::move(cores), 0};
    }
};

TEST_F(CollectorTest, CpuUsageOverTheIntervalNeverFromNothing) {
    machine(100, 200, {{50, 100}, {50, 100}});
    CpuCollector cpu(host);
    machine(130, 400, {{60, 200}, {70, 200}});
    auto m = cpu.collect();
    EXPECT_FLOAT_EQ(m.usage_percent, 85.0f);
    EXPECT_EQ(m.per_core_percent, (std::vector<float>{90.0f, 80.0f}));

    // No time passed, a counter that went backwards, an unreadable file:
    // usage 0, never a full machine that would open an incident.
    m = cpu.collect();
    EXPECT_EQ(m.usage_percent, 0.0f);
    machine(0, 10, {{0, 5}});
    EXPECT_EQ(cpu.collect().usage_percent, 0.0f);
    host.cpu.reset();
    m = cpu.collect();
    EXPECT_EQ(m.usage_percent, 0.0f);
    EXPECT_EQ(m.per_core_percent, (std::vector<float>{0.0f}));
}

TEST_F(CollectorTest, MemoryUsage) {
    MemoryCollector memory(host);
    host.memory = platform::MemoryStatus{1000, 250};
    auto m = memory.collect();
    EXPECT_EQ(m.used_bytes, 750u);
    EXPECT_FLOAT_EQ(m.usage_percent, 75.0f);
    for (auto status : {platform::MemoryStatus{0, 0}, platform::MemoryStatus{100, 200}}) {
        host.memory = status;
        m = memory.collect();
        EXPECT_EQ(m.usage_percent, 0.0f);
        EXPECT_EQ(m.used_bytes, 0u);
    }
    host.memory.reset();
    EXPECT_EQ(memory.collect().total_bytes, 0u);
}

TEST_F(CollectorTest, DiskVolumesAndUsage) {
    auto volume = [](std::string mount, std::string fs, std::uint64_t total, std::uint64_t free,
                     std::uint64_t id = 1) {
        return platform::Volume{std::move(mount), std::move(fs), {total, free, id}};
    };
    host.volume_list = {volume("/", "ext4", 1000, 600),
                        volume("/run", "tmpfs", 100, 0),
                        volume("/home/u/remote", "fuse.sshfs", 100, 0),
                        volume("/data", "xfs", 1000, 100, 2),
                        volume("/weird", "Proc", 100, 50),
                        volume("/empty", "ext4", 0, 0),
                        volume("/grown", "ext4", 100, 50, 3)};
    host.space = {{"/", {1000, 500, 1}}, {"/data", {1000, 50, 9}}, {"/grown", {400, 300, 3}}};
    DiskCollector disks(host, clock);
    auto m = disks.collect();

    std::vector<std::string> reported;
    for (const auto& d : m.disks) reported.push_back(d.mount_point);
    EXPECT_EQ(reported, (std::vector<std::string>{"/", "/data", "/weird", "/empty", "/grown"}));
    EXPECT_FLOAT_EQ(m.disks[0].usage_percent, 50.0f);
    // Another file system answers for /data (it was unmounted): last value kept.
    EXPECT_EQ(m.disks[1].available_bytes, 100u);
    EXPECT_FLOAT_EQ(m.disks[1].usage_percent, 90.0f);
    // Size 0: never asked, usage 0.
    EXPECT_EQ(m.disks[3].usage_percent, 0.0f);
    EXPECT_EQ(std::count(host.space_queries.begin(), host.space_queries.end(), "/empty"), 0);
    // A volume that grew since it was listed: more free than the listed
    // size gives 0, not a wrapped usage and a false incident.
    EXPECT_EQ(m.disks[4].total_bytes, 100u);
    EXPECT_EQ(m.disks[4].usage_percent, 0.0f);
    EXPECT_FLOAT_EQ(m.max_usage_percent, 90.0f);

    host.volume_list = {volume("/run", "tmpfs", 100, 0)};
    DiskCollector none(host, clock);
    m = none.collect();
    EXPECT_TRUE(m.disks.empty());
    EXPECT_EQ(m.max_usage_percent, 0.0f);
}

TEST_F(CollectorTest, DiskTransferRatesFromItsOwnProcessView) {
    host.table = {process_counters(1, "a", 0, 1000, 100), process_counters(2, "b", 0, 500, 0)};
    DiskCollector disks(host, clock);
    ProcessCollector processes(host, clock);  // its own view: does not disturb the disk's
    clock->advance(2s);
    host.table = {process_counters(1, "a", 0, 3000, 300), process_counters(2, "b", 0, 100, 0),
                  process_counters(3, "new", 0, 400, 0)};
    processes.collect(10);
    auto m = disks.collect();
    // a: +2000/+200; b went backwards: 0; the new process counts from zero.
    EXPECT_DOUBLE_EQ(m.read_bytes_per_sec, 1200.0);
    EXPECT_DOUBLE_EQ(m.write_bytes_per_sec, 100.0);
    // Same clock reading: divided by 0.001 s, not by zero.
    host.table[0].read_bytes = 3001;
    m = disks.collect();
    EXPECT_DOUBLE_EQ(m.read_bytes_per_sec, 1000.0);
}

TEST_F(CollectorTest, NetworkRatesAndUnreadableInterfaces) {
    host.interfaces = {"eth0", "eth1"};
    host.counters = {{"eth0", {1000, 2000, 1, 1}}, {"eth1", {0, 0, 0, 0}}};
    NetworkCollector network(host, clock);
    clock->advance(2s);
    host.counters = {{"eth0", {3000, 2000, 4, 2}}, {"eth1", {500, 100, 0, 0}}};
    auto m = network.collect();
    ASSERT_EQ(m.interfaces.size(), 2u);
    EXPECT_DOUBLE_EQ(m.interfaces[0].rx_bytes_per_sec, 1000.0);
    EXPECT_EQ(m.interfaces[0].errors, 4u);
    EXPECT_DOUBLE_EQ(m.rx_bytes_per_sec, 1250.0);
    EXPECT_DOUBLE_EQ(m.tx_bytes_per_sec, 50.0);

    // eth1 cannot be read: its last pair over the new elapsed time; eth0
    // reset its counters: 0.
    clock->advance(4s);
    host.counters = {{"eth0", {10, 10, 0, 0}}};
    m = network.collect();
    EXPECT_DOUBLE_EQ(m.interfaces[0].rx_bytes_per_sec, 0.0);
    EXPECT_DOUBLE_EQ(m.interfaces[1].rx_bytes_per_sec, 125.0);
}

TEST_F(CollectorTest, ProcessesSortedByLoadAndCut) {
    machine(0, 0, {{0, 0}, {0, 0}, {0, 0}, {0, 0}});
    host.table = {process_counters(1, "idle-a", 0), process_counters(2, "ten", 0),
                  process_counters(3, "reader", 0), process_counters(4, "idle-b", 0),
                  process_counters(5, "busy", 0)};
    host.exes = {{5, "/usr/bin/busy"}};
    ProcessCollector processes(host, clock);
    clock->advance(1s);
    machine(0, 1000, {{0, 250}, {0, 250}, {0, 250}, {0, 250}});
    host.table = {process_counters(1, "idle-a", 0), process_counters(2, "ten", 25),
                  process_counters(3, "reader", 24, 1'000'000 - 500'000, 500'000),
                  process_counters(4, "idle-b", 0), process_counters(5, "busy", 400)};
    auto all = processes.collect(99);
    ASSERT_EQ(all.size(), 5u);
    std::vector<std::string> order;
    for (const auto& p : all) order.push_back(p.name);
    // 9.6 % plus 1 MB/s (key 10.6) ranks above 10 %; equal keys keep table order.
    EXPECT_EQ(order, (std::vector<std::string>{"busy", "reader", "ten", "idle-a", "idle-b"}));
    // Share of all processors' time, times the processors: above 100 on
    // a machine with several.
    EXPECT_FLOAT_EQ(all[0].cpu_percent, 160.0f);
    EXPECT_EQ(all[0].exe, "/usr/bin/busy");
    EXPECT_FLOAT_EQ(all[2].cpu_percent, 10.0f);

    EXPECT_TRUE(processes.collect(0).empty());
    EXPECT_EQ(processes.collect(2).size(), 2u);
    // Paths are read once per process.
    EXPECT_EQ(host.exe_reads, 5);
}

TEST_F(CollectorTest, ProcessIdentityAndNames) {
    machine(0, 0, {{0, 0}});
    host.table = {process_counters(7, "old", 50, 0, 0, 100)};
    ProcessCollector processes(host, clock);
    machine(0, 100, {{0, 100}});
    // The id came back with another start time: a new process, from zero.
    host.table = {process_counters(7, "averyveryverylo", 30, 0, 0, 200)};
    host.exes = {{7, "/opt/averyveryverylongname"}};
    auto p = processes.collect(5);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_FLOAT_EQ(p[0].cpu_percent, 30.0f);
    // The kernel keeps 15 bytes of a name; the path gives the rest.
    EXPECT_EQ(p[0].name, "averyveryverylongname");
    // No time passed on the machine: 0 %, not a division by zero.
    EXPECT_EQ(processes.collect(5)[0].cpu_percent, 0.0f);
}

}  // namespace
}  // namespace tw
