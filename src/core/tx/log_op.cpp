/*
 * Converts graph change operations to binary log payloads and back, renders them as debug text and
 * checks that their text is UTF-8. Encoding visits an operation with OpWriter, which writes
 * strings, lists and properties first and then a fixed-size root that refers back to them;
 * decoding locates that root, switches on its tag and reads the fields at the same offsets. The
 * offsets on both sides, the tag numbers and the table of kind names therefore have to change
 * together. The encoder works in a buffer owned by the thread, so the view it returns lasts only
 * until that thread encodes again. Failures inside a conversion are collected and tested once
 * before a result is handed out.
 */
#include "core/tx/log_op.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/graph/compact_props.h"
#include "core/storage/archive.h"
#include "core/util/utf8.h"

namespace pelmanor {

namespace {

using Bytes = std::vector<std::uint8_t>;
using StringData = ArchiveWriter::StringData;

// A thread keeps the encoding buffer between calls unless one operation made it larger than this.
constexpr std::size_t kKeptEncodeCapacity = std::size_t{1} << 20;
// Room reserved for a fresh buffer, and also the lower limit for reuse: a buffer with less
// capacity than this is replaced before encoding.
constexpr std::size_t kFirstEncodeBlock = 2048;

// Writes one operation: the out-of-line data of its fields in field order, then the root. The first
// failure is kept; the root is not written after one.
class OpWriter {
  public:
    // The archive writer is held by reference and must outlive this object; the tag is kept until
    // root() stores it.
    OpWriter(ArchiveWriter& w, std::uint8_t tag) : w_(w), tag_(tag) {}

    // The visiting operators return nothing, so the caller has to look here after the visit to
    // learn whether the operation was written.
    const std::optional<CoreError>& error() const { return err_; }

