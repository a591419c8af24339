/*
 * Turns a typed command into its raw record, a tag and seven 64-bit words, and reduces a raw
 * record to the bits that count. writeCommandRecord tries writeLower, then writeUpper, and these
 * pack fields with the small helpers above them. readBitsOf starts from a record instead and
 * clears what wordsRead and the special cases for tags 4, 57 and 62 leave out. The round-trip
 * check compares the two results word for word, so a change to a record's layout has to be made on
 * both sides.
 */
#include "tests/support/CommandRecordWriter.hpp"

namespace QzGameMachine::TestSupport {

namespace {

using Words = std::array<uint64_t, 7>;

// Words left out of the braces are zero, so a record with two fields has five zero words. The
// comparison with readBitsOf relies on this, as it covers unused words too.
CommandRecord record(uint8_t tag, Words words = {}) {
    return CommandRecord{tag, words};
}

// Keeps negative values as two's complement over the full word: -1 becomes 0xFFFF'FFFF'FFFF'FFFF.
uint64_t u(int64_t v) {
    return static_cast<uint64_t>(v);
}

// For values that share a word with others. Without the mask, the sign bits of a negative value
// would overwrite the upper half; with it, -1 gives 0x0000'0000'FFFF'FFFF.
uint64_t low32(int64_t v) {
    return static_cast<uint64_t>(v) & 0xFFFF'FFFFu;
}

// The records' profile numbering: legacy 0, dummy 1, modern 2, novice 3, expert 4.
uint64_t wireProfile(BotProfile p) {
    // Maps by name instead of casting, so the record numbers do not depend on how the enumerators
    // are numbered.
    switch (p) {
        case BotProfile::legacyV1:
            return 0;
        case BotProfile::dummyV1:
            return 1;
        case BotProfile::modernV1:
            return 2;
        case BotProfile::noviceV1:
            return 3;
        case BotProfile::expertV1:
            return 4;
    }
    // Reached only by a value outside the listed enumerators; 255 matches none of the numbers
    // above.
    return 255;
}

// Rail in bits 1..0, rocket 3..2, shaft 5..4.
uint64_t loadoutBits(const NpcLoadout& l) {
    // Each field must fit in two bits, or it would run into its neighbour. Rail 1, rocket 2 and
    // shaft 3 give 1 + 8 + 48 = 57.
    return static_cast<uint64_t>(l.rail) | (static_cast<uint64_t>(l.rocket) << 2) |
           (static_cast<uint64_t>(l.shaft) << 4);
}

// Forward, back, left, right, jump, fire1 … fire3, kill, ready, throw_soul.
uint64_t flagBits(const PlayerInput& in) {
    // The position in this array is the bit number, so reordering it changes the record. Forward
    // and jump together give 1 + 16 = 17, and throwSoul alone gives 1024. The loop bound must
    // match the array's length.
    const bool flags[] = {in.forward, in.back,  in.left, in.right, in.jump,     in.fire1,
                          in.fire2,   in.fire3, in.kill, in.ready, in.throwSoul};
    uint64_t bits = 0;
    for (unsigned i = 0; i < 11; ++i) bits |= uint64_t{flags[i]} << i;
    return bits;
}

// The first 16 name bytes, least significant first: 0 … 7 in the first
// word, 8 … 15 in the second.
std::pair<uint64_t, uint64_t> nameWords(const std::string& name) {
    // Casting to uint8_t first keeps a byte of 0x80 or more from being sign-extended over the
    // bytes above it. "AB" gives 0x4241 in the first word and 0 in the second. Bytes past the
    // sixteenth are dropped here, though callers still store the full length.
    uint64_t w[2] = {0, 0};
    for (size_t i = 0; i < name.size() && i < 16; ++i)
        w[i / 8] |= uint64_t{static_cast<uint8_t>(name[i])} << (8 * (i % 8));
    return {w[0], w[1]};
}

uint64_t slot(const ActorId& a) {
    return a.slot;
}

uint64_t epoch(const ActorId& a) {
    return a.occupantEpoch.value;
}

template <typename T>
const T* as(const Command& c) {
    // Null when the command holds another alternative, which lets the writers below test and bind
    // in one condition.
    return std::get_if<T>(&c.value);
}

using C = Command;

// Covers tags 0 to 43. A command holds one alternative at a time, so at most one branch matches
// and their order does not affect the result. An empty result means only that the command is not
// in this half.
std::optional<CommandRecord> writeLower(const Command& c) {
    if (const auto* x = as<C::advanceGameBy>(c)) return record(0, {x->deltaMs});
    if (const auto* x = as<C::sweepTimeouts>(c)) return record(1, {x->observed.value});
    if (const auto* x = as<C::beginHuman>(c)) return record(3, {x->client, x->observed.value});
    if (const auto* x = as<C::activateHuman>(c)) {
        const auto& t = x->reservation;
        // The names w6 and w7 count words from one: they land in words[5] and words[6], right
        // after the length in words[4].
        const auto [w6, w7] = nameWords(x->name);
        return record(4, {slot(t.actor), epoch(t.actor), t.serial.value, x->observed.value,
                          x->name.size(), w6, w7});
    }
    if (const auto* x = as<C::abortHuman>(c)) {
        const auto& t = x->reservation;
        return record(5, {slot(t.actor), epoch(t.actor), t.serial.value, x->rejectReason});
    }
    if (const auto* x = as<C::humanActivity>(c))
        return record(6, {slot(x->actor), epoch(x->actor), x->observed.value});
    if (const auto* x = as<C::dropHuman>(c))
        return record(7, {slot(x->actor), epoch(x->actor), x->dropReason});
    if (const auto* x = as<C::markDead>(c)) return record(8, {slot(x->actor), epoch(x->actor)});
    if (const auto* x = as<C::respawn>(c)) return record(9, {slot(x->actor), epoch(x->actor)});
    // Forced-view records put the map revision first, which moves the actor's slot and epoch to
    // words 1 and 2 instead of the usual 0 and 1. Tags 53 and 54 share this layout and add a
    // sequence.
    if (const auto* x = as<C::acknowledgeForcedView>(c)) {
        const auto& v = x->view;
        return record(10, {v.map.revision.value, slot(v.actor), epoch(v.actor), v.revision.value});
    }
    if (as<C::startMatch>(c)) return record(14);
    if (const auto* x = as<C::fireRocket>(c))
        return record(18, {slot(x->actor), epoch(x->actor), u(x->aim.yaw), u(x->aim.pitch)});
    if (const auto* x = as<C::toSpectator>(c)) return record(20, {slot(x->actor), epoch(x->actor)});
    if (const auto* x = as<C::toPlayer>(c)) return record(21, {slot(x->actor), epoch(x->actor)});
    if (const auto* x = as<C::applyKernelPickup>(c))
        return record(22, {slot(x->actor), epoch(x->actor), x->kind, x->amount, x->itemReference});
    if (as<C::rotateDuel>(c)) return record(23);
    if (const auto* x = as<C::toTeam>(c))
        return record(24, {slot(x->actor), epoch(x->actor), x->team});
    // Stores the enumerator's own number, so renumbering the modes would change the record.
    if (const auto* x = as<C::changeMode>(c)) return record(25, {static_cast<uint64_t>(x->mode)});
    if (const auto* x = as<C::ctfTouchFlag>(c))
        return record(26, {slot(x->actor), epoch(x->actor), x->flagTeam});
    if (const auto* x = as<C::ctfTouchBase>(c))
        return record(27, {slot(x->actor), epoch(x->actor)});
    if (const auto* x = as<C::setReady>(c))
        return record(28, {slot(x->actor), epoch(x->actor), uint64_t{x->ready}});
    if (as<C::forceReadyAll>(c)) return record(29);
    if (as<C::fillDuelSeats>(c)) return record(32);
    if (as<C::addBot>(c)) return record(34);
    if (const auto* x = as<C::advanceProjectilesBy>(c)) return record(40, {x->deltaMs});
    if (const auto* x = as<C::movePlayer>(c)) {
        const auto& m = x->movement;
        return record(43, {slot(x->actor), epoch(x->actor), u(m.aim.yaw), u(m.aim.pitch),
                           m.controls, m.stepMs});
    }
    return std::nullopt;
}

// Covers tags 48 to 83 and runs after writeLower has found nothing. An empty result here means the
// command has no record at all.
std::optional<CommandRecord> writeUpper(const Command& c) {
    if (const auto* x = as<C::activateRuntimeTrigger>(c))
        return record(48, {slot(x->actor), epoch(x->actor), x->triggerIndex});
    if (const auto* x = as<C::removeBot>(c)) return record(49, {slot(x->actor), epoch(x->actor)});
    if (const auto* x = as<C::decideBot>(c))
        return record(51, {slot(x->actor), epoch(x->actor), x->inaccuracyBits});
    if (as<C::clearFramePublication>(c)) return record(52);
    if (const auto* x = as<C::publishForcedView>(c)) {
        const auto& v = x->view;
        return record(53, {v.map.revision.value, slot(v.actor), epoch(v.actor), v.revision.value,
                           u(x->sequence)});
    }
    if (const auto* x = as<C::acknowledgeClientForcedView>(c)) {
        const auto& v = x->view;
        return record(54, {v.map.revision.value, slot(v.actor), epoch(v.actor), v.revision.value,
                           u(x->sequence)});
    }
    // The same name packing as in tag 4, but the length sits in words[2] and the bytes in words[3]
    // and words[4]. readBitsOf depends on both positions.
    if (const auto* x = as<C::setDisplayName>(c)) {
        const auto [w4, w5] = nameWords(x->name);
        return record(57, {slot(x->actor), epoch(x->actor), x->name.size(), w4, w5});
    }
    if (const auto* x = as<C::changeRules>(c))
        return record(61, {static_cast<uint64_t>(x->key), x->value});
    if (const auto* x = as<C::latchPlayerInput>(c)) {
        const auto& in = x->input;
        uint64_t meta = low32(x->sequence);
        // Bit 63 marks that a view time is present, so a time of 0 differs from none. The time
        // starts at bit 32 and must stay below 2^31 to leave the mark alone. Sequence 7 with time
        // 1000 gives 0x8000'03E8'0000'0007.
        if (x->viewTimeMs) meta |= (uint64_t{1} << 63) | (*x->viewTimeMs << 32);
        return record(62, {slot(x->actor), epoch(x->actor), u(in.view.yaw), u(in.view.pitch),
                           in.gameTime, flagBits(in), meta});
    }
    if (const auto* x = as<C::fireRailHitscan>(c))
        return record(63, {slot(x->actor), epoch(x->actor), u(x->shot.aim.yaw),
                           u(x->shot.aim.pitch), x->shot.hitMask});
    if (const auto* x = as<C::fireShaftHitscan>(c))
        return record(64, {slot(x->actor), epoch(x->actor), u(x->shot.aim.yaw),
                           u(x->shot.aim.pitch), x->shot.hitMask});
    if (const auto* x = as<C::setClientIdle>(c))
        return record(65, {slot(x->actor), epoch(x->actor), uint64_t{x->idle}});
    if (const auto* x = as<C::playerSuicide>(c))
        return record(66, {slot(x->actor), epoch(x->actor)});
    if (const auto* x = as<C::throwSacrificeSoul>(c))
        return record(69, {slot(x->actor), epoch(x->actor), u(x->aim.yaw), u(x->aim.pitch)});
    if (const auto* x = as<C::initializeBotBrain>(c))
        return record(70, {slot(x->actor), epoch(x->actor), wireProfile(x->profile), x->seed});
    if (const auto* x = as<C::spawnNpc>(c)) {
        // Coordinates go in as their stored bit patterns, with no numeric conversion that could
        // round them.
        const auto& p = x->pose.position;
        return record(71, {wireProfile(x->profile), loadoutBits(x->loadout), p.x.bits, p.y.bits,
                           p.z.bits, u(x->pose.yaw), x->seed});
    }
    if (const auto* x = as<C::advanceNpcs>(c)) return record(72, {x->deltaMs, x->inaccuracyBits});
    if (const auto* x = as<C::damageNpcsHitscan>(c)) {
        const auto& s = x->shot;
        return record(73, {slot(x->actor), epoch(x->actor), s.weapon, u(s.aim.yaw), u(s.aim.pitch),
                           s.hitMask, uint64_t{s.strong}});
    }
    if (const auto* x = as<C::configureNpcActivation>(c))
        return record(74, {x->ordinal, x->threshold});
    if (const auto* x = as<C::configureOrderedChallenge>(c)) return record(75, {x->zoneCount});
    if (const auto* x = as<C::touchChallengeZone>(c)) return record(76, {x->zone});
    if (const auto* x = as<C::configureTrainingGoal>(c))
        return record(
            77, {slot(x->actor), epoch(x->actor), x->kind, x->durationMs, x->startAfterNpcDeaths});
    if (const auto* x = as<C::fireWeapon>(c)) {
        const auto& t = x->timing;
        const uint64_t timing = low32(t.sequence) | (t.issuedAtMs << 32);
        // Three values share this word: the claimed time must fit in 32 bits and the rewind limit
        // in 16, with the flag at bit 48. Claimed 1000, limit 200 and the flag set give
        // 0x0001'00C8'0000'03E8.
        const uint64_t rewind =
            t.claimedTimeMs | (t.maxRewindMs << 32) | (uint64_t{t.rewind} << 48);
        return record(78, {slot(x->actor), epoch(x->actor), x->weapon, u(x->aim.yaw),
                           u(x->aim.pitch), timing, rewind});
    }
    if (as<C::resolveFrameContacts>(c)) return record(80);
    if (as<C::rotateDuelPublicQueue>(c)) return record(81);
    if (as<C::fillDuelSeatsArenaEntry>(c)) return record(82);
    if (as<C::publishHostMatchEnd>(c)) return record(83);
    return std::nullopt;
}

// Body words each tag reads in full (the schema's word count).
unsigned wordsRead(uint8_t tag) {
    switch (tag) {
        case 0:
        case 1:
        case 25:
        case 40:
        case 75:
        case 76:
            return 1;
        case 3:
        case 8:
        case 9:
        case 20:
        case 21:
        case 27:
        case 49:
        case 61:
        case 66:
        case 72:
        case 74:
            return 2;
        case 6:
        case 7:
        case 24:
        case 26:
        case 28:
        case 48:
        case 51:
        case 65:
            return 3;
        case 5:
        case 10:
        case 18:
        case 69:
        case 70:
            return 4;
        case 22:
        case 53:
        case 54:
        case 57:
        case 63:
        case 64:
        case 77:
            return 5;
        case 43:
            return 6;
        case 4:
        case 62:
        case 71:
        case 73:
        case 78:
            return 7;
        // Takes in the tags without a body, such as 14 or 80, and also unknown tags, whose words
        // are then all cleared.
        default:
            return 0;
    }
}

}  // namespace

// Stays empty when neither half knows the command, which the round-trip check reports as a fault
// for an accepted record.
std::optional<CommandRecord> writeCommandRecord(const Command& command) {
    if (auto lower = writeLower(command)) return lower;
    return writeUpper(command);
}

CommandRecord readBitsOf(const CommandRecord& r) {
    // Starts from zero words and copies in only those that are read, so stray bits in unused words
    // cannot cause a mismatch.
    CommandRecord out{r.tag, {}};
    const unsigned n = wordsRead(r.tag);
    for (unsigned i = 0; i < n; ++i) out.words[i] = r.words[i];
    // With bit 63 clear there is no view time, and bits 32 to 62 mean nothing. The writer leaves
    // them zero, so they are cleared here too: 0x0000'0005'0000'0007 becomes 7.
    if (r.tag == 62 && (r.words[6] >> 63) == 0) out.words[6] &= 0xFFFF'FFFFu;
    // A name's bytes past its length are not read: w4, w5 after w3 in
    // set-display-name, w6, w7 after w5 in activate-human.
    if (r.tag == 57 || r.tag == 4) {
        const unsigned lengthWord = r.tag == 57 ? 2 : 4;
        const uint64_t length = r.words[lengthWord];
        for (unsigned byte = 0; byte < 16; ++byte) {
            // The full 64-bit length is compared, so 16 or more clears nothing. A length of 3
            // keeps bytes 0 to 2 and clears the other thirteen, including the whole second name
            // word.
            if (byte < length) continue;
            // Byte 9, for example, is in the second name word at bits 8 to 15, the same place
            // nameWords puts it.
            out.words[lengthWord + 1 + byte / 8] &= ~(uint64_t{0xFF} << (8 * (byte % 8)));
        }
    }
    return out;
}

}  // namespace QzGameMachine::TestSupport
