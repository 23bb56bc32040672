/*
 * Builds the settings afresh on each call from literals and the engine version constant, so
 * callers share no state.
 */
#include "cypher/settings/settings_registry.h"

#include <algorithm>
#include <string>

#include "cypher/version.h"

namespace pelmanor {

std::vector<Setting> settings_registry() {
    std::vector<Setting> settings{
        {"internal.engine.version", std::string(kEngineVersion), std::string(kEngineVersion), "Pelmanor engine version.", false},
        {"internal.cypher.dialect", "opencypher+extensions", "opencypher+extensions",
         "Query dialects accepted by this engine (openCypher with extensions; ISO GQL via the GQL endpoint).",
         false},
    };
    // Entries above can stand in any order: here internal.cypher.dialect moves ahead of
    // internal.engine.version, as 'c' sorts before 'e'.
    std::sort(settings.begin(), settings.end(), [](const Setting& a, const Setting& b) { return a.name < b.name; });
    return settings;
}

}  // namespace pelmanor
