// A Windows program the tests start beside themselves, to be seen in the
// process table with the command line they gave it. It waits (at most
// two minutes, so a forgotten one goes away by itself); with an argument
// "burn" it keeps one processor busy for that time instead.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    bool burn = false;
    for (int i = 1; i < argc; ++i) burn = burn || std::wcscmp(argv[i], L"burn") == 0;
    const ULONGLONG end = GetTickCount64() + 120'000;
    if (!burn) {
        Sleep(120'000);
        return 0;
    }
    volatile unsigned long long spin = 0;
    while (GetTickCount64() < end)
        for (int i = 0; i < 1'000'000; ++i) spin = spin + 1;
    return 0;
}
