// Any bytes as a world record. Every accepted record decodes, is written
// back and decodes again to the same world, but for the normals: the second
// decoding normalises the already normalised normal once more.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "machine/bridge/WorldRecord.hpp"
#include "tests/support/RecordWriters.hpp"

namespace {

namespace World = QzGamelogicModel::Geometry::Float64;

[[noreturn]] void worldRecordFault(const char* what) {
    std::fprintf(stderr, "world record: %s\n", what);
    std::abort();
}

// The surfaces with their normals normalised again.
void worldRecordRenormalise(std::vector<World::Surface>& surfaces) {
    for (World::Surface& surface : surfaces) {
        const std::optional<World::Vec3> unit = World::Vec3::tryNormalized(surface.normal);
        if (!unit) worldRecordFault("an accepted normal does not normalise again");
        surface.normal = *unit;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace QzGameMachine;
    const std::optional<Bridge::Native::DecodedWorld> decoded =
        Bridge::Native::tryWorldInputOfBytes(std::span<const uint8_t>(data, size));
    if (!decoded) return 0;
    const std::vector<uint8_t> written =
        TestRecords::bytesOfWords(TestRecords::worldWordsOf(*decoded));
    const std::optional<Bridge::Native::DecodedWorld> again =
        Bridge::Native::tryWorldInputOfBytes(written);
    if (!again) worldRecordFault("the written record is refused");
    Bridge::Native::DecodedWorld expected = *decoded;
    worldRecordRenormalise(expected.collisionSurfaces);
    worldRecordRenormalise(expected.triggerSurfaces);
    if (!(*again == expected)) worldRecordFault("decode, write, decode changed the world");
    return 0;
}
