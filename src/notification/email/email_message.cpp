/*
 * Builds the wire text of one notification e-mail and the SMTP DATA form of it.
 * build_email_message writes the headers through folded_header and subject_header, then either the
 * text part alone or a multipart/mixed body in which text_part is followed by one base64 part per
 * attachment. text_part runs the body through crlf_body and switches to quoted_printable when any
 * line is longer than kMaxSmtpLine. encode_smtp_data takes a finished message and adds
 * dot-stuffing and the terminator. The helpers share no state; only the UUID source is drawn from,
 * once for the Message-ID and once more for a boundary.
 */
#include "notification/email/email_message.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "util/base64.hpp"

namespace tw {

namespace {

// Each attachment line holds 76 base64 characters before its CRLF; only the last line may be
// shorter.
constexpr std::size_t kBase64LineLength = 76;
constexpr std::size_t kQuotedPrintableLineLength = 76;

// Accepts only bytes 0x20 to 0x7e, so a tab or any byte of a multi-byte UTF-8 character fails; an
// empty subject passes.
bool printable_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

bool is_wsp(char c) { return c == ' ' || c == '\t'; }

// The places where `value` may be folded: a blank or tab right after
// other text, with other text still to come after it.
std::vector<std::size_t> fold_points(std::string_view value) {
    std::vector<std::size_t> points;
    // Example: for "a b  c " last_text is 5 and the points are 1 and 3; leading and trailing white
    // space never gives a point, so every piece after the first holds text.
    const std::size_t last_text = value.find_last_not_of(" \t");
    for (std::size_t i = 1; last_text != std::string_view::npos && i < last_text; ++i)
        if (is_wsp(value[i]) && !is_wsp(value[i - 1])) points.push_back(i);
    return points;
}

// Each line of a CRLF-joined text fits in `limit` bytes.
bool lines_fit(std::string_view text, std::size_t limit) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        // Empty text counts as one line of length 0 and fits.
        if ((end == std::string_view::npos ? text.size() : end) - start > limit) return false;
        if (end == std::string_view::npos) return true;
        start = end + 2;
    }
}

// At most this many bytes of the subject go into one encoded word: its 56
// base64 characters and 12 of framing keep the word within the 75 that an
// encoded word may have, and the first line within 78.
constexpr std::size_t kEncodedWordBytes = 42;

// The subject as encoded words separated by blanks, each holding whole
// UTF-8 characters (a byte that is not one stands alone).
std::string encoded_words(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = std::min(text.size(), start + kEncodedWordBytes);
        // Never cut a character: back up to the start of the one that
        // would be cut, unless that leaves nothing.
        std::size_t cut = end;
        while (cut > start && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        // Example: 41 ASCII bytes followed by a 3-byte character give end 42, where a continuation
        // byte sits, so cut backs up to 41 and the character opens the next word. If backing up
        // reaches start, all 42 bytes are kept, so the loop always advances.
        if (cut > start) end = cut;
        // The blanks are where folded_header can break the line, and white space between adjacent
        // encoded words is dropped on decoding.
        if (!out.empty()) out += ' ';
        out += fmt::format("=?UTF-8?B?{}?=", base64_encode(text.substr(start, end - start)));
        start = end;
    }
    return out;
}

// The subject's header line: printable ASCII as it is, folded; anything
// else, or a word too long to fold, as encoded words.
std::string subject_header(std::string_view subject) {
    if (printable_ascii(subject)) {
        std::string folded = folded_header("Subject", subject);
        // A printable subject with a run of more than 989 characters and no blank cannot be folded
        // below 998 after "Subject: ", so it is sent as encoded words instead.
        if (lines_fit(folded, kMaxSmtpLine)) return folded;
    }
    return folded_header("Subject", encoded_words(subject));
}

bool has_long_line(std::string_view crlf_text) {
    std::size_t start = 0;
    while (start < crlf_text.size()) {
        std::size_t end = crlf_text.find("\r\n", start);
        if (end == std::string_view::npos) end = crlf_text.size();
        if (end - start > kMaxSmtpLine) return true;
        start = end + 2;
    }
    return false;
}

// The text part's headers and content, ending in CRLF.
std::string text_part(std::string_view body) {
    const std::string crlf = crlf_body(body);
    // Only a line over 998 bytes selects quoted-printable; otherwise the CRLF text, non-ASCII
    // bytes included, is sent as 8bit.
    if (has_long_line(crlf)) {
        return "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
               quoted_printable(crlf) + "\r\n";
    }
    // The closing CRLF lets a following boundary delimiter start on a line of its own.
    return "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + crlf + "\r\n";
}

void append_base64_lines(std::string& out, std::string_view content) {
    const std::string encoded = base64_encode(content);
    // Example: 100 content bytes encode to 136 characters, written as lines of 76 and 60, each
    // ending in CRLF; empty content writes nothing.
    for (std::size_t at = 0; at < encoded.size(); at += kBase64LineLength) {
        out.append(encoded, at, kBase64LineLength);
        out += "\r\n";
    }
}

