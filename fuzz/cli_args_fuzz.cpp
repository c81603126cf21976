// The command line: any list of words either parses into a command or
// ends in help, version or a usage error with exit code 0 or 2 and a
// message; the numeric argument readers accept digits only.
//
// Input: the words, separated by NUL bytes (at most 16).
#include <string>
#include <variant>
#include <vector>

#include "cli/cli_parser.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tw;
    std::vector<std::string> words;
    for (std::string_view word : fuzz::split_input(fuzz::as_text(data, size), '\0', 16)) words.emplace_back(word);
    const cli::ParseOutcome outcome = cli::parse_cli_args(words);
    if (const auto* exit = std::get_if<cli::ParseExit>(&outcome)) {
        fuzz::require(exit->code == cli::kExitHelp || exit->code == cli::kExitUsage, "unexpected parser exit code");
        fuzz::require(!exit->out.empty() || !exit->err.empty(), "the parser ended without a word");
    }
    for (const std::string& word : words) {
        if (const auto count = cli::parse_count_arg(word))
            fuzz::require(word.find_first_not_of("+0123456789") == std::string::npos, "a count with other characters");
        if (const auto id = cli::parse_id_arg(word))
            fuzz::require(*id >= 0, "a negative id");
    }
    return 0;
}
