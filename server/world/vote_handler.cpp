// A vote packet from a connected human: the ballot checked, cast, announced,
// and a passed vote carried out. A value the server could not carry out is
// refused when it is cast, so that nothing passes that would do nothing or
// something else than asked.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "map/text.hpp"
#include "protocol/parameters.hpp"
#include "server/base/debug_text.hpp"
#include "server/base/plain_text.hpp"
#include "server/packets/wire.hpp"
#include "server/rules/world_rules.hpp"
#include "server/world/world.hpp"
#include "server/world/world_changes.hpp"
#include "server/world/world_layer.hpp"

namespace qz_server::server {

namespace {

using world_change::append;

// Takes a vote packet from decoding to its effect. handle_vote checks a known subject's ballot,
// brings the voter list in line with who is connected, casts the ballot, and answers the sender
// alone or everyone. When a vote passes, it is announced, logged if the budget allows, and handed
// to carry_out_vote. The checks for map and mode run both at casting and at carrying out, through
// the same helpers. The tally lives in votes, and the broadcast allowance is spent only on ballots
// that are announced.
constexpr std::string_view noDisplayIdentity =
    "vote input names an occupied session slot without a Vorn display identity";

bool is_start_key(std::string_view key) {
    return key.starts_with("start_");
}

bool takes_number(std::string_view key) {
    return key == "timelimit" || key == "fraglimit" || is_start_key(key);
}

// Numbers are turned away before parsing, so a mode can be voted only by name. carry_out_vote uses
// the same reading, so a ballot accepted here means the same mode there.
std::optional<game_mode::GameModeKind> voted_mode(std::string_view value) {
    if (config::parse_strict_i64(value)) return std::nullopt;
    return game_mode::parse(value);
}

// What a map vote for any other map answers: players cannot see the
// server's folders, so it says where a vote's maps come from.
constexpr std::string_view notBesideRunningMap =
    "Couldn't change map: a vote can only choose a map file in the folder of the running map";

// Why a vote cannot change to that map, or nothing when it may.
std::optional<std::string> voted_map_problem(const WorldLayer& server, std::string_view value) {
    // The vote is judged against the folder of the configured map path. A map found there that is
    // not a regular file gets its own message; anything else that fails gets the general one.
    const world::MapVoteCheck checked = world::check_voted_map(server.config.map_path, value);
    switch (checked.kind) {
        case world::MapVoteCheck::Kind::Playable:
            return std::nullopt;
        case world::MapVoteCheck::Kind::NotRegularFile:
            return "Couldn't change map: " + debug_text::log_name(checked.file) +
                   " in the folder of the running map is not a regular file";
        case world::MapVoteCheck::Kind::NotBeside:
            break;
    }
    return std::string(notBesideRunningMap);
}

// Why the ballot cannot be cast, or nothing when it can.
std::optional<std::string> refusal_of(const WorldLayer& server, std::string_view key,
                                      std::string_view value) {
    // Subjects without a branch here, such as addbot and rembot, carry no value that needs
    // checking. Numbers outside the range are not refused, because carry_out_vote clamps them.
    if (key == "map") return voted_map_problem(server, value);
    if (key == "kick") {
        const auto slot = plain_text::slot_number(value);
        if (!slot || !server.session.clients.entry(*slot)) {
            return "Vote 'kick' needs the slot number of a connected player.";
        }
    } else if (key == "mode") {
        if (!voted_mode(value)) return "Vote 'mode' needs a game mode name.";
    } else if (takes_number(key)) {
        if (!config::parse_legacy_int_prefix_opt(value)) {
            return "Vote '" + std::string(key) + "' needs a number.";
        }
    }
    return std::nullopt;
}

// "mode, map, ... start_cells": what a vote's key may be.
std::string subject_list() {
    std::string subjects;
    for (const std::string_view subject : vote::vote_subjects) {
        if (!subjects.empty()) subjects += ", ";
        subjects += subject;
    }
    return subjects;
}

// Counted from the driver's projections, so carry_out_vote can compare the number before and after
// a change.
std::size_t bot_count(const WorldLayer& server) {
    return static_cast<std::size_t>(
        std::ranges::count_if(server.driver.projection(),
                              [](const auto& projection) { return projection.bot.has_value(); }));
}

}  // namespace

Packets WorldLayer::handle_vote(std::uint8_t slot, std::span<const std::uint8_t> payload,
                                qz_server_core::Instant now) {
    // A payload that cannot be decoded costs the sender the connection, whereas a missing key or
    // value is merely read as empty text.
    const auto params = qz_protocol::Parameters::decode(payload);
    if (!params) {
        return drop_connected_with_packets_policy(slot, qz_server_core::DropReason::Error, true,
                                                  std::nullopt);
    }
    const std::string key = params->get("key").value_or("");
    const std::string value = params->get("value").value_or("");
    const auto reply = [&](std::string_view text) {
        Packets out;
        if (auto told = private_message(slot, text)) out.push_back(std::move(*told));
        return out;
    };

    std::string voter;
    // An unknown subject skips these checks and goes on to votes.cast, which answers Invalid. The
    // voter name stays empty then, but none of the broadcasts that use it are reached.
    if (vote::is_vote_subject(key)) {
        auto shown = client_session::client_info_display_name(driver.projection(), slot);
        // A known subject from a slot without a display name means that machine and session
        // disagree, which is treated as a failure of the machine and not as a bad vote.
        if (!shown) return game_machine_failed(driver.fail(std::string(noDisplayIdentity)));
        voter = std::move(*shown);
        // Checked before casting, so that no ballot is recorded whose announcement could not be
        // sent.
        if (!wire::vote_messages_fit(voter, key, value)) {
            return reply("Vote value is too long to deliver.");
        }
        if (const auto refused = refusal_of(*this, key, value)) return reply(*refused);
    }

    // Only slots that the machine projects and that also have a connected client count as voters.
    // The occupant epoch goes along with the slot so that a new player in a reused slot can be
    // told from the one who left.
    std::vector<vote::LiveVoter> live;
    for (const auto& projection : driver.projection()) {
        const std::uint8_t held = projection.actor.slot;
        if (held < qz_server_core::MAX_PLAYERS && session.clients.entry(held)) {
            live.push_back({projection.actor.occupant_epoch, held});
        }
    }
    // Must come before the cast, so the ballot is counted against the present voters.
    votes.reconcile(live);
    const auto sender =
        std::ranges::find_if(live, [slot](const auto& l) { return l.slot == slot; });
    // A sender who is not among the live voters gets no answer at all.
    if (sender == live.end()) return {};
    // The broadcast wait applies to known subjects only, as the answer to an unknown one goes to
    // the sender alone.
    if (const auto left_ms = vote::is_vote_subject(key) ? broadcast_wait(slot, now) : std::nullopt)
        return reply("You must wait " + std::to_string(*left_ms) + " msec to vote.");
    // A pass clears every ballot; who held the passing one is read before.
    const std::vector<vote::Voter> before = votes.voters;
    const vote::VoteOutcome outcome = votes.cast(sender->identity, slot, key, value, now);
    // These two outcomes are the ones announced to everyone, so only they use up the sender's
    // broadcast allowance.
    if (outcome.kind == vote::VoteOutcome::Kind::Recorded ||
        outcome.kind == vote::VoteOutcome::Kind::Passed)
        spend_broadcast(slot, now);

    switch (outcome.kind) {
        case vote::VoteOutcome::Kind::TooSoon:
            // Whole milliseconds, rounded down: 1'999'999 ns is shown as 1.
            return reply("You must wait " + std::to_string(outcome.time_left.ns / 1'000'000) +
                         " msec to vote.");
        case vote::VoteOutcome::Kind::Invalid:
            // Only a subject the server does not know gets here; its wait
            // has started all the same.
            return reply("Unknown vote '" + debug_text::log_name(key) + "'; the subjects are " +
                         subject_list() + ".");
        case vote::VoteOutcome::Kind::Recorded:
            return broadcast_message("'" + voter + "' voted '" + key + " " + value + "'.");
        case vote::VoteOutcome::Kind::Passed:
            break;
    }
    Packets out = broadcast_message("'" + voter + "' voted '" + key + " " + value + "'.");
    // Uses the key and value from the outcome, since the ballot that passed need not be the one
    // just cast.
    append(out, broadcast_message("Vote '" + outcome.key + " " + outcome.value + "' passed."));
    // A vote can pass as often as its sender votes: its line is bounded as
    // the map change it may bring.
    const auto& sent_by = session.clients.entry(slot);
    // The budget limits the log line only; the vote is carried out either way. The line is written
    // first, because a kick or map change could alter the clients and names it reads.
    if (peer_line_allowed(log_budget::LineKind::Vote,
                          sent_by ? std::optional(sent_by->address) : std::nullopt, now)) {
        log_passed_vote(slot, voter, vote::Ballot{key, value}, outcome, before);
    }
    append(out, carry_out_vote(outcome.key, outcome.value));
    return out;
}

// Works out who held the passing ballot from the voters as they stood before the cast, corrected
// for the sender's new ballot. Say slot 4 cast it with order 7, slot 2 with order 9, and sender 5
// casts it now: the line names slot 4 as the caller and ends with by=2,4,5.
void WorldLayer::log_passed_vote(std::uint8_t sender, std::string_view sender_name,
                                 const vote::Ballot& cast, const vote::VoteOutcome& passed,
                                 std::span<const vote::Voter> before) const {
    const vote::Ballot ballot{passed.key, passed.value};
    std::vector<std::uint8_t> holders;
    // The caller: the holder who cast the ballot first. A sender who held it
    // already keeps the time of that ballot; a new one is the latest.
    std::uint8_t slot = sender;
    std::uint64_t called_at = std::numeric_limits<std::uint64_t>::max();
    for (const vote::Voter& held : before) {
        // Compares key and value together, so a ballot on the same subject with another value does
        // not count as holding this one.
        const auto own = std::ranges::find(held.ballots, ballot);
        // The sender's new ballot replaced any of the same subject.
        const bool holds = held.slot == sender && cast.key == ballot.key
                               ? cast == ballot
                               : own != held.ballots.end();
        if (!holds) continue;
        holders.push_back(held.slot);
        // A ballot the sender has only now cast is not in the earlier list and gets the highest
        // possible order. The strict comparison below then lets any earlier holder take over as
        // caller, and the sender stays caller only when nobody else held it.
        const std::uint64_t at =
            own != held.ballots.end() ? own->cast_order : std::numeric_limits<std::uint64_t>::max();
        if (at < called_at) {
            called_at = at;
            slot = held.slot;
        }
    }
    std::ranges::sort(holders);
    // The sender's name was already looked up by handle_vote. Another caller's name is read here,
    // and is logged as empty if there is none.
    const std::string voter =
        slot == sender ? std::string(sender_name)
                       : client_session::client_info_display_name(driver.projection(), slot)
                             .value_or(std::string());
    std::string by;
    for (const std::uint8_t held : holders) {
        if (!by.empty()) by.push_back(',');
        by += std::to_string(held);
    }
    const auto& entry = session.clients.entry(slot);
    world::write_stderr_line(
        "qz-server vote event=passed index=" + std::to_string(slot) +
        " remote=" + (entry ? qz_server_core::to_text(entry->address) : std::string("none")) +
        " name=" + debug_text::quoted(voter) +
        " vote=" + debug_text::quoted(passed.key + " " + passed.value) + " votes=" +
        std::to_string(holders.size()) + "/" + std::to_string(votes.voters.size()) + " by=" + by);
}

// Applies a passed vote and returns the packets to send. A key without a branch, or a value that
// no longer reads as a mode or slot, gives an empty list and changes nothing.
Packets WorldLayer::carry_out_vote(std::string_view key, std::string_view value) {
    Packets out;
    // A failed change may already have produced packets, so those are sent ahead of the message
    // that explains the failure.
    const auto report = [&](std::string_view prefix, ChangeFailure failure) {
        append(out, std::move(failure.packets));
        append(out, broadcast_message(std::string(prefix) + display(failure.error)));
    };
    if (key == "map") {
        // A player may name only a map beside the running one; the folder
        // may have changed since the vote was called.
        if (const auto problem = voted_map_problem(*this, value)) {
            append(out, broadcast_message(*problem));
            return out;
        }
        auto changed = change_map_with_preset(value, std::nullopt);
        if (changed) return std::move(*changed);
        report("Couldn't change map: ", std::move(changed.error()));
    } else if (key == "mode") {
        const auto mode = voted_mode(value);
        if (!mode) return out;
        // Handed over as a number, the form in which set_game_mode also stores it. Its checks of
        // map and clients still apply, so a passed mode vote can end in a failure message.
        auto changed = set_game_mode(std::to_string(game_mode::number(*mode)));
        if (changed) return std::move(*changed);
        append(out, broadcast_message("Couldn't set g_mode: " + display(changed.error())));
    } else if (key == "kick") {
        const auto slot = plain_text::slot_number(value);
        if (slot) {
            return drop_connected_with_packets_policy(*slot, qz_server_core::DropReason::Kick, true,
                                                      std::nullopt);
        }
    } else if (key == "rembot" || key == "addbot") {
        const bool adding = key == "addbot";
        // The call can succeed without adding or removing a bot, for instance when no slot is
        // free, so the announcement depends on the count before and after and not on the result.
        const std::size_t before = bot_count(*this);
        auto changed = adding
                           ? add_managed_bot_with_profile(vorn_game_machine::BotProfile::LegacyV1)
                           : remove_managed_bot();
        if (!changed) {
            report(adding ? "Couldn't add bot: " : "Couldn't remove bot: ",
                   std::move(changed.error()));
            return out;
        }
        out = std::move(*changed);
        const std::size_t after = bot_count(*this);
        if (adding) {
            append(out,
                   broadcast_message(after > before ? "Added one bot."
                                                    : "No player slots are available for a bot."));
        } else {
            append(out, broadcast_message(after < before ? "Removed one bot."
                                                         : "No managed bots are active."));
        }
    } else if (key == "timelimit" || key == "fraglimit") {
        // Both limits are held to 0 to 32'767, so a vote for 40'000 sets 32'767. The prefix turns
        // the subject into the parameter name, as in g_timelimit.
        return apply_game_param("g_" + std::string(key),
                                config::legacy_clamped_int_string(value, 0, 32767));
    } else if (is_start_key(key)) {
        // Starting values are held to 1 to 999, so a vote for 0 sets 1: unlike the limits above,
        // they cannot be voted down to zero.
        return apply_game_param("g_" + std::string(key),
                                config::legacy_clamped_int_string(value, 1, 999));
    }
    return out;
}

}  // namespace qz_server::server
