// qzsv: the dedicated server's process.
#include <string>
#include <vector>

#include "server/base/server_error.hpp"
#include "server/rules/world_rules.hpp"
#include "server/startup/cli.hpp"
#include "server/startup/cli_main.hpp"

// Turns the process arguments into a command line and runs it. The exit status is the value that
// run returns, or 1 after an error from either step is written to stderr.
int main(int argc, char** argv) {
    auto arguments = qz_server::cli::arguments_from_process(argc, argv);
    std::expected<int, qz_server::ServerError> status =
        arguments ? qz_server::cli::main(*arguments)
                  : std::expected<int, qz_server::ServerError>(std::unexpected(arguments.error()));
    if (status) return *status;
    qz_server::server::world_rules::write_stderr_line(qz_server::exit_line(status.error()));
    return 1;
}
