#pragma once
// Similarity and distance of two texts compared as Unicode scalar values: the Levenshtein edit distance and
// the functions built on it, the Hamming distance, the Jaro-Winkler distance and the Sørensen-Dice
// similarity of character bigrams. Anything but two String arguments answers Null.

#include <cstdint>
#include <string_view>

#include "extended/functions/apoc_routine.h"

namespace pelmanor {

// Insertions, deletions and substitutions each cost 1; no transpositions. Two rows of counts.
std::uint64_t levenshtein_distance(std::string_view a, std::string_view b);

CypherResult<Value> apoc_text_levenshteindistance(ApocArgs args, int);
CypherResult<Value> apoc_text_levenshteinsimilarity(ApocArgs args, int);
CypherResult<Value> apoc_text_hammingdistance(ApocArgs args, int);
CypherResult<Value> apoc_text_jarowinklerdistance(ApocArgs args, int);
CypherResult<Value> apoc_text_sorensendicesimilarity(ApocArgs args, int);
CypherResult<Value> apoc_text_fuzzymatch(ApocArgs args, int);

}  // namespace pelmanor
