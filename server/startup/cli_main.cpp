// The process entry: the query forms, the floating-point check, the start-up
// configuration, the socket, the server, the start-up line and the exit status.
#include "server/startup/cli_main.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "server-core/monotonic.hpp"
#include "server/network/socket_activation.hpp"
#include "server/rules/world_rules.hpp"
#include "server/server.hpp"
#include "server/startup/cli.hpp"
#include "server/startup/server_start.hpp"

namespace qz_server::cli {

std::expected<int, ServerError> main(std::span<const std::string> arguments) {
    if (const QueryForm form = query_form(arguments); form != QueryForm::None) {
        auto answer = query_answer(form);
        if (!answer) return std::unexpected(answer.error());
        std::fwrite(answer->data(), 1, answer->size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (auto checked = check_float_environment(); !checked) return std::unexpected(checked.error());
    server::world_rules::write_stderr_line(float_environment_supported);

    StartupInputs inputs;
    inputs.arguments = arguments;
    auto startup = build_startup_config(inputs);
    if (!startup) return std::unexpected(startup.error());

    auto handed_over = socket_activation::take_udp_socket(startup->bind_address);
    if (!handed_over) return std::unexpected(handed_over.error());

    // The start-up line says the server is listening: it comes once the
    // socket is bound and the machine installed, so a start that fails writes
    // only its error.
    int fd = -1;
    if (*handed_over) {
        fd = **handed_over;
    } else {
        const auto bound = server::bind_udp_socket(startup->bind_address);
        if (!bound) return std::unexpected(bound.error());
        fd = *bound;
    }
    const std::string map_name = startup->config.map_name;
    const std::string map_path = startup->config.map_path;
    auto built =
        server::Server::create(std::move(startup->config), qz_server_core::monotonic_now());
    if (!built) {
        ::close(fd);
        return std::unexpected(built.error());
    }
    server::world_rules::write_stderr_line(
        version_text() + " listening on " + qz_server_core::to_text(startup->bind_address) +
        " via " + (*handed_over ? "systemd socket" : "process bind") + ", map " + map_name + " (" +
        map_path + ")");
    const auto failed = server::run_with_socket(std::move(*built), fd);
    if (!failed) return std::unexpected(failed.error());
    if (*failed) return 1;
    return *handed_over ? 42 : 0;
}

}  // namespace qz_server::cli
