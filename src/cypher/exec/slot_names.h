#pragma once
// The names of one slot of a Frame. The arms of a union lay their internal names over the same slots (no
// row binds two of them at once), and such a slot lists all of its names in Frame::names, joined by a
// byte that valid UTF-8 never holds; the index finds each name alone.

#include <string>
#include <string_view>

namespace pelmanor {

inline constexpr char kSlotNameSeparator = '\xff';

inline bool is_shared_slot_name(std::string_view names) {
    return names.starts_with("__") && names.find(kSlotNameSeparator) != std::string_view::npos;
}

// Calls `f` with each name the slot entry holds, the first one first.
template <typename F>
void for_each_slot_name(std::string_view names, F&& f) {
    if (!is_shared_slot_name(names)) {
        f(names);
        return;
    }
    while (true) {
        const std::size_t end = names.find(kSlotNameSeparator);
        f(names.substr(0, end));
        if (end == std::string_view::npos) return;
        names.remove_prefix(end + 1);
    }
}

inline void append_slot_name(std::string& names, std::string_view name) {
    names += kSlotNameSeparator;
    names += name;
}

}  // namespace pelmanor
