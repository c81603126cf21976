/*
 * Flushes every layer of output before ending the process without static destructors, or writes a
 * fault line to standard error and aborts.
 */
#include "core/process_exit.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <string>

#include "platform/console_text.hpp"
#include "platform/standard_streams.hpp"

namespace tw {

void exit_process(int code) {
    std::cout.flush();
    std::cerr.flush();
    platform::flush_standard_streams();
    std::fflush(nullptr);
    // std::_Exit runs no atexit handlers or static destructors and need not flush streams, so each
    // layer is flushed first.
    std::_Exit(code);
}

[[noreturn]] void abort_with_message(std::string_view line) {
    (void)platform::write_standard(platform::StandardStream::Error, std::string(line) + "\n");
    std::abort();
}

}  // namespace tw
