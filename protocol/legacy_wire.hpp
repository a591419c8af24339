// The legacy game-state image that every client receives each tick: its
// writers, the few readers the server needs, and the client's 24-byte input
// record, which is also the image's per-slot input record. The writers only
// place values; ranges, clamps and units are the composer's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "protocol/legacy_game_state_layout_generated.hpp"

namespace qz_protocol::legacy_wire {

inline constexpr std::size_t legacy_game_state_size =
    legacy_game_state_layout_generated::image_size;

// The u16 at offset 0 of an entity record. Any value beyond Npc is the type
// Other(value): it is written and read back as that raw value.
enum class WireEntityType : std::uint16_t {
    Null = 0,
    Player = 1,
    Sound = 2,
    Rail = 3,
    Shaft = 4,
    Rocket = 5,
    Explosion = 6,
    Item = 7,
    Trigger = 8,
    Spectator = 9,
    Ball = 10,
    FlagBase = 11,
    Flag = 12,
    SacrificeSoul = 13,
    SacrificeObelisk = 14,
    Npc = 15,
};

constexpr WireEntityType other_entity_type(std::uint16_t raw) noexcept {
    return static_cast<WireEntityType>(raw);
}
constexpr bool is_other(WireEntityType type) noexcept {
    return static_cast<std::uint16_t>(type) > static_cast<std::uint16_t>(WireEntityType::Npc);
}
// "Spectator", "Other(300)".
std::string debug_form(WireEntityType type);

struct WireVec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

struct ClientInputError {
    enum class Kind : std::uint8_t { WrongLength, UnexpectedKind, InvalidButtons };
    Kind kind = Kind::WrongLength;
    // WrongLength: the payload's length; UnexpectedKind: the kind read.
    std::size_t actual = 0;
    // UnexpectedKind: always 12.
    std::size_t expected = 0;
    // InvalidButtons: the button word read.
    std::uint32_t value = 0;

    static constexpr ClientInputError wrong_length(std::size_t actual) noexcept {
        return {Kind::WrongLength, actual, 0, 0};
    }
    static constexpr ClientInputError unexpected_kind(std::size_t actual,
                                                      std::size_t expected) noexcept {
        return {Kind::UnexpectedKind, actual, expected, 0};
    }
    static constexpr ClientInputError invalid_buttons(std::uint32_t value) noexcept {
        return {Kind::InvalidButtons, 0, 0, value};
    }
    friend bool operator==(const ClientInputError&, const ClientInputError&) = default;
};
std::string debug_form(const ClientInputError& error);

// A decoded input packet, and the input record of one slot in the image.
struct ClientInput {
    std::int32_t client_time_ms = 0;
    std::int32_t sequence = 0;
    std::uint32_t acked_snapshot_sequence = 0;
    std::int16_t pitch = 0;
    std::int16_t yaw = 0;
    bool forward = false;
    bool back = false;
    bool left = false;
    bool right = false;
    bool jump = false;
    bool fire1 = false;
    bool fire2 = false;
    bool fire3 = false;
    bool kill = false;
    bool ready = false;
    bool throw_soul = false;

    // The eleven flags as the wire's bit set.
    std::uint32_t buttons() const noexcept;

    static std::expected<ClientInput, ClientInputError> decode_payload(
        std::span<const std::uint8_t> payload);

    friend bool operator==(const ClientInput&, const ClientInput&) = default;
};

struct WireSnapshotWriteError {
    enum class Kind : std::uint8_t { PlayerIndexOutOfRange, EntityIndexOutOfRange };
    Kind kind = Kind::PlayerIndexOutOfRange;
    std::size_t index = 0;

