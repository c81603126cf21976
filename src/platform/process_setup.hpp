// What the process sets up once, before the command line is read: a peer
// that closes its socket gives a write error instead of ending the process
// (POSIX ignores SIGPIPE), and the console shows the UTF-8 the program
// writes (Windows switches the console's code page, and standard output
// and error keep "\n" line ends untranslated).
#pragma once

namespace tw::platform {

void prepare_process();

}  // namespace tw::platform
