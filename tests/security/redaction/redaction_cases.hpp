// Rows of the redaction tables: a text and what redaction makes of it.
// Every row gets the same checks: the text redacted as the row says, the
// same text in place (with a truthful answer), the rules picked by the
// combined scan giving what every rule in order gives, and redacting twice
// giving what redacting once gives.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "security/redaction/redactor.hpp"

namespace tw::redaction_test {

struct RedactionCase {
    const char* name;
    std::string input;
    std::string expected;
};

// A row whose text stays as it is.
inline RedactionCase kept(const char* name, std::string text) { return {name, text, text}; }

// A failing row is shown by its name.
inline void PrintTo(const RedactionCase& c, std::ostream* os) { *os << c.name; }

inline const Redactor& redactor() {
    static const Redactor built = builtin_redaction_rules(true);
    return built;
}

inline void expect_redacted_as_given(const RedactionCase& c) {
    EXPECT_EQ(redactor().redact(c.input), c.expected) << c.input;

    std::string in_place = c.input;
    const bool replaced = redactor().redact_in_place(in_place);
    EXPECT_EQ(in_place, c.expected);
    if (in_place != c.input) EXPECT_TRUE(replaced);
    if (!replaced) EXPECT_EQ(in_place, c.input);

    std::string every = c.input;
    EXPECT_EQ(redactor().redact_in_place_by_every_rule(every), replaced);
    EXPECT_EQ(every, in_place);

    const std::string once = redactor().redact(c.input);
    EXPECT_EQ(redactor().redact(once), once) << c.input;
}

// The name of a row as a test's name.
struct RowName {
    std::string operator()(const ::testing::TestParamInfo<RedactionCase>& info) const { return info.param.name; }
};

}  // namespace tw::redaction_test
