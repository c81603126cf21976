// The SMTP client reading a server's replies: the whole dialogue (greeting,
// EHLO, STARTTLS, AUTH LOGIN, MAIL FROM, RCPT TO, DATA, the message, QUIT)
// runs against a server whose bytes are the input, over a local stream
// with TLS left out. Whatever the server sends, the delivery either
// completes, having sent the whole message and QUIT, or fails with an
// error that names its step ("SMTP ..."); it never hangs (the run's time
// limit catches that) and its error never shows the SMTP password, plain
// or base64, unless the server itself sent it.
//
// Input: one byte of settings (bit 0: TLS from the first byte, bit 1: a
// user name and password, bits 2-3: one to three recipients), then the
// server's bytes. (Lines past the reply-line limit need inputs of 64 KiB,
// which the client reads a byte at a time; the unit tests cover them.)
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "notification/email/email_delivery.hpp"
#include "notification/email/email_message.hpp"
#include "util/base64.hpp"
#include "util/error.hpp"

namespace {

using namespace tw;
using namespace std::chrono_literals;

constexpr std::string_view kPassword = "Fz-pa55word!";

EmailNotificationConfig settings_for(unsigned char flags) {
    EmailNotificationConfig s;
    s.smtp_host = "mail.example";
    s.smtp_port = 587;
    s.from_address = "tarnwick@corp.example";
    const unsigned recipients = 1 + (flags >> 2 & 3) % 3;
    for (unsigned i = 0; i < recipients; ++i) s.to_addresses.push_back("ops" + std::to_string(i) + "@corp.example");
    if (flags & 2) {
        s.smtp_username = "agent@corp.example";
        s.smtp_password = kPassword;
    }
    return s;
}

const std::string& message_data() {
    static const std::string data = [] {
        const UuidSource uuids = [] { return UuidBytes{}; };
        return encode_smtp_data(build_email_message(settings_for(0), "Tarnwick alert", "line one\n.dot line\n",
                                                    {}, UtcTime{}, uuids));
    }();
    return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned char flags = data[0];
    const std::string server = std::string(fuzz::as_text(data + 1, size - 1));
    const EmailNotificationConfig settings = settings_for(flags);

    int fds[2];
    fuzz::require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0,
                  "cannot make a socket pair");
    fuzz::ScriptedPeer peer(fds[1], server);
    net::NetOptions options;
    options.io_timeout = 5s;
    net::Connection connection(platform::Socket(fds[0]), options);

    std::optional<std::string> error;
    try {
        smtp_dialogue(connection, settings, "EHLO [127.0.0.1]", message_data(), flags & 1,
                      [](net::Connection&) {});
    } catch (const Error& e) {
        error = e.what();
    }
    connection.close();
    const std::string& sent = peer.received();

    if (error) {
        fuzz::require(error->starts_with("SMTP "), "an SMTP failure that does not name its step", *error);
        for (const std::string& secret : {std::string(kPassword), base64_encode(kPassword)}) {
            fuzz::require(error->find(secret) == std::string::npos || server.find(secret) != std::string::npos,
                          "the SMTP password in an error", *error);
        }
    } else {
        fuzz::require(sent.ends_with(message_data() + "QUIT\r\n"), "a delivery that did not send the message");
    }
    return 0;
}
