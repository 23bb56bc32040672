// Schema changes of the write transaction: property, composite and edge indexes, constraints, and the
// vector, full-text, point and text indexes. Every change made here is logged so that recovery builds
// it again, and keeps an undo entry so that rollback takes it back.
#include <fmt/format.h>

#include "core/graph/graph.h"
#include "core/storage/catalog.h"
#include "core/storage/snapshot.h"
#include "core/tx/transaction.h"

namespace pelmanor {

namespace {

// Indexed by the numeric value of a constraint's property type, so the order here must follow that
// enumeration: entry 0 is STRING, entry 5 is DATE, entry 11 is LIST. constraint_kind_text checks
// the bound before it reads, so a type added to the enumeration without a name here shows as "?".
constexpr const char* kPropertyTypeNames[] = {"STRING",         "INTEGER",        "FLOAT",      "BOOLEAN",
                                              "POINT",          "DATE",           "LOCAL TIME", "ZONED TIME",
                                              "LOCAL DATETIME", "ZONED DATETIME", "DURATION",   "LIST"};

// Indexed by the analyzer's numeric value in create_fulltext_index, which writes the name found
// here into the logged operation. Index 1 is logged as "english"; moving entries would log an
// analyzer under another one's name.
constexpr const char* kAnalyzerNames[] = {"standard", "english", "keyword", "whitespace", "simple"};

// Packs the kind, the value type and the node or edge side into the one byte that the logged
// CreateConstraint carries. That operation has no separate field for the side or the type, so two
// different constraints must never share a code.
std::uint8_t constraint_code(ConstraintKind kind, bool on_edges) {
    std::uint8_t code = 0;
    switch (kind.tag) {
        case ConstraintKind::Tag::Unique: code = kUniqueConstraintCode; break;
        case ConstraintKind::Tag::Exists: code = kExistsConstraintCode; break;
        case ConstraintKind::Tag::NodeKey: code = kNodeKeyConstraintCode; break;
        case ConstraintKind::Tag::PropertyType:
            // A type constraint takes a range of codes rather than one: the type's number is added
            // to the base. Type number 3 becomes base + 3, so the constants of the other kinds
            // have to stay outside that range.
            code = static_cast<std::uint8_t>(kPropertyTypeConstraintCodeBase +
                                             static_cast<std::uint8_t>(kind.type));
            break;
    }
    // The edge side is a shift of the whole code: the same type number 3 on edges becomes base + 3
    // + offset. The sum is cut back to eight bits, so the largest node code plus the offset must
    // still fit in a byte.
    return on_edges ? static_cast<std::uint8_t>(code + kEdgeConstraintCodeOffset) : code;
}

// Turns an id into text that undo entries can own. An id at or past the interner's length yields
// an empty string instead of a lookup out of range.
std::string interned_name(const Interner& interner, InternId id) {
    return id < interner.len() ? interner.name(id) : std::string();
}

std::vector<std::string> copy_names(std::span<const std::string> names) {
    return std::vector<std::string>(names.begin(), names.end());
}

// Whether the catalog, with the definition just registered, still fits the one page a checkpoint
// writes it to. When not, `take_back` removes the definition again and the creation fails with
// RecordTooLarge, so that no checkpoint can fail on it forever (a long index or constraint name). Every
// index and constraint kind goes through it, by a live write and by log replay alike.
template <typename TakeBack>
CoreResult<void> keep_if_catalog_fits(const Graph& g, TakeBack take_back) {
    // The catalog is captured from the graph after the new definition went in, so the check covers
    // it together with every definition already there. That is why callers register first and ask
    // afterwards.
    auto records = encode_catalog_records(GraphSnapshot::capture(g).catalog);
    // A catalog that cannot be encoded counts as one that does not fit: the encoding error becomes
    // the result and the definition is taken back too.
    CoreResult<void> fits = records ? catalog_records_fit(*records) : core_fail(std::move(records.error()));
    // The caller is told why the catalog did not fit; the outcome of the removal itself is not
    // reported. Callers run this before they push an undo entry or a logged operation, so a
    // refused creation leaves neither behind.
    if (!fits) (void)take_back();
    return fits;
}

}  // namespace

// Gives the text form of a kind, which drop_constraint keeps in its undo entry. Three kinds have
// fixed words; PropertyType leaves the switch and is built below from its type number, so 5 gives
// "type:DATE" and 12 gives "type:?".
std::string constraint_kind_text(ConstraintKind kind) {
    switch (kind.tag) {
        case ConstraintKind::Tag::Unique: return "unique";
        case ConstraintKind::Tag::Exists: return "exists";
        case ConstraintKind::Tag::NodeKey: return "node_key";
        case ConstraintKind::Tag::PropertyType: break;
    }
    const auto t = static_cast<std::size_t>(kind.type);
    return fmt::format("type:{}", t < std::size(kPropertyTypeNames) ? kPropertyTypeNames[t] : "?");
}

// ---- property and composite indexes ------------------------------------------------------------------

CoreResult<void> WriteTransaction::create_index(std::string_view name, std::string_view label,
                                                std::string_view key) {
    if (auto open = check_open(); !open) return open;
    // Opened only once the transaction is known to be open, and held until the method returns. The
    // graph change, the catalog check, a possible removal, the undo entry and the logged operation
    // therefore all fall inside one window. The other creations in this file follow the same
    // order.
    WriterWindow window(state_);
    if (auto ok = state_.graph.create_index(name, label, key); !ok) return ok;
    // The removal calls the graph directly, not this class's own drop_index, which would record an
    // undo entry and a DropIndex operation for an index that never counted as created.
    if (auto ok = keep_if_catalog_fits(state_.graph, [&] { return state_.graph.drop_index(name); }); !ok)
        return ok;
    // Reached only when the index exists and the catalog fits. The entry needs no more than the
    // name, because taking a creation back is a drop by name.
    undo_log_.push_back(undo::IndexCreated{std::string(name)});
    push_op(logop::CreateIndex{std::string(name), std::string(label), std::string(key)});
    return {};
}

// Logged as CreateIndex (CreateEdgeIndex on edges) with the key names joined, so that recovery builds
// it again and a later drop of it replays.
CoreResult<void> WriteTransaction::create_composite_index(std::string_view name, std::string_view target,
                                                          std::span<const std::string> keys, bool on_edges) {
    if (auto open = check_open(); !open) return open;
    // The log has a single key field, so the names travel as one string. drop_index splits the
    // interned key of an index by the matching function to get the separate names back.
    std::string joined = join_composite_keys(keys);
    WriterWindow window(state_);
    if (auto ok = state_.graph.create_composite_index(name, target, keys, on_edges); !ok) return ok;
    // Edge indexes and node property indexes are dropped through different graph calls, so the
    // removal has to pick the same side as the creation did.
    if (auto ok = keep_if_catalog_fits(state_.graph,
                                       [&] {
                                           return on_edges ? state_.graph.drop_edge_index(name)
                                                           : state_.graph.drop_index(name);
                                       });
        !ok) {
        return ok;
    }
    // The undo entry and the logged operation must name the same side as well; an IndexCreated
    // entry for an edge index would look for it among the node indexes. Only one branch runs, so
    // the joined string is moved once.
    if (on_edges) {
        undo_log_.push_back(undo::EdgeIndexCreated{std::string(name)});
        push_op(logop::CreateEdgeIndex{std::string(name), std::string(target), std::move(joined)});
    } else {
        undo_log_.push_back(undo::IndexCreated{std::string(name)});
        push_op(logop::CreateIndex{std::string(name), std::string(target), std::move(joined)});
    }
    return {};
}

CoreResult<void> WriteTransaction::drop_index(std::string_view name) {
    if (auto open = check_open(); !open) return open;
    Graph& g = state_.graph;
    // The pointer leads into the graph's own index registry and must not be used once the index is
    // dropped. Everything the undo needs is copied out as text first.
    const PropertyIndex* index = g.property_indexes().find_by_name(name);
    // An unknown name is refused before the window opens, with nothing changed or recorded.
    if (index == nullptr) return core_fail(CoreError::index_error(fmt::format("index '{}' not found", name)));
    undo::IndexDropped before{std::string(name), interned_name(g.interner(), index->label),
                              split_composite_keys(interned_name(g.interner(), index->key))};
    // Allocated while the index is still in place, so running out of memory here leaves the graph
    // as it was. After the drop only the pointer is moved into the undo log. The other drops below
    // do the same.
    auto undo_entry = std::make_unique<decltype(before)>(std::move(before));
    WriterWindow window(state_);
    // On failure the prepared entry is simply discarded. Pushing it before the drop succeeded
    // would make a rollback create an index that is still there.
    if (auto ok = g.drop_index(name); !ok) return ok;
    undo_log_.push_back(std::move(undo_entry));
    push_op(logop::DropIndex{std::string(name)});
    return {};
}

// ---- constraints -------------------------------------------------------------------------------------

CoreResult<void> WriteTransaction::create_node_constraint(std::string_view name, std::string_view label,
                                                          std::string_view key, ConstraintKind kind) {
    if (auto open = check_open(); !open) return open;
    // Node and edge constraints share the CreateConstraint operation, and its target field holds
    // either a label or an edge type. The code is what tells them apart at replay, so the side
    // passed here must match the graph call below.
    const std::uint8_t code = constraint_code(kind, false);
    WriterWindow window(state_);
    if (auto ok = state_.graph.create_node_constraint(name, label, key, kind); !ok) return ok;
    // As with indexes, the constraint is registered first and dropped straight from the graph if
    // the catalog no longer fits, so neither log hears of it.
    if (auto ok = keep_if_catalog_fits(state_.graph, [&] { return state_.graph.drop_constraint(name); });
        !ok) {
        return ok;
    }
    undo_log_.push_back(undo::ConstraintCreated{std::string(name)});
    push_op(logop::CreateConstraint{std::string(name), std::string(label), std::string(key), code});
    return {};
}

CoreResult<void> WriteTransaction::create_edge_constraint(std::string_view name, std::string_view edge_type,
                                                          std::string_view key, ConstraintKind kind) {
    if (auto open = check_open(); !open) return open;
    // True adds the edge offset: a unique constraint is coded as kUniqueConstraintCode here plus
    // kEdgeConstraintCodeOffset, while create_node_constraint logs the bare value.
    const std::uint8_t code = constraint_code(kind, true);
    WriterWindow window(state_);
    if (auto ok = state_.graph.create_edge_constraint(name, edge_type, key, kind); !ok) return ok;
    if (auto ok = keep_if_catalog_fits(state_.graph, [&] { return state_.graph.drop_constraint(name); });
        !ok) {
        return ok;
    }
    // The undo entry does not record the side, unlike the one for indexes, because constraints of
    // both sides are dropped by name through the same drop_constraint.
    undo_log_.push_back(undo::ConstraintCreated{std::string(name)});
    push_op(logop::CreateConstraint{std::string(name), std::string(edge_type), std::string(key), code});
    return {};
}

CoreResult<void> WriteTransaction::create_composite_constraint(std::string_view name, std::string_view target,
                                                               std::span<const std::string> keys,
                                                               ConstraintKind kind, bool on_edges) {
    if (auto open = check_open(); !open) return open;
    // One method serves both sides here, so the flag goes both into the code and into the graph
    // call; the two must agree for replay to build the constraint on the right side.
    const std::uint8_t code = constraint_code(kind, on_edges);
    // The joined names go into the same key field that a single-key constraint uses, so the log
    // needs no separate operation for composite constraints.
    std::string joined = join_composite_keys(keys);
    WriterWindow window(state_);
    if (auto ok = state_.graph.create_composite_constraint(name, target, keys, kind, on_edges); !ok)
        return ok;
    if (auto ok = keep_if_catalog_fits(state_.graph, [&] { return state_.graph.drop_constraint(name); });
        !ok) {
        return ok;
    }
    undo_log_.push_back(undo::ConstraintCreated{std::string(name)});
    push_op(logop::CreateConstraint{std::string(name), std::string(target), std::move(joined), code});
    return {};
}

CoreResult<void> WriteTransaction::drop_constraint(std::string_view name) {
    if (auto open = check_open(); !open) return open;
    Graph& g = state_.graph;
    const Constraint* found = nullptr;
    // Constraints are searched one by one by name, over nodes and edges together. The pointer
    // found leads into the graph's own list, so it is good only until the drop below.
    for (const Constraint& c : g.constraints().constraints()) {
        if (c.name == name) {
            found = &c;
            break;
        }
    }
    if (found == nullptr) {
        return core_fail(CoreError::constraint_error(fmt::format("constraint `{}` not found", name)));
    }
    // The entry keeps the names as text and also a full copy of the constraint. The key list
    // starts empty and is filled just below.
    undo::ConstraintDropped before{std::string(name),
                                   interned_name(g.interner(), found->target),
                                   {},
                                   constraint_kind_text(found->kind),
                                   found->kind,
                                   found->on_edges,
                                   *found};
    // The first key is stored apart from the others, so the list is put together in order: a
    // constraint with key a and further key b gives {a, b}. A single-key constraint has no further
    // keys and gives {a}.
    before.keys.push_back(interned_name(g.interner(), found->key));
    for (InternId k : found->further_keys) before.keys.push_back(interned_name(g.interner(), k));
    // The property index that serves a unique constraint goes with it.
    std::unique_ptr<undo::IndexDropped> backing;
    // The backing index is found only through its derived name: constraint "person_id" looks for
    // "__constraint_person_id". This prefix must stay the same as the one the index was created
    // under, or the index would be dropped with no undo entry.
    const std::string backing_name = fmt::format("__constraint_{}", name);
    // A constraint without such an index leaves the pointer null, and only the constraint's own
    // entry is pushed later. The definition has to be read now, since it cannot be looked up after
    // the drop.
    if (const PropertyIndex* index = g.property_indexes().find_by_name(backing_name)) {
        backing = std::make_unique<undo::IndexDropped>(
            undo::IndexDropped{backing_name, interned_name(g.interner(), index->label),
                               split_composite_keys(interned_name(g.interner(), index->key))});
    }
    auto undo_entry = std::make_unique<undo::ConstraintDropped>(std::move(before));
    WriterWindow window(state_);
    if (auto ok = g.drop_constraint(name); !ok) return ok;
    // The second lookup confirms that the index really went with the constraint; if it is still
    // there, undoing its removal would create it twice. Entries are undone last to first, so the
    // constraint's entry, pushed after this one, is undone before it.
    if (backing && g.property_indexes().find_by_name(backing_name) == nullptr) {
        undo_log_.push_back(std::move(backing));
    }
    undo_log_.push_back(std::move(undo_entry));
    // The removal of the backing index is not logged by itself: replay runs this same operation,
    // and the index goes with the constraint again.
    push_op(logop::DropConstraint{std::string(name)});
    return {};
}

// ---- edge indexes ------------------------------------------------------------------------------------

CoreResult<void> WriteTransaction::create_edge_index(std::string_view name, std::string_view edge_type,
                                                     std::optional<std::string_view> key) {
    if (auto open = check_open(); !open) return open;
    WriterWindow window(state_);
    // The key is optional: without one the index covers the edge type alone. The missing key is
    // passed on as such to the graph and to the log, not turned into an empty name.
    if (auto ok = state_.graph.create_edge_index(name, edge_type, key); !ok) return ok;
    if (auto ok = keep_if_catalog_fits(state_.graph, [&] { return state_.graph.drop_edge_index(name); });
        !ok) {
        return ok;
    }
    undo_log_.push_back(undo::EdgeIndexCreated{std::string(name)});
    // The views belong to the caller, while the operation stays in the list after this call
    // returns, so the text is copied, the key only when there is one.
    push_op(logop::CreateEdgeIndex{std::string(name), std::string(edge_type),
                                   key ? std::optional<std::string>(std::string(*key)) : std::nullopt});
    return {};
}

CoreResult<void> WriteTransaction::drop_edge_index(std::string_view name) {
    if (auto open = check_open(); !open) return open;
    Graph& g = state_.graph;
    // The iterator points into the graph's registry, so the type and key names are read through it
    // before the drop removes the entry.
    const auto& names = g.edge_indexes().names();
    auto it = names.find(absl_view(name));
    if (it == names.end()) {
        return core_fail(CoreError::index_error(fmt::format("edge index '{}' not found", name)));
    }
    undo::EdgeIndexDropped before{std::string(name), interned_name(g.interner(), it->second.edge_type),
                                  std::nullopt};
    // The key id means something only when the index is keyed. Otherwise the property stays
    // nullopt, so that undo restores an index on the type alone and not one on whatever name the
    // unused id maps to.
    if (it->second.keyed) before.property = interned_name(g.interner(), it->second.key);
    auto undo_entry = std::make_unique<decltype(before)>(std::move(before));
    WriterWindow window(state_);
    if (auto ok = g.drop_edge_index(name); !ok) return ok;
    undo_log_.push_back(std::move(undo_entry));
    push_op(logop::DropEdgeIndex{std::string(name)});
    return {};
}

// ---- vector, full-text, point and text indexes ---------------------------------------------------------

CoreResult<void> WriteTransaction::create_vector_index(std::string_view name, std::string_view label,
                                                       std::string_view key, std::uint64_t dimensions,
                                                       VectorSimilarity similarity,
                                                       const VectorIndexParams& params) {
    if (auto open = check_open(); !open) return open;
    WriterWindow window(state_);
    if (auto ok = state_.graph.create_vector_index(name, label, key, dimensions, similarity, params); !ok) {
        return ok;
    }
    if (auto ok = keep_if_catalog_fits(state_.graph, [&] { return state_.graph.drop_vector_index(name); }); !ok)
        return ok;
    // The vector, full-text, point and text indexes share this entry type; the kind says which of
    // the four a rollback has to drop from, so it must match the graph call above.
    undo_log_.push_back(undo::SecondaryIndexCreated{undo::SecondaryKind::Vector, std::string(name)});
    // The similarity is logged as a word: 1 becomes "euclidean" and any other value "cosine". The
    // four parameters are written by position, so their order matters, and quantization is reduced
    // to a byte of 0 or 1.
    push_op(logop::CreateVectorIndex{std::string(name),
                                     std::string(label),
                                     std::string(key),
                                     dimensions,
                                     similarity == 1 ? "euclidean" : "cosine",
                                     {params.p[0], params.p[1], params.p[2], params.p[3]},
                                     static_cast<std::uint8_t>(params.quantization ? 1 : 0)});
    return {};
}

CoreResult<void> WriteTransaction::drop_vector_index(std::string_view name) {
    if (auto open = check_open(); !open) return open;
    Graph& g = state_.graph;
    undo::SecondaryIndexDropped before;
    before.kind = undo::SecondaryKind::Vector;
    before.name = std::string(name);
    const auto& reg = g.vector_index_registry();
    // A name missing from the registry is not refused here. The entry then holds only its kind and
    // name, and the result of the graph's drop below decides whether it is recorded at all.
    if (auto it = reg.find(absl_view(name)); it != reg.end()) {
        // An undo builds the index again with its own parameters.
        before.labels.push_back(interned_name(g.interner(), it->second->label));
        before.keys.push_back(interned_name(g.interner(), it->second->key));
        before.dimensions = it->second->dimensions;
        // Dimensions, similarity and parameters are not held anywhere in the DropVectorIndex
        // operation, which carries just the name; this entry is the only place the transaction
        // keeps them for a rollback.
        before.similarity = it->second->similarity;
        before.params = it->second->params;
    }
    auto undo_entry = std::make_unique<decltype(before)>(std::move(before));
    WriterWindow window(state_);
    if (auto ok = g.drop_vector_index(name); !ok) return ok;
    undo_log_.push_back(std::move(undo_entry));
    push_op(logop::DropVectorIndex{std::string(name)});
    return {};
}

CoreResult<void> WriteTransaction::create_fulltext_index(std::string_view name,
                                                         std::span<const std::string> labels,
                                                         std::span<const std::string> keys,
                                                         FulltextAnalyzer analyzer) {
    if (auto open = check_open(); !open) return open;
    WriterWindow window(state_);
    if (auto ok = state_.graph.create_fulltext_index(name, labels, keys, analyzer); !ok) return ok;
    if (auto ok = keep_if_catalog_fits(state_.graph, [&] { return state_.graph.drop_fulltext_index(name); }); !ok)
        return ok;
    undo_log_.push_back(undo::SecondaryIndexCreated{undo::SecondaryKind::Fulltext, std::string(name)});
    // The labels and keys arrive as spans over the caller's storage, so they are copied for the
    // log. The analyzer's number is checked against the name table before it is used as an index.
    push_op(logop::CreateFulltextIndex{std::string(name), copy_names(labels), copy_names(keys),
                                       analyzer < std::size(kAnalyzerNames) ? kAnalyzerNames[analyzer] : ""});
    return {};
}

CoreResult<void> WriteTransaction::drop_fulltext_index(std::string_view name) {
    if (auto open = check_open(); !open) return open;
    Graph& g = state_.graph;
    undo::SecondaryIndexDropped before;
    before.kind = undo::SecondaryKind::Fulltext;
    before.name = std::string(name);
    const auto& reg = g.fulltext_index_registry();
    if (auto it = reg.find(absl_view(name)); it != reg.end()) {
        // Both lists are copied in the registry's order, because a full-text index may cover
        // several labels and several keys. The analyzer goes along, or a rollback could not
        // rebuild the index with the same one.
        for (InternId l : it->second->labels) before.labels.push_back(interned_name(g.interner(), l));
        for (InternId k : it->second->keys) before.keys.push_back(interned_name(g.interner(), k));
        before.analyzer = it->second->analyzer;
    }
    auto undo_entry = std::make_unique<decltype(before)>(std::move(before));
    WriterWindow window(state_);
    if (auto ok = g.drop_fulltext_index(name); !ok) return ok;
    undo_log_.push_back(std::move(undo_entry));
    push_op(logop::DropFulltextIndex{std::string(name)});
    return {};
}

CoreResult<void> WriteTransaction::create_point_index(std::string_view name, std::string_view label,
                                                      std::string_view key) {
    if (auto open = check_open(); !open) return open;
    WriterWindow window(state_);
    if (auto ok = state_.graph.create_point_index(name, label, key); !ok) return ok;
    // The removal must name the point index call: each of these index kinds has its own registry
    // and its own drop in the graph.
    if (auto ok = keep_if_catalog_fits(state_.graph, [&] { return state_.graph.drop_point_index(name); }); !ok)
        return ok;
    undo_log_.push_back(undo::SecondaryIndexCreated{undo::SecondaryKind::Point, std::string(name)});
    push_op(logop::CreatePointIndex{std::string(name), std::string(label), std::string(key)});
    return {};
}

CoreResult<void> WriteTransaction::drop_point_index(std::string_view name) {
    if (auto open = check_open(); !open) return open;
    Graph& g = state_.graph;
    undo::SecondaryIndexDropped before;
    before.kind = undo::SecondaryKind::Point;
    before.name = std::string(name);
    const auto& reg = g.point_index_registry();
    // A point index has exactly one label and one key, but the shared entry type holds lists, so
    // each gets a single element.
    if (auto it = reg.find(absl_view(name)); it != reg.end()) {
        before.labels.push_back(interned_name(g.interner(), it->second->label));
        before.keys.push_back(interned_name(g.interner(), it->second->key));
    }
    auto undo_entry = std::make_unique<decltype(before)>(std::move(before));
    WriterWindow window(state_);
    if (auto ok = g.drop_point_index(name); !ok) return ok;
    undo_log_.push_back(std::move(undo_entry));
    push_op(logop::DropPointIndex{std::string(name)});
    return {};
}

CoreResult<void> WriteTransaction::create_text_index(std::string_view name, std::string_view label,
                                                     std::string_view key) {
    if (auto open = check_open(); !open) return open;
    WriterWindow window(state_);
    if (auto ok = state_.graph.create_text_index(name, label, key); !ok) return ok;
    // Checked before the undo entry and the operation are pushed, so that a text index refused for
    // its size is neither undone on rollback nor replayed by recovery.
    if (auto ok = keep_if_catalog_fits(state_.graph, [&] { return state_.graph.drop_text_index(name); }); !ok)
        return ok;
    undo_log_.push_back(undo::SecondaryIndexCreated{undo::SecondaryKind::Text, std::string(name)});
    push_op(logop::CreateTextIndex{std::string(name), std::string(label), std::string(key)});
    return {};
}

CoreResult<void> WriteTransaction::drop_text_index(std::string_view name) {
    if (auto open = check_open(); !open) return open;
    Graph& g = state_.graph;
    undo::SecondaryIndexDropped before;
    before.kind = undo::SecondaryKind::Text;
    before.name = std::string(name);
    const auto& reg = g.text_index_registry();
    // The registry stores ids; the entry keeps the names themselves, so a rollback can hand them
    // back to a creation that takes text.
    if (auto it = reg.find(absl_view(name)); it != reg.end()) {
        before.labels.push_back(interned_name(g.interner(), it->second->label));
        before.keys.push_back(interned_name(g.interner(), it->second->key));
    }
    auto undo_entry = std::make_unique<decltype(before)>(std::move(before));
    WriterWindow window(state_);
    // Undo entry and logged operation follow only a successful drop, so a failed one leaves
    // rollback and recovery with nothing to do.
    if (auto ok = g.drop_text_index(name); !ok) return ok;
    undo_log_.push_back(std::move(undo_entry));
    push_op(logop::DropTextIndex{std::string(name)});
    return {};
}

}  // namespace pelmanor