    void operator()(const logop::CreateNode& op) {
        // Labels and properties go in before the root because the root needs their positions, and
        // the decoder expects all referenced data to lie before it.
        const std::size_t labels = strings(op.labels);
        const std::size_t props = properties(op.properties);
        // After a failure the positions above are just 0, so a root built from them would refer to
        // the wrong data.
        if (err_) return;
        const std::size_t r = root();
        // Offsets count from the start of the root: tag at 0, id at 8, labels at 16, properties at
        // 24. Case 0 of decode_op reads the same places.
        w_.put_u64(r + 8, op.id);
        w_.put_vec(r + 16, labels, op.labels.size());
        w_.put_vec(r + 24, props, op.properties.size());
    }
    void operator()(const logop::DeleteNode& op) { id_only(op.id); }
    void operator()(const logop::AddLabel& op) { id_label(op.id, op.label); }
    void operator()(const logop::RemoveLabel& op) { id_label(op.id, op.label); }
    void operator()(const logop::SetNodeProperties& op) { id_properties(op.id, op.properties); }
    void operator()(const logop::CreateEdge& op) {
        const StringData type = str(op.edge_type);
        const std::size_t props = properties(op.properties);
        if (err_) return;
        const std::size_t r = root();
        // The three ids fill bytes 8 to 31, so the type's string reference starts at 32 and the
        // property list at 40.
        w_.put_u64(r + 8, op.id);
        w_.put_u64(r + 16, op.source);
        w_.put_u64(r + 24, op.target);
        w_.put_string(r + 32, op.edge_type, type);
        w_.put_vec(r + 40, props, op.properties.size());
    }
    void operator()(const logop::DeleteEdge& op) { id_only(op.id); }
    void operator()(const logop::SetEdgeProperties& op) { id_properties(op.id, op.properties); }
    void operator()(const logop::CreateIndex& op) { name_label_property(op.name, op.label, op.property); }
    void operator()(const logop::DropIndex& op) { name_only(op.name); }
    void operator()(const logop::CreateConstraint& op) {
        // Name, label and property occupy bytes 4 to 27, which puts the kind at 28. The test is on
        // the error and not on the position: after a failure the returned 0 does not mark a root,
        // and writing at 28 would touch other data.
        if (const std::size_t r = name_label_property(op.name, op.label, op.property); !err_)
            w_.put_u8(r + 28, op.kind);
    }
    void operator()(const logop::DropConstraint& op) { name_only(op.name); }
    void operator()(const logop::CreateEdgeIndex& op) {
        const StringData name = str(op.name);
        const StringData type = str(op.edge_type);
        const StringData prop = op.property ? str(*op.property) : StringData{};
        if (err_) return;
        const std::size_t r = root();
        w_.put_string(r + 4, op.name, name);
        w_.put_string(r + 12, op.edge_type, type);
        // Byte 20 says whether a property is present and the string itself starts at 24. Without
        // one, neither is written, and the decoder reads the pair through optional_string at 20.
        if (op.property) {
            w_.put_u8(r + 20, 1);
            w_.put_string(r + 24, *op.property, prop);
        }
    }
    void operator()(const logop::DropEdgeIndex& op) { name_only(op.name); }
    void operator()(const logop::CreateVectorIndex& op) {
        const StringData name = str(op.name);
        const StringData label = str(op.label);
        const StringData prop = str(op.property);
        const StringData sim = str(op.similarity);
        if (err_) return;
        const std::size_t r = root();
        w_.put_string(r + 4, op.name, name);
        w_.put_string(r + 12, op.label, label);
        w_.put_string(r + 20, op.property, prop);
        // The strings end at byte 28, and the 64-bit dimension count moves up to 32 to stay
        // aligned to 8.
        w_.put_u64(r + 32, op.dimensions);
        w_.put_string(r + 40, op.similarity, sim);
        // Parameters start at 48 in steps of 8, so four of them fill 48 to 79 and end right before
        // the flag at 80. A fifth would land on the flag.
        for (std::size_t i = 0; i < op.parameters.size(); ++i) w_.put_u64(r + 48 + 8 * i, op.parameters[i]);
        w_.put_u8(r + 80, op.flag);
    }
    void operator()(const logop::DropVectorIndex& op) { name_only(op.name); }
    void operator()(const logop::CreateFulltextIndex& op) {
        const StringData name = str(op.name);
        const std::size_t labels = strings(op.labels);
        // Properties are bare key names here, so they are written as a string list and not as the
        // key and value pairs that nodes and edges carry.
        const std::size_t props = strings(op.properties);
        const StringData analyzer = str(op.analyzer);
        if (err_) return;
        const std::size_t r = root();
        w_.put_string(r + 4, op.name, name);
        w_.put_vec(r + 12, labels, op.labels.size());
        w_.put_vec(r + 20, props, op.properties.size());
        w_.put_string(r + 28, op.analyzer, analyzer);
    }
    void operator()(const logop::DropFulltextIndex& op) { name_only(op.name); }
    void operator()(const logop::CreatePointIndex& op) {
        name_label_property(op.name, op.label, op.property);
    }
    void operator()(const logop::DropPointIndex& op) { name_only(op.name); }
    void operator()(const logop::CreateTextIndex& op) { name_label_property(op.name, op.label, op.property); }
    void operator()(const logop::DropTextIndex& op) { name_only(op.name); }

  private:
    // Unwraps a result. On failure it records the error, unless an earlier one is already held,
    // and returns a default value so that the calling operator can run on to its own error test.
    template <typename T>
    T keep(CoreResult<T> r) {
        if (r) return *r;
        if (!err_) err_ = std::move(r.error());
        return T{};
    }
    // Once an error is held nothing more is written, so the later fields of a failed operation
    // neither add bytes nor replace the first reason.
    StringData str(std::string_view s) { return err_ ? StringData{} : keep(w_.string_data(s)); }
    std::size_t strings(const std::vector<std::string>& items) {
        // The root stores list lengths in 32 bits, so a longer list is refused here and never cut
        // short. An error already held takes precedence.
        if (items.size() > UINT32_MAX && !err_)
            err_ =
                CoreError::serialization(fmt::format("{} strings do not fit a 32-bit count", items.size()));
        return err_ ? 0 : keep(write_string_list(w_, items));
    }
    // The 0 returned after a failure is never used as a position, because each caller tests the
    // error before it makes the root.
    std::size_t properties(const PropertyList& props) {
        return err_ ? 0 : keep(write_property_list(w_, props));
    }
    // Zero padding to 8, then the 88-byte root with its tag.
    std::size_t root() {
        // With 13 bytes of data before it, the root starts at 16 and the payload ends at 104.
        // Since 88 is itself a multiple of 8, the total always is too, which decode_op checks.
        w_.pad_to(8);
        const std::size_t r = w_.reserve(kLogOpRootSize);
        w_.put_u8(r, tag_);
        return r;
    }
    // An id needs no data outside the root, so there is no step that can fail and no error to
    // test.
    void id_only(std::uint64_t id) { w_.put_u64(root() + 8, id); }
    void id_label(std::uint64_t id, const std::string& label) {
        const StringData d = str(label);
        if (err_) return;
        const std::size_t r = root();
        w_.put_u64(r + 8, id);
        w_.put_string(r + 16, label, d);
    }
    void id_properties(std::uint64_t id, const PropertyList& props) {
        const std::size_t p = properties(props);
        if (err_) return;
        const std::size_t r = root();
        w_.put_u64(r + 8, id);
        w_.put_vec(r + 16, p, props.size());
    }
    void name_only(const std::string& name) {
        const StringData d = str(name);
        if (err_) return;
        // The tag takes only byte 0, and the name's string reference follows at the next multiple
        // of 4.
        w_.put_string(root() + 4, name, d);
    }
    // Returns the root's position so that a caller can add fields after the three strings, as
    // CreateConstraint does with its kind; 0 after a failure.
    std::size_t name_label_property(const std::string& name, const std::string& label,
                                    const std::string& property) {
        const StringData n = str(name);
        const StringData l = str(label);
        const StringData p = str(property);
        if (err_) return 0;
        const std::size_t r = root();
        w_.put_string(r + 4, name, n);
        w_.put_string(r + 12, label, l);
        w_.put_string(r + 20, property, p);
        return r;
    }

