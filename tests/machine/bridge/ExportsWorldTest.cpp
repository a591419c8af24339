// The map exports through the C interface: their argument checks, world
// installation and roster migration committed into handles, the policy
// replies with the host's 32-bit arguments, and a whole map change.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/bridge/MachineCell.hpp"
#include "machine/bridge/PolicyReplies.hpp"
#include "machine/bridge/WorldRecord.hpp"
#include "machine/bridge/include/qz_game_machine.h"
#include "tests/machine/bridge/WorldInstallFixtures.hpp"
#include "tests/support/CommandRecordWriter.hpp"
#include "tests/support/ResponseReader.hpp"

namespace QzGameMachine::Bridge::Native {
namespace {

namespace Fixtures = WorldInstallFixtures;

// The reply's text; the buffer is released.
std::string exportsWorldTake(qz_game_machine_response_buffer& out) {
    // The text is copied first, because the release frees the block and clears out.
    std::string text(reinterpret_cast<const char*>(out.data), out.length);
    qz_game_machine_buffer_free(&out);
    return text;
}

// Only reports a failure and then returns the handle, which is null in that case; an ASSERT would
// not compile in a function that returns a value. The caller owns the handle and must free it.
qz_game_machine_cell* exportsWorldNew(uint64_t epoch) {
    const std::vector<uint8_t> config = Fixtures::configRecord(epoch);
    qz_game_machine_cell* handle = nullptr;
    EXPECT_EQ(qz_game_machine_new(config.data(), config.size(), &handle), 0u);
    return handle;
}

// Status 0 means only that a response was handed over. A refused record has status 0 too, so
// callers must look at the outcome line to learn whether the world was installed.
std::string exportsWorldInstall(qz_game_machine_cell* handle, const std::vector<uint8_t>& world,
                                uint64_t ordinal) {
    qz_game_machine_response_buffer out{};
    EXPECT_EQ(qz_game_machine_install_world(handle, world.data(), world.size(), ordinal, &out), 0u);
    return exportsWorldTake(out);
}

// Goes the way a host does: the command is written as a tag and seven words, and the words are
// passed one by one.
std::string exportsWorldStep(qz_game_machine_cell* handle, const Command& command,
                             uint64_t ordinal) {
    const TestSupport::CommandRecord record = TestSupport::writeCommandRecord(command).value();
    const auto& w = record.words;
    qz_game_machine_response_buffer out{};
    EXPECT_EQ(qz_game_machine_step(handle, record.tag, w[0], w[1], w[2], w[3], w[4], w[5], w[6],
                                   ordinal, &out),
              0u);
    return exportsWorldTake(out);
}

std::string exportsWorldFrame(qz_game_machine_cell* handle, const FrameInput& frame,
                              uint64_t ordinal) {
    const std::vector<uint8_t> bytes = TestRecords::bytesOfWords(TestRecords::frameWordsOf(frame));
    qz_game_machine_response_buffer out{};
    EXPECT_EQ(qz_game_machine_run_frame(handle, bytes.data(), bytes.size(), ordinal, &out), 0u);
    return exportsWorldTake(out);
}

// The source is const, and the response describes the target.
std::string exportsWorldMigrate(qz_game_machine_cell* target, const qz_game_machine_cell* source,
                                uint64_t ordinal) {
    qz_game_machine_response_buffer out{};
    EXPECT_EQ(qz_game_machine_migrate_roster(target, source, ordinal, &out), 0u);
    return exportsWorldTake(out);
}

// The fourth line, after the header, the ordinal and the revision. A shorter response gives an
// empty string, so a comparison fails instead of reading past the end.
std::string exportsWorldOutcome(const std::string& response) {
    const std::vector<std::string> lines = TestResponse::splitResponseLines(response);
    return lines.size() > 3 ? lines[3] : "";
}

TEST(ExportsWorld, BadArgumentsWriteNothing) {
    qz_game_machine_cell* handle = exportsWorldNew(1);
    const uint8_t byte = 0;
    uint8_t marker = 0;
    struct Row {
        std::string what;
        // The rows capture the handle and the byte, which a plain function pointer could not hold.
        std::function<uint32_t(qz_game_machine_response_buffer*)> call;
        bool nullOut = false;
    };
    const std::vector<Row> rows = {
        {"install: null handle",
         [&](auto* out) { return qz_game_machine_install_world(nullptr, &byte, 1, 1, out); }},
        {"install: null out",
         [&](auto*) { return qz_game_machine_install_world(handle, &byte, 1, 1, nullptr); }, true},
        {"install: null bytes with a count",
         [&](auto* out) { return qz_game_machine_install_world(handle, nullptr, 8, 1, out); }},
        {"migrate: null source",
         [&](auto* out) { return qz_game_machine_migrate_roster(handle, nullptr, 1, out); }},
        {"migrate: null out",
         [&](auto*) { return qz_game_machine_migrate_roster(handle, handle, 1, nullptr); }, true},
        {"migrate: null target",
         [&](auto* out) { return qz_game_machine_migrate_roster(nullptr, handle, 1, out); }},
        {"map policy: null out",
         [&](auto*) {
             return qz_game_machine_map_policy_resolve(1, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0,
                                                       nullptr);
         },
         true},
        {"map start-up: null out",
         [&](auto*) {
             return qz_game_machine_map_startup_resolve(1, 0, 0, 0, 0, 0, 0, 0, 255, nullptr);
         },
         true},
        {"preset rules: null out",
         [&](auto*) { return qz_game_machine_preset_rules(0, 0, nullptr); }, true},
    };
    // Kept to compare the pointer after each row: a call refused for its arguments must not even
    // store an outcome.
    const auto before = handle->machine;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Marked with values no call would write, so any write to out shows, a clearing one
        // included.
        qz_game_machine_response_buffer out{&marker, 12345};
        // 4 is QZ_GAME_MACHINE_BAD_ARGUMENT.
        EXPECT_EQ(row.call(&out), 4u);
        EXPECT_EQ(out.data, &marker);
        EXPECT_EQ(out.length, 12345u);
        EXPECT_EQ(handle->machine, before);
    }
    // The empty record is a record: refused in the outcome, status 0.
    qz_game_machine_response_buffer out{};
    ASSERT_EQ(qz_game_machine_install_world(handle, nullptr, 0, 9, &out), 0u);
    const std::string empty = exportsWorldTake(out);
    EXPECT_EQ(exportsWorldOutcome(empty), "outcome invalid-command 254");
    EXPECT_EQ(TestResponse::responseFaults(empty), std::vector<std::string>{});
    // The state is compared by value here, since this call did store a new machine that carries
    // the refusal as its outcome.
    EXPECT_EQ(handle->machine->state, before->state);
    EXPECT_EQ(handle->machine->geometry, nullptr);
    qz_game_machine_free(handle);
}

// First refused records, then the valid one, then the valid one again, all on one handle: refusals
// must leave it able to take a world, and a world once installed must stay.
TEST(ExportsWorld, InstallationThroughTheHandle) {
    qz_game_machine_cell* handle = exportsWorldNew(1);
    const std::vector<uint8_t> valid = Fixtures::recordOf(Fixtures::arenaWorld());
    // Refused records, one word spoiled at a time: nothing but the outcome moves.
    const auto fresh = handle->machine;
    // Tries every third word of the record. The word's index also serves as the ordinal.
    for (size_t word = 0; word < valid.size() / 8; word += 3) {
        std::vector<uint8_t> bytes = valid;
        // With the lowest byte first, byte 4 of a word holds bits 32 to 39, so this changes the
        // word by 2^32.
        bytes[8 * word + 4] ^= 0x01;  // bit 32
        // Some words still decode after the change. Such a record could install a world and upset
        // the checks that follow, so only those the decoder refuses are sent.
        if (tryWorldInputOfBytes(bytes)) continue;
        SCOPED_TRACE(testing::Message() << "word " << word);
        EXPECT_EQ(exportsWorldOutcome(exportsWorldInstall(handle, bytes, word)),
                  "outcome invalid-command 254");
        EXPECT_EQ(handle->machine->state, fresh->state);
        EXPECT_EQ(handle->machine->geometry, nullptr);
    }

    const std::string installed = exportsWorldInstall(handle, valid, 100);
    EXPECT_EQ(exportsWorldOutcome(installed), "outcome committed");
    EXPECT_EQ(TestResponse::responseFaults(installed), std::vector<std::string>{});
    // This reference keeps the first installed machine alive after the next call has put another
    // one in the cell.
    const auto world = handle->machine;
    ASSERT_NE(world->geometry, nullptr);
    const std::string again = exportsWorldInstall(handle, valid, 101);
    EXPECT_EQ(exportsWorldOutcome(again),
              "outcome rejected QzGameMachine.Error.mapAlreadyInstalled");
    // The rejected machine must share the geometry already there, not hold a rebuilt copy that
    // merely looks equal.
    EXPECT_EQ(handle->machine->geometry, world->geometry);
    EXPECT_EQ(handle->machine->triggerSurfaces, world->triggerSurfaces);
    EXPECT_EQ(handle->machine->state, world->state);
    qz_game_machine_free(handle);
}

// The target changes only when the reply has been handed over, and the source must keep the very
// same machine throughout, whether the migration commits, is rejected or cannot deliver its reply.
TEST(ExportsWorld, MigrationCommitsIntoTheTargetOnly) {
    qz_game_machine_cell* source = exportsWorldNew(1);
    exportsWorldInstall(source, Fixtures::recordOf(Fixtures::arenaWorld()), 1);
    // Puts an occupant in the source, so that there is a roster to migrate.
    exportsWorldStep(source, Command::addBot{}, 2);
    qz_game_machine_cell* target = exportsWorldNew(2);
    const auto sourceMachine = source->machine;
    // Counts the cell's reference and the local one. An equal count later shows that the migration
    // holds on to nothing of the source.
    const long sourceReferences = sourceMachine.use_count();

    // No world in the target yet.
    EXPECT_EQ(exportsWorldOutcome(exportsWorldMigrate(target, source, 3)),
              "outcome rejected QzGameMachine.Error.invalidState");
    exportsWorldInstall(target, Fixtures::recordOf(Fixtures::otherWorld()), 4);
    const std::string migrated = exportsWorldMigrate(target, source, 5);
    EXPECT_EQ(exportsWorldOutcome(migrated), "outcome committed");
    EXPECT_EQ(TestResponse::responseFaults(migrated), std::vector<std::string>{});
    // Epoch 2, revision 2: the installation made it 1 and the migration 2. The rejected attempt
    // before them did not count.
    EXPECT_TRUE(migrated.starts_with("qz-authority-runtime-step-v19\nordinal 5\nrevision 2:2\n"))
        << migrated;
    EXPECT_EQ(source->machine, sourceMachine);
    EXPECT_EQ(sourceMachine.use_count(), sourceReferences);
    // A reply that cannot be handed over leaves both handles as they were.
    qz_game_machine_cell* spare = exportsWorldNew(3);
    exportsWorldInstall(spare, Fixtures::recordOf(Fixtures::otherWorld()), 7);
    const auto spareMachine = spare->machine;
    // Swapped in by hand only after the spare handle and its world exist, as both need blocks.
    // From here to the restoring call nothing may return early, or later tests would run with the
    // refusing allocator.
    const BlockAllocator process =
        replaceBlockAllocatorForTest([](size_t) -> void* { return nullptr; });
    qz_game_machine_response_buffer out{};
    const uint32_t status = qz_game_machine_migrate_roster(spare, source, 8, &out);
    replaceBlockAllocatorForTest(process);
    // 5 is QZ_GAME_MACHINE_ALLOCATION_FAILED. The migration itself was possible, since the same
    // source went into a like target above, so only handing over the reply failed.
    EXPECT_EQ(status, 5u);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(spare->machine, spareMachine);
    EXPECT_EQ(source->machine, sourceMachine);
    EXPECT_EQ(sourceMachine.use_count(), sourceReferences);
    qz_game_machine_free(spare);
    // The source still steps until it is freed.
    EXPECT_EQ(exportsWorldOutcome(exportsWorldStep(source, Command::addBot{}, 6)),
              "outcome committed");
    qz_game_machine_free(source);
    qz_game_machine_free(target);
}

// Target and source are one cell here, so the export reads the machine it is about to replace.
// With a world and nobody in it the migration commits.
TEST(ExportsWorld, AHandleMigratedIntoItself) {
    qz_game_machine_cell* handle = exportsWorldNew(1);
    exportsWorldInstall(handle, Fixtures::recordOf(Fixtures::arenaWorld()), 1);
    EXPECT_EQ(exportsWorldOutcome(exportsWorldMigrate(handle, handle, 2)), "outcome committed");
    // The old machine must be gone and the new one owned by the cell alone. A reference kept from
    // reading the source side would show as 2.
    EXPECT_EQ(handle->machine.use_count(), 1);
    exportsWorldStep(handle, Command::addBot{}, 3);
    // The bot added in between makes the difference: the same call on the same handle is now
    // refused.
    EXPECT_EQ(exportsWorldOutcome(exportsWorldMigrate(handle, handle, 4)),
              "outcome rejected QzGameMachine.Error.invalidState");
    EXPECT_EQ(handle->machine.use_count(), 1);
    qz_game_machine_free(handle);
}

// Passes the arguments on in the C order. An "invalid" or "refuse" answer is part of the text and
// still has status 0.
std::string exportsWorldPolicy(uint32_t neutral, uint32_t cyan, uint32_t gold, uint32_t ctf,
                               uint32_t sacrifice, uint32_t kind, uint32_t authoredMode,
                               uint32_t authoredPreset, uint32_t mode, uint32_t preset,
                               uint32_t ctfIncapable, uint32_t sacrificeIncapable) {
    qz_game_machine_response_buffer out{};
    EXPECT_EQ(qz_game_machine_map_policy_resolve(neutral, cyan, gold, ctf, sacrifice, kind,
                                                 authoredMode, authoredPreset, mode, preset,
                                                 ctfIncapable, sacrificeIncapable, &out),
              0u);
    return exportsWorldTake(out);
}

// The first four arguments stay at 3, 0, 0 and 0, so the rows vary only what the start-up answer
// is tested for.
std::string exportsWorldStartup(uint32_t sacrifice, uint32_t kind, uint32_t authoredMode,
                                uint32_t authoredPreset, uint32_t requested) {
    qz_game_machine_response_buffer out{};
    EXPECT_EQ(qz_game_machine_map_startup_resolve(3, 0, 0, 0, sacrifice, kind, authoredMode,
                                                  authoredPreset, requested, &out),
              0u);
    return exportsWorldTake(out);
}

std::string exportsWorldRules(uint32_t mode, uint32_t preset) {
    qz_game_machine_response_buffer out{};
    EXPECT_EQ(qz_game_machine_preset_rules(mode, preset, &out), 0u);
    return exportsWorldTake(out);
}

// Modes, presets and flags arrive as 32-bit numbers of which the low eight bits count. The two
// incapable-client counts are the exception, and cutting those would turn 4294967295 into 255.
TEST(ExportsWorld, PolicyRepliesKeepTheLowEightBits) {
    EXPECT_EQ(exportsWorldPolicy(4, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0),
              "map-policy-plan v4\ncommit 0 0 preserve\n");
    // 256 + 7 is sacrifice, 256 + 255 no preset, 512 a false flag.
    EXPECT_EQ(exportsWorldPolicy(4, 0, 0, 512, 257, 0, 0, 0, 263, 511, 0, 0),
              "map-policy-plan v4\ncommit 7 0 preserve\n");
    // Mode 8 is out of range even after the cut, so the reply is "invalid", where 263 was taken as
    // 7.
    EXPECT_EQ(exportsWorldPolicy(4, 0, 0, 0, 0, 0, 0, 0, 8, 255, 0, 0),
              "map-policy-plan v4\ninvalid\n");
    // The counts are read whole.
    EXPECT_EQ(exportsWorldPolicy(0, 1, 1, 1, 0, 2, 3, 0, 0, 255, 4294967295u, 0),
              "map-policy-plan v4\nrefuse incapable-clients 3 4294967295\n");
    // 263 is read as 7 and both 256s as 0. The reply names the requested mode 0 and then the
    // authored mode 7.
    EXPECT_EQ(exportsWorldStartup(1, 2, 263, 256, 256),
              "map-startup-plan v1\nrefuse specialized-conflict 0 7\n");
    EXPECT_EQ(exportsWorldStartup(0, 0, 0, 0, 8), "map-startup-plan v1\ninvalid\n");
    // Read as mode 6 and preset 1. The two calls after it show that mode 8 and preset 3 are
    // refused.
    EXPECT_EQ(exportsWorldRules(256 + 6, 256 + 1),
              "preset-rules v3\nrules 0 200 200 1 2 8 3 0 0 1059760811 0 0 0 0\n");
    EXPECT_EQ(exportsWorldRules(8, 0), "preset-rules v3\ninvalid\n");
    EXPECT_EQ(exportsWorldRules(0, 3), "preset-rules v3\ninvalid\n");
}

// FNV-1a over the texts, each closed by a zero byte.
uint64_t exportsWorldDigest(const std::vector<std::string>& texts) {
    // The standard 64-bit offset basis. The products wrap modulo 2^64, which unsigned arithmetic
    // defines and the hash relies on.
    uint64_t hash = 0xcbf29ce484222325u;
    for (const std::string& text : texts) {
        for (const char c : text) {
            // Where char is signed, a byte above 127 would be sign-extended and flip the upper
            // bits as well. The cast keeps the digest the same on each platform.
            hash ^= static_cast<uint8_t>(c);
            hash *= 0x100000001b3u;
        }
        // The closing zero byte: XOR with 0 changes nothing, so only the multiplication remains.
        // It marks where a text ends, so that {"ab", "c"} and {"a", "bc"} are hashed differently.
        hash *= 0x100000001b3u;
    }
    return hash;
}

// The tokens of the first line that begins with prefix.
std::vector<std::string> exportsWorldLine(const std::string& response, std::string_view prefix) {
    // The prefix is matched as plain text, so callers end it with a space where a longer number
    // could follow: "identity 1 " does not match "identity 10". If no line matches, the failure is
    // recorded here and the result is empty.
    for (const std::string& line : TestResponse::splitResponseLines(response))
        if (line.starts_with(prefix)) return TestResponse::splitTokens(line);
    ADD_FAILURE() << "no line " << prefix << " in\n" << response;
    return {};
}

// Plays a whole change of map: two humans and two bots in the old machine, six frames, migration
// into a new one, six more frames. The order of the calls is part of the test, because the digest
// at the end covers every response in sequence.
TEST(ExportsWorld, AMapChangeEndToEnd) {
    std::vector<std::string> texts;
    // Ordinal and clock run on across both handles. Starting either again for the new machine
    // would change the digest.
    uint64_t ordinal = 0;
    uint64_t nowNs = 0;
    // Checks a response, appends it to the digest's input and passes it on. A call left out of
    // keep would be missing from the count of 23.
    const auto keep = [&texts](std::string text) {
        EXPECT_EQ(TestResponse::responseFaults(text), std::vector<std::string>{}) << text;
        texts.push_back(text);
        return text;
    };
    // Admission takes two steps: the first reserves a slot and the second activates it with the
    // token from the first response.
    const auto admitHuman = [&](qz_game_machine_cell* handle, uint64_t epoch, uint64_t client) {
        const std::string reserved = keep(exportsWorldStep(
            handle, Command::beginHuman{client, MonotonicTimeNs{nowNs}}, ++ordinal));
        // Client 501 comes first and gets slot 0. A bot then takes slot 1, so client 502 gets slot
        // 2.
        const std::vector<std::string> delivery =
            exportsWorldLine(reserved, "delivery " + std::to_string(client == 501 ? 0 : 2));
        // An ASSERT inside a lambda leaves only the lambda. It keeps the indexing below within
        // bounds, but the test itself goes on.
        ASSERT_EQ(delivery.size(), 6u);
        // The delivery line holds the slot at token 1, the occupant epoch at 4 and the reservation
        // serial at 5. All three must come back unchanged, together with the machine's epoch.
        const ReservationToken token{
            MachineEpoch{epoch},
            ActorId{std::stoull(delivery[1]), OccupantEpoch{std::stoull(delivery[4])}},
            ReservationSerial{std::stoull(delivery[5])}};
        const Command activate{Command::activateHuman{token, MonotonicTimeNs{nowNs}, ""}};
        EXPECT_EQ(exportsWorldOutcome(keep(exportsWorldStep(handle, activate, ++ordinal))),
                  "outcome committed");
    };
    // The slot is the one the caller expects the bot to get. If it lands elsewhere, no identity
    // line matches and the size check stops the lambda.
    const auto addBot = [&](qz_game_machine_cell* handle, uint64_t slot, BotProfile profile) {
        const std::string added = keep(exportsWorldStep(handle, Command::addBot{}, ++ordinal));
        const std::vector<std::string> identity =
            exportsWorldLine(added, "identity " + std::to_string(slot) + " ");
        ASSERT_GE(identity.size(), 3u);
        const ActorId bot{slot, OccupantEpoch{std::stoull(identity[2])}};
        EXPECT_EQ(exportsWorldOutcome(keep(exportsWorldStep(
                      handle, Command::initializeBotBrain{bot, 900 + slot, profile}, ++ordinal))),
                  "outcome committed");
    };
    const auto frames = [&](qz_game_machine_cell* handle, uint64_t epoch, uint64_t firstTick,
                            int count) {
        for (int i = 0; i < count; ++i) {
            // 33,000,000 ns agrees with the 33 in the frame. Six frames bring the clock to
            // 198,000,000 on the old machine and six more to 396,000,000 on the new one.
            nowNs += 33'000'000;
            const FrameInput frame{
                MachineEpoch{epoch}, firstTick + static_cast<uint64_t>(i), 33, nowNs, 1, 200};
            EXPECT_EQ(exportsWorldOutcome(keep(exportsWorldFrame(handle, frame, ++ordinal))),
                      "outcome committed");
        }
    };

    qz_game_machine_cell* old = exportsWorldNew(1);
    keep(exportsWorldInstall(old, Fixtures::recordOf(Fixtures::arenaWorld()), ++ordinal));
    // Humans and bots are added alternately to fill slots 0 to 3 in turn, with one bot of each
    // profile. Another order would break the slots expected by the lambdas.
    admitHuman(old, 1, 501);
    addBot(old, 1, BotProfile::modernV1);
    admitHuman(old, 1, 502);
    addBot(old, 3, BotProfile::legacyV1);
    frames(old, 1, 1, 6);

    qz_game_machine_cell* fresh = exportsWorldNew(2);
    keep(exportsWorldInstall(fresh, Fixtures::recordOf(Fixtures::otherWorld()), ++ordinal));
    const std::string migrated = keep(exportsWorldMigrate(fresh, old, ++ordinal));
    EXPECT_EQ(exportsWorldOutcome(migrated), "outcome committed");
    // Everyone came along, under the identities they had.
    EXPECT_EQ(exportsWorldLine(migrated, "identities "),
              (std::vector<std::string>{"identities", "4"}));
    // Token 2 is the occupant epoch. The bot in slot 3 keeps its 0 through the migration.
    EXPECT_EQ(exportsWorldLine(migrated, "identity 3 ")[2], "0");
    // Freed before the new machine runs, so the frames below also show that the migrated machine
    // needs nothing from the old handle.
    qz_game_machine_free(old);
    // Ticks start at 0 again although the old machine had reached 6, since the new epoch counts
    // its own.
    frames(fresh, 2, 0, 6);
    qz_game_machine_free(fresh);

    // The old machine gives 15 responses: one installation, two for each of the four occupants and
    // six frames. The new one gives 8: installation, migration and six frames.
    EXPECT_EQ(texts.size(), 23u);
    // Pins the bytes and the order of all 23 responses. A deliberate change to the response text
    // or to the simulation calls for a new number here; otherwise a mismatch means that behaviour
    // has moved.
    EXPECT_EQ(exportsWorldDigest(texts), 11510496924734210098u);
}

}  // namespace
}  // namespace QzGameMachine::Bridge::Native
