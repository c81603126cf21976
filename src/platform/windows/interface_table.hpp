// Which rows of the system's interface table the network collector counts.
// Besides each adapter, the table lists the filter modules bound to it
// ("Ethernet-WFP Native MAC Layer LightWeight Filter-0000", "Ethernet-QoS
// Packet Scheduler-0000"), each with the adapter's address, speed, state
// and byte counters: counting them would count the adapter's traffic once
// per filter. Only hardware interfaces that are not filters are counted,
// and of them those that are up and connected, with a hardware address
// and a link speed.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/windows/win32.hpp"
// The interface-table types need the networking headers before their own.
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

namespace tw::platform::win {

bool counted_interface(const MIB_IF_ROW2& row);

// The names (aliases) of the counted rows, in table order.
std::vector<std::string> counted_interface_names(std::span<const MIB_IF_ROW2> rows);

}  // namespace tw::platform::win
