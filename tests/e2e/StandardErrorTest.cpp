// What the built server writes to standard error while clients come and go:
// whole lines, names escaped, no password.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/ServerProcess.hpp"
#include "tests/support/TestClient.hpp"

namespace end_to_end_standard_error_test {

using namespace std::chrono_literals;
using qz_test_support::deadline_after;
using qz_test_support::ServerProcess;
using qz_test_support::TestClient;

// Splits at newlines and drops them: "a\n\nb\n" gives "a", "" and "b". The final newline adds no
// empty entry, and empty text gives no lines.
std::vector<std::string> standard_error_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));  // an unfinished line
            break;
        }
        lines.push_back(text.substr(at, end - at));
        // Steps over the newline; when it was the last character, `at` equals the size and the
        // loop ends.
        at = end + 1;
    }
    return lines;
}

TEST(EndToEnd, StandardErrorLinesAreWholeEscapeNamesAndHideEveryPassword) {
    ServerProcess::Options options;
    // Both passwords are set here and again on the command line with other values, so four
    // different secrets could leak. The short report interval brings the latency line within the
    // test's time.
    options.config_text =
        "set sv_latency_report_secs 1\n"
        "set sv_adminpass AdminFromConfig\n"
        "set sv_password JoinFromConfig\n";
    options.arguments = {"--password", "JoinFromCommandLine", "--admin-password",
                         "AdminFromCommandLine"};
    ServerProcess server(options);
    ASSERT_TRUE(server.started());
    TestClient client(server.port());
    qz_test_support::ConnectRequest request;
    // A newline and an escape character: written raw, the first would split a log line in two and
    // the second would reach a terminal as a control code.
    request.name = "bad\nname\x1b";
    // Joining with this password and not the file's shows that the command line's value is the one
    // in force.
    request.password = "JoinFromCommandLine";
    const auto init = client.connect(request, deadline_after(20000ms));
    ASSERT_TRUE(init && init->is(qz_protocol::S2CType::Init)) << server.standard_error();

    // A report second passes with acknowledged inputs, so a latency line is due.
    const auto reported_by = deadline_after(6000ms);
    // Running out of time here fails nothing by itself; the latency_line check at the end reports
    // it along with the log.
    while (std::chrono::steady_clock::now() < reported_by &&
           server.standard_error().find("latency: slot 0") == std::string::npos) {
        // Keeps playing while it waits, since the report needs inputs that have been acknowledged.
        client.play_until(deadline_after(100ms));
    }
    ASSERT_TRUE(client.send_disconnect());
    ASSERT_TRUE(client.wait_for_text("Good bye.", deadline_after(3000ms)).has_value());
    // The drop line must be in the log before the copy below is taken, or drop_line could stay
    // false.
    ASSERT_TRUE(server.wait_for_log("event=drop", deadline_after(3000ms)));

    // One copy serves the checks on the log, so they judge the same text even if the server goes
    // on writing.
    const std::string log = server.standard_error();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n') << log;
    const std::string escaped = "\"bad\\nname\\u{1b}\"";
    bool connect_line = false;
    bool drop_line = false;
    bool latency_line = false;
    for (const std::string& line : standard_error_lines(log)) {
        SCOPED_TRACE(line);
        // The prefix check also catches a raw newline in the name: the rest of the split line
        // would begin with "name" and fail here.
        EXPECT_TRUE(line.starts_with("qz-server "));
        EXPECT_EQ(line.find('\x1b'), std::string::npos);
        for (const std::string_view secret :
             {"AdminFromConfig", "JoinFromConfig", "JoinFromCommandLine", "AdminFromCommandLine"}) {
            EXPECT_EQ(line.find(secret), std::string::npos);
        }
        // The three flags gather over the whole loop, as each event needs just one matching line.
        // Index and slot are 0 because this client is the only one.
        const bool named = line.find(escaped) != std::string::npos;
        connect_line |= named && line.starts_with("qz-server client event=connect index=0 ");
        drop_line |= named && line.starts_with("qz-server client event=drop index=0 ") &&
                     line.find(" reason=Quit ") != std::string::npos;
        latency_line |= named && line.starts_with("qz-server latency: slot 0 ");
    }
    EXPECT_TRUE(connect_line) << log;
    EXPECT_TRUE(drop_line) << log;
    EXPECT_TRUE(latency_line) << log;
    EXPECT_EQ(log.find("JoinFromCommandLine"), std::string::npos);
    // Standard output is searched as a whole, since the loop above covers standard error only.
    EXPECT_EQ(server.standard_output().find("JoinFromCommandLine"), std::string::npos);
    EXPECT_EQ(server.standard_output().find("AdminFromCommandLine"), std::string::npos);
}

