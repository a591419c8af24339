// A copy of an in-process server, for runs that must all start from one
// state that is dear to build (clients joined through the handshake): the
// copy is that state, and what one run does leaves the original and every
// other copy as they were.
#pragma once

#include "server/server.hpp"
#include "tests/support/GameMachineTestAccess.hpp"

namespace qz_test_support {

inline qz_server::server::Server copy_server(const qz_server::server::Server& from) {
    // A field added to the server changes its size: copy it below too.
    static_assert(sizeof(qz_server::server::Server) == 15184, "Server changed: update copy_server");
    qz_server::server::Server to(
        qz_server::vorn_game_machine::GameMachineTestAccess::copy(from.driver), from.config,
        from.map, from.parameters);
    to.session = from.session;
    to.last_latency_report_at = from.last_latency_report_at;
    to.master_addr = from.master_addr;
    to.votes = from.votes;
    to.run_state = from.run_state;
    to.wall_clock_ns = from.wall_clock_ns;
    to.user_variables = from.user_variables;
    to.console_work = from.console_work;
    to.secret_variables = from.secret_variables;
    to.console_reads_password = from.console_reads_password;
    to.connectionless_window = from.connectionless_window;
    to.unconfirmed = from.unconfirmed;
    to.waiting_joins = from.waiting_joins;
    to.last_silent_give_up_at = from.last_silent_give_up_at;
    to.join_askers = from.join_askers;
    to.join_askers_swept_at = from.join_askers_swept_at;
    return to;
}

}  // namespace qz_test_support
