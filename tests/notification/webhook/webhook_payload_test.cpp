/*
 * Tests the JSON payloads and chat texts that webhooks build from alerts and incident reports, and
 * webhook_body, which chooses between them by format name. dump_json output is compared as exact
 * text. This pins down member order, which optional members appear, and how floats and UTF-8 are
 * written.
 */
#include "notification/webhook/webhook_payload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core/event.hpp"
#include "incident/sample_report.hpp"
#include "notification/sample_alert.hpp"

namespace tw {
namespace {

using testing::HasSubstr;

TEST(WebhookPayload, AlertObjectHasItsMembersInKeyOrder) {
    EXPECT_EQ(dump_json(alert_payload(bare_sample_alert())),
              R"({"alert":{"event_id":7,"host":"web01","rule":"rdp_from_new_source","severity":"high",)"
              R"("title":"Logon from a new source","ts":"2026-03-01T09:15:02.450Z"},"type":"alert"})");
    // Members come out in sorted key order, quotes and backslashes are escaped, and the UTF-8
    // bytes are written as they are, unescaped.
    EXPECT_EQ(dump_json(alert_payload(full_sample_alert())),
              "{\"alert\":{\"command_line\":\"notepad.exe \\\"hosts\\\"\",\"event_id\":7,\"host\":\"web01\","
              "\"rule\":\"rdp_from_new_source\",\"session_id\":\"S20260301-a1b2c3\",\"severity\":\"critical\","
              "\"src_ip\":\"203.0.113.9\",\"target\":\"C:\\\\Windows\\\\System32\\\\drivers\\\\etc\\\\hosts\","
              "\"title\":\"Logon from a new source\",\"ts\":\"2026-03-01T09:15:02.450Z\","
              "\"user\":\"CORP\\\\j\xC3\xBCrgen\"},\"type\":\"alert\"}");
    SecurityAlert unstored = bare_sample_alert();
    unstored.event_id.reset();
    unstored.user = "";  // present though empty
    // Without event_id and with user set to "", the six members are host, rule, severity, title,
    // ts and user. An empty string is kept, while an unset optional is dropped.
    EXPECT_EQ(alert_payload(unstored)["alert"].size(), 6u);
    EXPECT_EQ(alert_payload(unstored)["alert"]["user"], "");
}

TEST(WebhookPayload, IncidentObjectIsTheDocumentSortedWithWidenedFloats) {
    const IncidentReport report = full_report();
    const std::string body = dump_json(incident_payload(report));
    EXPECT_THAT(body, testing::StartsWith(R"({"incident":{"duration_seconds":70,"end_time":"2026-03-01T10:01:10.120Z",)"
                                          R"("environment":"production","evidence":[{"description":)"));
    EXPECT_THAT(body, testing::EndsWith(R"("type":"incident"})"));
    EXPECT_THAT(body, HasSubstr(R"("root_cause":{"candidates_considered":[{"category":"Process","label":"sqlservr.exe",)"
                                R"("reasons":["sqlservr.exe activity)"));
    // A float score is widened to double before writing, so it shows every digit of that double
    // rather than a short form.
    EXPECT_THAT(body, HasSubstr(R"("score":87.5999984741211})"));
    EXPECT_THAT(body, HasSubstr(R"("score":72.5})"));
    // A candidate with no score writes null, not zero.
    EXPECT_THAT(body, HasSubstr(R"("label":"other","reasons":["no samples"],"score":null})"));
    EXPECT_THAT(body, HasSubstr(R"("category":"Process","confidence_percent":87.5999984741211,"evidence_quality":"High",)"
                                R"("probable_cause":"sqlservr.exe","reason_if_unknown":null})"));

    IncidentReport open = report;
    open.end_time.reset();
    open.duration_seconds.reset();
    open.root_cause.confidence_percent = 80.0f;
    const auto payload = incident_payload(open);
    // An open incident writes end_time as null and still has a duration_seconds member. A
    // whole-number float such as 80.0f is written with ".0".
    EXPECT_TRUE(payload["incident"]["end_time"].is_null());
    EXPECT_TRUE(payload["incident"].contains("duration_seconds"));
    EXPECT_THAT(dump_json(payload), HasSubstr(R"("confidence_percent":80.0,)"));
    // The related activity keeps only the members it has.
    EXPECT_FALSE(payload["incident"]["related_activity"][1].contains("user"));
}

TEST(WebhookChatText, AlertCarriesTheSeverityEmojiAndTheAlertText) {
    struct Case {
        Severity severity;
        const char* emoji;
    };
    // Medium, Low and Info share one emoji; Critical and High each get their own.
    for (const auto& c : {Case{Severity::Critical, "\U0001F534"}, Case{Severity::High, "\U0001F7E0"},
                          Case{Severity::Medium, "\U0001F7E1"}, Case{Severity::Low, "\U0001F7E1"},
                          Case{Severity::Info, "\U0001F7E1"}}) {
        EXPECT_THAT(alert_chat_text(bare_sample_alert(c.severity)),
                    testing::StartsWith(std::string(c.emoji) + " *Tarnwick* ["));
    }
    EXPECT_THAT(alert_chat_text(bare_sample_alert()), testing::EndsWith("\nRule: rdp_from_new_source"));
}

TEST(WebhookChatText, IncidentNamesUpToThreeLeadUpActivities) {
    IncidentReport r = full_report();
    // The head rounds the confidence to a whole percent: the report's 87.5999984741211 shows as
    // 88%.
    const std::string head =
        "\U0001F6A8 *CRITICAL CPU incident on web01* \u2014 probable cause: sqlservr.exe (88% confidence)";
    r.related_activity.clear();
    // With no related activity, no second line is added.
    EXPECT_EQ(incident_chat_text(r), head);
    for (int i = 0; i < 5; ++i) r.related_activity.push_back({.summary = "change " + std::to_string(i)});
    // Of five activities only the first three are named, joined by "; "; with two, both are named.
    EXPECT_EQ(incident_chat_text(r), head + "\nPreceded by: change 0; change 1; change 2");
    r.related_activity.resize(2);
    EXPECT_EQ(incident_chat_text(r), head + "\nPreceded by: change 0; change 1");
}

TEST(WebhookBody, EachFormatWrapsTheChatTextOrSendsThePayload) {
    const nlohmann::json payload = {{"type", "alert"}};
    EXPECT_EQ(webhook_body("slack", "hi \u2014 there", payload), "{\"text\":\"hi \u2014 there\"}");
    EXPECT_EQ(webhook_body("teams", "hi", payload), R"({"text":"hi"})");
    EXPECT_EQ(webhook_body("discord", "hi", payload), R"({"content":"hi"})");
    // Format names match exactly and are case-sensitive. Any other name, the empty one included,
    // sends the payload itself.
    for (const char* other : {"generic", "Slack", "", "DISCORD"})
        EXPECT_EQ(webhook_body(other, "hi", payload), R"({"type":"alert"})") << other;
}

TEST(WebhookBody, DiscordTextIsCutOnACharacterBoundary) {
    struct Case {
        std::string text;
        std::string content;
    };
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    // 1900 bytes pass whole. 1898 'a' plus the three-byte character makes 1901 bytes, and a cut at
    // 1900 would split that character, so the cut falls back to 1898 and 3 bytes are reported.
    // 3000 bytes keep 1900 and report 1100 dropped.
    const std::vector<Case> cases = {
        {std::string(1900, 'a'), std::string(1900, 'a')},
        {std::string(1898, 'a') + euro, std::string(1898, 'a') + "\u2026[truncated 3 bytes]"},
        {std::string(3000, 'a'), std::string(1900, 'a') + "\u2026[truncated 1100 bytes]"},
    };
    for (const auto& c : cases) {
        // The body is parsed back so that content is compared as decoded text, not as JSON-escaped
        // text.
        const auto body = nlohmann::json::parse(webhook_body("discord", c.text, {}));
        EXPECT_EQ(body["content"], c.content) << c.text.size();
    }
}

}  // namespace
}  // namespace tw