    static constexpr WireSnapshotWriteError player_index_out_of_range(std::size_t index) noexcept {
        return {Kind::PlayerIndexOutOfRange, index};
    }
    static constexpr WireSnapshotWriteError entity_index_out_of_range(std::size_t index) noexcept {
        return {Kind::EntityIndexOutOfRange, index};
    }
    friend bool operator==(const WireSnapshotWriteError&, const WireSnapshotWriteError&) = default;
};
// "PlayerIndexOutOfRange { index: 8 }".
std::string debug_form(const WireSnapshotWriteError& error);

struct DecodeGameStateError {
    enum class Kind : std::uint8_t {
        BadLength,
        InvalidPlayerIndex,
        InvalidEntityIndex,
        NotAPlayer
    };
    Kind kind = Kind::BadLength;
    // BadLength.
    std::size_t expected = 0;
    std::size_t actual = 0;
    // The three index cases.
    std::size_t index = 0;
    // NotAPlayer.
    WireEntityType entity_type = WireEntityType::Null;

    static constexpr DecodeGameStateError bad_length(std::size_t expected,
                                                     std::size_t actual) noexcept {
        return {Kind::BadLength, expected, actual, 0, WireEntityType::Null};
    }
    static constexpr DecodeGameStateError invalid_player_index(std::size_t index) noexcept {
        return {Kind::InvalidPlayerIndex, 0, 0, index, WireEntityType::Null};
    }
    static constexpr DecodeGameStateError invalid_entity_index(std::size_t index) noexcept {
        return {Kind::InvalidEntityIndex, 0, 0, index, WireEntityType::Null};
    }
    static constexpr DecodeGameStateError not_a_player(std::size_t index,
                                                       WireEntityType entity_type) noexcept {
        return {Kind::NotAPlayer, 0, 0, index, entity_type};
    }
    friend bool operator==(const DecodeGameStateError&, const DecodeGameStateError&) = default;
};
// "entity 3 is not a player: Spectator".
std::string display(const DecodeGameStateError& error);
// "NotAPlayer { index: 3, entity_type: Spectator }".
std::string debug_form(const DecodeGameStateError& error);

// One client-info record as the image holds it.
struct WireClientInfo {
    std::uint16_t ping_ms = 0;
    // Zero-padded name bytes.
    std::array<std::uint8_t, legacy_game_state_layout_generated::client_info::name_size> name{};
    std::array<std::uint8_t, 3> body_rgb{};
    std::array<std::uint8_t, 3> eye_rgb{};
    bool admin = false;
};

// The Soul's state with the values that state carries.
struct WireSoulState {
    enum class Kind : std::uint16_t {
        NoRound = 0,
        Waiting = 1,
        Available = 2,
        Carried = 3,
        Dropped = 4,
        Secured = 5,
        Extracting = 6,
    };
    Kind kind = Kind::NoRound;
    // Carried: the carrier's slot; Extracting: the extractor's.
    std::size_t slot = 0;
    // Waiting: the opening time; Dropped: the return time.
    std::uint32_t time = 0;
    // Extracting.
    std::uint32_t extraction_progress_ms = 0;
    // Secured and Extracting.
    std::uint32_t scoring_remainder_ms = 0;

    static constexpr WireSoulState no_round() noexcept { return {Kind::NoRound, 0, 0, 0, 0}; }
    static constexpr WireSoulState waiting(std::uint32_t opening_time) noexcept {
        return {Kind::Waiting, 0, opening_time, 0, 0};
    }
    static constexpr WireSoulState available() noexcept { return {Kind::Available, 0, 0, 0, 0}; }
    static constexpr WireSoulState carried(std::size_t slot) noexcept {
        return {Kind::Carried, slot, 0, 0, 0};
    }
    static constexpr WireSoulState dropped(std::uint32_t return_time) noexcept {
        return {Kind::Dropped, 0, return_time, 0, 0};
    }
    static constexpr WireSoulState secured(std::uint32_t scoring_remainder_ms) noexcept {
        return {Kind::Secured, 0, 0, 0, scoring_remainder_ms};
    }
    static constexpr WireSoulState extracting(std::size_t slot, std::uint32_t progress_ms,
                                              std::uint32_t scoring_remainder_ms) noexcept {
        return {Kind::Extracting, slot, 0, progress_ms, scoring_remainder_ms};
    }
};

// Writes the fields of one entity record of a WireSnapshot, which must outlive
// it. Every setter but the Soul's returns the writer, so that calls chain.
class WireEntityWriter {
  public:
    WireEntityWriter& set_position(const WireVec3& position);
    WireEntityWriter& set_velocity(const WireVec3& velocity);
    WireEntityWriter& set_endpoint(const WireVec3& endpoint);