void quoted_printable_line(std::string& out, std::string_view line) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::size_t width = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        const bool last = i + 1 == line.size();
        std::string piece;
        // A blank or tab stays literal only inside a line, never as its last byte; "=" and all
        // bytes outside 33 to 126 become "=XX".
        if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
            piece = static_cast<char>(c);
        } else {
            piece = {'=', kHex[c >> 4], kHex[c & 0x0f]};
        }
        // Leave room for the "=" of a soft break, except on the line's last piece.
        const std::size_t room = last ? kQuotedPrintableLineLength : kQuotedPrintableLineLength - 1;
        // A three-byte "=XX" is never split: after 74 columns, a "=C3" that is not the last piece
        // would reach 77 > 75, so "=\r\n" comes first and the next line starts at width 3.
        if (width + piece.size() > room) {
            out += "=\r\n";
            width = 0;
        }
        out += piece;
        width += piece.size();
    }
}

}  // namespace

// The first piece always stays on the name's line, however long; every later piece begins with the
// blank or tab of its fold point, so a CRLF placed right before it is a valid fold.
std::string folded_header(std::string_view name, std::string_view value) {
    std::string out = fmt::format("{}: ", name);
    std::size_t line = out.size();
    std::size_t start = 0;
    std::vector<std::size_t> points = fold_points(value);
    points.push_back(value.size());
    for (const std::size_t end : points) {
        const std::string_view piece = value.substr(start, end - start);
        // Example: with 70 columns used, a 16-byte piece would reach 86 > 78, so a CRLF goes first
        // and the new line counts 16.
        if (start > 0 && line + piece.size() > kFoldedHeaderLine) {
            out += "\r\n";
            line = 0;
        }
        out += piece;
        line += piece.size();
        start = end;
    }
    return out;
}

std::string rfc5322_date(UtcTime t) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day ymd(day);
    const std::chrono::hh_mm_ss hms(std::chrono::floor<std::chrono::seconds>(t - day));
    // c_encoding gives 0 for Sunday, matching kDays; the month is 1-based, hence the - 1; the day
    // of month is not zero-padded, but the clock fields are.
    return fmt::format("{}, {} {} {} {:02}:{:02}:{:02} +0000",
                       kDays[std::chrono::weekday(day).c_encoding()], static_cast<unsigned>(ymd.day()),
                       kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                       hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

std::string crlf_body(std::string_view body) {
    std::string out;
    out.reserve(body.size() + body.size() / 32);
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\0') continue;
        if (c == '\r') {
            // A CR directly followed by LF consumes both bytes, so the pair gives one break:
            // "a\r\nb\rc\n" becomes "a\r\nb\r\nc\r\n".
            if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
            out += "\r\n";
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string quoted_printable(std::string_view crlf_text) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = crlf_text.find("\r\n", start);
        // Each CRLF-separated segment is encoded on its own, so hard breaks stay hard and only
        // soft breaks are added; text that ends in CRLF leaves an empty last segment, so the
        // output also ends in CRLF.
        quoted_printable_line(out, crlf_text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return out;
        out += "\r\n";
        start = end + 2;
    }
}

std::string build_email_message(const EmailNotificationConfig& settings, std::string_view subject,
                                std::string_view body, const std::vector<EmailAttachment>& attachments,
                                UtcTime now, const UuidSource& uuids) {
    const std::string& from = settings.from_address;
    const std::size_t at = from.rfind('@');
    // Without an "@" the whole sender is used as the Message-ID domain.
    const std::string domain = at == std::string::npos ? from : from.substr(at + 1);

    std::string out = fmt::format(
        "From: {}\r\n{}\r\n{}\r\nDate: {}\r\nMessage-ID: <{}@{}>\r\nMIME-Version: 1.0\r\n", from,
        folded_header("To", fmt::format("{}", fmt::join(settings.to_addresses, ", "))), subject_header(subject),
        rfc5322_date(now), uuid_hex(uuids()), domain);
    // Without attachments, the text part's Content-Type and Content-Transfer-Encoding lines
    // continue the top-level header block.
    if (attachments.empty()) return out + text_part(body);

    const std::string boundary = "=_tarnwick_" + uuid_hex(uuids());
    // The blank line ends the top-level headers and the first delimiter opens the text part; the
    // boundary is quoted because "=" may not stand unquoted in a MIME parameter value.
    out += fmt::format("Content-Type: multipart/mixed; boundary=\"{}\"\r\n\r\n--{}\r\n", boundary, boundary);
    out += text_part(body);
    for (const auto& a : attachments) {
        out += fmt::format(
            "--{}\r\nContent-Type: {}; name=\"{}\"\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"{}\"\r\n\r\n",
            boundary, a.content_type, a.filename, a.filename);
        append_base64_lines(out, a.content);
    }
    out += fmt::format("--{}--\r\n", boundary);
    return out;
}

std::string encode_smtp_data(std::string_view message) {
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n')) message.remove_suffix(1);
    std::string out;
    out.reserve(message.size() + message.size() / 32 + 8);
    std::size_t start = 0;
    for (;;) {
        // Lines are split at LF and their trailing CRs are dropped, so a bare LF and a CRLF both
        // end up as one CRLF.
        const std::size_t end = message.find('\n', start);
        std::string_view line = message.substr(start, end == std::string_view::npos ? end : end - start);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A line that begins with "." gets a second one, so the server never mistakes it for the
        // end of the data.
        if (line.starts_with('.')) out += '.';
        out += line;
        out += "\r\n";
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Example: "a\r\n.b\r\n" becomes "a\r\n..b\r\n.\r\n"; an empty message becomes "\r\n.\r\n".
    out += ".\r\n";
    return out;
}

}  // namespace tw
