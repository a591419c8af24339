// The checks of the world_install fuzz target, shared with the replay of its
// corpus in the ordinary test run. The input is eight option bytes and then a
// world record (option bytes past the input's end are zero):
//   byte 0     the machine's mode, modulo 8
//   byte 1     the human's controls: forward, back, left, right, jump and
//              the three fire buttons, bits 0 to 7
//   bytes 2-5  the human's yaw and pitch, 16-bit little-endian, signed
//   byte 6     the bot's profile (low nibble) and the NPC's (high nibble),
//              modulo 5; the NPC is armed with every weapon
//   byte 7     the frames run: 1 + the low nibble; bit 4 starts the match
// The record goes to a fresh machine through the world export, as the host
// sends it. On a committed installation a human joins through its
// reservation, a bot with a brain and an NPC on the first spawn site come
// in, and the frames run, the human's input latched before each; a
// snapshot closes the run.
// Every export answers status 0 with a response the structure reader
// accepts; the installation answers "invalid-command 254" exactly when the
// decoder refuses the record; the revision rises by one with each commit
// and stays otherwise, and the state keeps the whole invariant.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/bridge/MachineCell.hpp"
#include "machine/bridge/WorldRecord.hpp"
#include "machine/bridge/include/qz_game_machine.h"
#include "tests/support/CommandRecordWriter.hpp"
#include "tests/support/RecordWriters.hpp"
#include "tests/support/ResponseActors.hpp"
#include "tests/support/ResponseReader.hpp"
#include "tests/support/SnapshotReader.hpp"

