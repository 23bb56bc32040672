// JSON conversion with node references resolved, JSON properties of nodes, content fingerprints and schema
// existence checks.

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "core/graph/constraint.h"
#include "core/graph/graph_view.h"
#include "core/graph/property_index.h"
#include "cypher/eval/label_names.h"
#include "cypher/exec/deadline.h"
#include "cypher/value/json_path.h"
#include "cypher/value/json_writer.h"
#include "cypher/value/value_json.h"
#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"
#include "extended/functions/graph_functions.h"

namespace pelmanor {

namespace {

// Null for an argument that was not passed, so the routines can tell it from a Null value that
// was.
const Value* arg(GraphArgs args, std::size_t i) noexcept { return i < args.size() ? &args[i] : nullptr; }

// Node references become the full nodes the graph holds (Null when it holds none), inside lists and maps
// too; every other value stays as it is.
Value resolve_node_refs(const Value& v, const GraphView& graph) {
    switch (v.kind()) {
        case ValueKind::NodeRef: {
            auto rec = graph.node(v.as_node_ref());
            // A failed lookup and an absent node both become Null, so a dangling reference raises
            // no error.
            if (!rec || *rec == nullptr) return Value();
            return node_value_from_record(graph, **rec);
        }
        case ValueKind::List: {
            Value::List out;
            out.reserve(v.as_list().size());
            // Containers are rebuilt at every level, which finds references at any depth and
            // leaves the argument itself untouched.
            for (const Value& e : v.as_list()) out.push_back(resolve_node_refs(e, graph));
            return Value::list(std::move(out));
        }
        case ValueKind::Map: {
            Value::Map out;
            out.reserve(v.as_map().size());
            // Keys are unchanged and visited in the source map's own order, which is the order
            // push_back_sorted receives them in.
            for (const auto& [k, e] : v.as_map()) out.push_back_sorted(k, resolve_node_refs(e, graph));
            return Value::map(std::move(out));
        }
        // Relationship references and nodes that are already full pass through here unchanged.
        default: return v;
    }
}

std::vector<std::string> excluded_keys(const Value* v) {
    // Anything but a list means that nothing is excluded.
    if (v == nullptr || !v->is(ValueKind::List)) return {};
    return values_to_strings(v->as_list());
}

bool is_excluded(const std::vector<std::string>& excluded, std::string_view key) {
    return std::find(excluded.begin(), excluded.end(), key) != excluded.end();
}

// One MD5 computation fed in pieces.
class Md5 {
  public:
    // The constructor starts the digest, so an object serves exactly one computation.
    Md5() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr); }
    void feed(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }
    // Finishes the digest, so it is called once, after the last feed.
    std::string hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx_.get(), md, &len);
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out(std::size_t{len} * 2, '0');
        for (unsigned int i = 0; i < len; ++i) {
            out[2 * i] = kHex[md[i] >> 4];
            out[2 * i + 1] = kHex[md[i] & 15];
        }
        return out;
    }

  private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

// The stored properties as (key, rendered value) pairs sorted by key, then text, excluded keys left out.
void feed_properties(Md5& md, const CompactProps& block, const GraphView& graph,
                     const std::vector<std::string>& excluded) {
    // Collected first and sorted afterwards, so the order in which a block stores its properties
    // does not reach the fingerprint.
    std::vector<std::pair<std::string, std::string>> pairs;
    NamedEntriesCursor cursor(block, graph);
    while (auto e = cursor.named_entries_next())
        if (!is_excluded(excluded, e->first)) pairs.emplace_back(std::move(e->first), display_value(e->second));
    std::sort(pairs.begin(), pairs.end());
    for (const auto& [k, text] : pairs) {
        // Key and text go in back to back. Any change to what is fed here, or to its order,
        // changes the fingerprints of nodes and relationships that have properties.
        md.feed(k);
        md.feed(text);
    }
}

