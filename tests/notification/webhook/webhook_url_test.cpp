#include "notification/webhook/webhook_url.hpp"

#include <gtest/gtest.h>

#include "util/error.hpp"

namespace tw {
namespace {

TEST(WebhookUrl, SplitsSchemeHostPortAndPath) {
    struct Case {
        std::string url;
        bool tls;
        std::string host, host_header;
        std::uint16_t port;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"http://hooks.local:8080", false, "hooks.local", "hooks.local", 8080, "/"},
        {"https://hooks.example/p/q?token=1&x=/y", true, "hooks.example", "hooks.example", 443, "/p/q?token=1&x=/y"},
        {"http://10.1.2.3/in", false, "10.1.2.3", "10.1.2.3", 80, "/in"},
        {"https://h:abc/", true, "h:abc", "h:abc", 443, "/"},  // not a port: the resolver will say so
        {"https://[::1]:8443/x", true, "::1", "[::1]", 8443, "/x"},
        {"http://[fe80::1]/", false, "fe80::1", "[fe80::1]", 80, "/"},
        {"https://h:00443/", true, "h", "h", 443, "/"},
    };
    for (const auto& c : cases) {
        const WebhookTarget t = parse_webhook_url(c.url);
        EXPECT_EQ(t.tls, c.tls) << c.url;
        EXPECT_EQ(t.host, c.host) << c.url;
        EXPECT_EQ(t.host_header, c.host_header) << c.url;
        EXPECT_EQ(t.port, c.port) << c.url;
        EXPECT_EQ(t.path, c.path) << c.url;
    }
}

TEST(WebhookUrl, TheAuthorityEndsWherePathQueryOrFragmentStarts) {
    struct Case {
        std::string url;
        std::string host;
        std::uint16_t port;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"http://h?x=1", "h", 80, "/?x=1"},
        {"https://h:8443?token=a/b", "h", 8443, "/?token=a/b"},
        {"https://h?u=a@b", "h", 443, "/?u=a@b"},
        {"http://h#top", "h", 80, "/#top"},
        {"http://[::1]:9?x", "::1", 9, "/?x"},
        {"https://h/p?q#f", "h", 443, "/p?q#f"},
    };
    for (const auto& c : cases) {
        const WebhookTarget t = parse_webhook_url(c.url);
        EXPECT_EQ(t.host, c.host) << c.url;
        EXPECT_EQ(t.port, c.port) << c.url;
        EXPECT_EQ(t.path, c.path) << c.url;
    }
    for (const std::string url : {"https://?x=1", "http://#f", "https://:80?x"}) {
        try {
            parse_webhook_url(url);
            ADD_FAILURE() << url << " accepted";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "URL has no host") << url;
        }
    }
}

TEST(WebhookUrl, RefusesUnusableAddressesWithoutEchoingThem) {
    struct Case {
        std::string url;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"https://h:70000/", "invalid port"},
        {"https://h:/x", "invalid port"},
        {"https://[::1]x/", "invalid port"},
        {"https://:443/", "URL has no host"},
        {"https://", "URL has no host"},
        {"https://[]:8/", "URL has no host"},
        {"HTTPS://h/", "URL must start with http:// or https://"},
        {"ftp://h/", "URL must start with http:// or https://"},
        {"", "URL must start with http:// or https://"},
        {"https://bot:s3cr3t-t0ken@hooks.example/x", "URL must not contain user information"},
        {"https://hooks.example/x\r\nX-Evil: s3cr3t-t0ken", "URL must not contain line breaks"},
    };
    for (const auto& c : cases) {
        try {
            parse_webhook_url(c.url);
            ADD_FAILURE() << c.url << " accepted";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.url;
        }
    }
}

}  // namespace
}  // namespace tw
