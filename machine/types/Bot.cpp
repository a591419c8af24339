/*
 * Converts bot profiles to and from wire codes, builds the starting brain for a profile, unpacks
 * NPC weapon loadouts and writes modern bot state as text. Three profiles share the modern state
 * and differ only in its skill, so initialize stores the skill and tryProfile reads it back. A
 * loadout is parsed once from its packed form, and the ammunition and body colour are then derived
 * from the three supplies.
 */
#include "machine/types/Bot.hpp"

#include "machine/base/Text.hpp"

namespace QzGameMachine {

// The inverse of wireCode: both switches must change together, so that a profile sent as a code
// comes back as the same profile. Codes above 4 give no profile.
std::optional<BotProfile> tryBotProfileOfWireCode(uint64_t code) {
    switch (code) {
        case 0:
            return BotProfile::legacyV1;
        case 1:
            return BotProfile::dummyV1;
        case 2:
            return BotProfile::modernV1;
        case 3:
            return BotProfile::noviceV1;
        case 4:
            return BotProfile::expertV1;
        default:
            return std::nullopt;
    }
}

uint8_t wireCode(BotProfile profile) {
    switch (profile) {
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
    // Reached only by a value outside the enumerators.
    return 0;
}

namespace {

// Both generators come from the one seed, so the same skill and seed give the same starting state.
// Fields not set here keep their defaults.
ModernBotStateV1 freshModernState(BotSkill skill, uint64_t seed) {
    const GameplayRng motorRng = GameplayRng::seed(seed);
    // The aim generator starts at the motor sequence's first output; the
    // motor keeps the unadvanced generator.
    const GameplayRng::Draw first = GameplayRng::next(motorRng);
    ModernBotStateV1 state;
    state.skill = skill;
    state.motor = ModernBotMotorStateV1{motorRng, 0, 0};
    state.aimRng = GameplayRng::seed(first.output);
    return state;
}

}  // namespace

// The dummy brain ignores the seed; for the other profiles it fixes the random sequence.
BotBrain BotBrain::initialize(BotProfile profile, uint64_t seed) {
    switch (profile) {
        case BotProfile::dummyV1:
            return BotBrain{Dummy{}};
        case BotProfile::legacyV1:
            return BotBrain{LegacyBotStateV1{GameplayRng::seed(seed), 0, 0}};
        case BotProfile::noviceV1:
            return BotBrain{freshModernState(BotSkill::novice, seed)};
        case BotProfile::modernV1:
            return BotBrain{freshModernState(BotSkill::standard, seed)};
        case BotProfile::expertV1:
            return BotBrain{freshModernState(BotSkill::expert, seed)};
    }
    return BotBrain{None{}};
}

std::optional<BotProfile> BotBrain::tryProfile(const BotBrain& brain) {
    // The numbers are positions in the variant, so reordering its alternatives means changing
    // these cases too. A brain without a profile ends in the default.
    switch (brain.value.index()) {
        case 1:
            return BotProfile::legacyV1;
        case 2:
            return BotProfile::dummyV1;
        case 3:
            // For example, a brain initialized as expertV1 holds the modern state with the expert
            // skill and is reported as expertV1 again.
            switch (std::get<ModernBotStateV1>(brain.value).skill) {
                case BotSkill::novice:
                    return BotProfile::noviceV1;
                case BotSkill::standard:
                    return BotProfile::modernV1;
                case BotSkill::expert:
                    return BotProfile::expertV1;
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// True for decisionOnly as well, although armedAmmo gives that supply no ammunition.
bool enabled(WeaponSupply supply) {
    return supply != WeaponSupply::none;
}

namespace {

// Two bits can hold four values, and the fourth, 3, stands for no supply and makes the whole
// loadout invalid.
std::optional<WeaponSupply> supplyOfBits(uint64_t bits) {
    switch (bits) {
        case 0:
            return WeaponSupply::none;
        case 1:
            return WeaponSupply::decisionOnly;
        case 2:
            return WeaponSupply::armed;
        default:
            return std::nullopt;
    }
}

int64_t armedAmmo(WeaponSupply s) {
    return s == WeaponSupply::armed ? midairRocketAmmo : 0;
}
// The 1 works as a yes or no for the weapon, not as a real count; decisionOnly and armed give the
// same result.
int64_t decisionAmmo(WeaponSupply s) {
    return enabled(s) ? 1 : 0;
}

uint32_t channel(WeaponSupply s, uint32_t dim, uint32_t full) {
    switch (s) {
        case WeaponSupply::decisionOnly:
            return dim;
        case WeaponSupply::armed:
            return full;
        case WeaponSupply::none:
            break;
    }
    return 0;
}

}  // namespace

// Each weapon takes two bits: rail the lowest, then rocket, then shaft. Raw 33 is binary 100001,
// so rail is decisionOnly, rocket is none and shaft is armed.
std::optional<NpcLoadout> NpcLoadout::tryOfRaw(uint64_t raw) {
    // Without this limit the higher bits would be dropped, and 64 would be read as 0, a loadout
    // without weapons.
    if (raw > 63) {
        return std::nullopt;
    }
    const auto rail = supplyOfBits(raw & 3u);
    const auto rocket = supplyOfBits((raw >> 2) & 3u);
    const auto shaft = supplyOfBits((raw >> 4) & 3u);
    if (!rail || !rocket || !shaft) {
        return std::nullopt;
    }
    return NpcLoadout{*rail, *rocket, *shaft};
}

// Health and armour come from r, while its ammunition is replaced whatever it was. For raw 33 only
// the cells are filled, and slugs and rockets become 0.
Resources NpcLoadout::resources(const NpcLoadout& loadout, const Resources& r) {
    Resources next = r;
    next.slugs = armedAmmo(loadout.rail);
    next.rockets = armedAmmo(loadout.rocket);
    next.cells = armedAmmo(loadout.shaft);
    return next;
}

// Differs from resources for a decisionOnly weapon: raw 33 gives 1 slug, 0 rockets and 1 cell
// here.
Resources NpcLoadout::decisionResources(const NpcLoadout& loadout, const Resources& r) {
    Resources next = r;
    next.slugs = decisionAmmo(loadout.rail);
    next.rockets = decisionAmmo(loadout.rocket);
    next.cells = decisionAmmo(loadout.shaft);
    return next;
}

uint32_t NpcLoadout::bodyColor(const NpcLoadout& loadout) {
    const uint32_t red = channel(loadout.rocket, 0x600000u, 0xF00000u);
    const uint32_t green = channel(loadout.rail, 0x6000u, 0xF000u);
    const uint32_t blue = channel(loadout.shaft, 0x60u, 0xF0u);
    // Each channel fills its own byte, so OR joins them without overlap. Raw 33 gives green 0x6000
    // and blue 0xF0, together 0x0060F0.
    return red | green | blue;
}

namespace {

std::string_view skillName(BotSkill skill) {
    switch (skill) {
        case BotSkill::novice:
            return "QzGameMachine.BotSkill.novice";
        case BotSkill::standard:
            return "QzGameMachine.BotSkill.standard";
        case BotSkill::expert:
            return "QzGameMachine.BotSkill.expert";
    }
    // An empty name marks a value outside the enumerators; repr then returns an empty string.
    return {};
}

}  // namespace

std::string repr(BotSkill skill, unsigned prec) {
    const std::string_view name = skillName(skill);
    return name.empty() ? std::string() : Text::constructor(name, {}, prec);
}

std::string repr(const ModernBotStateV1& state, unsigned /*prec*/) {
    std::string text;
    appendRepr(text, state);
    return text;
}

// The fields are appended in a fixed order that is part of the text, so moving a line here changes
// the output.
void appendRepr(std::string& out, const ModernBotStateV1& state) {
    Text::RecordAppender record(out);
    // A constructor without arguments at precedence 0 is its bare name.
    record.field("skill").append(skillName(state.skill));
    Text::RecordAppender motor(record.field("motor"));
    appendRepr(motor.field("rng"), state.motor.rng);
    Text::appendInteger(motor.field("burstTicksLeft"), state.motor.burstTicksLeft, 0);
    Text::appendInteger(motor.field("movesLeft"), state.motor.movesLeft, 0);
    // The nested motor record has to be closed before the outer record adds its next field, or the
    // two would run into each other.
    motor.close();
    appendRepr(record.field("aimRng"), state.aimRng);
    appendRepr(record.field("lastDecisionAt"), state.lastDecisionAt);
    appendRepr(record.field("acquireAt"), state.acquireAt);
    std::string& target = record.field("target");
    // The target is optional and is written either as "some" followed by its value, or as "none".
    if (state.target) {
        // A record is never parenthesised, even as an argument.
        target.append("some ");
        appendRepr(target, *state.target);
    } else {
        target.append("none");
    }
    appendRepr(record.field("nextErrorAt"), state.nextErrorAt);
    appendRepr(record.field("aimError"), state.aimError);
    appendRepr(record.field("aimErrorGoal"), state.aimErrorGoal);
    record.close();
}

}  // namespace QzGameMachine
