// Program entry: see cli/entry for the whole flow.
#include <cstdio>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::puts("tarnwick " TARNWICK_VERSION);
    return 0;
}