    ArchiveWriter& w_;
    std::uint8_t tag_;
    std::optional<CoreError> err_;
};

// Whatever kind of error came in, it leaves as a serialization error that keeps the original text
// behind a prefix.
CoreError encode_error(const CoreError& e) {
    return CoreError::serialization(fmt::format("rlog: encode op: {}", e.text));
}

// Decodes with the bare reason as the error.
CoreResult<LogOp> decode_op(std::span<const std::uint8_t> payload) {
    ArchiveReader r(payload);
    const std::size_t root = r.root(kLogOpRootSize);
    // The encoder aligns the root to 8 and its size is a multiple of 8, so a payload of, say, 90
    // bytes cannot be its work. The test is skipped when the root was already refused, which keeps
    // that first reason.
    if (r.ok() && payload.size() % 8 != 0)
        r.fail(fmt::format("payload of {} bytes is not a multiple of 8", payload.size()));
    // Without a valid root position none of the reads below would make sense, so this failure
    // returns at once.
    if (!r.ok()) return core_fail(r.error());
    // Everything the root refers to lies before it.
    ArchivedValueReader v(r, root);
    // From here on reads are not tested one by one: a failed read is remembered by the reader and
    // looked at once, after the switch.
    const std::uint8_t tag = r.u8(root);
    // Mirrors the writer's helper of the same name: three strings at 4, 12 and 20, shared by the
    // kinds that begin with them.
    auto name_label_property = [&]() {
        std::string name = v.string(root + 4);
        std::string label = v.string(root + 12);
        return std::array<std::string, 3>{std::move(name), std::move(label), v.string(root + 20)};
    };
    LogOp op;
    switch (tag) {
        // The case numbers are the stored tags and must agree with log_op_tag and the table in
        // log_op_kind_name. Changing one would make existing payloads decode as another operation.
        case 0: {
            logop::CreateNode o{r.u64(root + 8), {}, {}};
            o.labels = v.string_list(root + 16);
            o.properties = v.properties(root + 24);
            op = std::move(o);
            break;
        }
        case 1: op = logop::DeleteNode{r.u64(root + 8)}; break;
        case 2: op = logop::AddLabel{r.u64(root + 8), v.string(root + 16)}; break;
        case 3: op = logop::RemoveLabel{r.u64(root + 8), v.string(root + 16)}; break;
        case 4: op = logop::SetNodeProperties{r.u64(root + 8), v.properties(root + 16)}; break;
        case 5: {
            logop::CreateEdge o{r.u64(root + 8), r.u64(root + 16), r.u64(root + 24), {}, {}};
            o.edge_type = v.string(root + 32);
            o.properties = v.properties(root + 40);
            op = std::move(o);
            break;
        }
        case 6: op = logop::DeleteEdge{r.u64(root + 8)}; break;
        case 7: op = logop::SetEdgeProperties{r.u64(root + 8), v.properties(root + 16)}; break;
        case 8: {
            auto [n, l, p] = name_label_property();
            op = logop::CreateIndex{std::move(n), std::move(l), std::move(p)};
            break;
        }
        case 9: op = logop::DropIndex{v.string(root + 4)}; break;
        case 10: {
            auto [n, l, p] = name_label_property();
            op = logop::CreateConstraint{std::move(n), std::move(l), std::move(p), r.u8(root + 28)};
            break;
        }
        case 11: op = logop::DropConstraint{v.string(root + 4)}; break;
        case 12: {
            logop::CreateEdgeIndex o;
            o.name = v.string(root + 4);
            o.edge_type = v.string(root + 12);
            // Covers both the presence byte at 20 and the string at 24; a payload without a
            // property yields an empty optional.
            o.property = v.optional_string(root + 20);
            op = std::move(o);
            break;
        }
        case 13: op = logop::DropEdgeIndex{v.string(root + 4)}; break;
        case 14: {
            auto [n, l, p] = name_label_property();
            // The aggregate is filled by position, with similarity, parameters and flag left empty
            // until the lines below read them.
            logop::CreateVectorIndex o{std::move(n), std::move(l), std::move(p), r.u64(root + 32), {}, {}, 0};
            o.similarity = v.string(root + 40);
            for (std::size_t i = 0; i < o.parameters.size(); ++i) o.parameters[i] = r.u64(root + 48 + 8 * i);
            o.flag = r.u8(root + 80);
            op = std::move(o);
            break;
        }
        case 15: op = logop::DropVectorIndex{v.string(root + 4)}; break;
        case 16: {
            logop::CreateFulltextIndex o;
            o.name = v.string(root + 4);
            o.labels = v.string_list(root + 12);
            o.properties = v.string_list(root + 20);
            o.analyzer = v.string(root + 28);
            op = std::move(o);
            break;
        }
        case 17: op = logop::DropFulltextIndex{v.string(root + 4)}; break;
        case 18: {
            auto [n, l, p] = name_label_property();
            op = logop::CreatePointIndex{std::move(n), std::move(l), std::move(p)};
            break;
        }
        case 19: op = logop::DropPointIndex{v.string(root + 4)}; break;
        case 20: {
            auto [n, l, p] = name_label_property();
            op = logop::CreateTextIndex{std::move(n), std::move(l), std::move(p)};
            break;
        }
        case 21: op = logop::DropTextIndex{v.string(root + 4)}; break;
        // An unknown tag is recorded as a failure of the reader, so it leaves through the same
        // test as a bad field.
        default: r.fail(fmt::format("unknown operation tag {}", tag)); break;
    }
    // After a failed read the operation may be partly filled; it is dropped here and only the
    // reason gets out.
    if (!r.ok()) return core_fail(r.error());
    return op;
}

// ---- debug text ----

void quoted(std::string& out, std::string_view s) {
    out += '"';
    for (const char c : s) {
        // A plain char may be signed, and a byte such as 0xC3 would then compare as less than 0x20
        // and be escaped. As unsigned it passes through, which keeps multi-byte UTF-8 text
        // readable.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", u);
        } else {
            out += c;
        }
    }
    out += '"';
}

// Two items give ["a", "b"], and an empty list gives [].
void string_list_text(std::string& out, const std::vector<std::string>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        quoted(out, items[i]);
    }
    out += ']';
}

