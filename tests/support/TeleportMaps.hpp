// The bundled map with its triggers replaced by many small teleports, for
// the checks of how many triggers a world may hold.
#pragma once

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/SourceTree.hpp"

namespace qz_test_support::teleport_maps {

// `count` teleport triangles 16 units apart on a grid of 128 columns, each
// pushing to its own corner, so that near ones link; the bundled items stay
// only when asked for (each takes a wire entity a trigger could have).
inline std::string teleport_map_text(std::size_t count, bool keep_items) {
    std::ifstream in(repository_file("maps/qzmap1.map"));
    std::string out;
    std::string line;
    bool placed = false;
    while (std::getline(in, line)) {
        const bool trigger = line.find("<trigger>") != std::string::npos;
        if (trigger && !placed) {
            placed = true;
            for (std::size_t k = 0; k < count; ++k) {
                const long x = static_cast<long>(k % 128) * 16 - 1024;
                const long z = static_cast<long>(k / 128) * 16 - 1024;
                std::ostringstream t;
                t << "<trigger><name>trigger_teleport</name><px>" << x << "</px><py>24</py><pz>"
                  << z << "</pz><yaw>0</yaw><point><x>" << x << "</x><y>1</y><z>" << z
                  << "</z></point><point><x>" << x << "</x><y>1</y><z>" << z + 8
                  << "</z></point><point><x>" << x + 8 << "</x><y>1</y><z>" << z + 8
                  << "</z></point></trigger>\n";
                out += t.str();
            }
        }
        if (trigger || (!keep_items && line.find("<item>") != std::string::npos)) continue;
        out += line;
        out += '\n';
    }
    return out;
}

}  // namespace qz_test_support::teleport_maps
