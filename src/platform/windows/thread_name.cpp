#include "platform/thread_name.hpp"

#include "platform/windows/win32.hpp"

namespace tw::platform {

void set_current_thread_name(const std::string& name) {
    // SetThreadDescription exists from Windows 10 1607 on: looked up, not
    // linked, so older systems still start.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description != nullptr) set_description(GetCurrentThread(), win::wide_from_utf8(name).c_str());
}

}  // namespace tw::platform
