// Whole-token search in command lines: a token counts only where the
// characters around it are absent, white space or one of the shell's
// separators, so "ssh" is found in "/usr/bin/ssh -p 22" but not in "sshd".
#pragma once

#include <string_view>

namespace tw {

// Unicode white space and / \ ' " = < > | ; & ( ) , :
bool is_token_separator(char32_t c);

// ASCII case-insensitive; an empty token is never found.
bool contains_token(std::string_view text, std::string_view token);

}  // namespace tw