// Hashes a value by its content: maps entry by entry, nodes and relationships from their stored
// records, anything else through its display text. Lists take that last way and are not descended
// into, so excluded keys do not apply to maps inside them.
std::string fingerprint_md5(const GraphView& graph, const Value& v, const std::vector<std::string>& excluded) {
    Md5 md;
    if (v.is(ValueKind::Map)) {
        for (const auto& [k, e] : v.as_map()) {
            if (is_excluded(excluded, k)) continue;
            md.feed(k);
            // The nested value enters as its own 32-character hexadecimal fingerprint, and the
            // excluded keys apply at that level as well.
            md.feed(fingerprint_md5(graph, e, excluded));
        }
    } else if (const auto node = v.is(ValueKind::Node) || v.is(ValueKind::NodeRef) ? v.node_id() : std::nullopt) {
        // Read from the graph by id even when a full node was passed, so a node and a reference to
        // it give the same result. If the graph holds no such node nothing is fed, and the result
        // is the MD5 of empty input.
        auto rec = graph.node(*node);
        if (rec && *rec != nullptr) {
            std::vector<std::string_view> labels;
            for (const InternId label : (*rec)->labels) labels.push_back(interned_name(graph, label));
            // Sorted by name, since the order of the stored label ids says nothing about content.
            std::sort(labels.begin(), labels.end());
            for (const std::string_view l : labels) md.feed(l);
            feed_properties(md, (*rec)->properties, graph, excluded);
        }
    } else if (const auto edge = v.edge_id()) {
        auto rec = graph.edge(*edge);
        if (rec) {
            // Only the type and the properties count. The endpoints are left out, so two
            // relationships that differ only in the nodes they join have equal fingerprints.
            md.feed(interned_name(graph, (*rec)->edge_type));
            feed_properties(md, (*rec)->properties, graph, excluded);
        }
    } else {
        md.feed(display_value(v));
    }
    return md.hex();
}

// The key names of an index key: the components of a joined name, or the one name.
std::vector<std::string> key_names(const GraphView& graph, InternId key) {
    const std::string_view name = interned_name(graph, key);
    std::vector<std::string> parts = split_composite_key_name(name);
    // An empty split means the name is not a joined one, so it stands as the single key.
    if (parts.empty()) parts.emplace_back(name);
    return parts;
}

}  // namespace

CypherResult<Value> apoc_convert_tojson(GraphArgs args, const GraphView& graph, int) {
    const Value* v = arg(args, 0);
    // A missing argument is converted like Null.
    const JsonDocument doc = value_to_json(v == nullptr ? Value() : resolve_node_refs(*v, graph));
    std::string out;
    out.reserve(128);
    // A document that cannot be written as text gives the string "null" rather than an error.
    if (!json_to_text(doc, out)) return Value::string("null");
    return Value::string(std::move(out));
}

CypherResult<Value> apoc_convert_getjsonproperty(GraphArgs args, const GraphView& graph, int) {
    const auto id = value_as_node_id(arg(args, 0));
    const Value* key = arg(args, 1);
    if (!id || key == nullptr || !key->is(ValueKind::String)) return Value();
    auto p = graph.node_property(*id, key->as_string());
    // A failed lookup and an absent property are both answered with Null.
    if (!p || !*p) return Value();
    const Value text = value_from_property(**p);
    if (!text.is(ValueKind::String)) return Value();
    auto doc = value_from_json_text(text.as_string());
    // Stored text that is not valid JSON is an error, unlike a property that is absent or not a
    // string.
    if (!doc) return cypher_fail(CypherError::semantic(fmt::format("invalid JSON: {}", doc.error().message)));
    const Value* path = arg(args, 2);
    // Without a path, or with an empty one, the whole document is the answer.
    if (path == nullptr || !path->is(ValueKind::String) || path->as_string().empty()) return std::move(*doc);
    return json_path_get(*doc, path->as_string());
}

CypherResult<Value> apoc_hashing_fingerprint(GraphArgs args, const GraphView& graph, int) {
    const Value* v = arg(args, 0);
    // A missing value is hashed as Null. The second argument lists the property keys to leave out.
    return Value::string(fingerprint_md5(graph, v == nullptr ? Value() : *v, excluded_keys(arg(args, 1))));
}

