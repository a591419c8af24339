/*
 * Decodes a tag byte and seven 64-bit words into one Command, or into none as soon as a check
 * fails. The tag picks one of two switches, which build the short commands in place and leave the
 * longer ones to helpers. Actors, views, names and flags go through shared readers, so a field is
 * checked alike wherever it occurs. Nothing is kept between calls, and the machine epoch always
 * comes from the caller, not from the record.
 */
#include "machine/bridge/CommandRecord.hpp"

#include <string>
#include <utility>

#include "machine/model/Respawn.hpp"
#include "machine/types/Bot.hpp"
#include "machine/types/ForcedView.hpp"

namespace QzGameMachine::Bridge::Native {

namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::Vec3F32;

// Serves both as the mask for a word's low half and as the largest value a 32-bit field may hold.
constexpr uint64_t low32Mask = 0xFFFF'FFFFu;

// The body words by their record names, w(1) … w(7).
class Body {
  public:
    explicit Body(const CommandWords& words) : words_(words) {}

    // Record names count from 1, so w(1) is index 0. The number must be 1 to 7; neither this
    // method nor the array's operator checks it.
    uint64_t w(unsigned n) const { return words_[n - 1]; }

    // Words first … 7 all zero.
    bool zeroFrom(unsigned first) const {
        // Lets a row refuse a record with anything in its spare words. Only the rows that call it
        // do so; the others pay no heed to words they do not use.
        for (unsigned n = first; n <= 7; ++n) {
            if (w(n) != 0) return false;
        }
        return true;
    }

    // Two's complement, no range check.
    int64_t signedWord(unsigned n) const { return static_cast<int64_t>(w(n)); }

    // Takes two neighbouring words, so view(3) reads words 3 and 4, and yawWord can be at most 6.
    // Any value is accepted.
    View view(unsigned yawWord) const { return View{signedWord(yawWord), signedWord(yawWord + 1)}; }

    // Reads the slot word and the epoch word after it. None means the slot was out of range, so
    // callers must test the result before using it.
    std::optional<ActorId> actor(unsigned slotWord) const {
        return tryActorOfRaw(w(slotWord), w(slotWord + 1));
    }

    // The bound is inclusive. Rows call it before casting to a narrower type, since a cast alone
    // would turn 256 into 0 as a uint8_t.
    bool atMost(unsigned n, uint64_t hi) const { return w(n) <= hi; }

