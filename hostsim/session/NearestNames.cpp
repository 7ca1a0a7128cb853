// NearestNames.cpp: see NearestNames.h.
#include "session/NearestNames.h"

#include <algorithm>
#include <cstddef>

namespace hostsim {

namespace {

// Beyond this many, a person would read a list, not a clue.
constexpr std::size_t mostSuggestions = 3;

// ASCII letters only: other bytes are kept, so their case still counts.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), lower);
    return result;
}

// Edits from a to b: letters added, dropped or changed, and two neighbours
// swapped (the commonest slip in typing), each counting one.
std::size_t editDistance(const std::string& a, const std::string& b) {
    // A table of a.size()+1 rows by b.size()+1 columns, where cell (i, j) holds the edits from the
    // first i letters of a to the first j of b.
    const std::size_t columns = b.size() + 1;
    std::vector<std::size_t> table((a.size() + 1) * columns);
    auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return table[i * columns + j]; };
    // Against an empty string the distance is the other's length.
    for (std::size_t i = 0; i <= a.size(); ++i) at(i, 0) = i;
    for (std::size_t j = 0; j <= b.size(); ++j) at(0, j) = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + change});
            // A swap of the last two letters on both sides costs one from two cells back: for `ab`
            // against `ba` the plain edits give 2, this gives 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
        }
    }
    return at(a.size(), b.size());
}

std::vector<std::string_view> unlessTooMany(std::vector<std::string_view> names) {
    if (names.size() > mostSuggestions) names.clear();
    return names;
}

} // namespace

std::vector<std::string_view> nearestNames(std::string_view name, std::span<const std::string_view> known) {
    const std::string wanted = lowered(name);
    // An empty name suggests nothing, where every name would begin with it.
    if (wanted.empty()) return {};
    std::vector<std::string> candidates;
    candidates.reserve(known.size());
    for (std::string_view each : known) candidates.push_back(lowered(each));

    for (std::size_t i = 0; i < known.size(); ++i) {
        // The first case-insensitive match alone, even if `known` holds several.
        if (candidates[i] == wanted) return {known[i]};
    }
    std::vector<std::string_view> found;
    for (std::size_t i = 0; i < known.size(); ++i) {
        if (candidates[i].starts_with(wanted)) found.push_back(known[i]);
    }
    // Four or more names it begins go on to the edit test instead.
    if (!found.empty() && found.size() <= mostSuggestions) return found;
    found.clear();

    // One edit per three letters, at least one: `spce` (4 letters) allows 1, a nine-letter name 3.
    const std::size_t allowed = std::max<std::size_t>(1, wanted.size() / 3);
    // Starts above the limit, so the first name within it is taken; a nearer one clears those
    // found, an equal one joins them.
    std::size_t nearest = allowed + 1;
    for (std::size_t i = 0; i < known.size(); ++i) {
        const std::size_t distance = editDistance(wanted, candidates[i]);
        if (distance > allowed || distance > nearest) continue;
        if (distance < nearest) found.clear();
        nearest = distance;
        found.push_back(known[i]);
    }
    return unlessTooMany(std::move(found));
}

std::string didYouMean(const std::vector<std::string_view>& names) {
    if (names.empty()) return "";
    std::string text = " (did you mean ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The last two are joined by ` or `, earlier ones by commas.
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text + "?)";
}

} // namespace hostsim
