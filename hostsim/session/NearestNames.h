// NearestNames.h: the known names a mistyped one most likely meant, for
// messages such as `unknown key "Space" (did you mean SpaceBar?)`.
//
// Letter case never counts. A name that differs from a known one only in
// case means that one; else the known names it begins (`Space`, `SpaceBar`),
// if no more than three; else those fewest edits away (a letter added, dropped, changed, or two
// neighbours swapped), at most one edit for every three letters and at least
// one. More than three equally near is no clue at all: then none.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hostsim {

// The known names `name` most likely meant, in the order of `known`.
std::vector<std::string_view> nearestNames(std::string_view name, std::span<const std::string_view> known);

// " (did you mean A?)", " (did you mean A or B?)", " (did you mean A, B or C?)",
// or "" without any.
std::string didYouMean(const std::vector<std::string_view>& names);

} // namespace hostsim
