// The interface of an event forwarder (NDJSON file, syslog).
//
// The security pipeline owns the forwarders and is their only caller: it
// forwards each event after its batch has committed and flushes every
// forwarder once when it stops.
#pragma once

#include <string_view>

#include "core/event.hpp"

namespace tw {

class Forwarder {
public:
    virtual ~Forwarder() = default;

    // "ndjson" or "syslog", for the pipeline's log field `forwarder`.
    virtual std::string_view name() const = 0;
    // Sends or writes one committed event; throws on failure.
    virtual void forward(const Event& event) = 0;
    // Pushes buffered output out. Swallows its own errors: never throws.
    virtual void flush() = 0;
};

}  // namespace tw
