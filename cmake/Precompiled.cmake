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

# The allocator of the arrays of absl's hash tables (core/util/table_allocator.h) must come before
# anything else in every source that links the engine, so that no table's growth is compiled without it.
# With precompiled headers it is the first header of the precompiled set (the compiler uses a precompiled
# header only when it comes first); without them, and in sources that skip them, the compiler includes it
# ahead of the source.
set(PELMANOR_TABLE_ALLOCATOR ${PROJECT_SOURCE_DIR}/src/core/util/table_allocator.h)
function(pelmanor_table_allocator_first target)
  target_compile_options(${target} PRIVATE "SHELL:-include ${PELMANOR_TABLE_ALLOCATOR}")
endfunction()

# Precompiles the headers above for `target`; TESTS adds the test framework. Without precompiled
# headers, puts the table allocator first in each of its sources instead.
function(pelmanor_precompile target)
  if(NOT PELMANOR_PCH)
    pelmanor_table_allocator_first(${target})
    return()
  endif()
  set(headers ${PELMANOR_PCH_HEADERS})
  if("TESTS" IN_LIST ARGN)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
