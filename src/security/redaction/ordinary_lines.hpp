// Ordinary lines that have a password's shape and hold none, and the
// words that keep them: an IPv6 address on a line of its own is never a
// .pgpass line; NOPASSWD: and PASSWD: in a sudoers rule are tags, not
// names with values; the shells' working folder (PWD) holds a folder; a
// program that changes passwords (passwd deploy) is no settings line; a
// sentence that begins with a password word is prose.
#pragma once

#include <cstddef>
#include <string_view>

namespace tw::redaction {

// Whether the text is one IPv6 address (with an optional zone "%eth0" or
// prefix length "/64").
bool is_ipv6_address(std::string_view text);

// Whether the name at [begin, end) of the text is a tag of a sudoers rule:
// NOPASSWD or PASSWD followed by ":", after the rule's "=", its run-as
// list or another tag.
bool is_sudoers_tag(std::string_view text, std::size_t begin, std::size_t end);

// Whether a value given to this name is the shells' working folder: the
// name PWD and a value that is a folder's path (/srv/app, ~/x,
// C:\inetpub).
bool is_working_folder(std::string_view name, std::string_view value);

// Whether a value given to this name is the list of sources of a name
// service's database (nsswitch.conf's "passwd: files systemd").
bool is_name_service_sources(std::string_view name, std::string_view value);

// Whether the word names a program that changes passwords, whose operand
// is a user or a file (passwd deploy, smbpasswd -a deploy).
bool is_password_program(std::string_view word);

// Whether a line of a name and one value is a sentence: the name written
// as a sentence's first word (Password, Token) and the value a word in
// lower case, perhaps with the sentence's last mark ("Password
// expired."); settings write names otherwise or values with more than
// lower-case letters.
bool is_prose(std::string_view name, std::string_view value);

}  // namespace tw::redaction
