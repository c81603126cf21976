// A program run to its end for a benchmark that sets it beside another:
// how long it took and the most memory it held resident.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw {

struct MeasuredRun {
    int exit_code = -1;  // -1 when a signal ended it
    double seconds = 0;  // from start to end
    // The largest resident set it had; none where the system does not
    // tell.
    std::optional<std::uint64_t> peak_resident_bytes;
};

// Runs `argv` (argv[0] looked up on PATH when it holds no separator) with
// standard input and output on the null device, standard error inherited,
// and waits for its end. Throws when it cannot be started.
MeasuredRun measured_run(const std::vector<std::string>& argv);

}  // namespace tw
