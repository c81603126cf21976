// Composing an alert e-mail from hostile values: the subject and body
// given as they are or made from an alert (host, title, user, command
// line, target), sender and recipient addresses, and an attachment's
// content. Settings whose addresses would inject a header are refused
// before composing (as delivery does); for every other input:
//   - the header section is exactly the expected headers, in order, with
//     no other CR or LF (no header injection); only To and Subject are
//     folded, every line within 998 bytes and none of white space alone;
//     To unfolds to the recipients joined by ", " and Subject to itself,
//     or (anything but printable ASCII, or a word too long for a line) to
//     encoded words of at most 75 characters that decode to it, whole
//     characters in each word when it is UTF-8;
//   - below the headers no line is longer than SMTP carries and no bare CR,
//     bare LF or NUL remains;
//   - the text part decodes (8bit or quoted-printable) to the body with
//     CRLF line ends and nothing lost but NUL;
//   - the DATA bytes end the data only at their end, with no bare CR or LF,
//     and give the message back once the doubled leading dots are undone.
//
// Input: one byte of settings (bit 0: compose from an alert, bit 1: with
// an attachment), then fields cut at 0x1F: subject (or the alert's host),
// body (or title), from, recipients (cut at 0x1E), user, command line,
// target, attachment content.
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "notification/email/email_delivery.hpp"
#include "notification/email/email_message.hpp"
#include "notification/email/email_notifier.hpp"
#include "util/error.hpp"
#include "util/text.hpp"

namespace {

using namespace tw;

bool printable_ascii(std::string_view s) {
    for (const char c : s)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

// CR only right before LF, LF only right after CR.
bool crlf_only(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n')) return false;
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return false;
    }
    return true;
}

std::vector<std::string_view> crlf_lines(std::string_view s) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = s.find("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(s.substr(start));
            return lines;
        }
        lines.push_back(s.substr(start, end - start));
        start = end + 2;
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string quoted_printable_decoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '=') {
            out += s[i];
        } else if (s.substr(i + 1, 2) == "\r\n") {
            i += 2;
        } else {
            fuzz::require(i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0,
                          "a broken quoted-printable escape");
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        }
    }
    return out;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string base64_decoded(std::string_view s) {
    fuzz::require(s.size() % 4 == 0, "base64 of a length not a multiple of 4", s);
    std::string out;
    for (std::size_t i = 0; i < s.size(); i += 4) {
        std::uint32_t bits = 0;
        int pads = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int v = s[i + k] == '=' ? (++pads, 0) : base64_value(s[i + k]);
            fuzz::require(v >= 0 && (pads == 0 || s[i + k] == '='), "a broken base64 character", s);
            bits = bits << 6 | static_cast<std::uint32_t>(v);
        }
        fuzz::require(pads <= 2 && (pads == 0 || i + 4 == s.size()), "base64 padding inside the text", s);
        for (int k = 0; k < 3 - pads; ++k) out += static_cast<char>(bits >> (16 - 8 * k) & 0xFF);
    }
    return out;
}

// A header value with every CRLF before white space removed.
std::string unfolded(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value.substr(i, 2) == "\r\n") {
            fuzz::require(i + 2 < value.size() && (value[i + 2] == ' ' || value[i + 2] == '\t'),
                          "a header line break not followed by white space", value);
            ++i;
            continue;
        }
        out += value[i];
    }
    return out;
}

// The text of a subject sent as encoded words: each at most 75
// characters, whole characters in each when the subject is UTF-8.
std::string decoded_words(std::string_view value, bool utf8) {
    std::string out;
    for (const std::string_view word : fuzz::split_input(value, ' ', value.size() + 1)) {
        fuzz::require(word.starts_with("=?UTF-8?B?") && word.ends_with("?=") && word.size() <= 75,
                      "a subject word that is no short encoded word", word);
        const std::string text = base64_decoded(word.substr(10, word.size() - 12));
        if (utf8) fuzz::require(is_valid_utf8(text), "an encoded word that cuts a character", word);
        out += text;
    }
    return out;
}

void check_headers(std::string_view header, std::string_view subject, const std::string& recipients,
                   bool multipart) {
    std::vector<std::string_view> names = {"From: ", "To: ", "Subject: ", "Date: ", "Message-ID: ", "MIME-Version: ",
                                           "Content-Type: "};
    if (!multipart) names.push_back("Content-Transfer-Encoding: ");
    // Lines that start with white space continue the header before them.
    std::vector<std::string_view> fields;
    std::size_t field_start = 0;
    const auto lines = crlf_lines(header);
    for (std::size_t i = 0, at = 0; i < lines.size(); at += lines[i].size() + 2, ++i) {
        const std::string_view line = lines[i];
        fuzz::require(line.size() <= kMaxSmtpLine, "a header line longer than SMTP carries", line.substr(0, 80));
        fuzz::require(line.find_first_not_of(" \t") != std::string_view::npos, "a header line of white space alone");
        fuzz::require(line.find_first_of("\r\n") == std::string_view::npos, "a line break inside a header", line);
        const bool continued = line.starts_with(' ') || line.starts_with('\t');
        fuzz::require(i > 0 || !continued, "a header section starting with a continuation line");
        if (continued) continue;
        if (i > 0) fields.push_back(header.substr(field_start, at - 2 - field_start));
        field_start = at;
    }
    fields.push_back(header.substr(field_start));
    fuzz::require(fields.size() == names.size(), "a header section of another number of fields", header);
    for (std::size_t i = 0; i < names.size(); ++i)
        fuzz::require(fields[i].starts_with(names[i]), "a header out of place", fields[i]);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (i != 1 && i != 2)
            fuzz::require(fields[i].find('\r') == std::string_view::npos, "a header folded that never is", fields[i]);

    fuzz::require(unfolded(fields[1].substr(names[1].size())) == recipients, "the recipients changed", fields[1]);
    const std::string subject_value = unfolded(fields[2].substr(names[2].size()));
    if (printable_ascii(subject) && subject_value == subject) return;
    fuzz::require(decoded_words(subject_value, is_valid_utf8(subject)) == subject,
                  "the subject does not decode to itself", subject_value);
}