CypherResult<Value> apoc_hashing_fingerprintgraph(GraphArgs args, const GraphView& graph, int) {
    // The excluded keys are the first argument here, as the graph itself is what gets hashed.
    const std::vector<std::string> excluded = excluded_keys(arg(args, 0));
    Md5 md;
    std::vector<std::string> texts;
    for (const NodeId id : graph.node_ids()) {
        // Charged for each node, and again for each relationship below, so that a long scan can be
        // stopped; the error then ends the function without a partial result.
        if (auto ok = charge_work(1); !ok) return cypher_fail(std::move(ok.error()));
        texts.push_back(fingerprint_md5(graph, Value::node_ref(id), excluded));
    }
    // Sorting the fingerprints makes the result independent of node ids and of the order in which
    // the graph lists its nodes.
    std::sort(texts.begin(), texts.end());
    for (const std::string& t : texts) md.feed(t);
    for (const std::string& type : graph.edge_types()) {
        // The buffer is reused, so it must be emptied or the node texts and those of earlier types
        // would be fed again.
        texts.clear();
        for (const EdgeId id : graph.edges_with_type(type)) {
            if (auto ok = charge_work(1); !ok) return cypher_fail(std::move(ok.error()));
            auto rec = graph.edge(id);
            if (!rec) continue;
            // Wrapped as a reference so that fingerprint_md5 takes its relationship branch, which
            // looks the record up again by id.
            const Value ref = Value::edge_ref((*rec)->id, (*rec)->edge_type, (*rec)->source, (*rec)->target);
            texts.push_back(fingerprint_md5(graph, ref, excluded));
        }
        std::sort(texts.begin(), texts.end());
        for (const std::string& t : texts) md.feed(t);
    }
    return Value::string(md.hex());
}

CypherResult<Value> apoc_schema_exists(GraphArgs args, const GraphView& graph, int kind) {
    const Value* target = arg(args, 0);
    const Value* list = arg(args, 1);
    // Malformed arguments give Null, while a well-formed question without a match gives false.
    if (target == nullptr || list == nullptr || !target->is(ValueKind::String) || !list->is(ValueKind::List))
        return Value();
    const std::string& name = target->as_string();
    // Compared as a whole list, so number and order count: ["a", "b"] does not match an index on b
    // and then a.
    const std::vector<std::string> keys = values_to_strings(list->as_list());
    switch (static_cast<SchemaCheck>(kind)) {
        case SchemaCheck::NodeIndex:
            for (const auto& [ids, index] : graph.property_indexes().indexes())
                if (interned_name(graph, index->label) == name && key_names(graph, index->key) == keys)
                    return Value::boolean(true);
            return Value::boolean(false);
        case SchemaCheck::RelationshipIndex:
            for (const auto& [ids, index] : graph.edge_indexes().indexes())
                if (interned_name(graph, index->edge_type) == name && key_names(graph, index->key) == keys)
                    return Value::boolean(true);
            return Value::boolean(false);
        case SchemaCheck::NodeConstraint:
        case SchemaCheck::RelationshipConstraint:
        default: {
            // Any kind other than RelationshipConstraint is treated as a question about nodes.
            const bool on_edges = static_cast<SchemaCheck>(kind) == SchemaCheck::RelationshipConstraint;
            for (const Constraint& c : graph.constraints().constraints()) {
                if (c.on_edges != on_edges || interned_name(graph, c.target) != name) continue;
                // The full key list is the first key followed by the further ones, in the
                // constraint's own order. What sort of constraint it is plays no part in the
                // match.
                std::vector<std::string> names{std::string(interned_name(graph, c.key))};
                for (const InternId k : c.further_keys) names.emplace_back(interned_name(graph, k));
                if (names == keys) return Value::boolean(true);
            }
            return Value::boolean(false);
        }
    }
}

}  // namespace pelmanor
