#pragma once
// Unicode character properties the text functions classify characters by: Alphabetic, Uppercase and
// Lowercase (derived core properties) and the general category Number (Nd, Nl, No).

namespace pelmanor {

bool is_alphabetic(char32_t c) noexcept;
bool is_uppercase(char32_t c) noexcept;
bool is_lowercase(char32_t c) noexcept;
bool is_number_category(char32_t c) noexcept;

}  // namespace pelmanor
