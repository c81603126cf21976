// The host's user accounts: account identifier to account name, for
// naming the owner of a process. On Windows the identifier is a security
// identifier in string form ("S-1-5-18"); the accounts listed are the
// service accounts, every account with a profile on the host and the
// agent's own, each named by LookupAccountSidW. On POSIX it is the numeric user id as decimal text, read
// from the user database (files, directory services) through getpwent.
#pragma once

#include <string>
#include <unordered_map>

namespace tw::platform {

using UserAccounts = std::unordered_map<std::string, std::string>;

// Every account the user database lists; empty when it cannot be read.
UserAccounts load_user_accounts();

}  // namespace tw::platform