// Each property becomes a pair in parentheses, the key quoted and the value in its own debug form,
// as in [("k", value)].
void properties_text(std::string& out, const PropertyList& props) {
    out += '[';
    for (std::size_t i = 0; i < props.size(); ++i) {
        if (i > 0) out += ", ";
        out += '(';
        quoted(out, props[i].first);
        out += ", ";
        props[i].second.fmt_debug_into(out);
        out += ')';
    }
    out += ']';
}

// Appends "Kind { a: 1, b: "x" }" one field at a time.
class FieldText {
  public:
    FieldText(std::string& out, const char* kind) : out_(out) {
        out_ += kind;
        out_ += " {";
    }
    // The destructor closes the text, so a chain on a temporary ends with its statement. If no
    // field was added the result is "Kind {}".
    ~FieldText() { out_ += first_ ? "}" : " }"; }
    // A copy would run the destructor a second time and append another closing brace to the same
    // string.
    FieldText(const FieldText&) = delete;
    FieldText& operator=(const FieldText&) = delete;

    // Small fields such as the 8-bit kind are widened to 64 bits by the parameter, so they print
    // as numbers and not as characters.
    FieldText& num(const char* name, std::uint64_t v) {
        begin(name);
        out_ += fmt::format("{}", v);
        return *this;
    }
    FieldText& str(const char* name, const std::string& s) {
        begin(name);
        quoted(out_, s);
        return *this;
    }
    FieldText& strs(const char* name, const std::vector<std::string>& s) {
        begin(name);
        string_list_text(out_, s);
        return *this;
    }
    FieldText& props(const char* name, const PropertyList& p) {
        begin(name);
        properties_text(out_, p);
        return *this;
    }
    // An absent value prints as None and a present one as Some("x"), so an empty string stays
    // distinguishable from no string.
    FieldText& opt(const char* name, const std::optional<std::string>& s) {
        begin(name);
        if (s) {
            out_ += "Some(";
            quoted(out_, *s);
            out_ += ')';
        } else {
            out_ += "None";
        }
        return *this;
    }

