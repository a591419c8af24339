// The run-time game-parameter table: key text to value text, ordered by key,
// changed by the console, votes and presets.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qz_server::server_parameters {

struct ServerParameters {
    std::map<std::string, std::string, std::less<>> values;

    void set_param(std::string_view key, std::string_view value) {
        values.insert_or_assign(std::string(key), std::string(value));
    }
    std::optional<std::string_view> get(std::string_view key) const {
        const auto found = values.find(key);
        if (found == values.end()) return std::nullopt;
        return std::string_view(found->second);
    }
};

}  // namespace qz_server::server_parameters
