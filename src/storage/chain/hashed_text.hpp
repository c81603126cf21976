// The texts of an event that the chain hash covers, kept free of the byte
// that separates them.
//
// The chain hash joins an event's stored texts with the byte 0x1F
// (event_writer.hpp). Were that byte inside a text, part of one field
// could be moved into the next without changing the joined input, so two
// different rows would hash alike. No stored text holds it: a path takes
// its quoted form (stored_path.hpp), and any other text that holds the
// byte is stored with it written as the visible escape `\u{1f}`.
//
// A text without the byte is stored exactly as given, also one that reads
// `\u{1f}` already, so a name is stored, found and shown as it is. Which
// texts were escaped is therefore said beside them: the event's details
// get the member "escaped_0x1f", the list of the escaped fields by column
// name ("user", "message", ...), which the hash covers too. Inside an
// escaped text every backslash of a run that stands directly before the
// byte or before the letters `u{1f}` is doubled, so the text still reads
// back to one original: "a", 0x1F, "b" is stored as `a\u{1f}b`, and "a",
// 0x1F, `\u{1f}` as `a\u{1f}\\u{1f}`. Two events that differ in their
// texts thus never give the same stored row, and a row without the byte
// hashes as it always did. Rows of earlier builds, which also doubled the
// backslashes of a text that held `\u{1f}` but not the byte, keep their
// text. The JSON texts (process record, details) write every control
// character as a \u escape already and are not changed.
#pragma once

#include <string>
#include <string_view>

#include "core/event.hpp"

namespace tw {

// The byte between two hashed fields.
inline constexpr char kFieldSeparator = '\x1F';

// The details member listing the escaped fields (no producer sets it).
inline constexpr std::string_view kEscapedFieldsDetail = "escaped_0x1f";

bool holds_field_separator(std::string_view text);

// The stored form of one text: as given when it does not hold the byte,
// else escaped as described above.
std::string escape_field_separator(std::string_view text);

// True when some hashed text of the event (host, action, user, src_ip,
// session_id, target, message, before_sha, after_sha) holds the byte,
// i.e. `escape_field_separators` would change the event.
bool needs_field_separator_escape(const Event& event);

// Escapes the texts that hold the byte and lists them in the details.
// The result holds the byte in no hashed text, so a second call changes
// nothing.
void escape_field_separators(Event& event);

}  // namespace tw
