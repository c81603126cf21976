/*
 * Builds the damage error's message, naming the segment when one is given, and keeps that segment
 * for the caller.
 */
#include "storage/verify/full_text/full_text_records.hpp"

#include <fmt/format.h>

namespace tw {

// Segment 3 gives "segment 3 of the full-text index is damaged"; with no segment, the message
// names the records as a whole.
FullTextIndexCorrupt::FullTextIndexCorrupt(std::optional<std::int64_t> segment)
    : Error(segment ? fmt::format("segment {} of the full-text index is damaged", *segment)
                    : std::string("the full-text index's records are damaged")),
      segment_(segment) {}

}  // namespace tw