// Every password option and setting, in every way it can be written or
// mistyped, on the command line and in the file: the server starts, and no
// password is anywhere in what it writes.
TEST(EndToEnd, NoPasswordReachesTheOutputInAnyForm) {
    struct Case {
        std::vector<std::string> arguments;  // after the defaults
        std::string config_text;
        // Entries of the form NAME=value, for the case whose options name a variable and not the
        // password itself.
        std::vector<std::string> environment;
    };
    // Each password has a number of its own, so a leaked one points to the option or line it came
    // from. The file's last three lines try to draw a password out through a variable, as a file
    // name, a number and the value of an unknown setting.
    const std::vector<Case> cases = {
        {{"--password", "Pw01-Join", "--admin-password", "Pw02-Admin"}, "", {}},
        {{"--password=Pw03-Join", "--admin-password=Pw04-Admin"}, "", {}},
        {{"--pasword", "Pw05-Join", "--admin-pasword", "Pw06-Admin"}, "", {}},
        {{"--pasword=Pw07-Join", "--admin-pasword=Pw08-Admin", "--admin-password-env-x=Pw09-Admin"},
         "",
         {}},
        {{"--admin-pasword", "Pw10-Admin", "--password", "Pw11-Join"}, "", {}},
        {{"--admin-pasword", "Pw12-Admin", "g_fps", "Pw13-Admin"}, "", {}},
        {{"sv_password", "Pw14-Join", "sv_adminpass", "Pw15-Admin"}, "", {}},
        {{"sv_pasword", "Pw16-Join", "sv_adminpas", "Pw17-Admin", "sv_adminpass=Pw18-Admin"},
         "",
         {}},
        {{"--password", "two", "Pw19-Join"}, "", {}},
        {{"--admin-password-env", "QZ_E2E_ADMIN_A", "--admin-password-env=QZ_E2E_ADMIN_B"},
         "",
         {"QZ_E2E_ADMIN_A=Pw20-Admin", "QZ_E2E_ADMIN_B=Pw21-Admin"}},
        {{},
         "sv_password Pw22-Join\n"
         "set sv_adminpass Pw23-Admin\n"
         "sv_adminpas Pw24-Admin\n"
         "sv_adminpass=Pw25-Admin\n"
         "sv_adminpass\n"
         "Pw26-Admin\n"
         "set sv_pasword Pw27-Join\n"
         "exec $sv_adminpass\n"
         "g_fps $sv_password\n"
         "sv_nme $sv_adminpass\n",
         {}},
    };
    // The servers are all started before the first is checked, so their start-ups overlap and the
    // waits do not add up.
    std::vector<std::unique_ptr<ServerProcess>> servers;
    for (const Case& c : cases) {
        ServerProcess::Options options;
        options.arguments = c.arguments;
        options.config_text = c.config_text;
        options.environment = c.environment;
        servers.push_back(std::make_unique<ServerProcess>(options));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(cases[i].arguments) + cases[i].config_text);
        ServerProcess& server = *servers[i];
        ASSERT_TRUE(server.started());
        // The listening line proves that the server came up in spite of mistyped options, and
        // makes sure there is output to search.
        ASSERT_TRUE(server.wait_for_log(" listening on ", deadline_after(30000ms)))
            << server.standard_error();
        const std::string output = server.standard_error() + server.standard_output();
        // Every password of the table is "Pw" and two digits.
        for (std::size_t at = output.find("Pw"); at != std::string::npos;
             at = output.find("Pw", at + 1)) {
            // The size is tested first so that both digits lie inside the text: "Pw01" at the very
            // end still counts, while "Pw0" does not. The casts are needed because isdigit is
            // undefined for negative char values.
            const bool digits = at + 3 < output.size() &&
                                std::isdigit(static_cast<unsigned char>(output[at + 2])) &&
                                std::isdigit(static_cast<unsigned char>(output[at + 3]));
            EXPECT_FALSE(digits) << output;
        }
    }
}

}  // namespace end_to_end_standard_error_test
