#include "machine/types/Body.hpp"

#include "machine/Text.hpp"

namespace QzGameMachine {

bool SpawnSiteF32::stable(const SpawnSiteF32& site) {
    return QzGamelogicModel::Vec3F32::stable(site.position);
}

bool PlayerLife::physicallyPresent(const PlayerLife& life) {
    return !std::holds_alternative<Absent>(life.value);
}

std::string repr(const View& view, unsigned /*prec*/) {
    return Text::record({{"yaw", Text::integer(view.yaw, 0)}, {"pitch", Text::integer(view.pitch, 0)}});
}

}  // namespace QzGameMachine
