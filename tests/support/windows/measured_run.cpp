#include "support/measured_run.hpp"

#include <chrono>
#include <filesystem>

#include "support/test_child.hpp"

namespace tw {

// The child's resident memory is not read here: the benchmark that asks for
// it compares with a tool that exists on Linux only.
MeasuredRun measured_run(const std::vector<std::string>& argv) {
    TestChildOptions options;
    options.output_file = std::filesystem::path("NUL");
    const auto start = std::chrono::steady_clock::now();
    TestChild child(argv, options);
    MeasuredRun run;
    run.exit_code = child.wait();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

}  // namespace tw
