// Map texts for tests: a bundled file's bytes, and the bundled map with a
// chosen number of spawns.
#pragma once

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "tests/support/SourceTree.hpp"

namespace qz_test_support::map_texts {

inline std::string bundled_text(std::string_view relative) {
    std::ifstream in(repository_file(relative), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The bundled map with `count` spawns on a grid in place of its own.
inline std::string map_with_spawns(std::size_t count) {
    std::string text = bundled_text("maps/qzmap1.map");
    const std::size_t first = text.find("<spawn>");
    const std::size_t last = text.rfind("</spawn>") + std::string_view("</spawn>").size();
    std::string spawns;
    for (std::size_t i = 0; i < count; ++i) {
        spawns += "<spawn><x>" + std::to_string(static_cast<int>(i % 16) * 100 - 800) +
                  "</x><y>32</y><z>" + std::to_string(static_cast<int>(i / 16) * 100 - 300) +
                  "</z><yaw>0</yaw></spawn>\n";
    }
    return text.replace(first, last - first, spawns);
}

// The bundled map with one spawn site, on which a health and an armour
// pickup of the largest amount lie, back a second after they are taken:
// every spawn after the first lands on whoever stands there, holding all
// that pickups give.
inline std::string stocked_single_spawn_map() {
    std::string text = map_with_spawns(1);
    const std::string at = "<x>-800</x><y>16</y><z>-300</z>";
    const std::size_t items = text.find("<item>");
    return text.insert(items, "<item><name>item_health</name>" + at +
                                  "<rt>1000</rt><val>30000</val></item>\n"
                                  "    <item><name>item_armor</name>" +
                                  at + "<rt>1000</rt><val>30000</val></item>\n    ");
}

}  // namespace qz_test_support::map_texts
