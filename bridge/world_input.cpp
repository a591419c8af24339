/*
 * Serialises a WorldInput into a flat run of 64-bit little-endian words. The size is worked out
 * first, then encoded() writes the header with the list counts and the lists in that same order,
 * so a reader finds each boundary from the counts alone. Trigger surfaces have no count of their
 * own in the header and rely on there being one per runtime trigger.
 */
#include "bridge/world_input.hpp"

#include <bit>

#include "bridge/little_endian.hpp"

namespace qz_game_machine {

namespace {

// The float's bit pattern fills the low half and the high half is zero: 1.0f becomes 0x3F800000.
uint64_t singleWord(float value) {
    return std::bit_cast<uint32_t>(value);
}

uint64_t doubleWord(double value) {
    return std::bit_cast<uint64_t>(value);
}

// Negative values keep their sign across all 64 bits: -1 becomes a word of all ones.
uint64_t signedWord(int64_t value) {
    return static_cast<uint64_t>(value);
}

size_t surfaceWords(const WorldSurfaceInput& surface) {
    // Three words for the normal, one for the vertex count and three per vertex, so a triangle
    // takes 13.
    return 4 + 3 * surface.vertices.size();
}

size_t recordWords(const WorldInput& world) {
    // These factors mirror the words each loop in encoded() writes and must change together with
    // them. One item and one spawn alone give 8 + 7 + 6 = 21 words, or 168 bytes.
    size_t words = 8 + 7 * world.items.size() + 6 * world.spawns.size() +
                   4 * world.sacrifice.size() + 6 * world.flag_bases.size();
    for (const RuntimeTriggerInput& trigger : world.runtime_triggers) {
        words += 10 + trigger.touching.size();
    }
    for (const WorldSurfaceInput& surface : world.surfaces) {
        // The extra word is the flag, which encoded() writes before a map surface but not before a
        // trigger surface.
        words += 1 + surfaceWords(surface);
    }
    for (const WorldSurfaceInput& surface : world.trigger_surfaces) {
        words += surfaceWords(surface);
    }
    return words;
}

}  // namespace

void extend_surface(std::vector<uint8_t>& record, const WorldSurfaceInput& surface) {
    for (const double component : surface.normal) {
        append_word_le(record, doubleWord(component));
    }
    append_word_le(record, surface.vertices.size());
    for (const auto& vertex : surface.vertices) {
        for (const double component : vertex) {
            append_word_le(record, doubleWord(component));
        }
    }
}

std::vector<uint8_t> WorldInput::encoded() const {
    std::vector<uint8_t> record;
    // This sets capacity only: a wrong word count would cost a reallocation or spare memory, not
    // change the bytes.
    record.reserve(8 * recordWords(*this));
    for (const uint64_t word :
         {world_record_word, signedWord(item_radius), uint64_t{items.size()},
          uint64_t{spawns.size()}, uint64_t{sacrifice.size()}, uint64_t{flag_bases.size()},
          uint64_t{runtime_triggers.size()}, uint64_t{surfaces.size()}}) {
        append_word_le(record, word);
    }
    for (const WorldItemInput& item : items) {
        for (const uint64_t word :
             {uint64_t{item.index}, uint64_t{item.kind}, singleWord(item.x), singleWord(item.y),
              singleWord(item.z), item.amount, item.respawn_ms}) {
            append_word_le(record, word);
        }
    }
    for (const WorldSpawnInput& spawn : spawns) {
        for (const uint64_t word :
             {uint64_t{spawn.index}, singleWord(spawn.x), singleWord(spawn.y), singleWord(spawn.z),
              signedWord(spawn.yaw), uint64_t{spawn.team}}) {
            append_word_le(record, word);
        }
    }
    for (const WorldSacrificePointInput& point : sacrifice) {
        for (const uint64_t word : {uint64_t{point.role}, singleWord(point.x), singleWord(point.y),
                                    singleWord(point.z)}) {
            append_word_le(record, word);
        }
    }
    for (const WorldFlagBaseInput& base : flag_bases) {
        for (const uint64_t word :
             {uint64_t{base.entity}, uint64_t{base.team}, singleWord(base.x), singleWord(base.y),
              singleWord(base.z), singleWord(base.radius)}) {
            append_word_le(record, word);
        }
    }
    for (const RuntimeTriggerInput& trigger : runtime_triggers) {
        for (const uint64_t word :
             {singleWord(trigger.px), singleWord(trigger.py), singleWord(trigger.pz),
              singleWord(trigger.vx), singleWord(trigger.vy), singleWord(trigger.vz),
              signedWord(trigger.yaw), signedWord(trigger.pitch), uint64_t{trigger.kind},
              uint64_t{trigger.touching.size()}}) {
            append_word_le(record, word);
        }
        // The number of indices is the last of the ten words just written, so an empty list adds
        // nothing here.
        for (const uint16_t index : trigger.touching) {
            append_word_le(record, index);
        }
    }
    for (const WorldSurfaceInput& surface : surfaces) {
        append_word_le(record, surface.flag);
        extend_surface(record, surface);
    }
    for (const WorldSurfaceInput& surface : trigger_surfaces) {
        extend_surface(record, surface);
    }
    return record;
}

}  // namespace qz_game_machine
