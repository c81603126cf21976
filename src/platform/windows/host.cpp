/*
 * Reads the physical DNS host name, keeps the part before its first dot and returns it as UTF-8;
 * kUnknownHost is returned when no name is known.
 */
#include "platform/host.hpp"

#include "platform/windows/win32.hpp"

namespace tw::platform {

std::optional<std::string> physical_dns_hostname_if_known() {
    DWORD size = 0;
    // Called without a buffer, only to learn the length needed.
    GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
    if (size == 0) return std::nullopt;
    std::wstring name(size, L'\0');
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) return std::nullopt;
    name.resize(size);
    name = name.substr(0, name.find(L'.'));
    if (name.empty()) return std::nullopt;
    return win::utf8_from_wide(name);
}

std::string physical_dns_hostname() { return physical_dns_hostname_if_known().value_or(kUnknownHost); }

}  // namespace tw::platform
