// A large generated map text for benchmarks and stress tests: the given
// numbers of polys, points in all and items, one spawn. Every poly is a
// convex planar fan, so every surface has a valid normal.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>

namespace qz_test_support {

struct LargeMapShape {
    std::size_t polys = 65536;
    std::size_t points = 1000000;
    std::size_t items = 16384;
};

inline std::string large_map_text(const LargeMapShape& shape = {}) {
    std::string text;
    text.reserve(shape.points * 48 + shape.items * 96 + shape.polys * 48);
    text += "<map><world>\n<spawn><x>0</x><y>32</y><z>0</z></spawn>\n";
    const std::size_t base = shape.points / shape.polys;
    const std::size_t extra = shape.points % shape.polys;
    for (std::size_t i = 0; i < shape.polys; ++i) {
        const std::size_t count = base + (i < extra ? 1 : 0);
        const long cx = static_cast<long>(i % 256) * 64;
        const long cz = static_cast<long>(i / 256) * 64;
        text += "<poly><texname>wall.png</texname>";
        for (std::size_t k = 0; k < count; ++k) {
            // Points around a circle in the plane y = i % 7, counter-clockwise
            // seen from above.
            const double angle =
                -6.283185307179586 * static_cast<double>(k) / static_cast<double>(count);
            const long x = cx + std::lround(24.0 * std::cos(angle));
            const long z = cz + std::lround(24.0 * std::sin(angle));
            text += "<point><x>" + std::to_string(x) + "</x><y>" + std::to_string(i % 7) +
                    "</y><z>" + std::to_string(z) + "</z></point>";
        }
        text += "</poly>\n";
    }
    static const char* const names[] = {"item_health",     "item_ammo_rockets", "item_ammo_slugs",
                                        "item_ammo_cells", "item_armor",        "item_quad"};
    for (std::size_t i = 0; i < shape.items; ++i) {
        text += "<item><name>";
        text += names[i % 6];
        text += "</name><x>" + std::to_string(i % 512) + "</x><y>16</y><z>" +
                std::to_string(i / 512) + "</z><rt>30000</rt><val>25</val></item>\n";
    }
    text += "</world></map>\n";
    return text;
}

}  // namespace qz_test_support
