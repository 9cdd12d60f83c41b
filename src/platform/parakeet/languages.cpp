/*
 * Answers two questions about a language code from one fixed table: whether it is in there, and
 * whether it is there without being English.
 */
#include "platform/parakeet/languages.h"

#include <algorithm>
#include <array>

namespace platform::parakeet {
namespace {

constexpr std::array<std::string_view, 25> kLanguages = {
    "bg", "cs", "da", "de", "el", "en", "es", "et", "fi", "fr", "hr", "hu", "it",
    "lt", "lv", "mt", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "uk",
};

}  // namespace

// The match is exact: "EN", "en-US" and an empty string give false.
bool speaks(std::string_view language) {
  return std::find(kLanguages.begin(), kLanguages.end(), language) != kLanguages.end();
}

bool hearsLive(std::string_view language) { return speaks(language) && language != "en"; }

}  // namespace platform::parakeet
