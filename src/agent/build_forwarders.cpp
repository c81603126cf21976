/*
 * Builds the forwarders for the security start-up from the `forward` settings, NDJSON first and
 * then syslog, each only when enabled. Each build runs through add_forwarder, which catches
 * whatever it throws and logs it, so the returned list can be shorter than the enabled set, or
 * empty.
 */
#include "agent/build_forwarders.hpp"

#include <exception>
#include <string_view>

#include "forward/ndjson_forwarder.hpp"
#include "forward/syslog_forwarder.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace tw {

namespace {

// Adds the forwarder that `open` builds, or logs why there is none.
template <class Open>
void add_forwarder(std::vector<std::unique_ptr<Forwarder>>& list, std::string_view disabled_message,
                   Open&& open) {
    // Any exception type is caught, so one forwarder that fails never keeps the other from being
    // built.
    try {
        list.push_back(open());
    } catch (...) {
        log::error(disabled_message, {{"error", error_message(std::current_exception())}});
    }
}

}  // namespace

std::vector<std::unique_ptr<Forwarder>> build_forwarders(const Config& config,
                                                         std::shared_ptr<const Clock> clock,
                                                         std::uint32_t process_id) {
    std::vector<std::unique_ptr<Forwarder>> forwarders;
    if (config.forward.ndjson.enabled) {
        // The capture by reference holds because add_forwarder calls the lambda before it returns.
        add_forwarder(forwarders, "NDJSON forwarding disabled", [&] {
            return std::make_unique<NdjsonForwarder>(config.forward.ndjson, config.storage.base_dir,
                                                     clock);
        });
    }
    if (config.forward.syslog.enabled) {
        add_forwarder(forwarders, "syslog forwarding disabled", [&] {
            return SyslogForwarder::open(config.forward.syslog, config.server.name, process_id,
                                         clock);
        });
    }
    return forwarders;
}

}  // namespace tw