  private:
    void begin(const char* name) {
        // The first field follows the opening brace after a space and later ones after a comma;
        // the destructor uses the same flag to recognise an empty body.
        out_ += first_ ? " " : ", ";
        first_ = false;
        out_ += name;
        out_ += ": ";
    }
    std::string& out_;
    bool first_ = true;
};

// Visitor with an overload for each operation whose fields need their own layout. The rest fall to
// the two templates at the end, chosen by whether the operation has a label; an exact overload
// wins over a template, so CreateConstraint keeps its kind although it has a label too.
struct DebugText {
    std::string& out;
    const char* kind;

    void operator()(const logop::CreateNode& o) {
        FieldText(out, kind).num("id", o.id).strs("labels", o.labels).props("properties", o.properties);
    }
    void operator()(const logop::DeleteNode& o) { FieldText(out, kind).num("id", o.id); }
    void operator()(const logop::AddLabel& o) { FieldText(out, kind).num("id", o.id).str("label", o.label); }
    void operator()(const logop::RemoveLabel& o) {
        FieldText(out, kind).num("id", o.id).str("label", o.label);
    }
    void operator()(const logop::SetNodeProperties& o) {
        FieldText(out, kind).num("id", o.id).props("properties", o.properties);
    }
    void operator()(const logop::CreateEdge& o) {
        FieldText(out, kind)
            .num("id", o.id)
            .num("source", o.source)
            .num("target", o.target)
            .str("edge_type", o.edge_type)
            .props("properties", o.properties);
    }
    void operator()(const logop::DeleteEdge& o) { FieldText(out, kind).num("id", o.id); }
    void operator()(const logop::SetEdgeProperties& o) {
        FieldText(out, kind).num("id", o.id).props("properties", o.properties);
    }
    void operator()(const logop::CreateConstraint& o) {
        FieldText(out, kind)
            .str("name", o.name)
            .str("label", o.label)
            .str("property", o.property)
            .num("kind", o.kind);
    }
    void operator()(const logop::CreateEdgeIndex& o) {
        FieldText(out, kind).str("name", o.name).str("edge_type", o.edge_type).opt("property", o.property);
    }
    void operator()(const logop::CreateVectorIndex& o) {
        // A named object and not a temporary, since the fields are added over several statements;
        // the closing brace is written when it goes out of scope at the end of the function.
        FieldText f(out, kind);
        f.str("name", o.name)
            .str("label", o.label)
            .str("property", o.property)
            .num("dimensions", o.dimensions);
        f.str("similarity", o.similarity);
        // The parameters are shown as one quoted string of hexadecimal numbers: 1 and 16 give "0x1
        // 0x10".
        f.str("parameters", fmt::format("{:#x}", fmt::join(o.parameters, " ")));
        f.num("flag", o.flag);
    }
    void operator()(const logop::CreateFulltextIndex& o) {
        FieldText(out, kind)
            .str("name", o.name)
            .strs("labels", o.labels)
            .strs("properties", o.properties)
            .str("analyzer", o.analyzer);
    }
    // CreateIndex, CreatePointIndex, CreateTextIndex.
    template <typename T>
    requires requires(const T& o) { o.label; }
    void operator()(const T& o) {
        FieldText(out, kind).str("name", o.name).str("label", o.label).str("property", o.property);
    }
    // The drop kinds.
    template <typename T>
    requires(!requires(const T& o) { o.label; }) void operator()(const T& o) {
        FieldText(out, kind).str("name", o.name);
    }
};

}  // namespace

