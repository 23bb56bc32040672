#pragma once
// Builds the debug text of syntax-tree values: records as `Name { field: value, ... }`, positional kinds as
// `Name(a, b)`, lists as `[a, b]`; the pretty form puts every field or element on its own indented line.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelmanor {

class DebugWriter {
  public:
    explicit DebugWriter(bool pretty) : pretty_(pretty) {}

    void begin_record(std::string_view name);  // Name { ... }
    void field(std::string_view name);         // before each field value of a record
    void begin_tuple(std::string_view name);   // Name( ... ), or ( ... ) with an empty name
    void begin_list();                         // [ ... ]
    void begin_map();                          // { "key": value, ... }
    void item();                               // before each element of a tuple or list
    void key(std::string_view k);              // before each value of a map: the quoted key and ": "
    void end();

    void word(std::string_view w) { out_.append(w); }
    void text(std::string_view s);  // quoted with escapes
    void boolean(bool b) { out_.append(b ? "true" : "false"); }
    void integer(std::int64_t v);
    void unsigned_integer(std::uint64_t v);
    void floating(double v);

    std::string take() { return std::move(out_); }

  private:
    struct Group {
        char close;
        bool record;
        int count;
        bool map = false;
    };
    void newline(std::size_t depth);

    bool pretty_;
    std::string out_;
    std::vector<Group> stack_;
};

}  // namespace pelmanor
