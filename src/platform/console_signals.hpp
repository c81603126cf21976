// Console stop requests. POSIX: Ctrl-C, Ctrl-\, a closed terminal and a
// request to terminate (SIGINT, SIGQUIT, SIGHUP, SIGTERM). Windows: the
// console's Ctrl-C, Ctrl-Break, close, log-off and shut-down events.
//
// The handler only counts the request (posting a semaphore, at most 255
// outstanding) and never ends the process; a thread waiting in
// `wait_console_signal` turns each request into an orderly stop. On
// Windows the system ends the process once the handler of a close, log-off
// or shut-down event returns: that handler holds on for a few seconds, so
// the orderly stop can finish and end the process first.
#pragma once

namespace tw::platform {

// Installs the handler. Once per process: a second call, or a failure of
// the system calls, throws tw::Error.
void install_console_signal_handler();

// Blocks until a request arrives (consuming it). False when the wait
// itself failed.
bool wait_console_signal();

}  // namespace tw::platform
