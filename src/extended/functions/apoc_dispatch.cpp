// The name table of the extended function library and its lookup. The table is ordered at compile time by
// name length and then by the last eight bytes of the name read as one word, so a call finds its entry by
// one length bucket, a binary search over words within it and one comparison of the whole name: no
// allocation, no hashing and no lower-casing (the caller has lower-cased the name).

#include "extended/functions/apoc_dispatch.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "cypher/functions/list_routines.h"
#include "extended/functions/coll_aggregates.h"
#include "extended/functions/coll_order.h"
#include "extended/functions/coll_reshape.h"
#include "extended/functions/convert_functions.h"
#include "extended/functions/date_functions.h"
#include "extended/functions/digest_compress.h"
#include "extended/functions/exact_decimal.h"
#include "extended/functions/extended_functions.h"
#include "extended/functions/map_functions.h"
#include "extended/functions/math_scoring.h"
#include "extended/functions/meta_types.h"
#include "extended/functions/number_functions.h"
#include "extended/functions/path_virtual.h"
#include "extended/functions/reshape_routines.h"
#include "extended/functions/static_functions.h"
#include "extended/functions/text_building.h"
#include "extended/functions/text_chars.h"
#include "extended/functions/text_encoding.h"
#include "extended/functions/text_phonetic.h"
#include "extended/functions/text_regex.h"
#include "extended/functions/text_similarity.h"
#include "extended/functions/word_case.h"

