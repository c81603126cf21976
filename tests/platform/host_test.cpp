#include "platform/host.hpp"

#include <gtest/gtest.h>

#include "util/text.hpp"

namespace tw {
namespace {

TEST(HostName, IsOneNonEmptyDnsLabel) {
    const std::string name = platform::physical_dns_hostname();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find('.'), std::string::npos);
    EXPECT_TRUE(is_valid_utf8(name));
    EXPECT_EQ(name, platform::physical_dns_hostname());
}

}  // namespace
}  // namespace tw
