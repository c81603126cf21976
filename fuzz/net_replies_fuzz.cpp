// Texts of the notification peers and settings: a webhook address from
// the configuration, SMTP reply lines and HTTP status lines from the
// network. An address either is refused with one of its known errors
// (never echoing it, since addresses carry tokens) or gives a host and a
// request target that cannot break the request's header lines; a reply
// line gives a code of at most three digits or the malformed-reply error;
// a status line gives a code or nothing.
//
// Input: the text, read whole as an address, as a status line, and cut
// at line feeds into reply lines.
#include <string>

#include "fuzz_support.hpp"
#include "notification/email/email_delivery.hpp"
#include "notification/net/http_status.hpp"
#include "notification/webhook/webhook_url.hpp"
#include "util/error.hpp"

namespace {

using namespace tw;

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

void check_address(std::string_view url) {
    try {
        const WebhookTarget target = parse_webhook_url(url);
        fuzz::require(!target.host.empty(), "an address without a host");
        fuzz::require(target.path.starts_with('/'), "a request target without its leading slash", target.path);
        fuzz::require(!has_line_break(target.host_header) && !has_line_break(target.path),
                      "a line break reaches the request");
        fuzz::require(target.host_header.find('@') == std::string::npos, "user information kept in the host");
        fuzz::require(target.tls == url.starts_with("https://"), "the scheme and TLS disagree");
    } catch (const Error& e) {
        const std::string_view what = e.what();
        fuzz::require(what == "URL must start with http:// or https://" || what == "invalid port" ||
                          what == "URL has no host" || what == "URL must not contain user information" ||
                          what == "URL must not contain line breaks",
                      "an unexpected address error", what);
    }
}

void check_reply_line(std::string_view line) {
    try {
        const SmtpReplyLine reply = parse_smtp_reply_line(line);
        fuzz::require(reply.code <= 999, "an SMTP code of more than three digits");
        fuzz::require(!reply.continued || (line.size() > 3 && line[3] == '-'), "a continuation without its dash");
    } catch (const Error& e) {
        const std::string_view what = e.what();
        fuzz::require(what.starts_with("malformed SMTP "), "an unexpected SMTP reply error", what);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    check_address(text);
    (void)net::http_status_code(text);
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        check_reply_line(line);
        start = end + 1;
    }
    return 0;
}
