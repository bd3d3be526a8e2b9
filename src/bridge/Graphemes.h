#pragma once
// User-perceived characters: extended grapheme clusters, as a person counts
// them ("é" written with a combining accent, a flag, a family emoji: one each).
// Limits on text the user sees or names are counted this way.
#include <cstddef>
#include <string_view>

namespace fw {

// The number of user-perceived characters in UTF-8 text `s`.
std::size_t graphemeCount(std::string_view s);

// The length in bytes of the first `limit` user-perceived characters of `s`
// (all of `s` when it holds no more), so a cut never splits a character.
std::size_t graphemePrefix(std::string_view s, std::size_t limit);

}  // namespace fw
