/*
 * Runs the Windows event-log tool `wevtutil` and turns its output into UTF-8 text. `run_wevtutil`
 * always adds "/uni:true", so a successful run's bytes are UTF-16LE and go through
 * `decode_utf16_output`; the exit code picks the `WevtutilError` kind otherwise.
 * `newest_record_id` builds on both, parsing the one record it asks for with `parse_event_xml`.
 */
#include "audit/eventlog/wevtutil.hpp"

#include "audit/eventlog/event_xml.hpp"
#include "platform/child_process.hpp"
#include "platform/exit_codes.hpp"
#include "platform/tools/windows_tools.hpp"
#include "util/error.hpp"
#include "util/text.hpp"

namespace tw {

std::string decode_utf16_output(std::string_view bytes) {
    // Only the little-endian mark FF FE is skipped; any other leading bytes are read as text.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE)
        bytes.remove_prefix(2);
    // A lone trailing byte cannot form a UTF-16 unit and is dropped.
    if (bytes.size() % 2 == 1) bytes.remove_suffix(1);
    std::string out;
    out.reserve(bytes.size() / 2);
    auto unit = [&](std::size_t i) {
        // Low byte first: bytes 41 00 give U+0041.
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    };
    const std::size_t n = bytes.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        char16_t u = unit(i);
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = U+1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            append_utf8(out, cp);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // A surrogate without its partner, such as a high surrogate in the last unit, becomes
            // U+FFFD.
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::string run_wevtutil(const std::vector<std::string>& args) {
    std::vector<std::string> full = args;
    // The UTF-16 decoding of the output below depends on this switch.
    full.emplace_back("/uni:true");
    platform::ToolResult r;
    try {
        // Bounded: a run that never ends (a hung tool, or its output held
        // open by another process) would stop the channel's reading, and
        // the agent's stop, for good. One that does not end in time is
        // killed and counts as a failed run.
        r = platform::run_windows_tool_bytes("wevtutil", full);
    } catch (const std::exception& e) {
        // Failures to start or finish the tool, the time limit included, become `Other` with the
        // whole error chain as text.
        throw WevtutilError(WevtutilError::Kind::Other, error_chain(e));
    }
    // Only exit code 0 counts as success.
    if (r.exit_code == 0) return decode_utf16_output(r.out);
    if (r.exit_code == platform::kExitAccessDenied)
        throw WevtutilError(WevtutilError::Kind::AccessDenied,
                            "access denied \u2014 run the agent as LocalSystem / an administrator");
    if (r.exit_code == platform::kExitChannelNotFound)
        throw WevtutilError(WevtutilError::Kind::ChannelNotFound, "channel not present on this host");
    throw WevtutilError(WevtutilError::Kind::Other,
                        std::string(trim_unicode_whitespace(to_valid_utf8(r.err))) + decode_utf16_output(r.err));
}

std::uint64_t newest_record_id(const std::string& channel) {
    const std::vector<WinEvent> newest =
        parse_event_xml(run_wevtutil({"qe", channel, "/c:1", "/rd:true", "/f:xml", "/e:Events"}));
    // A channel with no records gives 0.
    return newest.empty() ? 0 : newest.front().record_id;
}

}  // namespace tw
