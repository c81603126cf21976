// The access list of what only the agent's own account may use: the
// storage folder, the audit database and its companions, the lock file,
// the default configuration file. It is protected (nothing is inherited
// from the folder above) and grants full control to SYSTEM,
// Administrators and the account the agent runs as, to no one else. A
// folder passes the same grants on to the files and folders later
// created inside it (the database's write-ahead log, for instance).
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

// Security attributes for CreateFileW or CreateDirectoryW that give a new
// file or folder the owner-only access list; the handle is not
// inheritable. Bound to this object: it must outlive the call.
class OwnerOnlySecurity {
public:
    enum class Target { File, Folder };

    // Throws tw::Error when the accounts cannot be read.
    explicit OwnerOnlySecurity(Target target);
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
    // The access list alone, to give an existing object.
    PACL acl() { return reinterpret_cast<PACL>(acl_.data()); }

private:
    std::vector<SidBytes> accounts_;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace tw::platform::win
