/*
 * Decides, row by row, which entries of the interface table are counted, and collects the UTF-8
 * aliases of those rows in table order.
 */
#include "platform/windows/interface_table.hpp"

namespace tw::platform::win {

bool counted_interface(const MIB_IF_ROW2& row) {
    // Every condition must hold for a row to count; a link speed of zero in both directions leaves
    // the row out.
    return row.InterfaceAndOperStatusFlags.HardwareInterface && !row.InterfaceAndOperStatusFlags.FilterInterface &&
           row.OperStatus == IfOperStatusUp && row.MediaConnectState != MediaConnectStateDisconnected &&
           row.PhysicalAddressLength > 0 && row.Type != IF_TYPE_SOFTWARE_LOOPBACK &&
           (row.TransmitLinkSpeed != 0 || row.ReceiveLinkSpeed != 0);
}

std::vector<std::string> counted_interface_names(std::span<const MIB_IF_ROW2> rows) {
    std::vector<std::string> out;
    for (const MIB_IF_ROW2& row : rows)
        if (counted_interface(row)) out.push_back(utf8_from_wide(row.Alias));
    return out;
}

}  // namespace tw::platform::win
