#include "cli/entry.hpp"

#include <iostream>

#include "cli/cli_parser.hpp"
#include "cli/config_path.hpp"
#include "cli/dispatch.hpp"
#include "core/process_exit.hpp"
#include "platform/absolute_path.hpp"
#include "platform/process_setup.hpp"
#include "platform/standard_streams.hpp"
#include "util/error.hpp"

namespace tw {

int exit_code_of(const std::function<int()>& command, std::ostream& err) {
    try {
        return command();
    } catch (...) {
        err << "error: " << error_chain(std::current_exception()) << '\n' << std::flush;
        return kExitError;
    }
}

void run_program(int argc, char** argv) {
    platform::prepare_process();
    platform::install_standard_streams();
    cli::Cli cli = cli::parse_cli(argc, argv);
    ConfigChoice config = choose_config_path(cli.config, process_config_path_facts(), config_file_use(cli.command));
    // Made absolute once: every message and log line names the file the
    // same way whatever folder the command was started in.
    config.path = platform::absolute_path(config.path);
    int code = exit_code_of([&] { return dispatch_command(std::move(cli.command), config); }, std::cerr);
    exit_process(code);
}

}  // namespace tw
