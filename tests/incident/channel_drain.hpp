// Everything waiting in a channel, without blocking.
#pragma once

#include <vector>

#include "core/channel.hpp"

namespace tw {

template <class T>
std::vector<T> drain(Receiver<T>& receiver) {
    std::vector<T> out;
    T item;
    while (receiver.try_recv(item) == RecvStatus::Value) out.push_back(std::move(item));
    return out;
}

}  // namespace tw
