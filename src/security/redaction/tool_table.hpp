// The table of well-known tools that take a password on their command
// line, each with the options (or the arguments) that carry it, as the
// tools' own documentation gives them, documented abbreviations included.
// A row names the programs, whether their names and options are Windows'
// (any letter case), the subcommand that must come first, the password
// options and the arguments that hold a password by position.
#pragma once

#include <string_view>
#include <vector>

namespace tw::redaction {

// How an option takes its password.
enum class Form {
    Separate,    // -P secret
    Glued,       // -psecret
    Both,        // -P secret, -Psecret or -P=secret
    Colon,       // /p:secret
    Value,       // an option whose value is no password (nor a positional argument)
    UserSecret,  // -auth user:secret, --creds=user:secret: what follows the first ":"
    UserComma,   // -u user,secret: what follows the first ","
};

struct Option {
    std::string_view name;
    Form form;
    int skip = 0;  // the option's arguments before the password (ldifde -b USER DOMAIN PASSWORD)
};

// Passwords given by position rather than by option.
enum class Positional {
    None,
    BatchUserPassword,  // htpasswd -b[n] [file] user password
    AfterService,       // smbclient //server/share password
    Logon,              // sqlplus user/password@db: the first argument, or after target, catalog or auxiliary
    Nth,                // the arguments numbered in `nth` (after the subcommand)
    RegistryData,       // reg add KEY /v NAME /d DATA, NAME a password name
    ConfigureSet,       // aws configure set NAME VALUE
    NameValue,          // setx NAME VALUE, CONFIG SET NAME VALUE: VALUE when NAME is a password name
};

struct Tool {
    std::vector<std::string_view> names;
    bool windows = false;                      // names and options in any letter case
    std::vector<std::string_view> subcommand = {};  // words that must come first, in order (user create)
    std::vector<Option> options = {};
    Positional positional = Positional::None;
    std::vector<int> nth = {};
    // An option (-method=…) after which NAME=VALUE words are the method's
    // settings, no positional arguments (vault login -method=userpass
    // username=bob); without it the first argument is the token.
    std::string_view pairs_option = {};
};

const std::vector<Tool>& password_tools();

}  // namespace tw::redaction
