/*
 * Turns the name a client sends into the forms the server keeps, drawing a replacement for the
 * default name from two word lists. The clock reading comes in as a plain number, so equal numbers
 * give equal names. That number indexes the lists, so their order and length decide which name
 * comes out.
 */
#include "server/state/client_name.hpp"

#include "map/text.hpp"

namespace qz_server::client_name {

const std::array<std::string_view, 68> adjectives = {
    "Slick",    "Super",   "Mega",   "Nasty",   "Ultra",    "Uber",    "Cool",    "Quick",
    "Death",    "Rabid",   "Funky",  "Fresh",   "The",      "Another", "Xtreme",  "Freaky",
    "Phat",     "Sneaky",  "Silent", "Elite",   "Crazy",    "Master",  "Scary",   "Grumpy",
    "Stealth",  "Arch",    "Fire",   "Ice",     "Dark",     "Light",   "Typical", "Dazed",
    "Confused", "Earth",   "Rebel",  "Ancient", "Elder",    "Nether",  "Black",   "Enraged",
    "Angry",    "Teenage", "Rocket", "Doomed",  "Young",    "Sly",     "Moon",    "Sun",
    "Fast",     "Average", "Alpha",  "Beta",    "Omega",    "Shadow",  "Pigeon",  "Sick",
    "Diseased", "Rogue",   "Water",  "Sleepy",  "Renegade", "Dopey",   "Awesome", "Sleepy",
    "Smelly",   "Slutty",  "Furry",  "Wet",
};

// No word in either list is longer than 8 bytes, so a pair fits in maxNameBytes and
// normalize_client_name never cuts a generated name. A longer word would break that.
const std::array<std::string_view, 54> nouns = {
    "Lemming", "Blade",   "Man",    "Ripper",   "Ewok",    "Fiend",  "Panda",    "Demon",
    "Devil",   "Reaper",  "Lord",   "Mutant",   "Warrior", "Killer", "Marauder", "Knight",
    "Dragon",  "Ninja",   "Monkey", "Goat",     "Bunny",   "Wolf",   "Slayer",   "Wookie",
    "Elf",     "Fox",     "Ogre",   "Dwarf",    "Thief",   "Monk",   "Newb",     "Monger",
    "Bot",     "Android", "Sniper", "Commando", "Paladin", "Mage",   "Peon",     "Clown",
    "Goblin",  "Dolphin", "Ranger", "Grunt",    "Warlock", "Priest", "Sorcerer", "Druid",
    "Shaman",  "Nomad",   "Llama",  "Princess", "Hero",    "Archer",
};

std::uint64_t wall_clock_nanoseconds(std::chrono::system_clock::time_point now) {
    const auto sinceEpoch = now.time_since_epoch();
    if (sinceEpoch.count() < 0) return 0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds);
    // Wrapping, as an unsigned clock reading of seconds * 10^9 + nanoseconds.
    return static_cast<std::uint64_t>(seconds.count()) * 1000000000ull +
           static_cast<std::uint64_t>(nanos.count());
}

// The noun moves on only after a full round of adjectives: 1000 gives 1000 mod 68 = 48, "Fast",
// and 1000 / 68 = 14, "Marauder", so "FastMarauder".
std::string generated_name(std::uint64_t wall_ns) {
    std::string name(adjectives[wall_ns % adjectives.size()]);
    name.append(nouns[(wall_ns / adjectives.size()) % nouns.size()]);
    return name;
}

NormalizedName normalize_client_name(std::string_view bytes, std::uint64_t wall_ns) {
    std::string source = bytes == "Player" ? generated_name(wall_ns) : std::string(bytes);
    if (source.size() > maxNameBytes) source.resize(maxNameBytes);
    NormalizedName name;
    const std::size_t zero = source.find('\0');
    // The text ends at the first zero byte, while the bytes keep what follows it. This must run
    // before the move below, which gives the source away.
    name.text = qz_map::text::utf8_lossy(std::string_view(source).substr(0, zero));
    name.bytes = std::move(source);
    return name;
}

}  // namespace qz_server::client_name
