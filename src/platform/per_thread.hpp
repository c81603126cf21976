// One object per thread, made on the thread's first use and destroyed when
// the thread ends: for costly state a thread reuses (a hash context, a
// compressor).
//
// Not `thread_local`: with MinGW's runtime, the destructors of two
// thread_local objects in one thread can run on the wrong object, which
// corrupts the heap when a worker thread ends. The system's own per-thread
// slots (pthread keys on POSIX, fiber-local storage on Windows) call the
// destructor reliably.
#pragma once

#include <cstdint>

namespace tw::platform {

// A slot whose `cleanup` runs for every thread that ended with a non-null
// value in it. Slots live as long as the process. Throws tw::Error when the
// system has none left.
std::uintptr_t new_thread_slot(void (*cleanup)(void*));
void* thread_slot_value(std::uintptr_t slot);
void set_thread_slot_value(std::uintptr_t slot, void* value);

template <class T>
class PerThread {
public:
    PerThread() : slot_(new_thread_slot(&destroy)) {}
    PerThread(const PerThread&) = delete;
    PerThread& operator=(const PerThread&) = delete;

    // This thread's object.
    T& get() {
        if (void* value = thread_slot_value(slot_)) return *static_cast<T*>(value);
        T* created = new T();
        set_thread_slot_value(slot_, created);
        return *created;
    }

private:
    static void destroy(void* value) { delete static_cast<T*>(value); }

    std::uintptr_t slot_;
};

}  // namespace tw::platform
