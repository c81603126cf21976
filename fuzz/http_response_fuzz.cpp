// The webhook client reading a receiver's HTTP response: a real POST
// through the connection code, to a local peer (the resolver sends every
// host to a Unix socket) whose response bytes are the input. The client
// judges the status line alone and reads nothing after it, so whatever
// follows (headers, any body, none) must not matter. Properties: the
// request on the wire is exactly the one built for the address and body;
// the post succeeds exactly when the status line's second word is a number
// from 200 to 299 (reference below), and otherwise fails as a malformed
// response (no such number) or with "webhook returned" (another number);
// no error shows the token in the address's path unless the receiver sent
// it; nothing hangs (the run's time limit catches that).
//
// Input: the response bytes.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "notification/net/connection.hpp"
#include "notification/webhook/webhook_notifier.hpp"
#include "notification/webhook/webhook_payload.hpp"
#include "notification/webhook/webhook_url.hpp"
#include "util/error.hpp"
#include "util/text.hpp"

namespace {

using namespace tw;
using namespace std::chrono_literals;

constexpr std::string_view kToken = "T0k3n-of-the-hook";

// A listening Unix socket in the abstract namespace, private to this process.
struct LocalListener {
    platform::SocketAddress address;
    int fd = -1;

    LocalListener() {
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        const std::string name = "tarnwick-fuzz-http-" + std::to_string(::getpid());
        name.copy(un.sun_path + 1, sizeof un.sun_path - 2);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        fuzz::require(fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&un), length) == 0 &&
                          ::listen(fd, 16) == 0,
                      "cannot listen on a local socket");
        static_assert(sizeof un <= sizeof address.storage);
        std::memcpy(&address.storage, &un, sizeof un);
        address.length = length;
    }
};

// The reference reading of a status line: the second run of characters
// between ASCII blanks, as a number (an optional "+" and digits) up to 65535.
std::optional<unsigned> reference_status(std::string_view line) {
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size() && words.size() < 2) {
        while (i < line.size() && blank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !blank(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    if (words.size() < 2) return std::nullopt;
    std::string_view word = words[1];
    if (word.starts_with('+')) word.remove_prefix(1);
    if (word.empty()) return std::nullopt;
    unsigned value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return value;
}

// The status line as the client sees it: at most the longest reply line,
// up to its line feed, decoded and without trailing white space.
std::string status_line_of(std::string_view response) {
    std::string_view line = response.substr(0, net::kMaxReplyLine);
    line = line.substr(0, line.find('\n'));
    return std::string(trim_unicode_whitespace_end(to_valid_utf8(line)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const LocalListener listener;
    static const WebhookNotificationConfig settings = [] {
        WebhookNotificationConfig s;
        s.url = "http://hooks.example:8080/hook/" + std::string(kToken) + "?x=1";
        s.format = "generic";
        return s;
    }();
    static const nlohmann::json payload = {{"type", "alert"}, {"alert", {{"title", "fuzz"}}}};
    static const std::string chat_text = "fuzz";
    static const std::string expected_request =
        webhook_request(parse_webhook_url(settings.url), webhook_body(settings.format, chat_text, payload));

    const std::string response = std::string(fuzz::as_text(data, size));
    fuzz::ScriptedPeer peer(fuzz::ScriptedPeer::Listener{listener.fd}, response);
    net::NetOptions options;
    options.io_timeout = 5s;
    options.resolver = [](const std::string&, std::uint16_t) {
        return std::vector<platform::SocketAddress>{listener.address};
    };

    std::optional<std::string> error;
    try {
        post_webhook(settings, chat_text, payload, options);
    } catch (const Error& e) {
        error = e.what();
    }
    fuzz::require(peer.received() == expected_request, "the request on the wire is not the one built");

    const auto status = reference_status(status_line_of(response));
    const bool success = status && *status >= 200 && *status <= 299;
    if (!error) {
        fuzz::require(success, "a post accepted without a success status");
        return 0;
    }
    fuzz::require(!success, "a post refused despite a success status", *error);
    if (status) {
        fuzz::require(error->starts_with("webhook returned "), "a refusal that does not show the status", *error);
    } else {
        fuzz::require(error->starts_with("malformed HTTP response: '"), "an unexpected error", *error);
    }
    fuzz::require(error->find(kToken) == std::string::npos || response.find(kToken) != std::string::npos,
                  "the address's token in an error", *error);
    return 0;
}
