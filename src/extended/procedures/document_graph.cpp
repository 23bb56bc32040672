#include "extended/procedures/document_graph.h"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "cypher/procedures/procedure_frame.h"
#include "cypher/text/unicode_text.h"
#include "cypher/text_case.h"
#include "cypher/value/value_json.h"
#include "cypher/value/value_store.h"
#include "cypher/value/virtual_ids.h"

namespace pelmanor {

namespace {

CypherError too_deep(std::string_view procedure) {
    return CypherError::runtime(
        fmt::format("{}: the document nests deeper than {} levels", procedure, kDocumentDepthLimit));
}

constexpr std::string_view kFromDocument = "apoc.graph.fromDocument";

CypherError invalid_json(const JsonError& error) {
    return CypherError::semantic(fmt::format("invalid JSON: {}", error.message));
}

Value graph_value(std::vector<Value> nodes, std::vector<Value> relationships) {
    Value::Map value;
    value.insert("name", Value::string("Graph"));
    value.insert("nodes", Value::list(std::move(nodes)));
    value.insert("properties", Value::map({}));
    value.insert("relationships", Value::list(std::move(relationships)));
    return Value::map(std::move(value));
}

CypherResult<void> validate_document(const Value& doc, std::vector<Value>& errors, int depth,
                                     std::string_view procedure) {
    if (depth > kDocumentDepthLimit) return cypher_fail(too_deep(procedure));
    if (doc.is(ValueKind::List)) {
        for (const Value& element : doc.as_list())
            if (auto ok = validate_document(element, errors, depth + 1, procedure); !ok) return ok;
        return {};
    }
    if (!doc.is(ValueKind::Map)) return {};
    const Value::Map& map = doc.as_map();
    Value::List missing;
    if (!map.contains("id")) missing.push_back(Value::string("id"));
    if (!map.contains("type")) missing.push_back(Value::string("type"));
    if (!missing.empty()) {
        Value::Map record;
        record.insert("message", Value::string("The object needs the following field(s)"));
        record.insert("missing", Value::list(std::move(missing)));
        errors.push_back(Value::map(std::move(record)));
    }
    for (const auto& [key, value] : map)
        if (auto ok = validate_document(value, errors, depth + 1, procedure); !ok) return ok;
    return {};
}

bool holds_object(const Value& v) {
    if (v.is(ValueKind::Map)) return true;
    if (!v.is(ValueKind::List)) return false;
    for (const Value& element : v.as_list())
        if (element.is(ValueKind::Map)) return true;
    return false;
}

// The graph built from a document, which it takes apart: property values are moved out of the document.
struct DocumentGraph {
    std::vector<Value> nodes;
    std::vector<Value> relationships;
    // The relationship type of each key met so far (keys repeat from object to object).
    absl::flat_hash_map<std::string, std::string> types;
};

using SharedNode = std::shared_ptr<const NodeValue>;

CypherResult<SharedNode> document_node(Value& object, DocumentGraph& graph, int depth, std::string_view procedure);

// The relationship to a new child carries both its ends: the parent's record, still being filled (it is not
// read before the graph is finished), and the child's finished one.
CypherResult<void> add_child(const SharedNode& parent, const std::string& key, Value& child, DocumentGraph& graph,
                             int depth, std::string_view procedure) {
    auto made = document_node(child, graph, depth + 1, procedure);
    if (!made) return cypher_fail(std::move(made.error()));
    auto type = graph.types.find(key);
    if (type == graph.types.end()) type = graph.types.emplace(key, full_upper(key)).first;
    EdgeValue edge;
    edge.id = next_virtual_id();
    edge.edge_type = type->second;
    edge.source = parent->id;
    edge.target = (*made)->id;
    edge.source_node = parent;
    edge.target_node = std::move(*made);
    graph.relationships.push_back(Value::edge(std::move(edge)));
    return {};
}

// A document value as a property; the common scalars are moved, not copied.
std::optional<PropertyValue> document_property(Value& value) {
    switch (value.kind()) {
        case ValueKind::String: return PropertyValue(std::move(value.mut_string()));
        case ValueKind::Integer: return PropertyValue(value.as_int());
        case ValueKind::Float: return PropertyValue(value.as_float());
        case ValueKind::Bool: return PropertyValue(value.as_bool());
        default: return property_from_value(value);
    }
}

CypherResult<SharedNode> document_node(Value& object, DocumentGraph& graph, int depth, std::string_view procedure) {
    if (depth > kDocumentDepthLimit) return cypher_fail(too_deep(procedure));
    auto record = std::make_shared<NodeValue>();
    NodeValue& node = *record;
    node.id = next_virtual_id();
    Value::Map& map = object.mut_map();
    const Value* type = map.find("type");
    node.labels.push_back(type != nullptr && type->is(ValueKind::String) ? type->as_string() : "Node");
    // The map's keys come in order: each property goes in at the end of the node's map.
    for (auto& [key, value] : map) {
        if (value.is(ValueKind::Map)) {
            if (auto ok = add_child(record, key, value, graph, depth, procedure); !ok) return cypher_fail(std::move(ok.error()));
        } else if (holds_object(value)) {
            for (Value& element : value.mut_list())
                if (element.is(ValueKind::Map))
                    if (auto ok = add_child(record, key, element, graph, depth + 1, procedure); !ok)
                        return cypher_fail(std::move(ok.error()));
        } else if (value.is(ValueKind::Null)) {
            continue;  // a missing value, not a property
        } else if (auto property = document_property(value)) {
            node.properties.insert_or_assign(node.properties.end(), key, std::move(*property));
        }
    }
    graph.nodes.push_back(Value::node(record));
    return SharedNode(std::move(record));
}

// The graph of a document read straight from its JSON text, with no document value in between: each object
// becomes a pending node as the text goes by (its scalar entries moved into the node's properties, its
// objects read as pending children), and when a top-level object ends its nodes and relationships are
// numbered. The answers are those of the walk over the document value: of a repeated key the last entry
// counts, children follow the byte order of their keys, a node is numbered before its children and a
// relationship after its child's subtree. The ids are taken from the process counter only once the whole
// text has been read, so a damaged text uses none. The reader's nesting limit bounds the recursion here.
//
// The nodes' records and labels and the relationships are made at the very end, each kind together: the
// graph's memory then lies in long runs, which the allocator takes back far faster when the graph is dropped
// than records scattered between the properties.
class TextDocumentGraph {
  public:
    explicit TextDocumentGraph(std::string_view text) : cursor_(text) {}

