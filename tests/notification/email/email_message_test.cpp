/*
 * Checks the message builder piece by piece: the header block, the multipart layout with base64
 * attachments, folding of long headers, encoded-word subjects, line-ending normalisation of the
 * body, the quoted-printable switch for long lines, the Date format and SMTP dot-stuffing. build()
 * fixes the clock at kNow and feeds counting_uuids, so output is byte-for-byte predictable: the
 * first UUID drawn appears in the Message-ID and the second in the multipart boundary. The helpers
 * crlf_lines, unfolded and header_of split and rejoin folded headers so the tests can check each
 * line's length and that unfolding restores the value.
 */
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
    // Each call fills all 16 bytes with the counter times 0x11 and then advances it, so a fresh
    // source always starts from the zero-filled UUID.
    return [n = std::uint8_t{0}]() mutable {
        UuidBytes b;
        b.fill(static_cast<std::uint8_t>(n++ * 0x11));
        return b;
    };
}

// The 789 ms do not appear in the Date header, which shows whole seconds.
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
    // LF and CRLF both become CRLF, a final CRLF is added, and short ASCII lines go out as 8bit.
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
    // 100 bytes make 34 groups of four characters, 136 in all, so the attachment fills one
    // 76-character line and a 60-character one.
    ASSERT_EQ(b64.size(), 136u);
    // An attachment's name is appended to its given content type after any parameters; an empty
    // attachment has no content lines, only its headers and the blank line.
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

// The lines of a CRLF-joined text.
std::vector<std::string> crlf_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The piece after the last CRLF is always added, so a text ending in CRLF yields a final empty
    // line and an empty text yields one empty line.
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// A folded header with its line breaks before white space removed.
std::string unfolded(std::string text) {
    // Only breaks followed by a space are removed; breaks before a tab stay.
    for (std::size_t at; (at = text.find("\r\n ")) != std::string::npos;) text.erase(at, 2);
    return text;
}

// The logical header line of `name` in a message, as folded.
std::string header_of(const std::string& message, const std::string& name) {
    // The search includes the preceding CRLF, so the header must not be the message's first line.
    const std::size_t start = message.find("\r\n" + name + ": ") + 2;
    std::size_t end = start;
    while ((end = message.find("\r\n", end)) != std::string::npos && message[end + 2] == ' ') end += 2;
    return message.substr(start, end - start);
}

TEST(EmailMessage, FoldedHeaderBreaksBeforeWhiteSpace) {
    const std::string words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron";
    struct Case {
        std::string value;
        std::string folded;
    };
    const std::vector<Case> cases = {
        {"short value", "X: short value"},
        {"", "X: "},
        {words + " pi rho", "X: alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi\r\n"
                            " omicron pi rho"},
        // A run of blanks moves as a whole; trailing blanks never make a
        // line of white space alone.
        {std::string(74, 'a') + "    b", "X: " + std::string(74, 'a') + "\r\n    b"},
        {std::string(80, 'a') + "   ", "X: " + std::string(80, 'a') + "   "},
        {std::string(100, 'w'), "X: " + std::string(100, 'w')},
        {"\t" + std::string(80, 'a') + "\tb", "X: \t" + std::string(80, 'a') + "\r\n\tb"},
    };
    for (const auto& c : cases) {
        const std::string folded = folded_header("X", c.value);
        EXPECT_EQ(folded, c.folded) << c.value;
        std::string back = folded;
        // Removing every CRLF must give back the unfolded header, showing folding only inserts
        // line breaks.
        for (std::size_t at; (at = back.find("\r\n")) != std::string::npos;) back.erase(at, 2);
        EXPECT_EQ(back, "X: " + c.value);
    }
}