    WireEntityWriter& set_player_pose(const WireVec3& position, const WireVec3& velocity,
                                      const WireVec3& previous);
    WireEntityWriter& set_player_life(std::int16_t health, std::int16_t armor, std::int16_t score,
                                      std::int16_t slugs, std::int16_t rockets, std::int16_t cells,
                                      bool dead, std::uint32_t next_fire, std::uint32_t respawn,
                                      std::uint32_t protection);
    WireEntityWriter& set_player_non_life(std::int16_t yaw, std::int16_t pitch, bool view_locked,
                                          bool pose_changed, std::uint16_t team,
                                          std::uint32_t join_time, std::uint32_t next_jump);
    WireEntityWriter& set_player_damage_feedback(std::int16_t damage_feedback);
    WireEntityWriter& set_player_snapshot_identity(std::uint64_t occupant_epoch,
                                                   std::uint64_t pose_revision);

    WireEntityWriter& set_item(std::uint16_t kind, bool available);
    WireEntityWriter& set_trigger(std::uint16_t kind, std::uint16_t world_index,
                                  std::uint32_t next_activation);
    WireEntityWriter& set_rocket(std::uint32_t expiry, std::uint16_t owner, std::uint32_t launch,
                                 bool strong);
    WireEntityWriter& set_explosion(std::uint32_t end, std::uint16_t owner, std::uint32_t start,
                                    bool strong);
    WireEntityWriter& set_sound(std::uint32_t end, std::uint32_t code, std::uint16_t owner,
                                std::uint32_t start);

    // Beams, rail and shaft.
    WireEntityWriter& set_weapon_owner(std::uint16_t owner);
    WireEntityWriter& set_beam_times(std::uint32_t expiry, std::uint32_t start);
    WireEntityWriter& set_beam_length(float length);
    WireEntityWriter& set_beam_strong(bool strong);
    WireEntityWriter& set_rail_input_sequence_number(std::uint32_t sequence);
    WireEntityWriter& set_shaft_previous(const WireVec3& origin, const WireVec3& endpoint,
                                         std::uint32_t start);
    WireEntityWriter& set_shaft_activation_input_sequence_number(std::uint32_t sequence);

    WireEntityWriter& set_flag_base(const WireVec3& position, std::uint16_t team, float radius);
    WireEntityWriter& set_flag(const WireVec3& position, const WireVec3& velocity,
                               const WireVec3& previous, std::uint16_t team, std::uint16_t state,
                               std::uint16_t carrier, std::uint16_t base_entity,
                               std::uint8_t flag_byte, std::uint32_t return_time, float radius);
    WireEntityWriter& set_npc(const WireVec3& position, const WireVec3& velocity,
                              const WireVec3& previous, std::int16_t yaw, std::int16_t pitch,
                              bool dead, bool inactive, std::uint32_t death_time,
                              std::uint64_t generation, std::uint32_t body_rgb,
                              std::uint32_t eye_rgb);
    // A carried or extracting state names a slot above 7: nothing is written.
    std::expected<void, WireSnapshotWriteError> set_sacrifice_soul(const WireVec3& position,
                                                                   const WireVec3& velocity,
                                                                   const WireVec3& previous,
                                                                   const WireSoulState& state,
                                                                   float radius);
    WireEntityWriter& set_sacrifice_obelisk(const WireVec3& position, std::uint16_t number,
                                            std::uint16_t home_team, std::uint16_t points,
                                            bool controller_home, float radius);

