// The process's command line: the version and floating-point query forms,
// the option table and the legacy "port [master] key value ..." form, the
// configuration file, and the bind address, all turned into the start-up
// configuration before anything is bound.
#pragma once

#include "server-core/socket_address.hpp"
#include "server/base/server_error.hpp"
#include "server/config/config.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz_server::cli {

// "qz-server 0.1.0 protocol=2 commit=… branch=… built_at=…
// vorn_game_machine_build=qz-game-machine-build-v1", without a line end; the
// commit, branch and time stamp are fixed when the build is configured.
std::string version_text();

inline constexpr std::string_view float_environment_supported =
    "qz-server strict-float runtime environment: supported";

// A second legacy argument that reads as one of these is a key, not a master
// address.
bool looks_like_legacy_param_key(std::string_view text);

// The canonical path's parent directory, or the canonical path itself when it
// has none; Io when the path cannot be canonicalised.
std::expected<std::filesystem::path, ServerError> config_parent(const std::filesystem::path& path);

// The process arguments after the program name. An argument that is not
// UTF-8 is never misread: it is Io naming the argument, counted from 1.
std::expected<std::vector<std::string>, ServerError> arguments_from_process(
    int argc, const char* const* argv);

// The usage text "-h" and "--help" print, line end included: the synopsis,
// every option with its value and meaning, and where the README is.
std::string usage_text();

// What the command line asks for before anything else is read.
enum class QueryForm : std::uint8_t { None, Version, FloatEnvironment, Help };
// Version or Help when any argument is "-V" or "--version", or "-h" or
// "--help", whichever comes first; FloatEnvironment when
// "--check-float-environment" is the only argument.
QueryForm query_form(std::span<const std::string> arguments);

// The machine's floating-point check, as the server's error.
std::expected<void, ServerError> check_float_environment();

// What a query form prints on standard output, line end included, before
// the process exits with status 0; the floating-point query's error when the
// check fails. Nothing else is looked at.
std::expected<std::string, ServerError> query_answer(QueryForm form);

// One environment variable as read.
struct EnvironmentValue {
    enum class State : std::uint8_t { Unset, Text, NotUnicode };
    State state = State::Unset;
    std::string text;
};
using EnvironmentReader = std::function<EnvironmentValue(std::string_view name)>;

EnvironmentReader process_environment();

inline constexpr std::size_t max_config_file_bytes = 1048576;

struct StartupInputs {
    std::span<const std::string> arguments;
    EnvironmentReader read_environment = process_environment();
    // Read when no "--config" is given; skipped when it cannot be read, with
    // a line that names it unless it is missing.
    std::filesystem::path default_config_path = "server.cfg";
    // Hears one line for each argument, setting or configuration command that
    // is skipped, each naming it (or its place, when it may be a password),
    // and one for each value that is not used as written.
    std::function<void(std::string_view line)> log = config::write_stderr_line;
};

struct StartupConfig {
    config::ServerConfig config;
    // The first address bind_addr resolves to.
    qz_server_core::SocketAddress bind_address;
};

// The configuration start-up runs with: the defaults, then the configuration
// file, then the options and key/value pairs of the command line, then the
// resolved bind address and the public port it implies. The query forms are
// answered before this is called.
std::expected<StartupConfig, ServerError> build_startup_config(const StartupInputs& inputs);

// The text form of a bind address resolved as the socket would be bound:
// numeric or a host name, with its port; Io when it cannot be resolved and
// InvalidBindAddr when it resolves to nothing.
std::expected<qz_server_core::SocketAddress, ServerError> resolve_bind_address(
    std::string_view text);

}  // namespace qz_server::cli