    CypherResult<Value> build() {
        const char first = cursor_.peek();
        if (first == '{') {
            if (!root()) return invalid();
        } else if (first == '[') {
            JsonStep step = cursor_.enter_array();
            while (step == JsonStep::Next) {
                if (cursor_.peek() == '{') {
                    if (!root()) return invalid();
                } else if (Value ignored; !cursor_.read_value(ignored)) {
                    return invalid();
                }
                step = cursor_.next_element();
            }
            if (step == JsonStep::Failed) return invalid();
        } else if (Value ignored; !cursor_.read_value(ignored)) {
            return invalid();
        }
        if (!cursor_.finish()) return invalid();
        const std::uint64_t base = reserve_virtual_ids(count_);
        std::vector<Value> nodes;
        nodes.reserve(node_count_);
        for (std::vector<Done>& block : done_) {
            for (Done& done : block) {
                done.node.id += base;
                done.node.labels.push_back(std::move(done.label));
                nodes.push_back(Value::node(std::move(done.node)));
            }
            std::vector<Done>().swap(block);
        }
        std::vector<Value> relationships;
        relationships.reserve(edges_.size());
        for (const Edge& e : edges_) {
            EdgeValue edge;
            edge.id = base + e.id;
            edge.edge_type = keys_[e.key].second;
            edge.source = base + e.source;
            edge.target = base + e.target;
            edge.source_node = nodes[e.source_at].shared_node();
            edge.target_node = nodes[e.target_at].shared_node();
            relationships.push_back(Value::edge(std::move(edge)));
        }
        return graph_value(std::move(nodes), std::move(relationships));
    }

