// Texts the machine sends to players, and every announcement assembled from
// them. A text is bytes, not characters: display names are stored bytes that
// may hold 0x00 or any other value, limits count bytes, and a cut after the
// 96th byte may fall inside a name or a multi-byte character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "machine/model/Respawn.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Objective.hpp"
#include "machine/types/Rules.hpp"

namespace QzGameMachine {

struct Core;

inline constexpr std::size_t maxExternalTextBytes = 96;

// A byte text of at most 96 bytes.
class ExternalText {
  public:
    ExternalText() = default;

    // The first 96 bytes; a shorter text unchanged.
    static ExternalText ofBytes(std::string_view bytes);

    const std::string& bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

    friend bool operator==(const ExternalText&, const ExternalText&) = default;

  private:
    std::string bytes_;
};

// A name held as a byte array, seen as bytes of a text.
inline std::string_view nameBytes(std::span<const uint8_t> name) {
    return {reinterpret_cast<const char*>(name.data()), name.size()};
}

// The display name of the actor's slot when the actor is its current
// occupant; none otherwise.
std::optional<std::string> tryDisplayNameOf(const Core& core, ActorId actor);

// "cyan", "gold".
std::string_view objectiveTeamText(ObjectiveTeam team);
// "spectator", "cyan", "gold".
std::string_view respawnTeamText(QzGamelogicModel::RespawnTeam team);

// "'" name "'", nothing escaped.
std::string quotedExternalName(std::string_view name);

// Fixed texts.
const ExternalText& majorInfo();  // marks a major announcement
const ExternalText& matchCountdownAbortedText();
const ExternalText& matchStartedText();
const ExternalText& arenaRoundStartedText();
const ExternalText& sacrificeRoundStartedText();

// Announcements. Names are display-name bytes as stored.
ExternalText teamJoinedText(std::string_view name, QzGamelogicModel::RespawnTeam team);
ExternalText teamSwitchedText(std::string_view name, QzGamelogicModel::RespawnTeam team);
ExternalText readinessText(std::string_view name, bool ready);
ExternalText ctfTakenText(std::string_view name, ObjectiveTeam flag);
ExternalText ctfDroppedText(std::string_view name, ObjectiveTeam flag);
// Without a name the flag went home by itself.
ExternalText ctfReturnedText(std::optional<std::string_view> name, ObjectiveTeam flag);
ExternalText ctfCapturedText(std::string_view name, ObjectiveTeam flag);
// Sent privately: position 0 and 1 both have nobody ahead.
ExternalText duelQueueText(uint8_t position);
ExternalText duelQueueBroadcastText(std::string_view name, uint8_t position);
ExternalText duelPromotionText(std::string_view name, bool enters);
// Limits in whole minutes, rounded down.
ExternalText matchCountdownText(const Rules& rules);
// winnerCode 0: no winner; 1 cyan; anything else gold.
ExternalText arenaRoundEndedText(uint64_t winnerCode, int64_t cyanScore, int64_t goldScore);
// cyanPoints and goldPoints are the round's; the scores are the teams' after
// the round was awarded.
ExternalText sacrificeRoundEndedText(ObjectiveTeam winner, uint64_t cyanPoints, uint64_t goldPoints,
                                     int64_t cyanScore, int64_t goldScore);

}  // namespace QzGameMachine
