/*
 * Appends nested debug text to one string, with a stack of open groups that holds each group's
 * closing character and element count. The begin calls push a group, the calls before each value
 * write separators, and end pops and closes it. Each begin needs its own end, and separators and
 * end need an open group, because they read the top of the stack.
 */
#include "cypher/parser/debug_writer.h"

#include <fmt/format.h>

#include "cypher/parser/debug_text.h"

namespace pelmanor {

void DebugWriter::newline(std::size_t depth) {
    out_.push_back('\n');
    out_.append(depth * 4, ' ');
}

void DebugWriter::begin_record(std::string_view name) {
    out_.append(name);
    stack_.push_back({'}', true, 0});
}

void DebugWriter::field(std::string_view name) {
    Group& g = stack_.back();
    if (g.count == 0) {
        // The brace waits for the first field, so a record without fields stays a bare name.
        out_.append(" {");
        if (!pretty_) out_.push_back(' ');
    } else {
        out_.append(pretty_ ? "," : ", ");
    }
    if (pretty_) newline(stack_.size());
    ++g.count;
    out_.append(name);
    out_.append(": ");
}

void DebugWriter::begin_tuple(std::string_view name) {
    out_.append(name);
    stack_.push_back({')', false, 0});
}

void DebugWriter::begin_list() {
    out_.push_back('[');
    stack_.push_back({']', false, 0});
}

void DebugWriter::begin_map() {
    out_.push_back('{');
    stack_.push_back({'}', false, 0, true});
}

void DebugWriter::key(std::string_view k) {
    item();
    text(k);
    out_.append(": ");
}

void DebugWriter::item() {
    Group& g = stack_.back();
    // Tuples open late too; lists and maps have already written their bracket.
    if (g.count == 0 && g.close == ')') out_.push_back('(');
    if (g.count > 0) out_.append(pretty_ ? "," : ", ");
    if (pretty_) newline(stack_.size());
    ++g.count;
}

void DebugWriter::end() {
    Group g = stack_.back();
    stack_.pop_back();
    if (g.count == 0) {
        // A record or tuple without fields shows its name alone; an empty list is [], an empty map {}.
        if (g.close == ']' || g.map) out_.push_back(g.close);
        return;
    }
    if (pretty_) {
        out_.push_back(',');
        // The group is already popped, so its closer lines up with the enclosing level.
        newline(stack_.size());
    } else if (g.record) {
        out_.push_back(' ');
    }
    out_.push_back(g.close);
}

void DebugWriter::text(std::string_view s) {
    append_quoted(out_, s);
}
void DebugWriter::integer(std::int64_t v) {
    fmt::format_to(std::back_inserter(out_), "{}", v);
}
void DebugWriter::unsigned_integer(std::uint64_t v) {
    fmt::format_to(std::back_inserter(out_), "{}", v);
}
void DebugWriter::floating(double v) {
    append_float(out_, v);
}

}  // namespace pelmanor