  private:
    // A child of a pending node: the key it was found under (an index into keys_) and its pending node.
    struct Link {
        std::uint32_t key;
        std::uint32_t child;
    };
    struct Pending {
        NodeValue node;  // unlabelled until the end
        std::string label;
        std::vector<Link> links;
    };
    struct Done {
        NodeValue node;
        std::string label;
    };
    // A relationship: its id, key (index into keys_) and ends, numbered from zero like the nodes, and the
    // positions of its ends in the node list.
    struct Edge {
        std::uint64_t id;
        std::uint32_t key;
        std::uint64_t source;
        std::uint64_t target;
        std::size_t source_at;
        std::size_t target_at;
    };
    // A numbered node: its id and its position in the node list.
    struct Emitted {
        std::uint64_t id;
        std::size_t at;
    };

    CypherResult<Value> invalid() const {
        return cypher_fail(invalid_json(*cursor_.error()));
    }

    // A pending node for the next object; the records of earlier top-level objects are reused.
    std::uint32_t take_pending() {
        if (used_ == pending_.size()) {
            pending_.emplace_back();
        } else {
            Pending& p = pending_[used_];
            p.node.labels.clear();
            p.node.properties.clear();
            p.links.clear();
        }
        return static_cast<std::uint32_t>(used_++);
    }

    std::uint32_t key_index(const std::string& key) {
        auto found = key_index_.find(key);
        if (found != key_index_.end()) return found->second;
        const auto index = static_cast<std::uint32_t>(keys_.size());
        keys_.emplace_back(key, full_upper(key));
        key_index_.emplace(key, index);
        return index;
    }

    // A later entry of the same key replaces the children an earlier one gave.
    void drop_children(std::uint32_t at, const std::string& key) {
        std::vector<Link>& links = pending_[at].links;
        std::erase_if(links, [&](const Link& link) { return keys_[link.key].first == key; });
    }

    void set_property(std::uint32_t at, std::string& key, std::optional<PropertyValue> property) {
        PropertyValue::Map& properties = pending_[at].node.properties;
        if (property) {
            properties.insert_or_assign(std::move(key), std::move(*property));
        } else {
            properties.erase(key);
        }
    }

    bool child(std::uint32_t at, std::uint32_t key) {
        const std::uint32_t index = take_pending();
        if (!object(index)) return false;
        pending_[at].links.push_back({key, index});
        return true;
    }

    // The object ahead into the pending node `at`.
    bool object(std::uint32_t at) {
        std::string key;
        JsonStep step = cursor_.enter_object(key);
        while (step == JsonStep::Next) {
            const char first = cursor_.peek();
            if (first == '{') {
                drop_children(at, key);
                pending_[at].node.properties.erase(key);
                if (!child(at, key_index(key))) return false;
            } else if (first == '[') {
                if (!list_entry(at, key)) return false;
            } else {
                Value value;
                if (!cursor_.read_value(value)) return false;
                drop_children(at, key);
                set_property(at, key, value.is_null() ? std::nullopt : document_property(value));
            }
            step = cursor_.next_key(key);
        }
        if (step != JsonStep::End) return false;
        const PropertyValue::Map& properties = pending_[at].node.properties;
        const auto type = properties.find("type");
        pending_[at].label = type != properties.end() && type->second.kind() == PropertyKind::String
                                 ? type->second.as_string()
                                 : std::string("Node");
        return true;
    }

    // A list entry: its objects are children and its other elements dropped; a list without objects is a
    // property.
    bool list_entry(std::uint32_t at, std::string& key) {
        drop_children(at, key);
        bool holds_object = false;
        Value::List elements;
        JsonStep step = cursor_.enter_array();
        while (step == JsonStep::Next) {
            if (cursor_.peek() == '{') {
                holds_object = true;
                if (!child(at, key_index(key))) return false;
            } else {
                elements.emplace_back();
                if (!cursor_.read_value(elements.back())) return false;
            }
            step = cursor_.next_element();
        }
        if (step == JsonStep::Failed) return false;
        if (holds_object) {
            pending_[at].node.properties.erase(key);
        } else {
            set_property(at, key, property_from_value(Value::list(std::move(elements))));
        }
        return true;
    }

    bool root() {
        used_ = 0;
        const std::uint32_t index = take_pending();
        if (!object(index)) return false;
        emit(index);
        return true;
    }

