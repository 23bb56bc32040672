/*
 * Produces JSON in two stages: value_to_json copies a runtime value into a JsonDocument tree, and
 * json_to_text appends the text of such a tree to the caller's buffer through the recursive write.
 * Strings and member names share escape_into, and floats go through json_float_text; both forms
 * can also be had on their own, without a tree. The nesting limit is checked in the text stage, so
 * that is the stage that can fail.
 */
#include "cypher/value/json_writer.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "core/util/base64.h"
#include "cypher/value/value_depth.h"
#include "cypher/value/value_text.h"

namespace pelmanor {

JsonDocument json_string(std::string text) {
    JsonDocument d;
    d.kind = JsonDocument::Kind::String;
    d.text = std::move(text);
    return d;
}

namespace {

// The unsigned type matters: as a signed char, a UTF-8 byte such as 0xC3 would be negative and
// count as a control character.
bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Copies stretches of plain characters in one append instead of one by one. For the text a"b the
// stretch "a" is written at i = 1, then the escaped quote, and the final append adds "b" from run
// = 2.
void escape_into(std::string_view s, std::string& out) {
    out.push_back('"');
    std::size_t run = 0;  // start of the characters not yet written that need no escape
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (!needs_escape(c)) continue;
        // The waiting stretch has to go out before the escape to keep the order. Between two
        // adjacent escapes its length is 0 and nothing is added.
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\f': out.append("\\f"); break;
            case '\r': out.append("\\r"); break;
            default: {
                constexpr char kHex[] = "0123456789abcdef";
                const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                out.append(escaped, 6);
            }
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

// The root has depth 0 and each array or object adds one, with scalars checked at their own depth
// too. The first false travels straight up through all callers, which leaves open brackets in the
// buffer.
bool write(const JsonDocument& doc, std::string& out, unsigned depth) {
    if (depth > kMaxBuiltValueDepth) return false;
    switch (doc.kind) {
        case JsonDocument::Kind::Null: out.append("null"); return true;
        case JsonDocument::Kind::Bool: out.append(doc.boolean ? "true" : "false"); return true;
        case JsonDocument::Kind::UInt: fmt::format_to(std::back_inserter(out), "{}", doc.uint); return true;
        case JsonDocument::Kind::Int: fmt::format_to(std::back_inserter(out), "{}", doc.integer); return true;
        case JsonDocument::Kind::Float:
            // JSON has no NaN or infinity. value_to_json filters them already, but a tree built
            // elsewhere may hold one, and json_float_text relies on finite input because it looks
            // for an exponent in the digits.
            if (!std::isfinite(doc.number)) {
                out.append("null");
            } else {
                json_float_text(doc.number, out);
            }
            return true;
        case JsonDocument::Kind::String: escape_into(doc.text, out); return true;
        case JsonDocument::Kind::Array: {
            out.push_back('[');
            for (std::size_t i = 0; i < doc.array.size(); ++i) {
                if (i > 0) out.push_back(',');
                if (!write(doc.array[i], out, depth + 1)) return false;
            }
            out.push_back(']');
            return true;
        }
        case JsonDocument::Kind::Object: {
            out.push_back('{');
            for (std::size_t i = 0; i < doc.object.size(); ++i) {
                if (i > 0) out.push_back(',');
                // Members are written in the order the tree holds them; nothing is sorted or
                // checked for duplicates here.
                escape_into(doc.object[i].first, out);
                out.push_back(':');
                if (!write(doc.object[i].second, out, depth + 1)) return false;
            }
            out.push_back('}');
            return true;
        }
    }
    return false;
}

}  // namespace

// A document whose kind is left untouched stands for null; a Float that is NaN or infinite relies
// on that by skipping the assignment.
JsonDocument value_to_json(const Value& v) {
    JsonDocument d;
    switch (v.kind()) {
        case ValueKind::Null: return d;
        case ValueKind::Bool:
            d.kind = JsonDocument::Kind::Bool;
            d.boolean = v.as_bool();
            return d;
        case ValueKind::Integer:
            // The signed kind is used for negative numbers only: 5 becomes UInt and -5 becomes
            // Int. Code that examines the tree has to expect both.
            if (v.as_int() >= 0) {
                d.kind = JsonDocument::Kind::UInt;
                d.uint = static_cast<std::uint64_t>(v.as_int());
            } else {
                d.kind = JsonDocument::Kind::Int;
                d.integer = v.as_int();
            }
            return d;
        case ValueKind::Float:
            if (std::isfinite(v.as_float())) {
                d.kind = JsonDocument::Kind::Float;
                d.number = v.as_float();
            }
            return d;
        case ValueKind::String: return json_string(v.as_string());
        case ValueKind::List:
            d.kind = JsonDocument::Kind::Array;
            d.array.reserve(v.as_list().size());
            for (const Value& e : v.as_list()) d.array.push_back(value_to_json(e));
            return d;
        case ValueKind::Map:
            // A Map keeps its keys in byte order already.
            d.kind = JsonDocument::Kind::Object;
            d.object.reserve(v.as_map().size());
            for (const auto& [k, e] : v.as_map()) d.object.emplace_back(k, value_to_json(e));
            return d;
        case ValueKind::Bytes: return json_string(base64_encode(v.as_bytes(), Base64Alphabet::Standard, true));
        default: return json_string(display_value(v));
    }
}

void json_string_text(std::string_view text, std::string& out) { escape_into(text, out); }

bool json_to_text(const JsonDocument& doc, std::string& out) { return write(doc, out, 0); }

// The number must be finite. Sign and zero are dealt with first; then the digits and the decimal
// exponent are separated, and the exponent chooses between the plain and the scientific layout.
void json_float_text(double d, std::string& out) {
    // signbit also sees the sign of negative zero, which a test for d < 0 would miss, so it comes
    // out as "-0.0".
    if (std::signbit(d)) {
        out.push_back('-');
        d = -d;
    }
    if (d == 0.0) {
        out.append("0.0");
        return;
    }
    // The shortest round-trip digits in scientific form, e.g. "1.5e-07", split into digits and exponent.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e_at = sci.find('e');
    char digit_buf[32];
    std::size_t digit_count = 0;
    for (char c : sci.substr(0, e_at))
        if (c != '.') digit_buf[digit_count++] = c;
    const std::string_view digits(digit_buf, digit_count);
    int exponent = 0;
    // from_chars accepts a minus sign but no plus, so a plus is stepped over: "e+20" is read from
    // the 2, "e-07" from the minus.
    std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    // Both ends count as plain: 1e15 gives 1000000000000000.0 and 1e16 gives 1e+16; 0.00001 stays
    // plain and a tenth of it gives 1e-6.
    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            out.append("0.");
            // For 0.0015 the digits are "15" and the exponent is -3, so two zeros follow the
            // point.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out.append(digits);
            return;
        }
        // The number of digits before the point. 1200 has digits "12" and exponent 3, so whole is
        // 4: two zeros are filled in and ".0" follows. 12.5 has digits "125" and whole 2, so the
        // point goes after "12".
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            out.append(digits);
            out.append(whole - digits.size(), '0');
            out.append(".0");
        } else {
            out.append(digits.substr(0, whole));
            out.push_back('.');
            out.append(digits.substr(whole));
        }
        return;
    }
    // The exponent is written anew without leading zeros, so "1.5e-07" ends as 1.5e-7; a single
    // digit gets no point.
    out.push_back(digits[0]);
    if (digits.size() > 1) {
        out.push_back('.');
        out.append(digits.substr(1));
    }
    const int magnitude = exponent < 0 ? -exponent : exponent;
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    char exp_buf[8];
    const auto er = std::to_chars(exp_buf, exp_buf + sizeof exp_buf, magnitude);
    out.append(exp_buf, er.ptr);
}

}  // namespace pelmanor