// The tag is the position in the table, so CreateIndex stands at 8 and DropTextIndex at 21, as in
// decode_op. A tag past the end gives "?" and is not looked up.
const char* log_op_kind_name(std::uint8_t tag) noexcept {
    static constexpr const char* kNames[kLogOpKindCount] = {
        "CreateNode",          "DeleteNode",        "AddLabel",          "RemoveLabel",
        "SetNodeProperties",   "CreateEdge",        "DeleteEdge",        "SetEdgeProperties",
        "CreateIndex",         "DropIndex",         "CreateConstraint",  "DropConstraint",
        "CreateEdgeIndex",     "DropEdgeIndex",     "CreateVectorIndex", "DropVectorIndex",
        "CreateFulltextIndex", "DropFulltextIndex", "CreatePointIndex",  "DropPointIndex",
        "CreateTextIndex",     "DropTextIndex",
    };
    return tag < kLogOpKindCount ? kNames[tag] : "?";
}

std::string log_op_debug_text(const LogOp& op) {
    std::string out;
    // The visitor appends to out through a reference. A DeleteNode of id 7 yields DeleteNode { id:
    // 7 }.
    std::visit(DebugText{out, log_op_kind_name(log_op_tag(op))}, op);
    return out;
}

// Puts the separator between keys only, so a single key comes out unchanged. split_composite_keys
// restores the same list provided that the list is not empty and no key contains the separator.
std::string join_composite_keys(std::span<const std::string> keys) {
    std::string out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) out += kCompositeKeySeparator;
        out += keys[i];
    }
    return out;
}

namespace {

// The first argument only names the field in the message, as in "a label is not valid UTF-8"; the
// offending text is not repeated there.
CoreResult<void> require_text(std::string_view what, std::string_view text) {
    if (is_valid_utf8(text)) return {};
    return core_fail(CoreError::serialization(fmt::format("{} is not valid UTF-8", what)));
}

CoreResult<void> require_texts(std::string_view what, std::span<const std::string> texts) {
    for (const std::string& t : texts) {
        if (auto r = require_text(what, t); !r) return r;
    }
    return {};
}

// Checks both sides of each property: the key here, the value through check_property_text, whose
// error is passed on as it is. The first failure ends the walk.
CoreResult<void> require_property_texts(const PropertyList& properties) {
    for (const auto& [key, value] : properties) {
        if (auto r = require_text("a property key", key); !r) return r;
        if (auto r = check_property_text(key, value); !r) return r;
    }
    return {};
}

}  // namespace

CoreResult<void> check_log_op_text(const LogOp& op) {
    return std::visit(
        [](const auto& o) -> CoreResult<void> {
            using T = std::decay_t<decltype(o)>;
            // Each check is compiled in only for operations that have a field of that name. A new
            // operation reusing these names is covered without a change here, while a field with a
            // new name needs its own check.
            if constexpr (requires { o.name; }) {
                if (auto r = require_text("a schema name", o.name); !r) return r;
            }
            if constexpr (requires { o.label; }) {
                if (auto r = require_text("a label", o.label); !r) return r;
            }
            if constexpr (requires { o.edge_type; }) {
                if (auto r = require_text("a relationship type", o.edge_type); !r) return r;
            }
            // The property of an edge index is optional, so it is tested for presence and
            // unwrapped; this branch has to come before the general one, which takes the field as
            // plain text.
            if constexpr (std::is_same_v<T, logop::CreateEdgeIndex>) {
                if (o.property) {
                    if (auto r = require_text("a property key", *o.property); !r) return r;
                }
            } else if constexpr (requires { o.property; }) {
                if (auto r = require_text("a property key", o.property); !r) return r;
            }
            // Label lists are matched by operation type and not by field name, so another
            // operation with such a list has to be added to this condition.
            if constexpr (std::is_same_v<T, logop::CreateNode> ||
                          std::is_same_v<T, logop::CreateFulltextIndex>) {
                if (auto r = require_texts("a label", o.labels); !r) return r;
            }
            // Full-text properties are key names without values, so they must be caught before the
            // general branch, which expects pairs.
            if constexpr (std::is_same_v<T, logop::CreateFulltextIndex>) {
                if (auto r = require_texts("a property key", o.properties); !r) return r;
                if (auto r = require_text("an analyzer name", o.analyzer); !r) return r;
            } else if constexpr (requires { o.properties; }) {
                if (auto r = require_property_texts(o.properties); !r) return r;
            }
            if constexpr (requires { o.similarity; }) {
                if (auto r = require_text("a similarity name", o.similarity); !r) return r;
            }
            return {};
        },
        op);
}

