// The service list on Windows: one PowerShell run per listing, through the
// stand-in PowerShell installed where the system keeps it.
#include <gtest/gtest.h>

#include "fake_tools.hpp"
#include "log_capture.hpp"
#include "platform/service_list.hpp"
#include "platform/tools/windows_tools.hpp"

namespace tw {
namespace {

using platform::ServiceInfo;
using platform::ServiceState;

// The command PowerShell is given: the listing, written to standard output
// as UTF-8 bytes by the command itself.
const std::vector<std::string> kListingArguments = {
    "-NoProfile", "-NonInteractive", "-Command",
    "$out = [Console]::OpenStandardOutput(); Get-Service | Select-Object Name,Status,DisplayName | ConvertTo-Json "
    "-Compress | ForEach-Object { $bytes = [Text.Encoding]::UTF8.GetBytes($_); $out.Write($bytes, 0, $bytes.Length) }"};

TEST(ServiceList, RunsPowershellWithItsFixedArguments) {
    FakeTools tools;
    // Answers only its fixed arguments.
    tools.add(platform::kPowershellProgram,
              {.exit_code = 9,
               .cases = {{.leading_args = kListingArguments,
                          .no_more_args = true,
                          .answer = {.out = read_file(TARNWICK_TEST_FIXTURES "/platform/get_service.json")}}}});
    auto services = platform::list_windows_services();
    const std::vector<ServiceInfo> expected = {
        {"AppIDSvc", "Application Identity", ServiceState::Stopped},
        {"Spooler", "Print Spooler", ServiceState::Running},
        {"TrustedInstaller", "Windows Modules Installer", ServiceState::Stopped},
        {"wuauserv", "Windows Update", ServiceState::Running},
        {"W32Time", std::nullopt, ServiceState::Unknown},
    };
    EXPECT_EQ(services, expected);
}

// Windows PowerShell writes its output to a pipe in the console's OEM code
// page, as the stand-in does unless the command writes UTF-8 itself.
TEST(ServiceList, NamesBeyondAsciiArriveIntact) {
    FakeTools tools;
    const std::string utf8 =
        "[{\"Name\":\"\u00dcberwachung\",\"Status\":\"Running\",\"DisplayName\":\"Druckwarteschlange f\u00fcr "
        "B\u00fcro\"}]";
    // The same text in code page 850: U with diaeresis 0x9A, u with diaeresis 0x81.
    const std::string oem =
        "[{\"Name\":\"\x9A" "berwachung\",\"Status\":\"Running\",\"DisplayName\":\"Druckwarteschlange f\x81r "
        "B\x81ro\"}]\r\n";
    tools.add(platform::kPowershellProgram,
              {.out = oem, .cases = {{.leading_args = kListingArguments, .no_more_args = true, .answer = {.out = utf8}}}});
    const std::vector<ServiceInfo> expected = {
        {"\u00dcberwachung", "Druckwarteschlange f\u00fcr B\u00fcro", ServiceState::Running}};
    EXPECT_EQ(platform::list_windows_services(), expected);
}

TEST(ServiceList, UnavailableToolGivesAnEmptyList) {
    LogCapture log;
    FakeTools tools;
    tools.hide(platform::kPowershellProgram);
    EXPECT_TRUE(platform::list_windows_services().empty());
    tools.add(platform::kPowershellProgram, {.out = "[{\"Name\":\"a\"}]\n", .exit_code = 1});
    EXPECT_TRUE(platform::list_windows_services().empty());
    {
        platform::ScopedWindowsToolTimeLimit limit(std::chrono::milliseconds(200));
        tools.add(platform::kPowershellProgram, {.hang_seconds = 30});
        EXPECT_TRUE(platform::list_windows_services().empty());
    }
    tools.add(platform::kPowershellProgram, {});
    EXPECT_TRUE(platform::list_windows_services().empty());
    EXPECT_EQ(
        log.count(
            "DEBUG powershell Get-Service unavailable; service collector returning empty list"),
        3u);
    EXPECT_EQ(log.count("failed to parse Get-Service JSON output"), 1u);
}

}  // namespace
}  // namespace tw
