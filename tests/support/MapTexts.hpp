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

}  // namespace qz_test_support::map_texts
