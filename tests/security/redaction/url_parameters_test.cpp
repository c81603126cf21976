// URL secrets beyond user-info: query parameters named with a password
// word or as a signature or key (sig, signature, key, code, token,
// access_token and the signed-URL parameters of the big object stores),
// in full URLs, request lines and escaped markup; and a URL whose user
// part alone is a long token. Ordinary parameters and user names stay.
#include <gtest/gtest.h>

#include <string>

#include "security/redaction/redaction_cases.hpp"

namespace tw::redaction_test::url_parameters {
namespace {

class UrlParametersTable : public ::testing::TestWithParam<RedactionCase> {};
TEST_P(UrlParametersTable, RedactsAsTheParameterSays) { expect_redacted_as_given(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Parameters, UrlParametersTable,
    ::testing::Values(
        RedactionCase{"StorageSignature",
                      "https://corpdata.blob.core.windows.net/backups/db.bak?sv=2022-11-02&ss=b&srt=o&sp=r"
                      "&se=2026-01-01T00:00:00Z&spr=https&sig=Zq1abc%2Bdef%3D",
                      "https://corpdata.blob.core.windows.net/backups/db.bak?sv=2022-11-02&ss=b&srt=o&sp=r"
                      "&se=2026-01-01T00:00:00Z&spr=https&sig=***"},
        RedactionCase{"ObjectStoreV4",
                      "https://b.s3.amazonaws.com/k?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Date=20260101T000000Z"
                      "&X-Amz-Expires=3600&X-Amz-SignedHeaders=host&X-Amz-Security-Token=Zq2tok&X-Amz-Signature=Zq3abc",
                      "https://b.s3.amazonaws.com/k?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Date=20260101T000000Z"
                      "&X-Amz-Expires=3600&X-Amz-SignedHeaders=host&X-Amz-Security-Token=***&X-Amz-Signature=***"},
        RedactionCase{"CloudStorageV4", "https://storage.googleapis.com/b/o?X-Goog-Algorithm=GOOG4-RSA-SHA256"
                                        "&X-Goog-Expires=900&X-Goog-SignedHeaders=host&X-Goog-Signature=Zq4abc",
                      "https://storage.googleapis.com/b/o?X-Goog-Algorithm=GOOG4-RSA-SHA256"
                      "&X-Goog-Expires=900&X-Goog-SignedHeaders=host&X-Goog-Signature=***"},
        RedactionCase{"SignedUrlV2", "https://d111.cloudfront.net/x.mp4?Expires=1767225600&Signature=Zq5abc~def__&Key-Pair-Id=K2JC",
                      "https://d111.cloudfront.net/x.mp4?Expires=1767225600&Signature=***&Key-Pair-Id=K2JC"},
        RedactionCase{"ApiKey", "https://maps.example.com/geocode/json?address=x&key=Zq6AIza",
                      "https://maps.example.com/geocode/json?address=x&key=***"},
        RedactionCase{"FunctionCode", "https://func.azurewebsites.net/api/run?code=Zq7abc==&name=x",
                      "https://func.azurewebsites.net/api/run?code=***&name=x"},
        RedactionCase{"AccessToken", "https://api.corp/v1/items?access_token=Zq8&page=2",
                      "https://api.corp/v1/items?access_token=***&page=2"},
        RedactionCase{"Token", "https://hooks.corp/notify?token=Zq9", "https://hooks.corp/notify?token=***"},
        RedactionCase{"PasswordParameter", "https://app.corp/login?user=bob&password=Zq10&next=/home",
                      "https://app.corp/login?user=bob&password=***&next=/home"},
        RedactionCase{"PasswordNamedParameters", "https://x/api?api_key=Zq11&fmt=json&client_secret=Zq12",
                      "https://x/api?api_key=***&fmt=json&client_secret=***"},
        RedactionCase{"RequestLine",
                      "10.0.0.5 - - [05/Mar/2026:10:00:00 +0000] \"GET /api/export?token=Zq13&fmt=csv HTTP/1.1\" 200 512",
                      "10.0.0.5 - - [05/Mar/2026:10:00:00 +0000] \"GET /api/export?token=***&fmt=csv HTTP/1.1\" 200 512"},
        RedactionCase{"EscapedInMarkup", R"(<a href="https://x/y?a=1&amp;sig=Zq14&amp;b=2">)",
                      R"(<a href="https://x/y?a=1&amp;sig=***&amp;b=2">)"},
        RedactionCase{"QuotedUrl", "curl \"https://x/api?key=Zq15\" -o out.json", "curl \"https://x/api?key=***\" -o out.json"},
        kept("OrdinaryParameters", "https://x/search?q=key&keyword=pass&page=2&sort=name\n"
                                   "https://x/docs?section=signature-keys&ref=sig\n"
                                   "https://x/a?next=/token&tokenizer=bpe\n")),
    RowName());

INSTANTIATE_TEST_SUITE_P(
    UserTokens, UrlParametersTable,
    ::testing::Values(
        RedactionCase{"TokenAsUser", "git clone https://a1b2c3d4e5f6g7h8i9j0Zq16k1l2m3n4@git.example.com/corp/infra.git",
                      "git clone https://***@git.example.com/corp/infra.git"},
        RedactionCase{"TokenAsUserInRemote", "url = https://x9y8z7w6v5u4t3s2Zq17r1q0@dev.example.com/corp/_git/app",
                      "url = https://***@dev.example.com/corp/_git/app"},
        kept("UserNames", "git clone https://bob@git.example.com/corp/infra.git\n"
                          "git clone ssh://git@github.com/corp/x.git\n"
                          "https://first.last@corp.example/x\nhttps://deploy-bot-2024@git.example.com/x\n")),
    RowName());

}  // namespace
}  // namespace tw::redaction_test::url_parameters
