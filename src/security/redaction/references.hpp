// Values that name where a secret is kept rather than hold one. Only a
// whole reference is such a value: a variable ($NAME, ${NAME},
// $env:NAME, $script:NAME, %NAME%, !NAME!, a positional or loop
// parameter), a command's output ($(…), or a PowerShell command in
// parentheses), a template's variable ({{ name }}, ${{ name }}), a pass
// phrase source (env:NAME, file:PATH, fd:N, stdin), the prompt "*", or
// nothing. Any other value, one that merely begins with "$", "%" or "("
// included, is a secret for every rule that hides values.
#pragma once

#include <cstddef>
#include <string_view>

namespace tw::redaction {

// Whether a value (as the text writes it, quotes included) holds no secret.
bool is_kept_value(std::string_view value);

// Whether a value assigned to a PowerShell variable is a command whose
// output it holds ($password = Read-Host -AsSecureString).
bool is_powershell_command(std::string_view value);

// The end of the parenthesised group that opens at `pos` ("(" or "$("),
// on its line, quotes inside respected; npos when it is not closed there.
std::size_t group_end(std::string_view text, std::size_t pos);

}  // namespace tw::redaction
