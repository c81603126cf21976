// The texts of an event that the chain hash covers, kept free of the byte
// that separates them.
//
// The chain hash joins an event's stored texts with the byte 0x1F
// (event_writer.hpp). Were that byte inside a text, part of one field
// could be moved into the next without changing the joined input, so two
// different rows would hash alike. No stored text holds it: a path takes
// its quoted form (stored_path.hpp), and every text is stored with the
// byte written as the visible escape `\u{1f}` before it is hashed. So
// that a text that already reads `\u{1f}` stays distinct from one that
// held the byte, every backslash of a run that stands directly before the
// byte or before the letters `u{1f}` is doubled: "a", 0x1F, "b" is stored
// as `a\u{1f}b`, the text `a\u{1f}b` as `a\\u{1f}b`. A text that holds
// neither is stored exactly as given, so such rows hash as they always
// did. The JSON texts (process record, details) write every control
// character as a \u escape already and are not changed.
#pragma once

#include <string>
#include <string_view>

#include "core/event.hpp"

namespace tw {

// The byte between two hashed fields.
inline constexpr char kFieldSeparator = '\x1F';

bool holds_field_separator(std::string_view text);

// The stored form of a text, as described above.
std::string escape_field_separator(std::string_view text);

// True when some hashed text of the event (host, action, user, src_ip,
// session_id, target, message, before_sha, after_sha) is not in its
// stored form yet, i.e. `escape_field_separators` would change it.
bool needs_field_separator_escape(const Event& event);

// Turns those texts into their stored form. Done once per event, when it
// is first inserted: the form is unambiguous, so escaping it a second
// time would change it again.
void escape_field_separators(Event& event);

}  // namespace tw
