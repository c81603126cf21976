/*
 * Per-thread slots over POSIX thread-specific keys: the slot number is the pthread key itself.
 * `cleanup` runs at thread exit for each thread whose value is non-null; failure to create a key
 * throws.
 */
#include "platform/per_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <string>

#include "util/error.hpp"

namespace tw::platform {

std::uintptr_t new_thread_slot(void (*cleanup)(void*)) {
    pthread_key_t key;
    if (const int rc = pthread_key_create(&key, cleanup); rc != 0)
        throw Error(std::string("creating a per-thread slot: ") + std::strerror(rc));
    return static_cast<std::uintptr_t>(key);
}

void* thread_slot_value(std::uintptr_t slot) { return pthread_getspecific(static_cast<pthread_key_t>(slot)); }

void set_thread_slot_value(std::uintptr_t slot, void* value) {
    pthread_setspecific(static_cast<pthread_key_t>(slot), value);
}

}  // namespace tw::platform
