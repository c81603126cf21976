// Which rows of the interface table the network collector counts, over
// tables shaped like a real server's: every adapter is listed again for
// each filter module bound to it, with the adapter's address, speed, state
// and counters, and only the interface flags tell the copies apart.
#include "platform/windows/interface_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace tw {
namespace {

namespace win = platform::win;
using ::testing::ElementsAre;

// Default link speed for every shape, so a row counts on speed unless a case sets it to zero.
constexpr ULONG64 k10Gbit = 10'000'000'000ULL;

// Aggregate initialisation fills these fields in order (alias, type, hardware, filter, status,
// media, address length, speed), so `{L"Ethernet"}` alone is an up, connected hardware Ethernet
// adapter with a six-byte address at 10 Gbit/s, and each case below only spells out fields up to
// the last one it changes.
struct RowShape {
    const wchar_t* alias;
    IFTYPE type = IF_TYPE_ETHERNET_CSMACD;
    bool hardware = true;
    bool filter = false;
    IF_OPER_STATUS status = IfOperStatusUp;
    NET_IF_MEDIA_CONNECT_STATE media = MediaConnectStateConnected;
    ULONG address_length = 6;
    ULONG64 speed = k10Gbit;
};

// Every row gets the same address bytes, speeds and octet counters, so an adapter and its filter
// copies differ only in the flags set from the shape. ConnectorPresent follows the hardware flag.
MIB_IF_ROW2 row(const RowShape& shape) {
    MIB_IF_ROW2 r{};
    wcsncpy(r.Alias, shape.alias, IF_MAX_STRING_SIZE);
    r.Type = shape.type;
    r.InterfaceAndOperStatusFlags.HardwareInterface = shape.hardware;
    r.InterfaceAndOperStatusFlags.FilterInterface = shape.filter;
    r.InterfaceAndOperStatusFlags.ConnectorPresent = shape.hardware;
    r.OperStatus = shape.status;
    r.MediaConnectState = shape.media;
    r.PhysicalAddressLength = shape.address_length;
    // Address bytes run 0x10, 0x11, … up to the length; a length of 0 (the loopback) leaves the
    // zeroed address.
    for (ULONG i = 0; i < shape.address_length; ++i) r.PhysicalAddress[i] = static_cast<UCHAR>(0x10 + i);
    r.TransmitLinkSpeed = r.ReceiveLinkSpeed = shape.speed;
    r.InOctets = 123'456'789;
    r.OutOctets = 98'765'432;
    return r;
}

// Rows keep the order of the shapes, which is the order the expected names are checked in.
std::vector<MIB_IF_ROW2> table(std::initializer_list<RowShape> shapes) {
    std::vector<MIB_IF_ROW2> rows;
    for (const RowShape& s : shapes) rows.push_back(row(s));
    return rows;
}

// Two of the filter rows below are marked hardware as well as filter, so only the FilterInterface
// flag can keep them out.
TEST(InterfaceTable, AnAdapterCountsOnceWhateverFiltersAreBoundToIt) {
    // Filter interfaces carry the adapter's address, speed and state; on
    // some systems they are marked as hardware too.
    const std::vector<MIB_IF_ROW2> rows = table({
        {L"Loopback Pseudo-Interface 1", IF_TYPE_SOFTWARE_LOOPBACK, false, false, IfOperStatusUp,
         MediaConnectStateUnknown, 0, 1'073'741'824},
        {L"Ethernet"},
        {L"Ethernet-WFP Native MAC Layer LightWeight Filter-0000", IF_TYPE_ETHERNET_CSMACD, false, true},
        {L"Ethernet-QoS Packet Scheduler-0000", IF_TYPE_ETHERNET_CSMACD, false, true},
        {L"Ethernet-WFP 802.3 MAC Layer LightWeight Filter-0000", IF_TYPE_ETHERNET_CSMACD, true, true},
        {L"Ethernet 2"},
        {L"Ethernet 2-WFP Native MAC Layer LightWeight Filter-0000", IF_TYPE_ETHERNET_CSMACD, true, true},
        {L"Ethernet 2-QoS Packet Scheduler-0000", IF_TYPE_ETHERNET_CSMACD, true, true},
    });
    // ElementsAre checks both the order and that exactly these two rows count: the loopback and
    // all four filter copies are dropped.
    EXPECT_THAT(win::counted_interface_names(rows), ElementsAre("Ethernet", "Ethernet 2"));
}

TEST(InterfaceTable, OnlyConnectedHardwareWithAnAddressAndASpeedCounts) {
    struct Case {
        const char* what;
        RowShape shape;
        bool counted;
    };
    // The WAN miniport is up, connected, Ethernet and has an address and speed; only its missing
    // hardware flag keeps it out.
    const Case cases[] = {
        {"a connected adapter", {L"Ethernet"}, true},
        {"a disconnected adapter", {L"Wi-Fi", IF_TYPE_IEEE80211, true, false, IfOperStatusDown,
                                    MediaConnectStateDisconnected}, false},
        {"an adapter that is down", {L"Ethernet 3", IF_TYPE_ETHERNET_CSMACD, true, false, IfOperStatusDown}, false},
        {"an adapter without a link speed", {L"Ethernet 4", IF_TYPE_ETHERNET_CSMACD, true, false, IfOperStatusUp,
                                             MediaConnectStateConnected, 6, 0}, false},
        {"a filter module of an adapter", {L"Ethernet-QoS Packet Scheduler-0000", IF_TYPE_ETHERNET_CSMACD, true,
                                           true}, false},
        {"a tunnel", {L"Teredo Tunneling Pseudo-Interface", IF_TYPE_TUNNEL, false, false, IfOperStatusUp,
                      MediaConnectStateConnected, 8, 1'073'741'824}, false},
        {"a WAN miniport", {L"Local Area Connection* 1", IF_TYPE_ETHERNET_CSMACD, false, false}, false},
        {"the loopback", {L"Loopback Pseudo-Interface 1", IF_TYPE_SOFTWARE_LOOPBACK, false, false, IfOperStatusUp,
                          MediaConnectStateUnknown, 0, 1'073'741'824}, false},
    };
    // The case's label is streamed into the failure message, so a failure names the row shape that
    // was judged wrongly.
    for (const Case& c : cases) EXPECT_EQ(win::counted_interface(row(c.shape)), c.counted) << c.what;
}

}  // namespace
}  // namespace tw
