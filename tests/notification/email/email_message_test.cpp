#include "notification/email/email_message.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/base64.hpp"

namespace tw {
namespace {

using namespace std::chrono;
using namespace std::string_literals;
using testing::HasSubstr;
using testing::Not;

// UUIDs 00..00, 11..11, ... in turn.
UuidSource counting_uuids() {
    return [n = std::uint8_t{0}]() mutable {
        UuidBytes b;
        b.fill(static_cast<std::uint8_t>(n++ * 0x11));
        return b;
    };
}

const UtcTime kNow = sys_days(2025y / 3 / 2) + 4h + 5min + 6s + 789ms;

EmailNotificationConfig settings() {
    EmailNotificationConfig s;
    s.from_address = "alerts@corp.example";
    s.to_addresses = {"ops@corp.example", "sec@corp.example", "boss@corp.example"};
    return s;
}

std::string build(std::string_view subject, std::string_view body, const std::vector<EmailAttachment>& attachments = {},
                  const EmailNotificationConfig& s = settings()) {
    return build_email_message(s, subject, body, attachments, kNow, counting_uuids());
}

// The headers every message of `build("Test", ...)` starts with.
const std::string kHead =
    "From: alerts@corp.example\r\n"
    "To: ops@corp.example, sec@corp.example, boss@corp.example\r\n"
    "Subject: Test\r\n"
    "Date: Sun, 2 Mar 2025 04:05:06 +0000\r\n"
    "Message-ID: <00000000000000000000000000000000@corp.example>\r\n"
    "MIME-Version: 1.0\r\n";

TEST(EmailMessage, PlainMessage) {
    EXPECT_EQ(build("Test", "line one\nline two\r\nlast"),
              kHead +
              "Content-Type: text/plain; charset=utf-8\r\n"
              "Content-Transfer-Encoding: 8bit\r\n"
              "\r\n"
              "line one\r\nline two\r\nlast\r\n");
}

TEST(EmailMessage, AttachmentsInAMultipart) {
    const std::string hundred(100, 'x');
    const std::string b64 = base64_encode(hundred);
    ASSERT_EQ(b64.size(), 136u);
    EXPECT_EQ(build("Test", "body", {{"a.json", "application/json", hundred}, {"empty.html", "text/html; charset=utf-8", ""}}),
              kHead +
              "Content-Type: multipart/mixed; boundary=\"=_tarnwick_11111111111111111111111111111111\"\r\n"
              "\r\n"
              "--=_tarnwick_11111111111111111111111111111111\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "Content-Transfer-Encoding: 8bit\r\n"
              "\r\n"
              "body\r\n"
              "--=_tarnwick_11111111111111111111111111111111\r\n"
              "Content-Type: application/json; name=\"a.json\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=\"a.json\"\r\n"
              "\r\n" +
                  b64.substr(0, 76) + "\r\n" + b64.substr(76) +
                  "\r\n"
                  "--=_tarnwick_11111111111111111111111111111111\r\n"
                  "Content-Type: text/html; charset=utf-8; name=\"empty.html\"\r\n"
                  "Content-Transfer-Encoding: base64\r\n"
                  "Content-Disposition: attachment; filename=\"empty.html\"\r\n"
                  "\r\n"
                  "--=_tarnwick_11111111111111111111111111111111--\r\n");
}

TEST(EmailMessage, SubjectIsOneEncodedWordUnlessPrintableAscii) {
    const std::string long_subject = "[Tarnwick] CRITICAL security alert on web01 \u2014 " + std::string(60, 'x');
    struct Case {
        std::string subject;
        std::string header;
    };
    const std::vector<Case> cases = {
        {"[Tarnwick] Test Notification from web01", "Subject: [Tarnwick] Test Notification from web01\r\n"},
        {long_subject, "Subject: =?UTF-8?B?" + base64_encode(long_subject) + "?=\r\n"},
        {"evil\r\nBcc: x@y", "Subject: =?UTF-8?B?" + base64_encode("evil\r\nBcc: x@y") + "?=\r\n"},
    };
    for (const auto& c : cases) EXPECT_THAT(build(c.subject, "b"), HasSubstr(c.header)) << c.subject;
    EXPECT_THAT(build(long_subject, "b"), Not(HasSubstr("Bcc")));
}

TEST(EmailMessage, MessageIdDomainFromTheSender) {
    EmailNotificationConfig s = settings();
    s.from_address = "alerts";
    EXPECT_THAT(build("x", "y", {}, s), HasSubstr("Message-ID: <00000000000000000000000000000000@alerts>\r\n"));
    s.from_address = "a@b@relay.example";
    EXPECT_THAT(build("x", "y", {}, s), HasSubstr("@relay.example>\r\n"));
}

TEST(EmailMessage, BodyEndsLinesWithCrlfOnlyAndDropsNul) {
    struct Case {
        std::string body;
        std::string crlf;
    };
    const std::vector<Case> cases = {
        {"a\nb\r\nc", "a\r\nb\r\nc"},
        {"x\r.\r\ny", "x\r\n.\r\ny"},  // a bare CR can never end the data early
        {"a\r\r\nb", "a\r\n\r\nb"},
        {"n\0ul"s, "nul"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(crlf_body(c.body), c.crlf);
}

TEST(EmailMessage, LongLinesMakeTheTextQuotedPrintable) {
    const std::string long_line = std::string(1995, 'a') + "=\xC3\xA9 ";
    const std::string message = build("x", "short\n" + long_line + "\nend");
    EXPECT_THAT(message, HasSubstr("Content-Transfer-Encoding: quoted-printable\r\n\r\nshort\r\n"));
    const std::string text = message.substr(message.find("\r\n\r\n") + 4);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, 76u);
    EXPECT_THAT(text, HasSubstr("a=3D=C3=A9=20\r\nend\r\n"));
    EXPECT_THAT(build("x", std::string(998, 'a')), HasSubstr("Content-Transfer-Encoding: 8bit\r\n"));
}

TEST(QuotedPrintable, SoftBreaksAndEscapes) {
    EXPECT_EQ(quoted_printable("plain text\r\ntab\tend\t"), "plain text\r\ntab\tend=09");
    EXPECT_EQ(quoted_printable(std::string(80, 'b')), std::string(75, 'b') + "=\r\n" + std::string(5, 'b'));
    EXPECT_EQ(quoted_printable(std::string(74, 'b') + "\xFF"), std::string(74, 'b') + "=\r\n=FF");
    EXPECT_EQ(quoted_printable(std::string(73, 'b') + "\xFF"), std::string(73, 'b') + "=FF");
}

TEST(EmailMessage, DateHasNoLeadingZeroOnTheDay) {
    EXPECT_EQ(rfc5322_date(kNow), "Sun, 2 Mar 2025 04:05:06 +0000");
    EXPECT_EQ(rfc5322_date(sys_days(2026y / 12 / 31) + 23h + 59min + 59s), "Thu, 31 Dec 2026 23:59:59 +0000");
}

TEST(SmtpData, DotStuffingAndLineEnds) {
    struct Case {
        std::string message;
        std::string data;
    };
    const std::vector<Case> cases = {
        {".x\r\nok\r\n", "..x\r\nok\r\n.\r\n"},
        {"a\r\n\r\n\r\n", "a\r\n.\r\n"},
        {"a\r\r\nb", "a\r\nb\r\n.\r\n"},
        {"a\n.\nb", "a\r\n..\r\nb\r\n.\r\n"},
        {"", "\r\n.\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_smtp_data(c.message), c.data) << c.message;
}

}  // namespace
}  // namespace tw
