/*
 * Reads every account in the password database into a map from the uid as decimal text to the
 * account name as valid UTF-8.
 */
#include "platform/user_accounts.hpp"

#include <pwd.h>

#include <mutex>
#include <vector>

#include "util/text.hpp"

namespace tw::platform {

UserAccounts load_user_accounts() {
    // The enumeration keeps one cursor per process.
    static std::mutex cursor;
    // setpwent, getpwent_r and endpwent share that cursor, so concurrent loads would otherwise
    // interleave entries.
    std::lock_guard lock(cursor);
    UserAccounts accounts;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* result = nullptr;
    setpwent();
    for (;;) {
        const int error = getpwent_r(&entry, buffer.data(), buffer.size(), &result);
        // An entry too big for the buffer doubles it (16 KiB, 32 KiB, up to 1 MiB) and retries.
        // ERANGE at 1 MiB ends the enumeration.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || result == nullptr) break;
        // try_emplace keeps the first name for a uid that is listed twice.
        accounts.try_emplace(std::to_string(result->pw_uid), to_valid_utf8(result->pw_name));
    }
    endpwent();
    return accounts;
}

}  // namespace tw::platform
