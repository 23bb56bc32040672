#pragma once
// Logged operations: one change of a write transaction to the graph or its schema, in a form that can be
// applied again to a graph loaded from the last checkpoint, and its archived byte form (the payload of an
// Op record in the logical log).
//
// The archived form is an archive (see core/storage/archive.h and archived_value.h) whose 88-byte root,
// aligned to 8, fills the last 88 bytes of the payload; byte 0 of the root is the tag (the index of the
// kind in LogOp). Root fields by kind (u64 fields at multiples of 8, strings and lists at multiples of 4):
//   CreateNode              id at 8, labels (list of strings) at 16, properties at 24
//   DeleteNode, DeleteEdge  id at 8
//   AddLabel, RemoveLabel   id at 8, label at 16
//   SetNodeProperties,
//   SetEdgeProperties       id at 8, properties at 16
//   CreateEdge              id at 8, source at 16, target at 24, edge type at 32, properties at 40
//   CreateIndex, CreatePointIndex,
//   CreateTextIndex         name at 4, label at 12, property at 20
//   every Drop* kind        name at 4
//   CreateConstraint        name at 4, label or edge type at 12, property at 20, code byte at 28
//   CreateEdgeIndex         name at 4, edge type at 12, optional property (12 bytes) at 20
//   CreateVectorIndex       name at 4, label at 12, property at 20, dimensions u64 at 32, similarity at
//                           40, the four parameter words at 48-79, flag byte at 80
//   CreateFulltextIndex     name at 4, labels at 12, properties (list of strings) at 20, analyzer at 28
// Out-of-line data comes first, in field order, each object's data before the object itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/graph/core_error.h"
#include "core/graph/property_index.h"  // kCompositeKeySeparator
#include "core/graph/types.h"
#include "core/storage/archived_value.h"

