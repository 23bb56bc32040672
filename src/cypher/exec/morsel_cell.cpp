#include "cypher/exec/morsel_cell.h"

#include <utility>

#include "core/util/thread_locals.h"

namespace pelmanor {

namespace {
thread_local std::optional<std::vector<NodeId>> t_morsel;
// Pool threads make the cell as they start (see add_thread_local_maker).
[[maybe_unused]] const bool g_morsel_made_on_every_thread = (add_thread_local_maker([] { (void)&t_morsel; }), true);
}  // namespace

void set_morsel(std::optional<std::vector<NodeId>> morsel) {
    t_morsel = std::move(morsel);
}

std::optional<std::vector<NodeId>> take_morsel() {
    return std::exchange(t_morsel, std::nullopt);
}

}  // namespace pelmanor
