// The administrator test: whether this process runs with the rights of an
// elevated (Administrator) prompt. Windows refuses `net.exe session` to
// anyone else, so the test is that call's success.
#pragma once

namespace tw::platform {

// True when `net.exe session` succeeds; false when it fails, cannot be
// started or does not answer in time. Its output is not read.
bool is_elevated();

}  // namespace tw::platform
