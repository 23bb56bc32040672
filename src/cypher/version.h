#pragma once
// The one version of the engine: the engine-version setting, the database components and the extended
// library's version text all read it from here.

#include <string_view>

namespace pelmanor {

inline constexpr std::string_view kEngineVersion = "0.8.2";
// The extended function library's version: "pelmanor-" and the engine version.
inline constexpr std::string_view kApocVersionText = "pelmanor-0.8.2";
static_assert(kApocVersionText.substr(9) == kEngineVersion && kApocVersionText.substr(0, 9) == "pelmanor-");

}  // namespace pelmanor