  private:
    // A reference, not a copy: the words must outlive this object.
    const CommandWords& words_;
};

// The low half of a word as a two's-complement 32-bit number.
int64_t signedLowHalf(uint64_t word) {
    // The high half is dropped, so a packed word can be passed whole: a low half of 0xFFFFFFFE
    // gives -2 whatever stands above it.
    return static_cast<int32_t>(static_cast<uint32_t>(word & low32Mask));
}

std::optional<bool> boolOfWord(uint64_t word) {
    // Strict on purpose of the format: 2 is refused rather than read as true.
    if (word > 1) return std::nullopt;
    return word == 1;
}

ForcedViewId forcedViewOf(uint64_t machineEpoch, uint64_t mapRevision, ActorId actor,
                          uint64_t viewRevision) {
    // The epoch is used twice, for the view and for its map, so the two cannot disagree. The
    // record supplies only the revisions and the actor.
    return ForcedViewId{MachineEpoch{machineEpoch},
                        MapId{MachineEpoch{machineEpoch}, MapRevision{mapRevision}}, actor,
                        ViewRevision{viewRevision}};
}

// Bits 0 … 10 of a latch's flag word, in wire order.
PlayerInput playerInputOf(const Body& b) {
    // latchOf has already refused flag words of 2048 and above, so no set bit goes unread here. A
    // word of 17, bits 0 and 4, means forward and jump.
    const uint64_t flags = b.w(6);
    const auto bit = [flags](unsigned n) { return ((flags >> n) & 1u) != 0; };
    PlayerInput input;
    input.view = b.view(3);
    input.gameTime = b.w(5);
    input.forward = bit(0);
    input.back = bit(1);
    input.left = bit(2);
    input.right = bit(3);
    input.jump = bit(4);
    input.fire1 = bit(5);
    input.fire2 = bit(6);
    input.fire3 = bit(7);
    input.kill = bit(8);
    input.ready = bit(9);
    input.throwSoul = bit(10);
    return input;
}

std::optional<Command> latchOf(const Body& b) {
    const auto actor = b.actor(1);
    // 2048 is 2 to the 11th, so only bits 0 to 10 may be set.
    if (!actor || b.w(6) >= 2048) return std::nullopt;
    const uint64_t meta = b.w(7);
    std::optional<uint64_t> viewTimeMs;
    // Bit 63 says whether a view time is present, and bits 32 to 62 hold it, which keeps a time of
    // 0 apart from no time. For 0x80000005FFFFFFFF the time is 5 and the signed low half is -1.
    // With bit 63 clear, the bits of the time are ignored.
    if ((meta >> 63) != 0) viewTimeMs = (meta >> 32) & 0x7FFF'FFFFu;
    return Command::latchPlayerInput{*actor, playerInputOf(b), signedLowHalf(meta), viewTimeMs};
}

std::optional<Command> fireWeaponOf(const Body& b) {
    const auto actor = b.actor(1);
    // Word 7 uses bits 0 to 48 only; a record with anything above them is refused.
    if (!actor || !b.atMost(3, 2) || (b.w(7) >> 49) != 0) return std::nullopt;
    const uint64_t timingWord = b.w(6);
    const uint64_t rewindWord = b.w(7);
    FireWeaponTiming timing;
    timing.sequence = signedLowHalf(timingWord);
    timing.issuedAtMs = timingWord >> 32;
    // Word 7 packs the claimed time in bits 0 to 31, the rewind limit in bits 32 to 47 and the
    // rewind flag in bit 48. 0x000100C8000003E8 gives a claimed time of 1000, a limit of 200 and
    // the flag set.
    timing.claimedTimeMs = rewindWord & low32Mask;
    timing.maxRewindMs = (rewindWord >> 32) & 0xFFFFu;
    timing.rewind = ((rewindWord >> 48) & 1u) != 0;
    return Command::fireWeapon{*actor, b.view(4), timing, static_cast<uint8_t>(b.w(3))};
}

// A name as three words carry it: its length (at most 16) in lengthWord,
// then its bytes, least significant first, in the two words after it.
std::optional<std::string> nameOf(const Body& b, unsigned lengthWord) {
    // This bound must come first: the string below is cut from a 16-byte buffer, and a greater
    // length would read past its end.
    if (!b.atMost(lengthWord, 16)) return std::nullopt;
    std::array<uint8_t, 16> bytes{};
    // The word after the length holds characters 0 to 7 and the next one 8 to 15. The name abc is
    // length 3 with a first word of 0x636261.
    const auto first = bytesOfWord(b.w(lengthWord + 1));
    const auto second = bytesOfWord(b.w(lengthWord + 2));
    for (unsigned i = 0; i < 8; ++i) {
        bytes[i] = first[i];
        bytes[8 + i] = second[i];
    }
    // The explicit length keeps zero bytes inside the name and allows an empty name. Bytes beyond
    // the length are dropped without a check.
    return std::string(reinterpret_cast<const char*>(bytes.data()), b.w(lengthWord));
}

std::optional<Command> displayNameOf(const Body& b) {
    const auto actor = b.actor(1);
    // The name takes words 3 to 5, which leaves 6 and 7 to be zero.
    if (!actor || !b.zeroFrom(6)) return std::nullopt;
    auto name = nameOf(b, 3);
    if (!name) return std::nullopt;
    return Command::setDisplayName{*actor, std::move(*name)};
}

std::optional<Command> activateHumanOf(uint64_t machineEpoch, const Body& b) {
    const auto actor = b.actor(1);
    if (!actor) return std::nullopt;
    // The name fills words 5 to 7, the last place it can start, as it needs three words.
    auto name = nameOf(b, 5);
    if (!name) return std::nullopt;
    return Command::activateHuman{
        ReservationToken{MachineEpoch{machineEpoch}, *actor, ReservationSerial{b.w(3)}},
        MonotonicTimeNs{b.w(4)}, std::move(*name)};
}

std::optional<Command> spawnNpcOf(const Body& b) {
    const auto profile = tryBotProfileOfWireCode(b.w(1));
    const auto loadout = NpcLoadout::tryOfRaw(b.w(2));
    if (!profile || !loadout) return std::nullopt;
    // The upper halves must be zero, or the casts below would quietly lose them.
    if (!b.atMost(3, low32Mask) || !b.atMost(4, low32Mask) || !b.atMost(5, low32Mask))
        return std::nullopt;
    // These words carry float bit patterns, not numbers to convert: 1.0 arrives as 0x3F800000.
    const Vec3F32 position{F32Bits{static_cast<uint32_t>(b.w(3))},
                           F32Bits{static_cast<uint32_t>(b.w(4))},
                           F32Bits{static_cast<uint32_t>(b.w(5))}};
    return Command::spawnNpc{*loadout, NpcPose{position, b.signedWord(6)}, b.w(7), *profile};
}

std::optional<Command> damageNpcsOf(const Body& b) {
    const auto actor = b.actor(1);
    const auto strong = boolOfWord(b.w(7));
    // The optionals read above are dereferenced only after this test, so a new one must be added
    // to it as well.
    if (!actor || !strong || !b.atMost(3, 1) || !b.atMost(6, low32Mask)) return std::nullopt;
    return Command::damageNpcsHitscan{*actor,
                                      NpcHitscanShot{static_cast<uint8_t>(b.w(3)), b.view(4),
                                                     static_cast<uint32_t>(b.w(6)), *strong}};
}

// fire-rail-hitscan and fire-shaft-hitscan share their layout.
template <typename Shot>
std::optional<Command> hitscanOf(const Body& b) {
    // Shot must be a command built from an actor and a HitscanShot. The actor is in words 1 and 2,
    // the view in 3 and 4 and a byte value in 5.
    const auto actor = b.actor(1);
    if (!actor || !b.atMost(5, 255) || !b.zeroFrom(6)) return std::nullopt;
    return Shot{*actor, HitscanShot{b.view(3), static_cast<uint8_t>(b.w(5))}};
}

// publish-forced-view and ack-client-forced-view share their layout.
template <typename Sequenced>
std::optional<Command> sequencedViewOf(uint64_t machineEpoch, const Body& b) {
    // The actor sits in words 2 and 3 here because word 1 holds the map revision. Word 4 is the
    // view revision, as in tag 10, and word 5 the signed sequence.
    const auto actor = b.actor(2);
    if (!actor) return std::nullopt;
    return Sequenced{forcedViewOf(machineEpoch, b.w(1), *actor, b.w(4)), b.signedWord(5)};
}

// The commands whose only payload is the actor in w1, w2.
template <typename ActorOnly>
std::optional<Command> actorOnlyOf(const Body& b) {
    const auto actor = b.actor(1);
    if (!actor) return std::nullopt;
    return ActorOnly{*actor};
}

// The tags from 0 to 43.
std::optional<Command> lowerOpcodeOf(uint64_t machineEpoch, uint8_t tag, const Body& b) {
    // A tag without a case, such as 2 or 11, falls to the default and is refused like a malformed
    // record.
    switch (tag) {
        case 0:
            return Command::advanceGameBy{b.w(1)};
        case 1:
            return Command::sweepTimeouts{MonotonicTimeNs{b.w(1)}};
        case 3:
            return Command::beginHuman{b.w(1), MonotonicTimeNs{b.w(2)}};
        case 4:
            return activateHumanOf(machineEpoch, b);
        case 5: {
            const auto actor = b.actor(1);
            if (!actor || !b.atMost(4, 4)) return std::nullopt;
            return Command::abortHuman{
                ReservationToken{MachineEpoch{machineEpoch}, *actor, ReservationSerial{b.w(3)}},
                static_cast<uint8_t>(b.w(4))};
        }
        case 6: {
            const auto actor = b.actor(1);
            if (!actor) return std::nullopt;
            return Command::humanActivity{*actor, MonotonicTimeNs{b.w(3)}};
        }
        case 7: {
            const auto actor = b.actor(1);
            if (!actor || !b.atMost(3, 3)) return std::nullopt;
            return Command::dropHuman{*actor, static_cast<uint8_t>(b.w(3))};
        }
        case 8:
            return actorOnlyOf<Command::markDead>(b);
        case 9:
            return actorOnlyOf<Command::respawn>(b);
        case 10: {
            // The actor starts at word 2, after the map revision, not at word 1 as in the
            // neighbouring rows.
            const auto actor = b.actor(2);
            if (!actor) return std::nullopt;
            return Command::acknowledgeForcedView{
                forcedViewOf(machineEpoch, b.w(1), *actor, b.w(4))};
        }
        case 14:
            return Command::startMatch{};
        case 18: {
            const auto actor = b.actor(1);
            if (!actor) return std::nullopt;
            return Command::fireRocket{*actor, b.view(3)};
        }
        case 20:
            return actorOnlyOf<Command::toSpectator>(b);
        case 21:
            return actorOnlyOf<Command::toPlayer>(b);
        case 22: {
            const auto actor = b.actor(1);
            if (!actor || !b.atMost(3, 4)) return std::nullopt;
            // The command's fields are not in word order: after the actor they take words 5, 3 and
            // 4. Apart from the actor, only word 3 is range-checked.
            return Command::applyKernelPickup{*actor, b.w(5), static_cast<uint8_t>(b.w(3)), b.w(4)};
        }
        case 23:
            return Command::rotateDuel{};
        case 24: {
            const auto actor = b.actor(1);
            if (!actor || !b.atMost(3, 2)) return std::nullopt;
            return Command::toTeam{*actor, static_cast<uint8_t>(b.w(3))};
        }
        case 25:
            // The bound follows the number of modes, so the cast below cannot give a value past
            // the last one.
            if (!b.atMost(1, QzGamelogicModel::respawnModeCount - 1)) return std::nullopt;
            return Command::changeMode{static_cast<RespawnMode>(b.w(1))};
        case 26: {
            const auto actor = b.actor(1);
            // Zero is refused here, while tag 24 accepts 0 to 2 in the same word.
            if (!actor || b.w(3) < 1 || b.w(3) > 2) return std::nullopt;
            return Command::ctfTouchFlag{*actor, static_cast<uint8_t>(b.w(3))};
        }
        case 27:
            return actorOnlyOf<Command::ctfTouchBase>(b);
        case 28: {
            const auto actor = b.actor(1);
            const auto ready = boolOfWord(b.w(3));
            if (!actor || !ready) return std::nullopt;
            return Command::setReady{*actor, *ready};
        }
        case 29:
            return Command::forceReadyAll{};
        case 32:
            return Command::fillDuelSeats{};
        case 34:
            return Command::addBot{};
        case 40:
            return Command::advanceProjectilesBy{b.w(1)};
        case 43: {
            const auto actor = b.actor(1);
            // Word 5 has room for five bits. Word 6 must be 1 to 64, so a count of zero is
            // refused.
            if (!actor || !b.atMost(5, 31) || b.w(6) < 1 || b.w(6) > 64) return std::nullopt;
            return Command::movePlayer{*actor,
                                       PlayerMovement{b.view(3), static_cast<uint8_t>(b.w(5)),
                                                      static_cast<uint8_t>(b.w(6))}};
        }
        default:
            return std::nullopt;
    }
}

// The tags from 44 to 83.
std::optional<Command> upperOpcodeOf(uint64_t machineEpoch, uint8_t tag, const Body& b) {
    // Every tag above 43 arrives here, including those past 83, which the default refuses.
    switch (tag) {
        case 48: {
            const auto actor = b.actor(1);
            if (!actor || !b.atMost(3, 65535)) return std::nullopt;
            return Command::activateRuntimeTrigger{*actor, static_cast<uint16_t>(b.w(3))};
        }
        case 49:
            return actorOnlyOf<Command::removeBot>(b);
        case 51: {
            const auto actor = b.actor(1);
            if (!actor) return std::nullopt;
            return Command::decideBot{*actor, b.w(3)};
        }
        case 52:
            return Command::clearFramePublication{};
        case 53:
            return sequencedViewOf<Command::publishForcedView>(machineEpoch, b);
        case 54:
            return sequencedViewOf<Command::acknowledgeClientForcedView>(machineEpoch, b);
        case 57:
            return displayNameOf(b);
        case 61: {
            // The key is in word 1 and the new value in word 2. The value is passed on unchecked;
            // only the key and the spare words are judged here.
            const auto key = tryRuleKeyOfRaw(b.w(1));
            if (!key || !b.zeroFrom(3)) return std::nullopt;
            return Command::changeRules{b.w(2), *key};
        }
        case 62:
            return latchOf(b);
        case 63:
            return hitscanOf<Command::fireRailHitscan>(b);
        case 64:
            return hitscanOf<Command::fireShaftHitscan>(b);
        case 65: {
            const auto actor = b.actor(1);
            const auto idle = boolOfWord(b.w(3));
            if (!actor || !idle) return std::nullopt;
            return Command::setClientIdle{*actor, *idle};
        }
        case 66:
            return actorOnlyOf<Command::playerSuicide>(b);
        case 69: {
            const auto actor = b.actor(1);
            if (!actor || !b.zeroFrom(5)) return std::nullopt;
            return Command::throwSacrificeSoul{*actor, b.view(3)};
        }
        case 70: {
            const auto actor = b.actor(1);
            const auto profile = tryBotProfileOfWireCode(b.w(3));
            if (!actor || !profile || !b.zeroFrom(5)) return std::nullopt;
            return Command::initializeBotBrain{*actor, b.w(4), *profile};
        }
        case 71:
            return spawnNpcOf(b);
        case 72:
            return Command::advanceNpcs{b.w(1), b.w(2)};
        case 73:
            return damageNpcsOf(b);
        case 74:
            if (!b.atMost(1, 255) || !b.atMost(2, 255) || !b.zeroFrom(3)) return std::nullopt;
            return Command::configureNpcActivation{static_cast<uint8_t>(b.w(1)),
                                                   static_cast<uint8_t>(b.w(2))};
        case 75:
            if (!b.atMost(1, 255) || !b.zeroFrom(2)) return std::nullopt;
            return Command::configureOrderedChallenge{static_cast<uint8_t>(b.w(1))};
        case 76:
            if (!b.atMost(1, 65535) || !b.zeroFrom(2)) return std::nullopt;
            return Command::touchChallengeZone{static_cast<uint16_t>(b.w(1))};
        case 77: {
            const auto actor = b.actor(1);
            // Word 4 may hold any value; words 3 and 5 are bounded because they are narrowed to
            // bytes below.
            if (!actor || !b.atMost(3, 2) || !b.atMost(5, 255) || !b.zeroFrom(6))
                return std::nullopt;
            return Command::configureTrainingGoal{*actor, b.w(4), static_cast<uint8_t>(b.w(3)),
                                                  static_cast<uint8_t>(b.w(5))};
        }
        case 78:
            return fireWeaponOf(b);
        case 80:
            // All seven words must be zero, unlike tags 81 to 83, which do not look at theirs.
            if (!b.zeroFrom(1)) return std::nullopt;
            return Command::resolveFrameContacts{};
        case 81:
            return Command::rotateDuelPublicQueue{};
        case 82:
            return Command::fillDuelSeatsArenaEntry{};
        case 83:
            return Command::publishHostMatchEnd{};
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<Command> tryCommandOfRaw(uint64_t machineEpoch, uint8_t tag,
                                       const CommandWords& words) {
    const Body body(words);
    // The split decides which switch sees a tag, so a new case has to go on its own side of 43 or
    // it is never reached.
    return tag <= 43 ? lowerOpcodeOf(machineEpoch, tag, body)
                     : upperOpcodeOf(machineEpoch, tag, body);
}

std::optional<uint64_t> trySlotOfRaw(uint64_t word) {
    if (word >= 8) return std::nullopt;
    return word;
}

std::optional<ActorId> tryActorOfRaw(uint64_t slotWord, uint64_t epochWord) {
    // Only the slot is judged. The epoch is taken as it comes, so a result does not show that this
    // occupant still holds the slot.
    const auto slot = trySlotOfRaw(slotWord);
    if (!slot) return std::nullopt;
    return ActorId{*slot, OccupantEpoch{epochWord}};
}

// Ties the key to its number on the wire: if the enumeration is reordered, the build stops instead
// of another number being refused.
static_assert(static_cast<unsigned>(RuleKey::botInaccuracy) == 37);

std::optional<RuleKey> tryRuleKeyOfRaw(uint64_t word) {
    // Refused ahead of the general lookup. The key can still be given at start, by word 41 of the
    // config record.
    if (word == static_cast<uint64_t>(RuleKey::botInaccuracy)) return std::nullopt;
    return tryRuleKeyOfTag(word);
}

std::array<uint8_t, 8> bytesOfWord(uint64_t word) {
    std::array<uint8_t, 8> bytes{};
    // Shifting, unlike copying memory, gives the same order on any host: 0x0102 becomes 2, 1 and
    // six zeros.
    for (unsigned i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
    return bytes;
}

}  // namespace QzGameMachine::Bridge::Native
