// The access list of what only the agent's own account may use: the
// storage folder, the audit database and its companions, the lock file,
// the default configuration file. It is protected (nothing is inherited
// from the folder above) and grants full control to SYSTEM,
// Administrators and the account the agent runs as, to no one else. A
// folder passes the same grants on to the files and folders later
// created inside it (the database's write-ahead log, for instance).
//
// What an administrator's prompt makes for the LocalSystem service (its
// default configuration file and the folders made for it) grants SYSTEM
// and Administrators alone and is owned by Administrators: the
// administrator's own account, which programs it runs without elevation
// carry too, gets no grant and no ownership.
#pragma once

#include <vector>

#include "platform/windows/win32.hpp"

namespace tw::platform::win {

// A security identifier held in its own bytes.
using SidBytes = std::vector<unsigned char>;

// The account the process runs as (its token's user). Throws tw::Error.
SidBytes process_user_sid();

// A well-known group or account such as WinLocalSystemSid. Throws tw::Error.
SidBytes well_known_sid(WELL_KNOWN_SID_TYPE type);

// The accounts granted full control, without repeats (a process running
// as SYSTEM has two): SYSTEM, Administrators, the process's own account.
std::vector<SidBytes> owner_only_accounts();

// Why the system refused to make a file or folder with Administrators as
// its owner (ERROR_INVALID_OWNER): the prompt is not elevated.
std::string administrators_owner_refused_text();

// Security attributes for CreateFileW or CreateDirectoryW that give a new
// file or folder the owner-only access list; the handle is not
// inheritable. Bound to this object: it must outlive the call.
class OwnerOnlySecurity {
public:
    enum class Target { File, Folder };
    // The agent's own account with SYSTEM and Administrators (the owner is
    // the process's default one), or SYSTEM and Administrators alone with
    // Administrators as the owner.
    enum class Holders { AgentAccount, Administrators };

    // Throws tw::Error when the accounts cannot be read.
    explicit OwnerOnlySecurity(Target target, Holders holders = Holders::AgentAccount);
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
    // The access list alone, to give an existing object.
    PACL acl() { return reinterpret_cast<PACL>(acl_.data()); }

private:
    std::vector<SidBytes> accounts_;
    SidBytes owner_;  // empty: the process's default owner
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace tw::platform::win
