/*
 * Turns nodes and edges into the bytes of a page slot and back. When writing, the variable-length
 * data goes first and a fixed-size root last; a flag byte is put in front, long archives are
 * compressed where that saves space, and the final length is checked against the page limit. When
 * reading, SectionRecord::decode yields the archive, and the root is located by its size before
 * its references are followed. Writers and readers both spell out root field offsets as plain
 * numbers, so a layout change must be made on both sides and in the size functions. Between calls
 * only a per-thread compression buffer is kept.
 */
#include "core/storage/records.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/storage/archive.h"
#include "core/storage/bytes.h"
#include "core/storage/lz4_block.h"
#include "core/storage/page.h"
#include "core/storage/section_record.h"

namespace pelmanor {

namespace {

// Called before any byte of an archive is written, because the writers cast lengths and positions
// to 32 bits without checking them again.
CoreResult<void> check_addressable(std::size_t archive_size) {
    if (archive_size > static_cast<std::size_t>(INT32_MAX)) {
        return core_fail(CoreError::serialization("archive too large for 32-bit offsets"));
    }
    return {};
}

// The node archive into `out` (node_archive_size bytes), every byte written.
void write_node_archive(std::uint8_t* out, NodeId id, std::span<const InternId> labels,
                        const CompactProps& props) {
    // With one label and 5 property bytes, the properties start at 4 and end at 9, the root starts
    // at 16, and the archive is 48 bytes long.
    const std::size_t m = props.bytes.size();
    const std::size_t props_pos = 4 * labels.size();
    for (std::size_t i = 0; i < labels.size(); ++i) store_u32(out + 4 * i, labels[i]);
    // An empty buffer may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (m != 0) std::memcpy(out + props_pos, props.bytes.data(), m);
    const std::size_t root = node_archive_size(labels.size(), m) - kNodeRootSize;
    // The caller's buffer may hold old bytes, so the gap before the root is cleared; equal records
    // then give equal bytes.
    std::memset(out + props_pos + m, 0, root - props_pos - m);
    std::uint8_t* r = out + root;
    // Clears the root bytes that no store below reaches, here 26 to 31.
    std::memset(r, 0, kNodeRootSize);
    store_u64(r, id);
    // The first argument is the position of the reference field itself, the second its target, so
    // both the store and the argument must change if the field moves.
    store_u32(r + 8, archive_offset(root + 8, 0));
    store_u32(r + 12, static_cast<std::uint32_t>(labels.size()));
    store_u32(r + 16, archive_offset(root + 16, props_pos));
    store_u32(r + 20, static_cast<std::uint32_t>(m));
    store_u16(r + 24, props.count);
}

// Same scheme as the node archive without labels: 5 property bytes are padded to 8 and the archive
// is 56 bytes, while an edge with no properties is just the 48-byte root at position 0.
void write_edge_archive(std::uint8_t* out, EdgeId id, InternId type, NodeId source, NodeId target,
                        const CompactProps& props) {
    const std::size_t m = props.bytes.size();
    if (m != 0) std::memcpy(out, props.bytes.data(), m);
    const std::size_t root = edge_archive_size(m) - kEdgeRootSize;
    std::memset(out + m, 0, root - m);
    std::uint8_t* r = out + root;
    // Root bytes 12 to 15 and 42 to 47 get no store of their own and stay zero from here.
    std::memset(r, 0, kEdgeRootSize);
    store_u64(r, id);
    store_u32(r + 8, type);
    store_u64(r + 16, source);
    store_u64(r + 24, target);
    store_u32(r + 32, archive_offset(root + 32, 0));
    store_u32(r + 36, static_cast<std::uint32_t>(m));
    store_u16(r + 40, props.count);
}

// Turns the plain record at `out` (the flag byte, then an archive of `len` bytes) into the compressed
// form when that is shorter by more than its length prefix, and checks the result fits a page.
CoreResult<std::size_t> finish_record(std::uint8_t* out, std::size_t len) {
    out[0] = SectionRecord::kPlain;
    std::size_t total = 1 + len;
    // Archives up to this length stay plain and skip the compressor.
    if (len > SectionRecord::kMaxPlainPayload) {
        thread_local std::vector<std::uint8_t> scratch;
        if (scratch.size() < len) scratch.resize(std::max(len, std::size_t{4096}));
        // The block may take at most len - 5 bytes, so flag, length prefix and block together are
        // at most len, against 1 + len for the plain form: for 1000 bytes, 1000 at most instead of
        // 1001. The subtraction cannot wrap, as an archive is never smaller than its root.
        const std::size_t block =
            lz4_compress_block_into(std::span(out + 1, len), scratch.data(), len - 5);
        // Zero means no usable block came back, and the plain record already in place is kept.
        // Otherwise the header and block overwrite the archive, which is why compression went to a
        // separate buffer first.
        if (block != 0) {
            out[0] = SectionRecord::kLz4;
            store_u32(out + 1, static_cast<std::uint32_t>(len));
            std::memcpy(out + 5, scratch.data(), block);
            total = 5 + block;
        }
        // A rare huge record does not pin its scratch on the thread.
        if (scratch.size() > (std::size_t{1} << 20)) std::vector<std::uint8_t>().swap(scratch);
    }
    // Tested on the final length, so an archive larger than a page is still accepted if its
    // compressed form fits.
    if (auto r = check_record_fits(total); !r) return core_fail(std::move(r.error()));
    return total;
}

}  // namespace

CoreResult<std::vector<std::uint8_t>> archive_node_record(NodeId id, std::span<const InternId> labels,
                                                          const CompactProps& props) {
    const std::size_t size = node_archive_size(labels.size(), props.bytes.size());
    if (auto r = check_addressable(size); !r) return core_fail(std::move(r.error()));
    std::vector<std::uint8_t> out(size);
    write_node_archive(out.data(), id, labels, props);
    return out;
}

CoreResult<std::vector<std::uint8_t>> archive_edge_record(EdgeId id, InternId type, NodeId source,
                                                          NodeId target, const CompactProps& props) {
    const std::size_t size = edge_archive_size(props.bytes.size());
    if (auto r = check_addressable(size); !r) return core_fail(std::move(r.error()));
    std::vector<std::uint8_t> out(size);
    write_edge_archive(out.data(), id, type, source, target, props);
    return out;
}

// The limit is inclusive: a record of exactly kMaxRecordSize bytes passes.
CoreResult<void> check_record_fits(std::size_t encoded_len) {
    if (encoded_len > kMaxRecordSize)
        return core_fail(CoreError::record_too_large(encoded_len, kMaxRecordSize));
    return {};
}

CoreResult<std::size_t> encode_node_record_into(std::uint8_t* out, NodeId id, std::span<const InternId> labels,
                                                const CompactProps& props) {
    const std::size_t size = node_archive_size(labels.size(), props.bytes.size());
    if (auto r = check_addressable(size); !r) return core_fail(std::move(r.error()));
    // The archive is written one byte in, leaving out[0] for the flag that finish_record sets.
    write_node_archive(out + 1, id, labels, props);
    return finish_record(out, size);
}

CoreResult<std::size_t> encode_edge_record_into(std::uint8_t* out, EdgeId id, InternId type, NodeId source,
                                                NodeId target, const CompactProps& props) {
    const std::size_t size = edge_archive_size(props.bytes.size());
    if (auto r = check_addressable(size); !r) return core_fail(std::move(r.error()));
    write_edge_archive(out + 1, id, type, source, target, props);
    return finish_record(out, size);
}

namespace {

// Keeps the message but replaces the error's kind, so callers see one kind for every decoding
// failure.
CoreError as_record_error(const CoreError& e) {
    return CoreError::serialization(e.message());
}

// The encoded record in a buffer of its own.
template <typename EncodeInto>
CoreResult<std::vector<std::uint8_t>> encode_to_vector(std::size_t archive_size, EncodeInto encode_into) {
    // Sized for the plain form, flag byte included, which is the longest result possible; the
    // vector is cut to the real length afterwards.
    std::vector<std::uint8_t> rec(archive_size + 1);
    auto len = encode_into(rec.data());
    if (!len) return core_fail(std::move(len.error()));
    rec.resize(*len);
    return rec;
}

}  // namespace

CoreResult<std::vector<std::uint8_t>> encode_node_record(NodeId id, std::span<const InternId> labels,
                                                         const CompactProps& props) {
    return encode_to_vector(node_archive_size(labels.size(), props.bytes.size()), [&](std::uint8_t* out) {
        return encode_node_record_into(out, id, labels, props);
    });
}

CoreResult<std::vector<std::uint8_t>> encode_edge_record(EdgeId id, InternId type, NodeId source,
                                                         NodeId target, const CompactProps& props) {
    return encode_to_vector(edge_archive_size(props.bytes.size()), [&](std::uint8_t* out) {
        return encode_edge_record_into(out, id, type, source, target, props);
    });
}

CoreResult<NodeRecordFields> read_node_archive(std::span<const std::uint8_t> archive) {
    ArchiveReader r(archive);
    const std::size_t root = r.root(kNodeRootSize);
    NodeRecordFields n;
    n.id = r.u64(root);
    const auto labels = r.vec(root + 8, 4);
    n.labels.reserve(labels.count);
    // Stops at the first failed read instead of running through the rest of a count taken from the
    // data.
    for (std::size_t i = 0; i < labels.count && r.ok(); ++i) n.labels.push_back(r.u32(labels.start + 4 * i));
    const auto props = r.vec(root + 16, 1);
    const auto bytes = r.bytes(props.start, props.count);
    n.props.bytes.assign(bytes.begin(), bytes.end());
    n.props.count = r.u16(root + 24);
    // Reads above are not tested one by one, so the fields mean nothing until this check passes;
    // only then is the property block validated.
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
    // With a count of 0 the props reference is not even followed, so a bad one goes unnoticed
    // here, unlike in a node, and the byte block stays empty.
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

// The `node` flag must match the record, since the root size decides where the id is read: a
// 48-byte node archive has its root at 16, but taken for an edge it would be read from 0, where
// labels and properties lie.
CoreResult<std::uint64_t> read_record_id(std::span<const std::uint8_t> slot_bytes, bool node) {
    // Empty slots and any flag other than plain take the full decode, which also supplies the
    // error.
    if (slot_bytes.empty() || slot_bytes[0] != SectionRecord::kPlain) {
        if (node) {
            auto rec = decode_node_record(slot_bytes);
            if (!rec) return core_fail(std::move(rec.error()));
            return rec->id;
        }
        auto rec = decode_edge_record(slot_bytes);
        if (!rec) return core_fail(std::move(rec.error()));
        return rec->id;
    }
    // Skips the flag byte and reads only the root's first field; the property block is not
    // validated on this path.
    ArchiveReader r(slot_bytes.subspan(1));
    const std::uint64_t id = r.u64(r.root(node ? kNodeRootSize : kEdgeRootSize));
    if (!r.ok()) return core_fail(r.error());
    return id;
}

}  // namespace pelmanor
