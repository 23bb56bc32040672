# The headers precompiled once per target when PELMANOR_PCH is on: the standard and third-party headers
# most sources include, and the graph, which nearly every source reaches. Parsed once, they cost a
# fraction of a second per source to load instead of seconds to parse. More project headers do not pay:
# the precompiled header grows past 200 MB and loading it costs as much as parsing what a light source
# needs. Sources must still include what they use: builds without PELMANOR_PCH check that.
set(PELMANOR_PCH_HEADERS
  [["core/util/table_allocator.h"]] <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <functional> <limits> <map>
  <memory> <mutex> <optional> <random> <set> <span> <string> <string_view> <unordered_map> <utility>
  <vector> <fmt/format.h> <absl/container/flat_hash_map.h> <absl/container/flat_hash_set.h>
  [["core/graph/graph.h"]])

# Precompiles the headers above for `target`; TESTS adds the test framework.
function(pelmanor_precompile target)
  if(NOT PELMANOR_PCH)
    return()
  endif()
  set(headers ${PELMANOR_PCH_HEADERS})
  if("TESTS" IN_LIST ARGN)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