TEST(EmailMessage, SubjectIsFoldedOrSentAsShortEncodedWords) {
    const std::string word = "=?UTF-8?B?";
    // 50 two-byte characters: 21 of them (42 bytes) per encoded word.
    const std::string e_acute = "\u00e9";
    std::string accents;
    for (int i = 0; i < 50; ++i) accents += e_acute;
    // A three-byte character would straddle the 42nd byte: the word ends
    // before it.
    std::string euros = "a";
    // One ASCII byte plus 30 three-byte characters make 91 bytes, split 40 (a plus 13 characters;
    // a 14th would reach 43), 42 and 9.
    for (int i = 0; i < 30; ++i) euros += "\u20ac";
    struct Case {
        std::string subject;
        std::string header;
    };
    const std::vector<Case> cases = {
        {"[Tarnwick] Test Notification from web01", "Subject: [Tarnwick] Test Notification from web01"},
        {accents, "Subject: " + word + base64_encode(accents.substr(0, 42)) + "?=\r\n " + word +
                      base64_encode(accents.substr(42, 42)) + "?=\r\n " + word + base64_encode(accents.substr(84)) +
                      "?="},
        {euros, "Subject: " + word + base64_encode(euros.substr(0, 40)) + "?=\r\n " + word +
                    base64_encode(euros.substr(40, 42)) + "?=\r\n " + word + base64_encode(euros.substr(82)) + "?="},
        {"evil\r\nBcc: x@y", "Subject: " + word + base64_encode("evil\r\nBcc: x@y") + "?="},
    };
    for (const auto& c : cases) EXPECT_EQ(header_of(build(c.subject, "b"), "Subject"), c.header) << c.subject;

    // A long printable subject is folded at its blanks and unfolds to itself.
    const std::string host(300, 'h');
    const std::string test_subject = "[Tarnwick] Test Notification from " + host + " on a long day of many tests";
    const std::string folded = header_of(build(test_subject, "b"), "Subject");
    EXPECT_EQ(unfolded(folded), "Subject: " + test_subject);
    // The 300-character host cannot be split, so it sits on a line of its own between the two
    // wrapped parts.
    EXPECT_EQ(crlf_lines(folded).size(), 3u) << folded;

    // Encoded words: at most 75 characters each, lines of at most 78.
    const std::string alert_subject = "[Tarnwick] HIGH security alert on " + host + " \u2014 " + std::string(120, 't');
    const std::string long_word = "[Tarnwick] Test Notification from " + std::string(1000, 'x');
    for (const std::string& subject : {alert_subject, long_word}) {
        const std::string header = header_of(build(subject, "b"), "Subject");
        const auto lines = crlf_lines(header);
        EXPECT_GT(lines.size(), 5u);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_LE(lines[i].size(), kFoldedHeaderLine) << lines[i];
            // The first line's encoded word starts after "Subject: ", nine characters; later lines
            // after their single leading blank.
            const std::string encoded = lines[i].substr(i == 0 ? 9 : 1);
            EXPECT_TRUE(encoded.starts_with(word) && encoded.ends_with("?=")) << encoded;
            EXPECT_LE(encoded.size(), 75u);
        }
    }
    EXPECT_THAT(build(accents, "b"), Not(HasSubstr("Bcc")));
}

TEST(EmailMessage, ManyRecipientsAreFoldedAfterTheirCommas) {
    EmailNotificationConfig s = settings();
    s.to_addresses.clear();
    std::string joined;
    for (int i = 0; i < 60; ++i) {
        s.to_addresses.push_back("operator" + std::to_string(i) + "@operations.corp.example");
        joined += (i ? ", " : "") + s.to_addresses.back();
    }
    s.to_addresses.push_back(std::string(241, 'l') + "@corp.example");  // 254 bytes
    joined += ", " + s.to_addresses.back();
    const std::string to = header_of(build("x", "y", {}, s), "To");
    EXPECT_EQ(unfolded(to), "To: " + joined);
    const auto lines = crlf_lines(to);
    EXPECT_GT(lines.size(), 20u);
    // The last line holds the 254-byte address alone; it cannot fit within the line limit, so only
    // the lines before it are measured.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].ends_with(",")) << lines[i];
        EXPECT_LE(lines[i].size(), kFoldedHeaderLine) << lines[i];
    }
    EXPECT_EQ(lines.back(), " " + s.to_addresses.back());
}

TEST(EmailMessage, MessageIdDomainFromTheSender) {
    EmailNotificationConfig s = settings();
    s.from_address = "alerts";
    // Without an '@' the whole sender address becomes the Message-ID domain; with several, the
    // part after the last one is used.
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
    // The 1995 'a's push the line far past 998 bytes, and the '=', the two-byte character and the
    // trailing blank are all bytes that quoted-printable must escape.
    const std::string long_line = std::string(1995, 'a') + "=\xC3\xA9 ";
    const std::string message = build("x", "short\n" + long_line + "\nend");
    EXPECT_THAT(message, HasSubstr("Content-Transfer-Encoding: quoted-printable\r\n\r\nshort\r\n"));
    const std::string text = message.substr(message.find("\r\n\r\n") + 4);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, 76u);
    // '=' is escaped as =3D and the blank before the line end as =20, so no trailing white space
    // is lost in transit.
    EXPECT_THAT(text, HasSubstr("a=3D=C3=A9=20\r\nend\r\n"));
    // A line of exactly 998 bytes still goes out as 8bit: the limit is inclusive.
    EXPECT_THAT(build("x", std::string(998, 'a')), HasSubstr("Content-Transfer-Encoding: 8bit\r\n"));
}

TEST(QuotedPrintable, SoftBreaksAndEscapes) {
    // A tab before a line break is kept, but a tab at the very end is escaped as =09.
    EXPECT_EQ(quoted_printable("plain text\r\ntab\tend\t"), "plain text\r\ntab\tend=09");
    // 75 characters plus the soft-break '=' make a 76-character line.
    EXPECT_EQ(quoted_printable(std::string(80, 'b')), std::string(75, 'b') + "=\r\n" + std::string(5, 'b'));
    // 74 'b's plus "=FF" would make 77 characters, so the soft break comes before the escape; with
    // 73 'b's the escape fits exactly in 76.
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
