// The socket-address code both systems share: POSIX and Winsock name the
// address structures and conversions alike (sockaddr_in, inet_pton,
// htons). Included once, by each system's socket.cpp, after its own socket
// headers.
#pragma once

#include <fmt/format.h>

#include <cstring>

#include "platform/socket.hpp"

namespace tw::platform {

AddressFamily SocketAddress::family() const {
    switch (reinterpret_cast<const sockaddr_storage*>(storage.data())->ss_family) {
        case AF_INET: return AddressFamily::IPv4;
        case AF_INET6: return AddressFamily::IPv6;
        default: return AddressFamily::Other;
    }
}

std::uint16_t SocketAddress::port() const {
    if (family() == AddressFamily::IPv6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(storage.data())->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(storage.data())->sin_port);
}

std::string SocketAddress::to_string() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (family() == AddressFamily::IPv6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(storage.data())->sin6_addr, text,
                  sizeof text);
        return fmt::format("[{}]:{}", text, port());
    }
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(storage.data())->sin_addr, text, sizeof text);
    return fmt::format("{}:{}", text, port());
}

std::optional<SocketAddress> ip_literal_address(std::string_view host, std::uint16_t port) {
    const std::string text(host);
    SocketAddress address;
    auto& in4 = *reinterpret_cast<sockaddr_in*>(address.storage.data());
    auto& in6 = *reinterpret_cast<sockaddr_in6*>(address.storage.data());
    if (inet_pton(AF_INET, text.c_str(), &in4.sin_addr) == 1) {
        in4.sin_family = AF_INET;
        in4.sin_port = htons(port);
        address.length = sizeof in4;
        return address;
    }
    address = SocketAddress{};
    if (inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr) == 1) {
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        address.length = sizeof in6;
        return address;
    }
    return std::nullopt;
}

namespace detail {

// The addresses of a resolver's answer list (addrinfo or ADDRINFOW), in
// its order.
template <class AddressInfo>
std::vector<SocketAddress> addresses_of(const AddressInfo* found) {
    std::vector<SocketAddress> addresses;
    for (const AddressInfo* a = found; a != nullptr; a = a->ai_next) {
        SocketAddress address;
        if (a->ai_addrlen > address.storage.size()) continue;
        std::memcpy(address.storage.data(), a->ai_addr, a->ai_addrlen);
        address.length = static_cast<std::uint32_t>(a->ai_addrlen);
        addresses.push_back(address);
    }
    return addresses;
}

}  // namespace detail

}  // namespace tw::platform
