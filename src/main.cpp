// Program entry: see cli/entry for the whole flow. On Windows the arguments
// arrive as UTF-16 and are turned into UTF-8 once, here.
#include "cli/entry.hpp"

#ifdef _WIN32
#include <string>
#include <vector>

#include "platform/windows/win32.hpp"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(tw::platform::win::utf8_from_wide(argv[i]));
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    tw::run_program(argc, pointers.data());
}
#else
int main(int argc, char** argv) { tw::run_program(argc, argv); }
#endif