namespace QzGameMachine::WorldInstallFuzz {

inline constexpr size_t optionBytes = 8;
inline constexpr uint64_t frameMs = 16;

struct Options {
    QzGamelogicModel::RespawnMode mode = QzGamelogicModel::RespawnMode::ffa;
    PlayerInput human;
    BotProfile botProfile = BotProfile::legacyV1;
    BotProfile npcProfile = BotProfile::legacyV1;
    unsigned frames = 1;
    bool startMatch = false;
};

inline Options optionsOf(std::span<const uint8_t> data) {
    uint8_t b[optionBytes] = {};
    for (size_t i = 0; i < optionBytes && i < data.size(); ++i) b[i] = data[i];
    Options o;
    o.mode = static_cast<QzGamelogicModel::RespawnMode>(b[0] % QzGamelogicModel::respawnModeCount);
    PlayerInput& in = o.human;
    in.forward = b[1] & 1;
    in.back = b[1] & 2;
    in.left = b[1] & 4;
    in.right = b[1] & 8;
    in.jump = b[1] & 16;
    in.fire1 = b[1] & 32;
    in.fire2 = b[1] & 64;
    in.fire3 = b[1] & 128;
    in.view = View{static_cast<int16_t>(b[2] | b[3] << 8), static_cast<int16_t>(b[4] | b[5] << 8)};
    o.botProfile = static_cast<BotProfile>((b[6] & 15) % 5);
    o.npcProfile = static_cast<BotProfile>((b[6] >> 4) % 5);
    o.frames = 1u + (b[7] & 15u);
    o.startMatch = b[7] & 16;
    return o;
}

// One machine driven through the exports; the first fault found stops it.
class Run {
  public:
    explicit Run(QzGamelogicModel::RespawnMode mode) {
        TestRecords::ConfigValues values = TestRecords::hostDefaultConfig();
        values.rules.mode = mode;
        // Sacrifice runs rounds without a match clock.
        if (mode == QzGamelogicModel::RespawnMode::sacrifice) values.rules.timeLimit = 0;
        const std::vector<uint8_t> config =
            TestRecords::bytesOfWords(TestRecords::configWordsOf(values));
        if (qz_game_machine_new(config.data(), config.size(), &handle_) != QZ_GAME_MACHINE_OK)
            std::abort();  // the fixed configuration is the harness's own
        revision_ = state().revision.value;
    }
    ~Run() { qz_game_machine_free(handle_); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    const std::string& fault() const { return fault_; }
    const VersionedState& state() const { return handle_->machine->state; }

    std::string install(std::span<const uint8_t> record) {
        qz_game_machine_response_buffer out{nullptr, 0};
        return answer(
            "install",
            qz_game_machine_install_world(handle_, record.data(), record.size(), ++ordinal_, &out),
            out);
    }

    std::string step(const Command& command) {
        const std::optional<TestSupport::CommandRecord> record =
            TestSupport::writeCommandRecord(command);
        if (!record) return failed("no record for a command");
        const auto& w = record->words;
        qz_game_machine_response_buffer out{nullptr, 0};
        return answer("step",
                      qz_game_machine_step(handle_, record->tag, w[0], w[1], w[2], w[3], w[4], w[5],
                                           w[6], ++ordinal_, &out),
                      out);
    }

    std::string frame() {
        nowNs_ += frameMs * 1'000'000;
        const FrameInput input{MachineEpoch{1}, ++tick_, frameMs, nowNs_, 0xFFu, 200};
        const std::vector<uint8_t> bytes =
            TestRecords::bytesOfWords(TestRecords::frameWordsOf(input));
        qz_game_machine_response_buffer out{nullptr, 0};
        return answer(
            "frame",
            qz_game_machine_run_frame(handle_, bytes.data(), bytes.size(), ++ordinal_, &out), out,
            true);
    }

    void snapshot() {
        qz_game_machine_response_buffer out{nullptr, 0};
        const uint32_t status = qz_game_machine_snapshot_projection(handle_, &out);
        if (status != QZ_GAME_MACHINE_OK) {
            failed("snapshot status " + std::to_string(status));
            return;
        }
        const std::string text(reinterpret_cast<const char*>(out.data), out.length);
        qz_game_machine_buffer_free(&out);
        const std::vector<std::string> faults = TestSnapshot::snapshotStructureFaults(text);
        if (!faults.empty()) failed("snapshot: " + faults.front() + "\n" + text);
    }

    uint64_t nowNs() const { return nowNs_; }

  private:
    std::string failed(std::string what) {
        if (fault_.empty()) fault_ = std::move(what);
        return {};
    }

    // The response text, checked; empty after a fault.
    std::string answer(const char* what, uint32_t status, qz_game_machine_response_buffer& out,
                       bool frame = false) {
        if (status != QZ_GAME_MACHINE_OK)
            return failed(std::string(what) + " status " + std::to_string(status));
        std::string text(reinterpret_cast<const char*>(out.data), out.length);
        qz_game_machine_buffer_free(&out);
        const std::vector<std::string> faults = TestResponse::responseFaults(text);
        if (!faults.empty()) return failed(std::string(what) + ": " + faults.front() + "\n" + text);
        // A step commits once; a frame commits each of its commands.
        const bool committed = text.find("\noutcome committed") != std::string::npos;
        const uint64_t revision = state().revision.value;
        const bool moved = committed ? (frame ? revision > revision_ : revision == revision_ + 1)
                                     : revision == revision_;
        if (!moved) return failed(std::string(what) + ": the revision moved wrongly\n" + text);
        revision_ = revision;
        if (!VersionedState::wellFormed(state()))
            return failed(std::string(what) + ": the state breaks the invariant\n" + text);
        return text;
    }

    qz_game_machine_cell* handle_ = nullptr;
    std::string fault_;
    uint64_t ordinal_ = 0;
    uint64_t revision_ = 0;
    uint64_t tick_ = 0;
    uint64_t nowNs_ = 1'000'000'000;
};

inline bool committedText(std::string_view text) {
    return text.find("\noutcome committed") != std::string_view::npos;
}

// The actor the response projects that the list before did not hold.
inline std::optional<ActorId> newActor(std::string_view text, const std::vector<ActorId>& before) {
    for (const ActorId& actor : TestResponse::projectedActors(text)) {
        bool known = false;
        for (const ActorId& old : before) known = known || old == actor;
        if (!known) return actor;
    }
    return std::nullopt;
}

// The human, the bot and the NPC come in; the human when it did.
inline std::optional<ActorId> admit(Run& run, const Options& options,
                                    const Bridge::Native::DecodedWorld& world) {
    std::optional<ActorId> human;
    const std::string begun = run.step(Command::beginHuman{100, MonotonicTimeNs{run.nowNs()}});
    if (const auto reservation = TestResponse::preparedReservation(begun, 1)) {
        const std::string activated =
            run.step(Command::activateHuman{*reservation, MonotonicTimeNs{run.nowNs()}, ""});
        if (committedText(activated)) human = reservation->actor;
    }
    const std::string added = run.step(Command::addBot{});
    const std::vector<ActorId> before =
        human ? std::vector<ActorId>{*human} : std::vector<ActorId>{};
    if (const auto bot = newActor(added, before); bot && committedText(added))
        run.step(Command::initializeBotBrain{*bot, 7, options.botProfile});
    NpcPose pose;
    if (!world.staged.spawns.empty()) {
        pose.position = world.staged.spawns.front().position;
        pose.yaw = world.staged.spawns.front().yaw;
    }
    const NpcLoadout armed{WeaponSupply::armed, WeaponSupply::armed, WeaponSupply::armed};
    run.step(Command::spawnNpc{armed, pose, 11, options.npcProfile});
    return human;
}

struct Verdict {
    std::string fault;  // the first fault; empty when every check holds
    bool installed = false;
};

inline Verdict judge(std::span<const uint8_t> data) {
    const Options options = optionsOf(data);
    const std::span<const uint8_t> record = data.subspan(std::min(data.size(), optionBytes));
    const std::optional<Bridge::Native::DecodedWorld> decoded =
        Bridge::Native::tryWorldInputOfBytes(record);
    Run run(options.mode);
    const std::string installed = run.install(record);
    if (!run.fault().empty()) return {run.fault()};
    const bool undecodable = installed.find("\noutcome invalid-command 254\n") != std::string::npos;
    if (undecodable == decoded.has_value())
        return {"the installation disagrees with the decoder\n" + installed};
    if (!committedText(installed)) {
        if (run.state().core.installedWorld)
            return {"a refused installation left a world\n" + installed};
        return {};
    }
    const std::optional<ActorId> human = admit(run, options, *decoded);
    if (options.startMatch) run.step(Command::startMatch{});
    for (unsigned f = 0; f < options.frames && run.fault().empty(); ++f) {
        if (human) {
            PlayerInput input = options.human;
            input.gameTime = run.state().core.gameNow.value;
            input.sequence = f;
            run.step(Command::latchPlayerInput{*human, input, f, std::nullopt});
        }
        run.frame();
    }
    if (run.fault().empty()) run.snapshot();
    return {run.fault(), true};
}

}  // namespace QzGameMachine::WorldInstallFuzz
