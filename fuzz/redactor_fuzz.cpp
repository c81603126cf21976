// Secret redaction never fails and always gives valid UTF-8; switched
// off, it gives every text back unchanged; done in place, it gives the
// same text and never calls a changed text untouched; and running only
// the rules that the combined scan picks gives exactly what every rule in
// order gives, text and answer alike.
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
    std::string in_place(text);
    const bool replaced = on.redact_in_place(in_place);
    tw::fuzz::require(in_place == redacted, "redaction in place gave another text", in_place);
    tw::fuzz::require(replaced || in_place == text, "redaction in place changed a text it called untouched",
                      in_place);
    std::string every(text);
    const bool every_replaced = on.redact_in_place_by_every_rule(every);
    tw::fuzz::require(every == in_place, "the rules picked by the combined scan gave another text than every rule",
                      every);
    tw::fuzz::require(every_replaced == replaced,
                      "the rules picked by the combined scan and every rule disagree on whether they replaced");
    return 0;
}
