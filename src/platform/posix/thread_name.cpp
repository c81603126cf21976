/*
 * Names the calling thread after the first 15 bytes of `name`, since Linux thread names hold 16
 * bytes including the NUL; the result is ignored.
 */
#include "platform/thread_name.hpp"

#include <pthread.h>

namespace tw::platform {

void set_current_thread_name(const std::string& name) {
    const std::string short_name = name.substr(0, 15);
    pthread_setname_np(pthread_self(), short_name.c_str());
}

}  // namespace tw::platform
