// The e-mail message as it goes on the wire: RFC 5322 headers, a plain
// text part and base64 attachments in a MIME multipart, and the SMTP DATA
// encoding of it.
//
// Texts that may carry outside input are made safe on the way: the body
// has no bare CR and no NUL (each CR becomes a line break), a text part with
// a line longer than SMTP allows is sent quoted-printable, and a subject
// with anything but printable ASCII (or a word too long for a header line)
// is sent as base64 encoded words. The To and Subject headers are folded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/notification_config.hpp"
#include "core/uuid.hpp"
#include "util/clock.hpp"

namespace tw {

struct EmailAttachment {
    std::string filename;
    std::string content_type;  // the MIME type of the part header
    std::string content;       // bytes
};

// The longest line SMTP carries, without its CRLF.
inline constexpr std::size_t kMaxSmtpLine = 998;

// Header lines are folded to stay within this length where the value has
// white space to fold at.
inline constexpr std::size_t kFoldedHeaderLine = 78;

// The header line "{name}: {value}" folded as RFC 5322 asks: a line break
// goes before a blank or tab wherever the line would otherwise grow past
// 78 characters, so the value unfolds (every CRLF before white space
// removed) to itself. A run without white space is never cut. No CRLF at
// the end.
std::string folded_header(std::string_view name, std::string_view value);

// "Sun, 2 Mar 2025 04:05:06 +0000".
std::string rfc5322_date(UtcTime t);

// The body with CRLF line ends only: NUL dropped, every CR (alone or
// before LF) and every LF one line break.
std::string crlf_body(std::string_view body);

// Quoted-printable (RFC 2045) of CRLF-ended text: lines of at most 76
// characters with soft breaks, "=" and bytes outside printable ASCII as
// "=XX", blanks before a line end encoded.
std::string quoted_printable(std::string_view crlf_text);

// The whole message: From, To (recipients joined by ", ", folded), Subject
// (folded), Date,
// Message-ID (a new UUID at the part of `from_address` after its last "@"),
// MIME-Version, then the text part alone or, with attachments, a
// multipart/mixed with the boundary "=_tarnwick_{uuid}". Every line ends in
// CRLF.
std::string build_email_message(const EmailNotificationConfig& settings, std::string_view subject,
                                std::string_view body, const std::vector<EmailAttachment>& attachments,
                                UtcTime now, const UuidSource& uuids);

// The bytes sent after DATA: trailing line ends removed, every line ended by
// CRLF with a leading "." doubled, then ".\r\n".
std::string encode_smtp_data(std::string_view message);

}  // namespace tw
