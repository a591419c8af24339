// The texts that announce a death: the public line to everybody and the
// private line to the killer. Names are display-name bytes as stored.
#pragma once

#include <string_view>

#include "machine/combat/DamageCause.hpp"
#include "machine/types/ExternalText.hpp"

namespace QzGameMachine::Combat {

// The victim's quoted name and the phrase of the cause; when another actor
// did it, also the attacker's quoted name and ".". Cut after 96 bytes.
ExternalText fragPublicText(std::string_view attacker, std::string_view victim, bool self,
                            DamageCause cause);

// "You fragged " + the victim's name, unquoted, + "."; cut after 96 bytes.
ExternalText privateFragText(std::string_view victim);

}  // namespace QzGameMachine::Combat
