// Who may change a file or folder: the question behind trusting the store's
// folder and the files a LocalSystem service runs and reads. An account may
// change an object when it owns it (an owner may always rewrite the access
// list) or when an access entry that applies to the object itself grants it
// one of the rights in question. SYSTEM, Administrators and the other
// accounts a caller names are trusted with them, and, where the caller says
// so, every member of Administrators.
//
// The judgement is a pure function of what the system gave (the object's
// owner and access list) and of what it tells about accounts (their names
// and whether they belong to Administrators); reading those stays thin.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/owner_only_security.hpp"
#include "platform/windows/win32.hpp"

namespace tw::platform::win {

// The rights that let an account change an object or what a folder holds.
inline constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                               FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                               WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The rights on a folder further up that let an account move aside or
// replace what it holds: deleting or renaming the folder or its entries,
// rewriting its access list, taking its ownership. Adding entries is not
// among them (C:\ lets every signed-in account create folders): a new
// entry cannot take the place of one that stays.
inline constexpr ACCESS_MASK kReplacingRights = DELETE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

// The rights a judgement asks about, and what granting them lets an
// account do (the end of the refusal's text).
struct RightsInQuestion {
    ACCESS_MASK rights;
    const char* consequence;
};
inline constexpr RightsInQuestion kChangeIt{
    kChangingRights, "change it (its access list grants write, delete or ownership rights)"};
// Any use of a file: reading it as well as changing it.
inline constexpr RightsInQuestion kUseIt{
    kChangingRights | FILE_READ_DATA | FILE_READ_EA | FILE_EXECUTE | GENERIC_READ | GENERIC_EXECUTE,
    "read or change it (its access list grants read, write, delete or ownership rights)"};
inline constexpr RightsInQuestion kReplaceWhatItHolds{
    kReplacingRights, "move or replace what it holds (its access list grants delete, permission or ownership rights)"};

// One entry of an access list, as far as the judgement reads it.
struct AccessEntry {
    enum class Kind { Allow, AllowObjectTypes, Other };
    Kind kind = Kind::Other;
    BYTE flags = 0;  // inheritance flags
    ACCESS_MASK rights = 0;
    SidBytes account;  // empty for entries of object types
};

// An object's owner and access list as the system keeps them.
struct ObjectSecurity {
    std::optional<SidBytes> owner;                    // absent: the object has no owner
    std::optional<std::vector<AccessEntry>> entries;  // absent: no access list (every account has full access)
};

// What the judgement asks of the system about accounts (a fake in tests).
class AccountFacts {
public:
    virtual ~AccountFacts() = default;
    // "DOMAIN\name", or the identifier's text when it names no account.
    virtual std::string name(const SidBytes& account) const = 0;
    // Whether the account belongs to Administrators, directly or through
    // other groups.
    virtual bool administrator(const SidBytes& account) const = 0;
};

// Whether a member of Administrators counts as trusted in its own name.
// For the agent's store it does: an administrator's elevated `run` makes
// the store with a grant to its own account. For what a LocalSystem service
// runs or reads it does not: every program an administrator starts without
// elevation carries the administrator's own account (only the
// Administrators group is held back from it), so a grant to that account,
// or ownership by it, lets those programs change the object; the same holds
// for any group other than Administrators itself.
enum class AdministratorsMembers { Trusted, Untrusted };

// Nothing when only trusted accounts (those in `trusted`, and members of
// Administrators as `members` says) own the object and hold `question`'s
// rights on it; otherwise why not, beginning with `what` ("C:\x lets
// BUILTIN\Users change it (...)"). Entries that apply only to what is
// created inside, and the creator-owner and creator-group placeholders,
// which stand for no account on the object itself, are not counted (nor
// the owner-rights one: the owner is judged on its own).
std::optional<std::string> untrusted_change_reason(const ObjectSecurity& security, const std::string& what,
                                                   const RightsInQuestion& question,
                                                   const std::vector<SidBytes>& trusted,
                                                   AdministratorsMembers members, const AccountFacts& accounts);

// The owner and access list of a security descriptor; nothing when an
// entry cannot be read.
std::optional<ObjectSecurity> object_security(PSECURITY_DESCRIPTOR descriptor);

// Opens a file or folder (FILE_FLAG_BACKUP_SEMANTICS among `flags`) for
// reading its security, sharing everything.
UniqueHandle open_for_security(const std::filesystem::path& path, DWORD flags);

// The owner and access list of an object opened with READ_CONTROL; nothing
// when they cannot be read, with the system's text in `error`.
std::optional<ObjectSecurity> read_object_security(HANDLE object, std::string& error);

// `untrusted_change_reason` of an object opened with READ_CONTROL ("... cannot
// be examined: ..." when its security cannot be read).
std::optional<std::string> untrusted_change_reason(HANDLE object, const std::string& what,
                                                   const RightsInQuestion& question,
                                                   const std::vector<SidBytes>& trusted,
                                                   AdministratorsMembers members, const AccountFacts& accounts);

// The account facts of this host: names from the account database;
// Administrators' members as the local group lists them, the groups the
// account database gives an account (directly or through other groups),
// and for the process's own account its token. Each answer is kept for
// the object's lifetime.
std::unique_ptr<AccountFacts> system_account_facts();

}  // namespace tw::platform::win
