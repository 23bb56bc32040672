#pragma once
// How deep the lists and maps a query builds up may nest: reduce's accumulator, and the values walked when
// they are written out as JSON or searched for graph entities.

namespace pelmanor {

inline constexpr unsigned kMaxBuiltValueDepth = 1000;

}  // namespace pelmanor