// The text part's content, decoded, from the part's headers on.
std::string text_part_content(std::string_view part) {
    const std::size_t end_of_headers = part.find("\r\n\r\n");
    fuzz::require(end_of_headers != std::string_view::npos, "a text part without headers");
    const std::string_view headers = part.substr(0, end_of_headers + 2);
    std::string_view content = part.substr(end_of_headers + 4);
    fuzz::require(content.ends_with("\r\n"), "a text part without its final line end");
    content.remove_suffix(2);
    if (headers.find("Content-Transfer-Encoding: quoted-printable\r\n") != std::string_view::npos)
        return quoted_printable_decoded(content);
    fuzz::require(headers.find("Content-Transfer-Encoding: 8bit\r\n") != std::string_view::npos,
                  "a text part of an unknown encoding", headers);
    return std::string(content);
}

void check_data(std::string_view message, std::string_view data) {
    fuzz::require(data.ends_with("\r\n.\r\n") && crlf_only(data), "DATA bytes not ended by CRLF lines");
    fuzz::require(data.find("\r\n.\r\n") == data.size() - 5, "the data ends before its end");
    std::string undone;
    const auto lines = crlf_lines(data.substr(0, data.size() - 5));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.starts_with('.')) {
            fuzz::require(line.starts_with(".."), "a leading dot left single", line);
            line.remove_prefix(1);
        }
        if (i > 0) undone += "\r\n";
        undone += line;
    }
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n')) message.remove_suffix(1);
    fuzz::require(undone == message, "the DATA bytes do not give the message back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned char flags = data[0];
    const auto fields = fuzz::split_input(fuzz::as_text(data + 1, size - 1), '\x1f', 8);
    auto field = [&](std::size_t i) { return i < fields.size() ? std::string(fields[i]) : std::string(); };

    EmailNotificationConfig settings;
    settings.from_address = field(2);
    const std::string recipients = field(3);
    for (const auto to : fuzz::split_input(recipients, '\x1e', 64)) settings.to_addresses.emplace_back(to);
    try {
        check_email_header_values(settings);
    } catch (const Error&) {
        return 0;  // refused before any message is composed
    }

    std::string subject = field(0), body = field(1);
    if (flags & 1) {
        SecurityAlert alert;
        alert.host = field(0);
        alert.rule = "fuzz.rule";
        alert.title = field(1);
        alert.user = field(4);
        alert.command_line = field(5);
        alert.target = field(6);
        alert.severity = Severity::High;
        subject = alert_email_subject(alert);
        body = alert_email_body(alert);
    }
    std::vector<EmailAttachment> attachments;
    if (flags & 2) attachments.push_back({"incident-1.html", "text/html; charset=utf-8", field(7)});

    static const UuidSource uuids = random_uuid_source();
    const std::string message = build_email_message(settings, subject, body, attachments, UtcTime{}, uuids);

    const std::size_t end_of_headers = message.find("\r\n\r\n");
    fuzz::require(end_of_headers != std::string::npos, "a message without a header section");
    std::string joined;
    for (std::size_t i = 0; i < settings.to_addresses.size(); ++i) joined += (i ? ", " : "") + settings.to_addresses[i];
    check_headers(std::string_view(message).substr(0, end_of_headers), subject, joined, !attachments.empty());
    fuzz::require(crlf_only(message), "a bare CR or LF in the message");

    const std::string_view rest = std::string_view(message).substr(end_of_headers + 4);
    for (const std::string_view line : crlf_lines(rest)) {
        fuzz::require(line.size() <= kMaxSmtpLine, "a line longer than SMTP carries", line.substr(0, 80));
        fuzz::require(line.find('\0') == std::string_view::npos, "a NUL below the headers", line);
    }

    std::string content;
    if (attachments.empty()) {
        const std::size_t type = message.rfind("\r\nContent-Type: ", end_of_headers);
        content = text_part_content(std::string_view(message).substr(type + 2));
    } else {
        // Header values hold no line break, so this is the header line.
        const std::string_view type = "\r\nContent-Type: multipart/mixed; boundary=\"";
        const std::size_t quote = message.find(type) + type.size();
        const std::string boundary = "--" + message.substr(quote, message.find('"', quote) - quote);
        const std::size_t first = message.find("\r\n" + boundary + "\r\n");
        const std::size_t second = message.find("\r\n" + boundary + "\r\n", first + 1);
        fuzz::require(first != std::string::npos && second != std::string::npos, "a multipart without its parts");
        content = text_part_content(
            std::string_view(message).substr(first + boundary.size() + 4, second + 2 - first - boundary.size() - 4));
    }
    fuzz::require(content == crlf_body(body) && crlf_only(content) && content.find('\0') == std::string::npos,
                  "the text part does not give the body back");

    check_data(message, encode_smtp_data(message));
    return 0;
}
