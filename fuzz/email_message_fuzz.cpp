// Composing an alert e-mail from hostile values: the subject and body
// given as they are or made from an alert (host, title, user, command
// line, target), sender and recipient addresses, and an attachment's
// content. Settings whose addresses would inject a header are refused
// before composing (as delivery does); for every other input:
//   - the header section is exactly the expected headers, in order, one
//     CRLF-ended line each, with no other CR or LF (no header injection),
//     and a subject of anything but printable ASCII is one encoded word;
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

void check_headers(std::string_view header, std::string_view subject, bool multipart) {
    std::vector<std::string_view> names = {"From: ", "To: ", "Subject: ", "Date: ", "Message-ID: ", "MIME-Version: ",
                                           "Content-Type: "};
    if (!multipart) names.push_back("Content-Transfer-Encoding: ");
    const auto lines = crlf_lines(header);
    fuzz::require(lines.size() == names.size(), "a header section of another number of lines", header);
    for (std::size_t i = 0; i < names.size(); ++i) {
        fuzz::require(lines[i].starts_with(names[i]), "a header out of place", lines[i]);
        fuzz::require(lines[i].find_first_of("\r\n") == std::string_view::npos, "a line break inside a header",
                      lines[i]);
    }
    const std::string_view subject_value = lines[2].substr(names[2].size());
    if (printable_ascii(subject)) {
        fuzz::require(subject_value == subject, "a printable subject changed", subject_value);
    } else {
        fuzz::require(subject_value.starts_with("=?UTF-8?B?") && subject_value.ends_with("?=") &&
                          printable_ascii(subject_value),
                      "a subject not sent as one encoded word", subject_value);
    }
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
    check_headers(std::string_view(message).substr(0, end_of_headers), subject, !attachments.empty());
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
