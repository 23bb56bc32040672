/*
 * Turns a string into overlapping three-code-point windows and keeps, for each distinct window, a
 * posting list of the nodes whose marked value has it. Adding a node stores its list numbers under
 * its id, which is how removal finds the lists again without the old value. A search cuts the
 * marked pattern the same way and intersects the matching lists.
 */
#include "core/graph/text_index.h"

#include <algorithm>

namespace pelmanor {

namespace {

// The length of the UTF-8 sequence starting at s[i], or 1 for a byte that starts none.
std::size_t code_point_length(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 1;
    if (b >= 0xF0 && b < 0xF8) {
        n = 4;
    } else if (b >= 0xE0) {
        // Bytes from 0xF8 up also land here and count as single bytes.
        n = b < 0xF0 ? 3 : 1;
    } else if (b >= 0xC0) {
        n = 2;
    }
    // A sequence cut off by the end of the string is taken byte by byte, so the loop below never
    // reads past it.
    if (n == 1 || i + n > s.size()) return 1;
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

}  // namespace

std::string text_pattern_exact(std::string_view value) {
    std::string out("\x02\x02");
    out.append(value);
    out.push_back('\x03');
    return out;
}

std::string text_pattern_marked(TextMatchMode mode, std::string_view pattern) {
    switch (mode) {
        case TextMatchMode::Exact: return text_pattern_exact(pattern);
        case TextMatchMode::Prefix: return std::string("\x02\x02").append(pattern);
        case TextMatchMode::Suffix: return std::string(pattern).append("\x03");
        case TextMatchMode::Contains: break;
    }
    return std::string(pattern);
}

std::vector<std::string> text_trigrams(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); i += code_point_length(text, i)) starts.push_back(i);
    // The end offset closes the last window: n code points give n + 1 offsets and n - 2 windows.
    starts.push_back(text.size());
    std::vector<std::string> out;
    // Fewer than three code points make no window, and the subtraction below would wrap around.
    if (starts.size() < 4) return out;
    out.reserve(starts.size() - 3);
    for (std::size_t i = 0; i + 3 < starts.size(); ++i) {
        out.emplace_back(text.substr(starts[i], starts[i + 3] - starts[i]));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void TextIndex::add_entity(NodeId id, std::string_view value) {
    // Without this the id would stay in the lists of its old value and could enter a shared list
    // twice.
    if (entities.contains(id)) remove_entity(id);
    std::vector<std::uint32_t> numbers;
    for (std::string& t : text_trigrams(text_pattern_exact(value))) {
        // A new trigram takes the next free list number, so its empty list must be appended before
        // the number is used.
        auto [it, fresh] = trigrams.try_emplace(std::move(t), static_cast<std::uint32_t>(postings.size()));
        if (fresh) postings.emplace_back();
        postings[it->second].push_back(id);
        numbers.push_back(it->second);
    }
    entities.emplace(id, std::move(numbers));
}

void TextIndex::remove_entity(NodeId id) {
    auto it = entities.find(id);
    if (it == entities.end()) return;
    // Moved out first, because the erase destroys the stored vector. Emptied lists stay in
    // postings, which keeps the numbers held by trigrams and other nodes valid.
    const std::vector<std::uint32_t> numbers = std::move(it->second);
    entities.erase(it);
    for (std::uint32_t p : numbers) {
        std::vector<NodeId>& list = postings[p];
        auto pos = std::find(list.begin(), list.end(), id);
        if (pos == list.end()) continue;
        *pos = list.back();
        list.pop_back();
    }
}

std::vector<NodeId> TextIndex::search(TextMatchMode mode, std::string_view pattern) const {
    const std::vector<std::string> grams = text_trigrams(text_pattern_marked(mode, pattern));
    std::vector<NodeId> out;
    // The pattern is too short to narrow anything, such as Contains "ab" or an empty Prefix (two
    // marks only), so every indexed node is a candidate.
    if (grams.empty()) {
        out.reserve(entities.size());
        for (const auto& [id, numbers] : entities) out.push_back(id);
        return out;
    }
    std::vector<const std::vector<NodeId>*> lists;
    for (const std::string& g : grams) {
        auto it = trigrams.find(g);
        // A trigram that was never indexed rules out every node.
        if (it == trigrams.end()) return out;
        lists.push_back(&postings[it->second]);
    }
    // Starting from the shortest list keeps the copied candidate set small, since later lists can
    // only shrink it.
    std::stable_sort(lists.begin(), lists.end(),
                     [](const auto* a, const auto* b) { return a->size() < b->size(); });
    out = *lists.front();
    for (std::size_t i = 1; i < lists.size() && !out.empty(); ++i) {
        const IdSet members(lists[i]->begin(), lists[i]->end());
        std::erase_if(out, [&](NodeId id) { return !members.contains(id); });
    }
    return out;
}

}  // namespace pelmanor
