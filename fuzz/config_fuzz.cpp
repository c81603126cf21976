// The configuration reader: any file either fails with a readable error
// or gives a configuration that validates, and whose written form reads
// back to the same configuration (written again, the same text).
#include <toml++/impl/preprocessor.h>

#include <string>
#include <string_view>

#include "config/config_reader.hpp"
#include "config/config_validation.hpp"
#include "config/config_writer.hpp"
#include "fuzz_support.hpp"
#include "util/error.hpp"
#include "util/text.hpp"

using namespace tw;

// The TOML library's own checks are assertions (without NDEBUG, as here)
// and, where it marks code unreachable, the sanitizer's. Compiled out, they
// would be assumptions the optimiser relies on, and the next input that
// breaks one would pass here unseen: this build keeps them.
#define TW_FUZZ_TEXT(...) #__VA_ARGS__
#define TW_FUZZ_EXPANDED(...) TW_FUZZ_TEXT(__VA_ARGS__)
static_assert(std::string_view(TW_FUZZ_EXPANDED(TOML_ASSERT_ASSUME(true))).find("__assert_fail") !=
                  std::string_view::npos,
              "the fuzz build must check the TOML library's assertions");

namespace {

Config read_normalised(std::string_view text) {
    Config config = parse_config_toml(text);
    config.notification.email.normalize_to_addresses();
    return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    // The loader refuses a file that is not UTF-8 before parsing it.
    if (!is_valid_utf8(text)) return 0;
    Config config;
    try {
        config = read_normalised(text);
    } catch (const Error& e) {
        const std::string message = error_chain(e);
        fuzz::require(is_valid_utf8(message), "a configuration error is not valid UTF-8", message);
        return 0;
    }
    (void)validate_config(config);
    const std::string written = render_config_toml(config);
    Config again;
    try {
        again = read_normalised(written);
    } catch (const Error& e) {
        fuzz::fail("the written configuration does not read back", error_chain(e) + "\n" + written);
    }
    const std::string rewritten = render_config_toml(again);
    fuzz::require(rewritten == written, "the configuration changed on a write and re-read",
                  written + "\n----\n" + rewritten);
    return 0;
}