  private:
    friend class WireImageWriter;
    explicit WireEntityWriter(std::uint8_t* record) noexcept : record_(record) {}
    std::uint8_t* record_;
};

class WireSnapshot;

// Writes into an image it borrows: a `WireSnapshot`'s, or one kept
// elsewhere (a history slot) that an image is composed over in place.
class WireImageWriter {
  public:
    explicit WireImageWriter(std::span<std::uint8_t, legacy_game_state_size> image) noexcept
        : bytes_(image.data()) {}
    // Implicit, so that a snapshot can be handed where a writer is taken.
    WireImageWriter(WireSnapshot& snapshot) noexcept;

    void set_time_current(std::uint32_t time);
    void set_sequence_number(std::uint32_t sequence);
    void set_match_active(bool active);
    void set_time_beginning(std::uint32_t time);
    void set_team_scores(std::int32_t cyan, std::int32_t gold);
    // Overwrites bytes 104 to 111 of the constants block.
    void set_map_revision(std::uint64_t revision);
    void set_constants_bytes(
        std::span<const std::uint8_t, legacy_game_state_layout_generated::constants_block_size>
            constants);

    std::expected<void, WireSnapshotWriteError> set_player_input(std::size_t slot,
                                                                 const ClientInput& input);
    std::expected<void, WireSnapshotWriteError> set_client_info(std::size_t slot,
                                                                const WireClientInfo& info);
    // Clears the record and writes its type: a record is always written whole.
    std::expected<WireEntityWriter, WireSnapshotWriteError> entity_writer(std::size_t index,
                                                                          WireEntityType type);
    // Makes every entity record Null. Records are written whole, so a record
    // that reads Null holds nothing else and is passed over.
    void clear_entities();

    std::span<const std::uint8_t, legacy_game_state_size> bytes() const noexcept {
        return std::span<const std::uint8_t, legacy_game_state_size>(bytes_,
                                                                     legacy_game_state_size);
    }

  private:
    std::uint8_t* bytes_;
};

// One image under construction; created all zero.
class WireSnapshot {
  public:
    WireSnapshot() noexcept;

    void set_time_current(std::uint32_t time);
    void set_sequence_number(std::uint32_t sequence);
    void set_match_active(bool active);
    void set_time_beginning(std::uint32_t time);
    void set_team_scores(std::int32_t cyan, std::int32_t gold);
    // Overwrites bytes 104 to 111 of the constants block.
    void set_map_revision(std::uint64_t revision);
    void set_constants_bytes(
        std::span<const std::uint8_t, legacy_game_state_layout_generated::constants_block_size>
            constants);

    std::expected<void, WireSnapshotWriteError> set_player_input(std::size_t slot,
                                                                 const ClientInput& input);
    std::expected<void, WireSnapshotWriteError> set_client_info(std::size_t slot,
                                                                const WireClientInfo& info);
    // Clears the record and writes its type: a record is always written whole.
    std::expected<WireEntityWriter, WireSnapshotWriteError> entity_writer(std::size_t index,
                                                                          WireEntityType type);

    std::span<const std::uint8_t, legacy_game_state_size> bytes() const noexcept {
        return std::span<const std::uint8_t, legacy_game_state_size>(bytes_);
    }

  private:
    friend class WireImageWriter;
    std::array<std::uint8_t, legacy_game_state_size> bytes_;
};

// Reads fields back out of a stored image, which must outlive the view.
class WireGameStateView {
  public:
    // BadLength unless the image is exactly 16,952 bytes.
    static std::expected<WireGameStateView, DecodeGameStateError> from_bytes(
        std::span<const std::uint8_t> image);

    std::expected<WireEntityType, DecodeGameStateError> entity_type(std::size_t index) const;
    std::uint32_t time_current() const noexcept;
    std::expected<std::uint64_t, DecodeGameStateError> player_pose_revision(std::size_t slot) const;
    std::expected<std::uint64_t, DecodeGameStateError> player_occupant_epoch(
        std::size_t slot) const;

  private:
    explicit WireGameStateView(const std::uint8_t* image) noexcept : image_(image) {}
    std::expected<std::uint64_t, DecodeGameStateError> player_u64(
        std::size_t slot, const legacy_game_state_layout_generated::Field& field) const;
    const std::uint8_t* image_;
};

}  // namespace qz_protocol::legacy_wire
