/*
 * Works out the rules a mode starts with and whether a map can be played in it, from the passed
 * values and one constant table. Rules begin as the mode's table row, which presetRules then
 * overwrites according to the preset's profile. For a map change, resolve picks a mode and a rules
 * plan, then tests playability, preset fit and client support in that order, and the first failed
 * test gives the refusal. Start-up goes through resolveStartup, which shares the playability test
 * but builds no rules.
 */
#include "machine/MapPolicy.hpp"

#include <array>

#include "machine/base/Assert.hpp"

namespace QzGameMachine::MapPolicy {

using QzGamelogicModel::RespawnTeam;

// The values stand for limits, vitality, loaded ammo, pickup removal and heavy armour. Fixed{3, 0}
// sets three minutes and no frag limit, while Keep leaves both baseline limits alone.
Profile profile(Preset preset) {
    switch (preset) {
        case Preset::standard:
            return Profile{MatchLimits{MatchLimits::Keep{}}, 0, false, 0, false};
        case Preset::heavyweight:
            return Profile{MatchLimits{MatchLimits::Fixed{3, 0}}, 1, false, 0, false};
        case Preset::dmm4:
            return Profile{MatchLimits{MatchLimits::Fixed{3, 0}}, 2, true, 1, true};
    }
    // Presets are only ever built from 0..2.
    QZ_UNREACHABLE();
}

// The dmm4 mode and preset belong strictly together: the mode turns down standard as well as
// heavyweight, and the preset turns down every other mode.
bool compatibleWith(Preset preset, RespawnMode mode) {
    switch (preset) {
        case Preset::standard:
            return mode != RespawnMode::dmm4;
        case Preset::heavyweight:
            return mode == RespawnMode::ffa || mode == RespawnMode::duel;
        case Preset::dmm4:
            return mode == RespawnMode::dmm4;
    }
    QZ_UNREACHABLE();
}

namespace {

// Arguments are placed by position, so their order must follow the fields of RuleWords. The two
// values no row varies are filled in here: an empty pickup mask and the standard armour share.
RuleWords row(int64_t health, int64_t armor, int64_t slugs, int64_t rockets, int64_t cells,
              int64_t timeLimit, int64_t fragLimit, bool powerups, int64_t captureLimit,
              int64_t roundLimit, int64_t roundTimeLimit) {
    return RuleWords{health,
                     armor,
                     slugs,
                     rockets,
                     cells,
                     timeLimit,
                     fragLimit,
                     0,
                     standardArmorAbsorb,
                     powerups,
                     captureLimit,
                     roundLimit,
                     roundTimeLimit};
}

// Indexed by the mode's number.
const std::array<RuleWords, 8>& baselineTable() {
    // Moving a row would hand its rules to another mode. In the clanArena row, for example, the
    // last three numbers mean no capture limit, seven rounds and five minutes a round.
    static const std::array<RuleWords, 8> table{
        row(100, 50, 20, 40, 160, 10, 50, false, 0, 0, 0),   // ffa
        row(100, 0, 1, 2, 8, 5, 0, false, 0, 0, 0),          // duel
        row(100, 0, 1, 2, 8, 6, 0, false, 0, 0, 0),          // tdm
        row(100, 0, 1, 2, 8, 10, 0, true, 5, 0, 0),          // ctf
        row(100, 0, 0, 999, 0, 3, 7, false, 0, 0, 0),        // midairRocket
        row(100, 150, 100, 100, 200, 0, 0, false, 0, 7, 5),  // clanArena
        row(100, 0, 1, 2, 8, 3, 0, false, 0, 0, 0),          // dmm4
        row(100, 0, 1, 2, 8, 0, 0, false, 0, 0, 0),          // sacrifice
    };
    return table;
}

}  // namespace

RuleWords baseline(RespawnMode mode) {
    const auto index = static_cast<uint8_t>(mode);
    const auto& table = baselineTable();
    // The bounds check keeps an out-of-range mode from reading past the table: a mode value of 9
    // gets row 7.
    return index < table.size() ? table[index]
                                : table[static_cast<uint8_t>(RespawnMode::sacrifice)];
}

// For duel under heavyweight, health and armour become 200 each and the time limit drops from 5 to
// 3, while the ammo stays at 1, 2 and 8.
RuleWords presetRules(RespawnMode mode, Preset preset) {
    RuleWords words = baseline(mode);
    const Profile adjust = profile(preset);

    if (adjust.vitality == 1) {
        words.startHealth = 200;
        words.startArmor = 200;
    } else if (adjust.vitality == 2) {
        words.startHealth = 250;
        words.startArmor = 200;
    }

    if (adjust.loadedAmmo) {
        words.startSlugs = loadedSlugs;
        words.startRockets = loadedRockets;
        words.startCells = loadedCells;
    }

    // The baseline's own mask is replaced, never combined.
    words.noItem = adjust.pickupRemoval == 1   ? noItemAllButArmor
                   : adjust.pickupRemoval == 2 ? noItemAll
                                               : 0;
    // This must follow the assignment above, which would otherwise wipe the bit. Under standard
    // the mask goes from 0 to 2; under dmm4 it stays 23, which already contains that bit.
    if (mode == RespawnMode::midairRocket) words.noItem |= noItemRocketAmmo;

    words.armorAbsorb = adjust.heavyArmor ? heavyArmorAbsorb : standardArmorAbsorb;

    // Both limits are overwritten, zero included: ffa's 50 frags become no frag limit. Capture and
    // round limits keep their baseline values.
    if (const auto* fixed = std::get_if<MatchLimits::Fixed>(&adjust.limits.value)) {
        words.timeLimit = fixed->timeLimit;
        words.fragLimit = fixed->fragLimit;
    }
    return words;
}

bool SpawnTagCounts::coverTeams(const SpawnTagCounts& counts) {
    // Answered from the counts: a map may declare billions of sites.
    struct Tag {
        RespawnTeam team;
        uint64_t count;
    };
    const std::array<Tag, 3> tags{Tag{RespawnTeam::unassigned, counts.neutral},
                                  Tag{RespawnTeam::cyan, counts.cyan},
                                  Tag{RespawnTeam::gold, counts.gold}};
    bool cyanServed = false;
    bool goldServed = false;
    for (const Tag& tag : tags) {
        // A tag without sites must not count as serving a team, so a map with no sites at all
        // covers neither.
        if (tag.count == 0) continue;
        cyanServed = cyanServed ||
                     QzGamelogicModel::spawnEligible(RespawnMode::ctf, RespawnTeam::cyan, tag.team);
        goldServed = goldServed ||
                     QzGamelogicModel::spawnEligible(RespawnMode::ctf, RespawnTeam::gold, tag.team);
    }
    return cyanServed && goldServed;
}

// Only sacrifice and ctf depend on the map. For ctf the flag alone is not enough: the spawn sites
// must also cover both teams.
bool Capabilities::permits(const Capabilities& caps, RespawnMode mode) {
    switch (mode) {
        case RespawnMode::sacrifice:
            return caps.sacrifice;
        case RespawnMode::ctf:
            return caps.ctf && SpawnTagCounts::coverTeams(caps.spawnTags);
        default:
            return true;
    }
}

// Keeps the requested mode if the map permits it, and without a requested preset leaves the
// current rules in place.
PolicyChoice preserveOrFallback(const PolicyRequest& request) {
    if (Capabilities::permits(request.capabilities, request.mode)) {
        return PolicyChoice{request.mode,
                            request.preset ? RulesPlan::apply(request.mode, *request.preset)
                                           : RulesPlan::preserve(),
                            PolicyAdjustment::asRequested};
    }
    // This default is permitted on every map, so the function always returns a playable mode, even
    // when the authored mode fails the test below.
    RespawnMode fallbackMode = RespawnMode::ffa;
    Preset fallbackPreset = Preset::standard;
    if (request.authored && Capabilities::permits(request.capabilities, request.authored->mode)) {
        fallbackMode = request.authored->mode;
        fallbackPreset = request.authored->preset;
    }
    // A requested preset outlives the change of mode. Asking for ctf with heavyweight on a map
    // without ctf or an authored policy gives ffa with heavyweight. Unlike the branch above, a
    // fallback applies rules even when no preset was requested.
    const Preset preset = request.preset.value_or(fallbackPreset);
    return PolicyChoice{fallbackMode, RulesPlan::apply(fallbackMode, preset),
                        PolicyAdjustment::fallback};
}

PolicyDecision commitOrRefuseIncapableClients(const PolicyRequest& request, RespawnMode mode,
                                              const RulesPlan& plan, PolicyAdjustment adjustment) {
    const PolicyDecision commit{PolicyDecision::Commit{plan, mode, adjustment}};
    if (mode == request.mode) return commit;
    // Clients only refuse a mode the policy, not the requester, moves them into.
    const uint64_t incapable = mode == RespawnMode::sacrifice ? request.sacrificeIncapableClients
                               : mode == RespawnMode::ctf     ? request.ctfIncapableClients
                                                              : 0;
    // Any nonzero value blocks the change, and it is passed on in the refusal. Modes other than
    // sacrifice and ctf give 0 here and so commit.
    if (incapable != 0)
        return PolicyDecision{PolicyDecision::RefuseIncapableClients{incapable, mode}};
    return commit;
}

PolicyDecision resolve(const PolicyRequest& request) {
    PolicyChoice choice;
    // A specialized map overrides a different requested mode without first asking whether its own
    // is playable.
    if (request.authored && request.authored->specialized &&
        request.authored->mode != request.mode) {
        const Preset preset = request.preset.value_or(request.authored->preset);
        choice =
            PolicyChoice{request.authored->mode, RulesPlan::apply(request.authored->mode, preset),
                         PolicyAdjustment::specialized};
    } else {
        choice = preserveOrFallback(request);
    }

    // Only the specialized branch can fail here, since preserveOrFallback returns permitted modes.
    if (!Capabilities::permits(request.capabilities, choice.mode))
        return PolicyDecision{PolicyDecision::RefuseUnplayable{choice.mode}};
    // Tested against the chosen mode, not the requested one: dmm4 asked for with its own mode is
    // refused if a specialized map turns the mode into ctf. A preset taken from the authored
    // policy is not tested.
    if (request.preset && !compatibleWith(*request.preset, choice.mode))
        return PolicyDecision{
            PolicyDecision::RefuseIncompatiblePreset{*request.preset, choice.mode}};
    return commitOrRefuseIncapableClients(request, choice.mode, choice.plan, choice.adjustment);
}

// A configured mode wins over an authored policy unless the map is specialized; then the two must
// agree.
StartupDecision resolveStartup(const StartupRequest& request) {
    const auto& caps = request.capabilities;
    if (request.configuredMode) {
        const RespawnMode configured = *request.configuredMode;
        if (request.authored && request.authored->specialized) {
            const RespawnMode authored = request.authored->mode;
            // Playability comes before the conflict, so a specialized map that fails both tests is
            // reported as unplayable.
            if (!Capabilities::permits(caps, authored))
                return StartupDecision{StartupDecision::RefuseUnplayable{authored}};
            if (authored != configured)
                return StartupDecision{
                    StartupDecision::RefuseSpecializedConflict{configured, authored}};
            return StartupDecision{StartupDecision::Preserve{}};
        }
        if (!Capabilities::permits(caps, configured))
            return StartupDecision{StartupDecision::RefuseUnplayable{configured}};
        return StartupDecision{StartupDecision::Preserve{}};
    }
    if (request.authored) {
        const RespawnMode authored = request.authored->mode;
        // With no configured mode the authored one is seeded along with its preset. If the map
        // does not permit it, start-up is refused; there is no fallback to ffa as in a map change.
        if (Capabilities::permits(caps, authored))
            return StartupDecision{StartupDecision::Seed{authored, request.authored->preset}};
        return StartupDecision{StartupDecision::RefuseUnplayable{authored}};
    }
    return StartupDecision{StartupDecision::Preserve{}};
}

}  // namespace QzGameMachine::MapPolicy