// Collects the ids of nodes and edges that the operations create or give properties or labels.
// Deletions, label removals and schema operations add nothing, and a deleted id stays listed if
// another operation wrote it.
WrittenEntities written_entities(std::span<const LogOp> ops) {
    WrittenEntities out;
    for (const LogOp& op : ops) {
        std::visit(
            [&](const auto& o) {
                using T = std::decay_t<decltype(o)>;
                if constexpr (std::is_same_v<T, logop::CreateNode> || std::is_same_v<T, logop::AddLabel> ||
                              std::is_same_v<T, logop::SetNodeProperties>) {
                    out.nodes.push_back(o.id);
                } else if constexpr (std::is_same_v<T, logop::CreateEdge> ||
                                     std::is_same_v<T, logop::SetEdgeProperties>) {
                    out.edges.push_back(o.id);
                }
            },
            op);
    }
    // Sorting comes first because std::unique drops only neighbouring duplicates: 5, 3, 5 becomes
    // 3, 5, 5 and then 3, 5.
    for (auto* ids : {&out.nodes, &out.edges}) {
        std::sort(ids->begin(), ids->end());
        ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
    }
    return out;
}

// Every piece is kept, even an empty one, so n separators always give n + 1 keys and an empty
// string gives one empty key.
std::vector<std::string> split_composite_keys(std::string_view property) {
    std::vector<std::string> keys;
    std::size_t start = 0;
    for (;;) {
        const std::size_t sep = property.find(kCompositeKeySeparator, start);
        // Without a further separator the piece runs to the end of the string; otherwise its
        // length is the distance from start to the separator.
        keys.emplace_back(
            property.substr(start, sep == std::string_view::npos ? property.npos : sep - start));
        if (sep == std::string_view::npos) return keys;
        start = sep + 1;
    }
}

CoreResult<std::span<const std::uint8_t>> encode_log_op_view(const LogOp& op) {
    // The returned span points into this buffer, so the next encoding on the same thread
    // invalidates it. A caller that needs the bytes longer has to copy them, as encode_log_op
    // does.
    thread_local Bytes scratch;
    // One large operation does not keep its room for all later ones.
    if (scratch.capacity() > kKeptEncodeCapacity || scratch.capacity() < kFirstEncodeBlock) {
        // Assigning a new vector releases the old memory, which clear() would keep. The branch
        // also serves the first call on a thread, when the capacity is still 0.
        scratch = Bytes();
        scratch.reserve(kFirstEncodeBlock);
    }
    // The archive writer takes the buffer over while it works. If encoding fails it is not given
    // back, and the next call finds too little capacity and reserves anew.
    ArchiveWriter w(std::move(scratch));
    OpWriter writer(w, log_op_tag(op));
    // The visitor is passed as a named object, so the visit works on this very instance and its
    // error can be read afterwards.
    std::visit(writer, op);
    if (writer.error()) return core_fail(encode_error(*writer.error()));
    auto done = std::move(w).finish();
    if (!done) return core_fail(encode_error(done.error()));
    // Putting the finished bytes back keeps their capacity for the next call and gives the view
    // storage that outlives this function.
    scratch = std::move(*done);
    return std::span<const std::uint8_t>(scratch);
}

CoreResult<std::vector<std::uint8_t>> encode_log_op(const LogOp& op) {
    auto payload = encode_log_op_view(op);
    if (!payload) return core_fail(std::move(payload.error()));
    // Copies the bytes out of the thread's buffer, so this result stays valid whatever is encoded
    // later.
    return Bytes(payload->begin(), payload->end());
}

// Adds the log's prefix to the bare reason from decode_op; check_log_op_payload returns the same
// reason without it.
CoreResult<LogOp> decode_log_op(std::span<const std::uint8_t> payload) {
    auto op = decode_op(payload);
    if (!op)
        return core_fail(CoreError::serialization(fmt::format("rlog: decode op: {}", op.error().message())));
    return op;
}

// Runs the full decoding and throws the operation away, so it accepts exactly the payloads that
// decode_log_op accepts, at the same cost.
CoreResult<void> check_log_op_payload(std::span<const std::uint8_t> payload) {
    auto op = decode_op(payload);
    if (!op) return core_fail(std::move(op.error()));
    return {};
}

}  // namespace pelmanor
