/*
 * Builds death messages by joining names to a fixed phrase chosen by the damage cause. The phrases
 * carry the spaces next to the names, so the joining code adds none, and ExternalText::ofBytes
 * makes the returned text from the finished string.
 */
#include "machine/combat/FragTexts.hpp"

#include <string>

namespace QzGameMachine::Combat {

namespace {

std::string_view selfPhrase(DamageCause cause) {
    switch (cause) {
        case DamageCause::rocketSplash:
        case DamageCause::directRocket:
            return " was caught in their own rocket blast.";
        case DamageCause::suicide:
            return " chose to respawn.";
        case DamageCause::environment:
            return " succumbed to the environment.";
        // Causes that normally involve another actor, such as rail or telefrag, land here too, so
        // the sentence is complete for them as well.
        default:
            return " was inexplicably fragged.";
    }
}

std::string_view byOtherPhrase(DamageCause cause) {
    switch (cause) {
        case DamageCause::rail:
            return " was railed by ";
        case DamageCause::rocketSplash:
            return " was rocketed by ";
        case DamageCause::directRocket:
            return " ate the direct rocket of ";
        case DamageCause::shaft:
            return " was lightning gunned by ";
        case DamageCause::telefrag:
            return " was telefragged by ";
        default:
            return " was inexplicably fragged by ";
    }
}

}  // namespace

// A self death ignores the attacker. Its phrases end in their own full stop, while the others end
// in a space and need the attacker's name and the stop added.
ExternalText fragPublicText(std::string_view attacker, std::string_view victim, bool self,
                            DamageCause cause) {
    std::string text = quotedExternalName(victim);
    if (self) {
        text += selfPhrase(cause);
        return ExternalText::ofBytes(text);
    }
    text += byOtherPhrase(cause);
    text += quotedExternalName(attacker);
    text += '.';
    return ExternalText::ofBytes(text);
}

ExternalText privateFragText(std::string_view victim) {
    std::string text = "You fragged ";
    text += victim;
    text += '.';
    return ExternalText::ofBytes(text);
}

}  // namespace QzGameMachine::Combat
