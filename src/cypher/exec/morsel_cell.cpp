#include "cypher/exec/morsel_cell.h"

#include <utility>

namespace pelmanor {

namespace {
thread_local std::optional<std::vector<NodeId>> t_morsel;
}  // namespace

void set_morsel(std::optional<std::vector<NodeId>> morsel) {
    t_morsel = std::move(morsel);
}

std::optional<std::vector<NodeId>> take_morsel() {
    return std::exchange(t_morsel, std::nullopt);
}

}  // namespace pelmanor
