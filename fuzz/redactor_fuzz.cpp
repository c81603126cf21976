// Secret redaction never fails and always gives valid UTF-8; switched
// off, it gives every text back unchanged.
#include <string>

#include "fuzz_support.hpp"
#include "security/redactor.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const tw::Redactor on = tw::builtin_redaction_rules(true);
    static const tw::Redactor off = tw::builtin_redaction_rules(false);
    const std::string_view text = tw::fuzz::as_text(data, size);
    const std::string redacted = on.redact(text);
    tw::fuzz::require(tw::is_valid_utf8(redacted), "redaction gave invalid UTF-8", redacted);
    tw::fuzz::require(off.redact(text) == text, "redaction switched off changed the text");
    return 0;
}
