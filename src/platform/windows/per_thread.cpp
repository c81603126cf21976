/*
 * Gives per-thread slots on fiber-local storage: a slot is allocated once with a cleanup callback,
 * then each thread reads and sets its own value through the slot's index.
 */
#include "platform/per_thread.hpp"

#include "platform/windows/win32.hpp"

namespace tw::platform {

std::uintptr_t new_thread_slot(void (*cleanup)(void*)) {
    // Fiber-local storage calls its callback when each thread ends.
    const DWORD index = FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(cleanup));
    if (index == FLS_OUT_OF_INDEXES) win::fail_last_error("creating a per-thread slot");
    return index;
}

void* thread_slot_value(std::uintptr_t slot) { return FlsGetValue(static_cast<DWORD>(slot)); }

void set_thread_slot_value(std::uintptr_t slot, void* value) {
    FlsSetValue(static_cast<DWORD>(slot), value);
}

}  // namespace tw::platform
