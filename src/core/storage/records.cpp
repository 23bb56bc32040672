#include "core/storage/records.h"

#include "core/storage/archive.h"
#include "core/storage/page.h"
#include "core/storage/section_record.h"

namespace pelmanor {

CoreResult<std::vector<std::uint8_t>> archive_node_record(NodeId id, std::span<const InternId> labels,
                                                          const CompactProps& props) {
    ArchiveWriter w;
    const std::size_t label_pos = w.reserve(labels.size() * 4);
    for (std::size_t i = 0; i < labels.size(); ++i) w.put_u32(label_pos + 4 * i, labels[i]);
    const std::size_t props_pos = w.pos();
    w.append(props.bytes);
    w.pad_to(8);
    const std::size_t root = w.reserve(kNodeRootSize);
    w.put_u64(root, id);
    w.put_vec(root + 8, label_pos, labels.size());
    w.put_vec(root + 16, props_pos, props.bytes.size());
    w.put_u16(root + 24, props.count);
    return std::move(w).finish();
}

CoreResult<std::vector<std::uint8_t>> archive_edge_record(EdgeId id, InternId type, NodeId source,
                                                          NodeId target, const CompactProps& props) {
    ArchiveWriter w;
    const std::size_t props_pos = w.pos();
    w.append(props.bytes);
    w.pad_to(8);
    const std::size_t root = w.reserve(kEdgeRootSize);
    w.put_u64(root, id);
    w.put_u32(root + 8, type);
    w.put_u64(root + 16, source);
    w.put_u64(root + 24, target);
    w.put_vec(root + 32, props_pos, props.bytes.size());
    w.put_u16(root + 40, props.count);
    return std::move(w).finish();
}

CoreResult<void> check_record_fits(std::size_t encoded_len) {
    if (encoded_len > kMaxRecordSize)
        return core_fail(CoreError::record_too_large(encoded_len, kMaxRecordSize));
    return {};
}

namespace {

CoreResult<std::vector<std::uint8_t>> encode_checked(CoreResult<std::vector<std::uint8_t>> archive) {
    if (!archive) return archive;
    std::vector<std::uint8_t> rec = SectionRecord::encode(*archive);
    if (auto r = check_record_fits(rec.size()); !r) return core_fail(std::move(r.error()));
    return rec;
}

CoreError as_record_error(const CoreError& e) {
    return CoreError::serialization(e.message());
}

}  // namespace

CoreResult<std::vector<std::uint8_t>> encode_node_record(NodeId id, std::span<const InternId> labels,
                                                         const CompactProps& props) {
    return encode_checked(archive_node_record(id, labels, props));
}

CoreResult<std::vector<std::uint8_t>> encode_edge_record(EdgeId id, InternId type, NodeId source,
                                                         NodeId target, const CompactProps& props) {
    return encode_checked(archive_edge_record(id, type, source, target, props));
}

CoreResult<NodeRecordFields> read_node_archive(std::span<const std::uint8_t> archive) {
    ArchiveReader r(archive);
    const std::size_t root = r.root(kNodeRootSize);
    NodeRecordFields n;
    n.id = r.u64(root);
    const auto labels = r.vec(root + 8, 4);
    n.labels.reserve(labels.count);
    for (std::size_t i = 0; i < labels.count && r.ok(); ++i) n.labels.push_back(r.u32(labels.start + 4 * i));
    const auto props = r.vec(root + 16, 1);
    const auto bytes = r.bytes(props.start, props.count);
    n.props.bytes.assign(bytes.begin(), bytes.end());
    n.props.count = r.u16(root + 24);
    if (!r.ok()) return core_fail(r.error());
    if (auto v = n.props.validate(); !v) return core_fail(std::move(v.error()));
    return n;
}

CoreResult<EdgeRecordFields> read_edge_archive(std::span<const std::uint8_t> archive) {
    ArchiveReader r(archive);
    const std::size_t root = r.root(kEdgeRootSize);
    EdgeRecordFields e;
    e.id = r.u64(root);
    e.type = r.u32(root + 8);
    e.source = r.u64(root + 16);
    e.target = r.u64(root + 24);
    e.props.count = r.u16(root + 40);
    if (r.ok() && e.props.count != 0) {
        const auto props = r.vec(root + 32, 1);
        const auto bytes = r.bytes(props.start, props.count);
        e.props.bytes.assign(bytes.begin(), bytes.end());
    }
    if (!r.ok()) return core_fail(r.error());
    if (auto v = e.props.validate(); !v) return core_fail(std::move(v.error()));
    return e;
}

CoreResult<NodeRecordFields> decode_node_record(std::span<const std::uint8_t> slot_bytes) {
    auto archive = SectionRecord::decode(slot_bytes);
    if (!archive) return core_fail(as_record_error(archive.error()));
    return read_node_archive(*archive);
}

CoreResult<EdgeRecordFields> decode_edge_record(std::span<const std::uint8_t> slot_bytes) {
    auto archive = SectionRecord::decode(slot_bytes);
    if (!archive) return core_fail(as_record_error(archive.error()));
    return read_edge_archive(*archive);
}

}  // namespace pelmanor
