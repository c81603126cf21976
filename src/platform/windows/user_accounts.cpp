#include "platform/user_accounts.hpp"

namespace tw::platform {

// Not read yet on this system.
UserAccounts load_user_accounts() { return {}; }

}  // namespace tw::platform
