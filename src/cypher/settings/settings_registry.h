#pragma once
// The engine's settings: a fixed, read-only list that SHOW SETTINGS and the configuration procedure read.

#include <string>
#include <vector>

namespace pelmanor {

struct Setting {
    std::string name;
    std::string value;
    std::string defaultValue;
    std::string description;
    bool isDynamic = false;
};

// A new list of every setting, sorted by name (byte order). Nothing can change a setting.
std::vector<Setting> settings_registry();

}  // namespace pelmanor