namespace pelmanor {

namespace logop {

struct CreateNode {
    NodeId id = 0;
    std::vector<std::string> labels;
    PropertyList properties;
    bool operator==(const CreateNode&) const = default;
};
struct DeleteNode {
    NodeId id = 0;
    bool operator==(const DeleteNode&) const = default;
};
struct AddLabel {
    NodeId id = 0;
    std::string label;
    bool operator==(const AddLabel&) const = default;
};
struct RemoveLabel {
    NodeId id = 0;
    std::string label;
    bool operator==(const RemoveLabel&) const = default;
};
// The node's whole property set after the change.
struct SetNodeProperties {
    NodeId id = 0;
    PropertyList properties;
    bool operator==(const SetNodeProperties&) const = default;
};
struct CreateEdge {
    EdgeId id = 0;
    NodeId source = 0;
    NodeId target = 0;
    std::string edge_type;
    PropertyList properties;
    bool operator==(const CreateEdge&) const = default;
};
struct DeleteEdge {
    EdgeId id = 0;
    bool operator==(const DeleteEdge&) const = default;
};
// The edge's whole property set after the change.
struct SetEdgeProperties {
    EdgeId id = 0;
    PropertyList properties;
    bool operator==(const SetEdgeProperties&) const = default;
};
// A property index; a composite one carries its key names joined by kCompositeKeySeparator.
struct CreateIndex {
    std::string name;
    std::string label;
    std::string property;
    bool operator==(const CreateIndex&) const = default;
};
struct DropIndex {
    std::string name;
    bool operator==(const DropIndex&) const = default;
};
// `label` is the edge type for a constraint on edges; `property` joins the keys of a composite
// constraint with kCompositeKeySeparator; `kind` is the constraint code (the k*ConstraintCode constants).
struct CreateConstraint {
    std::string name;
    std::string label;
    std::string property;
    std::uint8_t kind = 0;
    bool operator==(const CreateConstraint&) const = default;
};
struct DropConstraint {
    std::string name;
    bool operator==(const DropConstraint&) const = default;
};
struct CreateEdgeIndex {
    std::string name;
    std::string edge_type;
    std::optional<std::string> property;
    bool operator==(const CreateEdgeIndex&) const = default;
};
struct DropEdgeIndex {
    std::string name;
    bool operator==(const DropEdgeIndex&) const = default;
};
// `similarity` is the similarity's name ("cosine" or "euclidean"); the parameter words and the flag are
// the vector index's construction parameters, carried unchanged.
struct CreateVectorIndex {
    std::string name;
    std::string label;
    std::string property;
    std::uint64_t dimensions = 0;
    std::string similarity;
    std::array<std::uint64_t, 4> parameters{};
    std::uint8_t flag = 0;
    bool operator==(const CreateVectorIndex&) const = default;
};
struct DropVectorIndex {
    std::string name;
    bool operator==(const DropVectorIndex&) const = default;
};
// `analyzer` is the full-text analyzer's name.
struct CreateFulltextIndex {
    std::string name;
    std::vector<std::string> labels;
    std::vector<std::string> properties;
    std::string analyzer;
    bool operator==(const CreateFulltextIndex&) const = default;
};
struct DropFulltextIndex {
    std::string name;
    bool operator==(const DropFulltextIndex&) const = default;
};
struct CreatePointIndex {
    std::string name;
    std::string label;
    std::string property;
    bool operator==(const CreatePointIndex&) const = default;
};
struct DropPointIndex {
    std::string name;
    bool operator==(const DropPointIndex&) const = default;
};
struct CreateTextIndex {
    std::string name;
    std::string label;
    std::string property;
    bool operator==(const CreateTextIndex&) const = default;
};
struct DropTextIndex {
    std::string name;
    bool operator==(const DropTextIndex&) const = default;
};

}  // namespace logop

// The alternatives' order is the tag order of the log; never reorder or insert.
using LogOp = std::variant<
    logop::CreateNode, logop::DeleteNode, logop::AddLabel, logop::RemoveLabel, logop::SetNodeProperties,
    logop::CreateEdge, logop::DeleteEdge, logop::SetEdgeProperties, logop::CreateIndex, logop::DropIndex,
    logop::CreateConstraint, logop::DropConstraint, logop::CreateEdgeIndex, logop::DropEdgeIndex,
    logop::CreateVectorIndex, logop::DropVectorIndex, logop::CreateFulltextIndex, logop::DropFulltextIndex,
    logop::CreatePointIndex, logop::DropPointIndex, logop::CreateTextIndex, logop::DropTextIndex>;

inline constexpr std::size_t kLogOpKindCount = 22;
inline constexpr std::size_t kLogOpRootSize = 88;

inline std::uint8_t log_op_tag(const LogOp& op) noexcept {
    return static_cast<std::uint8_t>(op.index());
}
// "CreateNode", "DeleteNode", ...; "?" for a tag of 22 or more.
const char* log_op_kind_name(std::uint8_t tag) noexcept;

// The kind and fields, e.g. CreateNode { id: 1, labels: ["A"], properties: [("k", Int(1))] }.
std::string log_op_debug_text(const LogOp& op);

// Composite keys. A composite index or constraint is logged as one CreateIndex or CreateConstraint whose
// property field holds all key names joined by U+001F (no separator at either end), so that replay can
// build it again and a later DropIndex or DropConstraint of it finds it. A property field holding
// U+001F therefore always names a composite index or constraint.
std::string join_composite_keys(std::span<const std::string> keys);
// The key names of a property field: one name unless the field holds the separator.
std::vector<std::string> split_composite_keys(std::string_view property);
inline bool is_composite_key_text(std::string_view property) noexcept {
    return property.find(kCompositeKeySeparator) != std::string_view::npos;
}

// Constraint codes of CreateConstraint: 1 unique, 2 existence, 3 node key, 10 + t a property-type
// constraint on type t (0 STRING ... 11 LIST), each plus kEdgeConstraintCodeOffset on an edge type.
inline constexpr std::uint8_t kUniqueConstraintCode = 1;
inline constexpr std::uint8_t kExistsConstraintCode = 2;
inline constexpr std::uint8_t kNodeKeyConstraintCode = 3;
inline constexpr std::uint8_t kPropertyTypeConstraintCodeBase = 10;
inline constexpr std::uint8_t kEdgeConstraintCodeOffset = 100;

// Every text of the operation (names, labels, types, keys, string values at any depth, map keys) must
// be valid UTF-8, as the loader requires of everything a checkpoint stores; otherwise SerializationError
// "{what} is not valid UTF-8" naming the place (for example "a label", or "property `k` holds a list
// element: a string value").
CoreResult<void> check_log_op_text(const LogOp& op);

// The nodes and edges the operations write (created, given a label, given a new property set), each
// once, in ascending order: what a commit checks against the constraints, and replay checks again.
struct WrittenEntities {
    std::vector<NodeId> nodes;
    std::vector<EdgeId> edges;
};
WrittenEntities written_entities(std::span<const LogOp> ops);

// The archived form. SerializationError "rlog: encode op: {}" when a text reaches 2^30 bytes, a list
// or count passes 2^32 - 1, a value nests deeper than kMaxValueDepth, or the archive outgrows i32
// offsets. Reuses a per-thread scratch buffer; the returned payload is sized exactly.
CoreResult<std::vector<std::uint8_t>> encode_log_op(const LogOp& op);
// The same bytes without a copy of their own: valid until the next encoding on this thread.
CoreResult<std::span<const std::uint8_t>> encode_log_op_view(const LogOp& op);

// An owned LogOp from a payload. SerializationError "rlog: decode op: {}" (the reason in the placeholder)
// for a payload that is not a multiple of 8 or is shorter than the root, a tag above 21, a value kind
// above 12, a reference or length outside the payload, a misaligned reference, a damaged or cyclic map
// node tree, values nested deeper than kMaxValueDepth, or references that revisit bytes. No UTF-8 check.
CoreResult<LogOp> decode_log_op(std::span<const std::uint8_t> payload);

// For the log reader (RlogOpCheck): whether the payload decodes. The error is the bare reason (the
// reader puts it into its own "rlog: decode op: {}" message), so both paths report the same text.
CoreResult<void> check_log_op_payload(std::span<const std::uint8_t> payload);

}  // namespace pelmanor