namespace pelmanor {

namespace {

// One row of the table: a name, the routine that answers it and the number that routine is called
// with. Names may share a routine and differ in the variant, as apoc.coll.max and apoc.coll.min do
// with 0 and 1, or share both and be plain synonyms, as apoc.text.distance and
// apoc.text.levenshteindistance are.
struct ApocEntry {
    // Has to be written in lower case: the lookup compares bytes, so a capital letter here would
    // never match a name the caller has lower-cased.
    std::string_view name;
    // Null while the function's family is not built yet.
    ApocRoutine routine;
    // Handed to the routine unchanged, and its meaning belongs to that routine alone. For
    // apoc_text_pad 1 goes with lpad and 0 with rpad, while the digest, hyperbolic, constant, date
    // and exact number rows pass an enumerator cast to int.
    int variant;
    // The name's last eight bytes as one word, filled in when the table is built.
    std::uint64_t tail = 0;
};

// Every listed name is at least 12 bytes long, so its last eight bytes exist; they tell most names of one
// length apart.
constexpr std::size_t kShortestName = 12;

// The last eight bytes as one little-endian word, the same value a plain load gives at run time.
constexpr std::uint64_t tail_word(std::string_view name) {
    // Byte i of the last eight lands in bits 8i and up, so the final character weighs most. For
    // "apoc.map.get" the bytes are ".map.get" and the word is 0x7465672e70616d2e, with 't' at the
    // top and '.' at the bottom. The cast to unsigned char keeps a byte above 127 from being
    // widened as a negative number. The name must have at least eight bytes.
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < 8; ++i)
        w |= std::uint64_t{static_cast<unsigned char>(name[name.size() - 8 + i])} << (8 * i);
    return w;
}

// The run-time partner of tail_word; both must give the same word for the same name, or the search
// looks in the wrong place. The copy goes through memcpy because the last eight bytes of a name
// may start at any address. The name must have at least eight bytes, which find_entry checks
// before calling.
inline std::uint64_t load_tail_word(std::string_view name) noexcept {
    // On a big-endian machine the copied word would have its bytes the other way round from
    // tail_word and no longer agree with the sorted table, so such a build is refused.
    static_assert(std::endian::native == std::endian::little);
    std::uint64_t w;
    std::memcpy(&w, name.data() + name.size() - 8, sizeof w);
    return w;
}

// Each key serves one step of find_entry: length makes the names of one bucket adjacent, and the
// tail word makes a bucket searchable by binary search. The full name only settles ties such as
// apoc.coll.indexof and apoc.text.indexof, which are both 17 bytes long and both end in
// ".indexof". Since the tail's last character weighs most, the order is not alphabetical:
// apoc.version comes before apoc.map.get, because 'n' is below 't'.
constexpr bool entry_before(const ApocEntry& a, const ApocEntry& b) {
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    if (a.tail != b.tail) return a.tail < b.tail;
    return a.name < b.name;
}

// kApocFunctionCount has to change together with the rows. Too many rows do not fit the array, and
// too few leave entries with an empty name, for which tail_word would read out of bounds; either
// way the constant cannot be evaluated and the build stops.
constexpr auto kEntries = [] {
    // A new row may go anywhere in the list, since the order of the rows is replaced by the sort
    // below.
    std::array<ApocEntry, kApocFunctionCount> t{{
    {"apoc.map.get", apoc_map_get, 0},
    {"apoc.version", apoc_version, 0},
    {"apoc.coll.avg", apoc_coll_avg, 0},
    {"apoc.coll.max", apoc_coll_extreme, 0},
    {"apoc.coll.min", apoc_coll_extreme, 1},
    {"apoc.coll.set", apoc_coll_set, 0},
    {"apoc.coll.sum", apoc_coll_sum, 0},
    {"apoc.coll.zip", apoc_coll_zip, 0},
    {"apoc.data.url", apoc_data_url, 0},
    {"apoc.date.add", apoc_date_arith, static_cast<int>(DateArith::Add)},
    {"apoc.map.mget", apoc_map_submap, 1},
    {"apoc.util.md5", apoc_util_digest, static_cast<int>(DigestKind::Md5)},
    {"apoc.coll.fill", apoc_coll_fill, 0},
    {"apoc.coll.sort", apoc_coll_sort, 0},
    {"apoc.json.path", apoc_json_path, 0},
    {"apoc.map.clean", apoc_map_clean, 0},
    {"apoc.map.merge", apoc_map_merge, 0},
    {"apoc.math.cosh", apoc_math_hyperbolic, static_cast<int>(Hyperbolic::Cosh)},
    {"apoc.math.coth", apoc_math_hyperbolic, static_cast<int>(Hyperbolic::Coth)},
    {"apoc.math.csch", apoc_math_hyperbolic, static_cast<int>(Hyperbolic::Csch)},
    {"apoc.math.sech", apoc_math_hyperbolic, static_cast<int>(Hyperbolic::Sech)},
    {"apoc.math.sinh", apoc_math_hyperbolic, static_cast<int>(Hyperbolic::Sinh)},
    {"apoc.math.tanh", apoc_math_hyperbolic, static_cast<int>(Hyperbolic::Tanh)},
    {"apoc.text.code", apoc_text_code, 0},
    {"apoc.text.join", apoc_text_join, 0},
    {"apoc.text.lpad", apoc_text_pad, 1},
    {"apoc.text.rpad", apoc_text_pad, 0},
    {"apoc.text.slug", apoc_text_slug, 0},
    {"apoc.util.sha1", apoc_util_digest, static_cast<int>(DigestKind::Sha1)},
    {"apoc.xml.parse", apoc_xml_parse, 0},
    {"apoc.bitwise.op", apoc_bitwise_op, 0},
    {"apoc.coll.pairs", apoc_coll_pairs, 0},
    {"apoc.coll.split", apoc_coll_split, 0},
    {"apoc.coll.stdev", apoc_coll_stdev, 0},
    {"apoc.coll.toset", apoc_coll_toset, 0},
    {"apoc.coll.union", apoc_coll_union, 1},
    {"apoc.date.field", apoc_date_field, 0},
    {"apoc.date.parse", apoc_date_parse, 0},
    {"apoc.map.setkey", apoc_map_setkey, 0},
    {"apoc.map.submap", apoc_map_submap, 0},
    {"apoc.map.values", apoc_map_values, 0},
    {"apoc.path.slice", apoc_path_slice, 0},
    {"apoc.static.get", apoc_static_get, 0},
    {"apoc.text.bytes", apoc_text_bytes, 0},
    {"apoc.text.clean", apoc_text_clean, 0},
    {"apoc.text.split", apoc_text_split, 0},
    {"apoc.coll.insert", apoc_coll_insert, 0},
    {"apoc.coll.remove", apoc_coll_remove, 0},
    {"apoc.create.uuid", apoc_create_uuid, 0},
    {"apoc.date.fields", apoc_date_fields, 0},
    {"apoc.date.format", apoc_date_format, 0},
    {"apoc.map.flatten", apoc_map_flatten, 0},
    {"apoc.map.groupby", apoc_map_groupby, 0},
    {"apoc.math.maxint", apoc_math_constant, static_cast<int>(MathConstant::MaxInt)},
    {"apoc.math.minint", apoc_math_constant, static_cast<int>(MathConstant::MinInt)},
    {"apoc.path.create", apoc_path_create, 0},
    {"apoc.text.charat", apoc_text_charat, 0},
    {"apoc.text.format", apoc_text_format, 0},
    {"apoc.text.random", apoc_text_random, 0},
    {"apoc.text.repeat", apoc_text_repeat, 0},
    {"apoc.util.sha256", apoc_util_digest, static_cast<int>(DigestKind::Sha256)},
    {"apoc.util.sha384", apoc_util_digest, static_cast<int>(DigestKind::Sha384)},
    {"apoc.util.sha512", apoc_util_digest, static_cast<int>(DigestKind::Sha512)},
    {"apoc.coll.flatten", apoc_coll_flatten, 0},
    {"apoc.coll.indexof", apoc_coll_indexof, 0},
    {"apoc.coll.reverse", apoc_coll_reverse, 0},
    {"apoc.coll.shuffle", apoc_coll_shuffle, 0},
    {"apoc.create.vnode", apoc_create_vnode, 0},
    {"apoc.date.convert", apoc_date_arith, static_cast<int>(DateArith::Convert)},
    {"apoc.date.toyears", apoc_date_toyears, 0},
    {"apoc.map.setentry", apoc_map_setkey, 0},
    {"apoc.map.setlists", apoc_map_setlists, 0},
    {"apoc.map.setpairs", apoc_map_setpairs, 0},
    {"apoc.math.maxbyte", apoc_math_constant, static_cast<int>(MathConstant::MaxByte)},
    {"apoc.math.maxlong", apoc_math_constant, static_cast<int>(MathConstant::MaxLong)},
    {"apoc.math.minbyte", apoc_math_constant, static_cast<int>(MathConstant::MinByte)},
    {"apoc.math.minlong", apoc_math_constant, static_cast<int>(MathConstant::MinLong)},
    {"apoc.math.sigmoid", apoc_math_sigmoid, 0},
    {"apoc.path.combine", apoc_path_combine, 0},
    {"apoc.text.indexof", apoc_text_indexof, 0},
    {"apoc.text.replace", apoc_text_replace, 0},
    {"apoc.any.isdeleted", apoc_any_isdeleted, 0},
    {"apoc.coll.contains", apoc_coll_contains, 0},
    {"apoc.coll.pairsmin", apoc_coll_pairs, 1},
    {"apoc.coll.sortmaps", apoc_coll_sortmaps, 0},
    {"apoc.coll.sorttext", apoc_coll_sorttext, 0},
    {"apoc.coll.subtract", apoc_coll_subtract, 1},
    {"apoc.coll.sumlongs", apoc_coll_sum, 1},
    {"apoc.coll.unionall", apoc_coll_union, 0},
    {"apoc.convert.tomap", apoc_convert_tomap, 0},
    {"apoc.convert.toset", apoc_convert_tolist, 1},
    {"apoc.map.fromlists", apoc_map_fromlists, 0},
    {"apoc.map.frompairs", apoc_map_frompairs, 0},
    {"apoc.map.mergelist", apoc_map_mergelist, 0},
    {"apoc.map.removekey", apoc_map_removekey, 0},
    {"apoc.map.setvalues", apoc_map_setvalues, 0},
    {"apoc.map.unflatten", apoc_map_unflatten, 0},
    {"apoc.number.format", apoc_number_format, 0},
    {"apoc.path.elements", apoc_path_elements, 0},
    {"apoc.static.getall", apoc_static_getall, 0},
    {"apoc.text.distance", apoc_text_levenshteindistance, 0},
    {"apoc.text.hexvalue", apoc_text_hexvalue, 0},
    {"apoc.text.phonetic", apoc_text_phonetic, 0},
    {"apoc.text.swapcase", apoc_text_swapcase, 0},
    {"apoc.text.tocypher", apoc_text_tocypher, 0},
    {"apoc.util.compress", apoc_util_compress, 0},
    {"apoc.coll.different", apoc_coll_different, 0},
    {"apoc.coll.insertall", apoc_coll_insertall, 0},
    {"apoc.coll.partition", apoc_coll_partition, 0},
    {"apoc.coll.removeall", apoc_coll_subtract, 0},
    {"apoc.coll.sortmulti", apoc_coll_sortmulti, 0},
    {"apoc.convert.tolist", apoc_convert_tolist, 0},
    {"apoc.date.toiso8601", apoc_date_toiso8601, 0},
    {"apoc.map.fromvalues", apoc_map_fromvalues, 0},
    {"apoc.map.removekeys", apoc_map_removekeys, 0},
    {"apoc.map.updatetree", apoc_map_updatetree, 0},
    {"apoc.math.maxdouble", apoc_math_constant, static_cast<int>(MathConstant::MaxDouble)},
    {"apoc.math.mindouble", apoc_math_constant, static_cast<int>(MathConstant::MinDouble)},
    {"apoc.scoring.pareto", apoc_scoring_pareto, 0},
    {"apoc.text.bytecount", apoc_text_bytecount, 0},
    {"apoc.text.camelcase", apoc_text_camelcase, 0},
    {"apoc.text.hexcharat", apoc_text_hexcharat, 0},
    {"apoc.text.indexesof", apoc_text_indexesof, 0},
    {"apoc.text.snakecase", apoc_text_snakecase, 0},
    {"apoc.text.urldecode", apoc_text_urldecode, 0},
    {"apoc.text.urlencode", apoc_text_urlencode, 0},
    {"apoc.coll.duplicates", apoc_coll_duplicates, 0},
    {"apoc.coll.randomitem", apoc_coll_randomitem, 0},
    {"apoc.convert.tofloat", apoc_convert_tofloat, 0},
    {"apoc.number.parseint", apoc_number_parseint, 0},
    {"apoc.temporal.format", apoc_temporal_format, 0},
    {"apoc.text.capitalize", apoc_text_capitalize, 0},
    {"apoc.text.fuzzymatch", apoc_text_fuzzymatch, 0},
    {"apoc.text.regreplace", apoc_text_replace, 0},
    {"apoc.util.decompress", apoc_util_decompress, 0},
    {"apoc.coll.containsall", apoc_coll_containsall, 0},
    {"apoc.coll.containsany", apoc_coll_containsany, 0},
    {"apoc.coll.disjunction", apoc_coll_disjunction, 0},
    {"apoc.coll.frequencies", apoc_coll_frequencies, 0},
    {"apoc.coll.occurrences", apoc_coll_occurrences, 0},
    {"apoc.coll.randomitems", apoc_coll_randomitems, 0},
    {"apoc.convert.tostring", apoc_convert_tostring, 0},
    {"apoc.date.fromiso8601", apoc_date_fromiso8601, 0},
    {"apoc.map.groupbymulti", apoc_map_groupby, 1},
    {"apoc.meta.cypher.type", apoc_meta_cypher_type, 0},
    {"apoc.number.exact.add", apoc_number_exact, static_cast<int>(DecimalOp::Add)},
    {"apoc.number.exact.div", apoc_number_exact, static_cast<int>(DecimalOp::Div)},
    {"apoc.number.exact.mul", apoc_number_exact, static_cast<int>(DecimalOp::Mul)},
    {"apoc.number.exact.sub", apoc_number_exact, static_cast<int>(DecimalOp::Sub)},
    {"apoc.text.regexgroups", apoc_text_regexgroups, 0},
    {"apoc.text.touppercase", apoc_text_touppercase, 0},
    {"apoc.coll.combinations", apoc_coll_combinations, 0},
    {"apoc.coll.intersection", apoc_coll_intersection, 0},
    {"apoc.coll.runningtotal", apoc_coll_runningtotal, 0},
    {"apoc.convert.toboolean", apoc_convert_toboolean, 0},
    {"apoc.convert.tointeger", apoc_convert_tointeger, 0},
    {"apoc.create.uuidbase64", apoc_create_uuid, 1},
    {"apoc.math.sigmoidprime", apoc_math_sigmoid, 1},
    {"apoc.meta.cypher.types", apoc_meta_cypher_types, 0},
    {"apoc.number.parsefloat", apoc_number_parsefloat, 0},
    {"apoc.scoring.existence", apoc_scoring_existence, 0},
    {"apoc.text.base64decode", apoc_text_base64decode, 0},
    {"apoc.text.base64encode", apoc_text_base64encode, 0},
    {"apoc.text.decapitalize", apoc_text_capitalize, 1},
    {"apoc.date.convertformat", apoc_date_convertformat, 0},
    {"apoc.meta.cypher.istype", apoc_meta_cypher_istype, 0},
    {"apoc.text.capitalizeall", apoc_text_capitalizeall, 0},
    {"apoc.coll.containssorted", apoc_coll_containssorted, 0},
    {"apoc.coll.pairwithoffset", apoc_coll_pairwithoffset, 0},
    {"apoc.convert.fromjsonmap", apoc_convert_fromjson, 1},
    {"apoc.date.systemtimezone", apoc_date_systemtimezone, 0},
    {"apoc.text.comparecleaned", apoc_text_comparecleaned, 0},
    {"apoc.text.uppercamelcase", apoc_text_camelcase, 1},
    {"apoc.convert.fromjsonlist", apoc_convert_fromjson, 0},
    {"apoc.create.vrelationship", apoc_create_vrelationship, 0},
    {"apoc.map.sortedproperties", apoc_map_sortedproperties, 0},
    {"apoc.number.arabictoroman", apoc_number_arabictoroman, 0},
    {"apoc.number.exact.toexact", apoc_number_exact_toexact, 0},
    {"apoc.number.exact.tofloat", apoc_number_exact_tofloat, 0},
    {"apoc.number.romantoarabic", apoc_number_romantoarabic, 0},
    {"apoc.text.base64urldecode", apoc_text_base64decode, 1},
    {"apoc.text.base64urlencode", apoc_text_base64encode, 1},
    {"apoc.text.decapitalizeall", apoc_text_decapitalizeall, 0},
    {"apoc.text.doublemetaphone", apoc_text_phonetic, 0},
    {"apoc.text.hammingdistance", apoc_text_hammingdistance, 0},
    {"apoc.coll.frequenciesasmap", apoc_coll_frequenciesasmap, 0},
    {"apoc.date.currenttimestamp", apoc_date_currenttimestamp, 0},
    {"apoc.coll.containsallsorted", apoc_coll_containsallsorted, 0},
    {"apoc.coll.isequalcollection", apoc_coll_isequalcollection, 0},
    {"apoc.create.uuidbase64tohex", apoc_create_uuidbase64tohex, 0},
    {"apoc.create.uuidhextobase64", apoc_create_uuidhextobase64, 0},
    {"apoc.number.exact.tointeger", apoc_number_exact_tointeger, 0},
    {"apoc.text.regexgroupsbyname", apoc_text_regexgroupsbyname, 0},
    {"apoc.util.validatepredicate", apoc_util_validatepredicate, 0},
    {"apoc.coll.containsduplicates", apoc_coll_containsduplicates, 0},
    {"apoc.convert.tosortedjsonmap", apoc_convert_tosortedjsonmap, 0},
    {"apoc.temporal.formatduration", apoc_temporal_formatduration, 0},
    {"apoc.coll.duplicateswithcount", apoc_coll_frequencies, 1},
    {"apoc.temporal.tozonedtemporal", apoc_temporal_tozonedtemporal, 0},
    {"apoc.text.jarowinklerdistance", apoc_text_jarowinklerdistance, 0},
    {"apoc.text.levenshteindistance", apoc_text_levenshteindistance, 0},
    {"apoc.text.levenshteinsimilarity", apoc_text_levenshteinsimilarity, 0},
    {"apoc.coll.dropduplicateneighbors", apoc_coll_dropduplicateneighbors, 0},
    {"apoc.text.sorensendicesimilarity", apoc_text_sorensendicesimilarity, 0},
    }};
    // The tails have to be filled in before the sort, because entry_before reads them. Sorted with
    // every tail still 0, a bucket would be in plain name order and the binary search over tails
    // would miss entries.
    for (ApocEntry& e : t) e.tail = tail_word(e.name);
    std::sort(t.begin(), t.end(), entry_before);
    return t;
}();

// Both the size of kBuckets and the upper bound in find_entry follow from this number, so a longer
// function name needs it raised. Names such as apoc.text.sorensendicesimilarity reach it exactly.
constexpr std::size_t kLongestName = 32;

// bucket[n] .. bucket[n + 1] are the entries whose names are n bytes long.
constexpr auto kBuckets = [] {
    // Two slots more than the longest length: one because lengths count from 0, and one so that a
    // 32-byte name still has an upper bound in slot 33.
    std::array<std::size_t, kLongestName + 2> b{};
    for (std::size_t len = 0; len <= kLongestName + 1; ++len) {
        // Finds the first entry whose name has at least len bytes. The two 12-byte names,
        // apoc.version and apoc.map.get, give b[12] = 0 and b[13] = 2. A length that no name has
        // gets two equal bounds, so its range is empty. Starting again from 0 for each length
        // costs nothing at run time, as the whole array is computed by the compiler.
        std::size_t i = 0;
        while (i < kEntries.size() && kEntries[i].name.size() < len) ++i;
        b[len] = i;
    }
    return b;
}();

// A name listed twice would leave one of its rows unreachable, because find_entry returns the
// first match.
constexpr bool names_distinct() {
    for (std::size_t i = 0; i < kEntries.size(); ++i)
        for (std::size_t j = i + 1; j < kEntries.size(); ++j)
            if (kEntries[i].name == kEntries[j].name) return false;
    return true;
}
static_assert(names_distinct(), "every extended function name is listed once");
// The last slot counts the names of at most kLongestName bytes. It equals the size of the table
// only when no name is longer; a longer one would lie past every bucket.
static_assert(kBuckets[kLongestName + 1] == kEntries.size(), "no extended function name is longer than 32 bytes");

// A listed name below kShortestName could never be called, since find_entry turns such lengths
// away before searching.
constexpr bool names_long_enough() {
    for (const ApocEntry& e : kEntries)
        if (e.name.size() < kShortestName) return false;
    return true;
}
static_assert(names_long_enough(), "every extended function name is at least 12 bytes long");

// Returns the entry whose name equals the given one byte for byte, or null. Capitals are not
// folded, so "apoc.text.indexOf" finds nothing and the caller must lower-case first.
const ApocEntry* find_entry(std::string_view name) noexcept {
    // Has to come before everything else: it keeps both bucket indexes inside kBuckets and makes
    // sure that load_tail_word has eight bytes to read.
    if (name.size() > kLongestName || name.size() < kShortestName) return nullptr;
    const ApocEntry* first = kEntries.data() + kBuckets[name.size()];
    const ApocEntry* last = kEntries.data() + kBuckets[name.size() + 1];
    const std::uint64_t tail = load_tail_word(name);
    // Searching by the tail alone is valid because, within one length, the entries are sorted by
    // tail before name. The result is the first entry with this tail, or the place where it would
    // be.
    const ApocEntry* at =
        std::lower_bound(first, last, tail, [](const ApocEntry& e, std::uint64_t t) { return e.tail < t; });
    // Walks over the entries that share the tail. A call of apoc.text.indexof first meets
    // apoc.coll.indexof, fails the comparison and matches on the next step. Comparing name.size()
    // bytes covers the whole of both names, as every entry in the bucket has that length.
    for (; at != last && at->tail == tail; ++at)
        if (std::memcmp(at->name.data(), name.data(), name.size()) == 0) return at;
    return nullptr;
}

}  // namespace

// Uses the same lookup as call_apoc_function, so the two agree on which names exist.
bool is_apoc_function_name(std::string_view name) noexcept { return find_entry(name) != nullptr; }

std::string_view apoc_function_name_at(std::size_t index) noexcept { return kEntries[index].name; }

// Looks the name up, runs its routine and wraps the answer. A name that is not in the table gives
// not_handled, which is distinct from an error, so the caller can tell an unknown function from
// one that failed. The name must already be in lower case.
FunctionOutcome call_apoc_function(std::string_view name, std::span<const Value> args) {
    const ApocEntry* e = find_entry(name);
    if (e == nullptr) return FunctionOutcome::not_handled();
    // The stop can only be asked about after the routine has returned, since helpers such as
    // contains_equal and count_equal end early with an ordinary-looking false or 0 and leave no
    // trace of the stop in the answer itself.
    CypherResult<Value> answer = e->routine(args, e->variant);
    // A routine that gave up because the statement must stop answers the stop instead of what it built.
    if (auto stopped = take_long_work_error()) return FunctionOutcome(std::move(*stopped));
    return FunctionOutcome(std::move(answer));
}

}  // namespace pelmanor
