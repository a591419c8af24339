// Constants the command handlers of several modules share.
#pragma once

#include <cstdint>

#include "machine/model/Model.hpp"
#include "machine/types/Body.hpp"

namespace QzGameMachine::Step::Internal {

// Touch radius of the two capture-the-flag flags: 200.0f.
inline constexpr QzGamelogicModel::F32Bits ctfFlagRadius{0x43480000u};

// Caps of health and armour pickups.
inline constexpr int64_t maxHealthFromItem = 200;
inline constexpr int64_t maxArmorFromItem = 200;

// Regeneration restores up to these, once per period of game time.
inline constexpr int64_t regenMaxHealth = 100;
inline constexpr int64_t regenMaxArmor = 50;
inline constexpr uint64_t regenReloadMs = 1000;

// Where a body stands before a real spawn site is chosen.
inline const SpawnSiteF32 interimSpawnSite{};

}  // namespace QzGameMachine::Step::Internal
