/*
 * Holds the out-of-line parts of the GQL syntax tree: how a property access and a label slot store
 * their compact forms, and how a node reports its span. PropertyAccess picks its form once, in the
 * constructor, and its accessors then tell the two forms apart by whether boxed_ is set. LabelSlot
 * owns one pointer whose lowest bit says which type it points to, so copying and release must both
 * go by that bit.
 */
#include "gql/ast.h"

#include "cypher/parser/box_impl.h"

namespace pelmanor {

PELMANOR_BOXED(gql::Expr)
PELMANOR_BOXED(gql::QueryBody)
PELMANOR_BOXED(gql::PathPattern)
PELMANOR_BOXED(gql::LabelExpr)
PELMANOR_BOXED(gql::Statement)
PELMANOR_BOXED(gql::GraphTypeSpec)
PELMANOR_BOXED(gql::GqlType)
PELMANOR_BOXED(gql::UseCall)
PELMANOR_BOXED(std::vector<gql::NextYieldItem>)
PELMANOR_BOXED(gql::ProjectionTail)
PELMANOR_BOXED(gql::CallClause)
PELMANOR_BOXED(gql::FunctionCall)
PELMANOR_BOXED(gql::CaseExpr)
PELMANOR_BOXED(gql::PropertyMap)
PELMANOR_BOXED(gql::EdgeQuantifier)
PELMANOR_BOXED(gql::CompactString)
PELMANOR_BOXED(gql::LabelName)
#undef PELMANOR_BOXED

namespace gql {

namespace {

// A variable written as a bare name of at most 255 bytes, whose text is its name.
bool packs_inline(const Expr& base, Span access) {
    // inline_base() rebuilds the span from the start of the access and the length of the name, so
    // a variable whose span differs from that has to be boxed or its position would be lost.
    const auto* v = std::get_if<Variable>(&base.node);
    return v != nullptr && v->name.size() <= 255 && v->span.start == access.start &&
           v->span.end - v->span.start == v->name.size();
}

}  // namespace

PropertyAccess::PropertyAccess(Expr base, std::string_view key, Span span) : span(span) {
    if (!packs_inline(base, span)) {
        boxed_ = std::move(base);
        text_ = CompactString(key);
        return;
    }
    const std::string_view name = std::get<Variable>(base.node).name.view();
    std::string packed;
    packed.reserve(1 + name.size() + key.size());
    // For n.age the text becomes the byte 1, then n, then age: five bytes, from which
    // base_variable() takes n and key() takes age.
    packed.push_back(static_cast<char>(name.size()));
    packed.append(name);
    packed.append(key);
    text_ = CompactString(packed);
}

std::optional<std::string_view> PropertyAccess::base_variable() const {
    if (boxed_) {
        if (const auto* v = std::get_if<Variable>(&boxed_->node)) return v->name.view();
        return std::nullopt;
    }
    const std::string_view t = text_.view();
    // The cast keeps lengths of 128 to 255 from turning negative where char is signed.
    return t.substr(1, static_cast<unsigned char>(t.front()));
}

std::string_view PropertyAccess::key() const {
    const std::string_view t = text_.view();
    if (boxed_) return t;
    return t.substr(1 + static_cast<unsigned char>(t.front()));
}

Variable PropertyAccess::inline_base() const {
    const std::string_view name = *base_variable();
    return Variable{CompactString(name), Span{span.start, span.start + name.size()}};
}

LabelSlot::LabelSlot(const LabelSlot& other) {
    if (const LabelName* name = other.single_name()) {
        bits_ = reinterpret_cast<std::uintptr_t>(box_clone(*name)) | kNameBit;
    } else if (other.bits_ != 0) {
        bits_ = reinterpret_cast<std::uintptr_t>(box_clone(*reinterpret_cast<const LabelExpr*>(other.bits_)));
    }
}

LabelSlot& LabelSlot::operator=(const LabelSlot& other) {
    if (this != &other) {
        // Copying before the swap leaves this slot unchanged if the copy throws; the old value is
        // freed with the temporary.
        LabelSlot copy(other);
        std::swap(bits_, copy.bits_);
    }
    return *this;
}

LabelSlot& LabelSlot::operator=(LabelSlot&& other) noexcept {
    std::swap(bits_, other.bits_);
    return *this;
}

LabelSlot& LabelSlot::operator=(LabelExpr&& labels) {
    LabelSlot next;
    if (auto* name = std::get_if<LabelName>(&labels.node)) {
        // A lone name is boxed without the variant around it; its alignment leaves the lowest
        // address bit zero, free for the tag.
        next.bits_ = reinterpret_cast<std::uintptr_t>(box_new(std::move(*name))) | kNameBit;
    } else {
        next.bits_ = reinterpret_cast<std::uintptr_t>(box_new(std::move(labels)));
    }
    std::swap(bits_, next.bits_);
    return *this;
}

LabelSlot::~LabelSlot() {
    release();
}

void LabelSlot::release() noexcept {
    if (bits_ == 0) return;
    if ((bits_ & kNameBit) != 0) {
        box_delete(const_cast<LabelName*>(single_name()));
    } else {
        box_delete(reinterpret_cast<LabelExpr*>(bits_));
    }
    bits_ = 0;
}

Span LabelExpr::span() const {
    return std::visit([](const auto& n) { return n.span; }, node);
}

Span Expr::span() const {
    return std::visit(
        [](const auto& n) {
            // Boxed calls and CASE expressions reach their span through the box, the other
            // alternatives directly.
            if constexpr (requires { n->span; }) return n->span;
            else return n.span;
        },
        node);
}

Span Statement::span() const {
    return std::visit([](const auto& n) { return n.span; }, node);
}

}  // namespace gql

}  // namespace pelmanor
