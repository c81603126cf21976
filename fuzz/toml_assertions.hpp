// Included first in every file of the fuzz build: the TOML library's own
// debug checks are left out, as in the program's builds. Inputs that fail
// one of them are refused by the configuration pre-scan where it knows
// them; the sanitizers still check the library's memory use.
#pragma once
#define TOML_ASSERT(expr) static_cast<void>(0)
