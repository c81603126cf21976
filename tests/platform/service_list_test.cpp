/*
 * Tests the two parsing steps behind the Windows service list, which read the JSON that
 * Get-Service produces. parse_service_list_json turns one element into a ServiceInfo, or into
 * nothing when the element is not an object with a string Name. parse_service_list_output parses
 * the whole text as one value, accepts an array or a single object, and keeps the elements that
 * convert. On text that is not exactly one JSON value, it logs a warning and returns an empty
 * list.
 */
#include "platform/service_list.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "log_capture.hpp"

namespace tw {
namespace {

using platform::ServiceInfo;
using platform::ServiceState;

TEST(ServiceList, ElementsBecomeServices) {
    struct Case {
        const char* element;
        std::optional<ServiceInfo> expected;
    };
    // Status maps only the exact strings Running and Stopped or the integers 4 and 1. Other
    // numbers, the float 4.0, lower case, Paused and null all give Unknown. A DisplayName that is
    // null or not a string is dropped, while an empty one is kept as empty.
    const Case cases[] = {
        {R"({"Name":"Spooler","Status":"Running","DisplayName":"Print Spooler"})",
         ServiceInfo{"Spooler", "Print Spooler", ServiceState::Running}},
        {R"({"Name":"a","Status":"Stopped","DisplayName":""})",
         ServiceInfo{"a", "", ServiceState::Stopped}},
        // What Windows PowerShell writes for the two states it knows.
        {R"({"Name":"a","Status":4})", ServiceInfo{"a", std::nullopt, ServiceState::Running}},
        {R"({"Name":"a","Status":1})", ServiceInfo{"a", std::nullopt, ServiceState::Stopped}},
        {R"({"Name":"a","Status":7})", ServiceInfo{"a", std::nullopt, ServiceState::Unknown}},
        {R"({"Name":"a","Status":4.0})", ServiceInfo{"a", std::nullopt, ServiceState::Unknown}},
        {R"({"Name":"a","Status":"running"})",
         ServiceInfo{"a", std::nullopt, ServiceState::Unknown}},
        {R"({"Name":"a","Status":"Paused"})",
         ServiceInfo{"a", std::nullopt, ServiceState::Unknown}},
        {R"({"Name":"a","Status":null,"DisplayName":null})",
         ServiceInfo{"a", std::nullopt, ServiceState::Unknown}},
        {R"({"Name":"a","DisplayName":7})", ServiceInfo{"a", std::nullopt, ServiceState::Unknown}},
        {R"({"Status":"Running"})", std::nullopt},
        {R"({"Name":5})", std::nullopt},
        {R"("Spooler")", std::nullopt},
        {R"([{"Name":"a"}])", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::parse_service_list_json(nlohmann::json::parse(c.element)), c.expected)
            << c.element;
}

TEST(ServiceList, OutputIsOneValueArrayOrSingleObject) {
    LogCapture log;
    auto one = platform::parse_service_list_output(
        " {\"Name\":\"Spooler\",\"Status\":\"Running\",\"DisplayName\":\"Print Spooler\"}\r\n");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].state, ServiceState::Running);

    // The element without a Name is skipped, and the other two keep their order.
    auto kept = platform::parse_service_list_output(R"([{"Name":"b"},{"x":1},{"Name":"a"}])");
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].name, "b");
    EXPECT_EQ(kept[1].name, "a");

    EXPECT_EQ(log.count("failed to parse Get-Service JSON output"), 0u);
    // Empty text, text trailing after a value, and cut-off JSON each fail to parse and log one
    // warning, three in all.
    for (const char* bad : {"", "[{\"Name\":\"a\"}] x", "{\"Name\":"}) {
        EXPECT_TRUE(platform::parse_service_list_output(bad).empty()) << bad;
    }
    EXPECT_EQ(log.count("WARN failed to parse Get-Service JSON output error="), 3u);
}

}  // namespace
}  // namespace tw