    // Numbers the pending node and its subtree (ids counted from zero until the end). A node takes its place
    // in the node list after its subtree, so the relationships to its children learn their start's position
    // last: they wait on `open_edges_`, where the children's own relationships come and go above them.
    Emitted emit(std::uint32_t at) {
        const std::uint64_t id = count_++;
        std::vector<Link>& links = pending_[at].links;
        // Children of one key keep their text order, which is the order of their pending nodes.
        if (links.size() > 1)
            std::sort(links.begin(), links.end(), [&](const Link& a, const Link& b) {
                if (a.key != b.key) return keys_[a.key].first < keys_[b.key].first;
                return a.child < b.child;
            });
        for (const Link& link : links) {
            const Emitted target = emit(link.child);
            open_edges_.push_back(edges_.size());
            edges_.push_back({count_++, link.key, id, target.id, 0, target.at});
        }
        // Handed-out nodes stay where they are put until the end: blocks, never moved by growing.
        if (done_.empty() || done_.back().size() == kDoneBlock) {
            done_.emplace_back();
            done_.back().reserve(kDoneBlock);
        }
        Pending& pending = pending_[at];
        pending.node.id = id;
        done_.back().push_back({std::move(pending.node), std::move(pending.label)});
        const std::size_t position = node_count_++;
        for (std::size_t i = open_edges_.size() - links.size(); i < open_edges_.size(); ++i)
            edges_[open_edges_[i]].source_at = position;
        open_edges_.resize(open_edges_.size() - links.size());
        return {id, position};
    }

    JsonCursor cursor_;
    std::vector<Pending> pending_;
    std::size_t used_ = 0;
    // Each key found holding children, with its relationship type.
    std::vector<std::pair<std::string, std::string>> keys_;
    absl::flat_hash_map<std::string, std::uint32_t> key_index_;
    std::uint64_t count_ = 0;
    static constexpr std::size_t kDoneBlock = 4096;
    std::vector<std::vector<Done>> done_;
    std::size_t node_count_ = 0;
    std::vector<Edge> edges_;
    std::vector<std::size_t> open_edges_;
};

}  // namespace

CypherResult<Value> document_graph_from_value(Value doc) {
    DocumentGraph graph;
    auto build = [&](Value& object) -> CypherResult<void> {
        if (!object.is(ValueKind::Map)) return {};
        auto made = document_node(object, graph, 0, kFromDocument);
        if (!made) return cypher_fail(std::move(made.error()));
        return {};
    };
    if (doc.is(ValueKind::List)) {
        // Each element's remains are given back at once, so that the next element's nodes reuse their room.
        for (Value& element : doc.mut_list()) {
            if (auto ok = build(element); !ok) return cypher_fail(std::move(ok.error()));
            element = Value();
        }
    } else if (auto ok = build(doc); !ok) {
        return cypher_fail(std::move(ok.error()));
    }
    return graph_value(std::move(graph.nodes), std::move(graph.relationships));
}

CypherResult<Value> document_graph_from_json(std::string_view text) {
    return TextDocumentGraph(text).build();
}

CypherResult<std::vector<Row>> apoc_graph_document(const ProcedureInvocation& call) {
    const bool validate = ascii_lower(call.name).ends_with("validatedocument");
    const std::string procedure(validate ? std::string_view("apoc.graph.validateDocument") : kFromDocument);
    return run_procedure_per_row(call, [&](const Row& input) -> CypherResult<std::vector<ProcedureRecord>> {
        auto arg = procedure_argument_value(call, 0, input);
        if (!arg) return cypher_fail(std::move(arg.error()));
        Value doc = std::move(*arg);
        std::vector<ProcedureRecord> records;
        if (validate) {
            if (doc.is(ValueKind::String)) {
                auto parsed = value_from_json_text(doc.as_string());
                if (!parsed) return cypher_fail(invalid_json(parsed.error()));
                doc = std::move(*parsed);
            }
            std::vector<Value> errors;
            if (auto ok = validate_document(doc, errors, 0, procedure); !ok) return cypher_fail(std::move(ok.error()));
            for (Value& e : errors) records.push_back({{"row", std::move(e)}});
            return records;
        }
        auto graph = doc.is(ValueKind::String) ? document_graph_from_json(doc.as_string())
                                               : document_graph_from_value(std::move(doc));
        if (!graph) return cypher_fail(std::move(graph.error()));
        ProcedureRecord record;
        record.emplace_back("graph", std::move(*graph));
        records.push_back(std::move(record));
        return records;
    });
}

}  // namespace pelmanor
