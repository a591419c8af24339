/*
 * Checks that the conversions between the server's and the machine's drop reasons are inverses for
 * the four reasons listed, and that each has the expected debug name. Testing both directions from
 * one row catches a pair swapped in only one of them.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/sessions/drop_reason.hpp"

namespace drop_reason_test {

using Client = qz_server_core::DropReason;
using Machine = qz_game_machine::wire_generated::DropReason;

TEST(DropReason, EachReasonCrossesTheBoundaryAsItself) {
    struct Row {
        Client client;
        Machine machine;
        const char* name;
    };
    for (const Row& row :
         {Row{Client::Error, Machine::Error, "Error"}, Row{Client::Quit, Machine::Quit, "Quit"},
          Row{Client::Timeout, Machine::Timeout, "Timeout"},
          Row{Client::Kick, Machine::Kick, "Kick"}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(qz_server::machine_drop_reason(row.client), row.machine);
        EXPECT_EQ(qz_server::client_drop_reason(row.machine), row.client);
        EXPECT_EQ(std::string(qz_server_core::debug(row.client)), row.name);
    }
}

}  // namespace drop_reason_test
