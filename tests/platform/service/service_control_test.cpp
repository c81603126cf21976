/*
 * Tests the parsing of sc query output and the service-manager wrapper, run against a
 * FakeWindowsHost that each test sets up with services, elevation and display language.
 * parse_service_state takes the number after the colon on the state line, whatever the label's
 * language, and the cases show which texts yield no number at all. ServiceManager::open and
 * open_service throw Error when access is denied or the service is missing. query_state turns the
 * parsed number into ScmServiceState, or throws when the number has no defined state or no state
 * line can be read.
 */
#include "platform/service/service_control.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_windows_host.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

using platform::ScmServiceState;

// Output laid out the way sc query writes it, with CRLF line ends and trailing blanks, whose state
// line gives 4 followed by the word RUNNING.
constexpr const char* kRunning =
    "\r\nSERVICE_NAME: Tarnwick \r\n"
    "        TYPE               : 10  WIN32_OWN_PROCESS  \r\n"
    "        STATE              : 4  RUNNING \r\n"
    "                                (STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)\r\n"
    "        WIN32_EXIT_CODE    : 0  (0x0)\r\n"
    "        PID                : 4242\r\n";

TEST(ServiceStateParser, ReadsTheStateNumberInAnyLanguage) {
    struct Case {
        std::string output;
        std::optional<std::uint32_t> state;
    };
    // The number is read whatever the label says, so STATUS and ÉTAT give 1 and 3. 99999999999
    // exceeds 4294967295 and comes back as 0xFFFFFFFF rather than as a wrapped value. The two-line
    // case, in which one line holds only a word and the other only a number, gives nullopt.
    const Case cases[] = {
        {kRunning, 4},
        // German labels; the state words stay as they are.
        {"SERVICE_NAME: Tarnwick\r\n        TYP                : 10  WIN32_OWN_PROCESS\r\n"
         "        STATUS             : 1  STOPPED\r\n",
         1},
        {"        ÉTAT               : 3  STOP_PENDING\r\n", 3},
        // An undefined state is read as its number; the caller refuses it.
        {"        STATE              : 9  UNDEFINED\r\n", 9},
        {"        STATE              : 99999999999  RUNNING\r\n", 0xFFFFFFFFu},
        // No state line at all.
        {"        TYPE               : 10  WIN32_OWN_PROCESS\r\n", std::nullopt},
        {"[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n\r\nThe specified service does not exist.\r\n",
         std::nullopt},
        {"STATE : RUNNING\nSTATE : 4\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::parse_service_state(c.output), c.state) << c.output;
}

// Without elevation the manager opens for connect but not for create-service, and a service opens
// for status queries but not for delete. set_elevated lifts the delete refusal, and an unknown
// name then fails with the sc-style 1060 message.
TEST(ServiceControl, AdministratorRightsNeedAnElevatedPrompt) {
    FakeWindowsHost host;
    // The last argument is the state number that query_state later reads as Running.
    host.add_service("Tarnwick", 2, 4);
    EXPECT_NO_THROW(platform::ServiceManager::open(platform::kScManagerConnect));
    try {
        platform::ServiceManager::open(platform::kScManagerCreateService | platform::kScManagerConnect);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(error_chain(e), "Access is denied. (os error 5)");
    }
    auto manager = platform::ServiceManager::open(platform::kScManagerConnect);
    EXPECT_EQ(manager.open_service("Tarnwick", platform::kServiceQueryStatus).query_state(), ScmServiceState::Running);
    EXPECT_THROW(manager.open_service("Tarnwick", platform::kAccessDelete), Error);

    host.set_elevated(true);
    EXPECT_NO_THROW(manager.open_service("Tarnwick", platform::kAccessDelete));
    try {
        manager.open_service("Other", platform::kServiceQueryStatus);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(error_chain(e),
                  "[SC] EnumQueryServicesStatus:OpenService FAILED 1060: The specified service does not exist as an "
                  "installed service.");
    }
}

// State 9 has no ScmServiceState, so query_state throws with the number in its message rather than
// returning a value.
TEST(ServiceControl, StateQueriesFailOnUndefinedStatesAndUnreadableOutput) {
    FakeWindowsHost host;
    host.add_service("Tarnwick", 2, 9);
    auto service = platform::ServiceManager::open(platform::kScManagerConnect)
                       .open_service("Tarnwick", platform::kServiceQueryStatus);
    try {
        service.query_state();
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(error_chain(e), "the service is in an undefined state (9)");
    }
    host.set_language("de");  // "STATUS : 9  UNDEFINED": no line to read
    EXPECT_THROW(service.query_state(), Error);
    // Adding the same name again changes what the handle opened earlier reports, so query_state
    // asks the host anew on each call.
    host.add_service("Tarnwick", 3, 7);
    EXPECT_EQ(service.query_state(), ScmServiceState::Paused);
    EXPECT_EQ(platform::service_state_text(ScmServiceState::Paused), "Paused");
}

}  // namespace
}  // namespace tw
