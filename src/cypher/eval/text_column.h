#pragma once
// One text property of every node, laid out by id as a number per node into a table of the distinct texts:
// a test of the text against a literal is then decided once per distinct text, and per node by reading its
// number. Only plain texts are numbered; a node without the property reads as absent, and anything else
// (another kind, a text that may stand for a temporal value, a deleted node, an id past the column) is left
// to the record. Graphs whose texts under the key are too many to number are not laid out. The column is
// kept beside the graph (DerivedData) until the graph changes. The numbers take 1 or 2 bytes a node where
// the distinct texts are few enough, so that reads scattered over the nodes meet a small column.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph_view.h"
#include "core/graph/types.h"
#include "core/util/fetch_line.h"

namespace pelmanor {

class TextColumn {
  public:
    // The numbers of a node that are not texts: no property under the key, and one the record answers.
    static constexpr std::uint32_t kAbsent = 0;
    static constexpr std::uint32_t kOther = 1;
    // The most distinct texts a column numbers.
    static constexpr std::size_t kMaxTexts = std::size_t{1} << 16;

    // The nodes' column of `key` kept beside the graph, else (with `lay_out`) laid out now and kept; null
    // where the view keeps no node records or nothing derived, or the texts are too many (which is kept in
    // mind until the graph changes). One column is laid out at a time: a reader that asks while another
    // lays one out gets none and reads the records meanwhile.
    static std::shared_ptr<const TextColumn> kept_for_nodes(const GraphView& graph, InternId key,
                                                            bool lay_out = true);

    // The number of the node's text, kAbsent or kOther.
    std::uint32_t number(NodeId id) const noexcept {
        if (id >= size_) return kOther;
        switch (width_) {
            case 1: return narrow8_[id];
            case 2: return narrow16_[id];
            default: return numbers_[id];
        }
    }
    // Starts fetching the node's number into the cache: a hint that never changes an answer.
    void prefetch(NodeId id) const noexcept {
        if (const void* p = number_place(id)) __builtin_prefetch(p);
    }
    // The same, as a step the compiler keeps in a loop that does nothing else (see fetch_line).
    void fetch(NodeId id) const noexcept {
        if (const void* p = number_place(id)) fetch_line(p);
    }
    // The bytes a node's number takes (for tests).
    std::uint8_t number_width() const noexcept { return width_; }
    // The text of a number from 2 on.
    std::string_view text(std::uint32_t number) const noexcept { return texts_[number - 2]; }
    // Numbers run from 0 to size() - 1.
    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(texts_.size() + 2); }
    // The graph's state number the column was laid out from.
    std::uint64_t stamp() const noexcept { return stamp_; }

  private:
    // Where the node's number lies; null for an id past the column.
    const void* number_place(NodeId id) const noexcept {
        if (id >= size_) return nullptr;
        switch (width_) {
            case 1: return &narrow8_[id];
            case 2: return &narrow16_[id];
            default: return &numbers_[id];
        }
    }
    // Moves the numbers laid out in numbers_ to the narrowest of the vectors below that holds them.
    void narrow_numbers();

    // False for the mark kept where the texts were too many, so that they are not counted again.
    bool numbered_ = true;
    std::uint64_t size_ = 0;  // nodes the column covers
    std::uint8_t width_ = 4;  // the bytes of a number: the vector that holds them
    std::vector<std::uint32_t> numbers_;
    std::vector<std::uint8_t> narrow8_;
    std::vector<std::uint16_t> narrow16_;
    std::vector<std::string> texts_;
    std::uint64_t stamp_ = 0;
};

// One reader's reads of node texts through the column of their key, taken and let go by the rules of the
// property columns (read_column_cell): taken at the first read where one is kept, laid out at the
// kColumnAfterReads-th read, looked for again every kColumnLookAgainReads reads after, never over fewer
// than kColumnMinIds nodes, and let go once the graph changes. A reader serves one key.
// Readers that each read fewer than kColumnAfterReads (one per batch of rows, say) add their reads up
// across readers (add_column_demand): in steps while they read, and what is left of a step when they
// go. A reader whose first read finds the readers before it over the mark lays the column out.
class TextNumberReader {
  public:
    TextNumberReader() = default;
    // A copy starts with no reads of its own: the reads are added up once, by the reader that made them.
    TextNumberReader(const TextNumberReader& other) : column_(other.column_) {}
    TextNumberReader& operator=(const TextNumberReader& other);
    TextNumberReader(TextNumberReader&& other) noexcept;
    TextNumberReader& operator=(TextNumberReader&& other) noexcept;
    ~TextNumberReader() { add_left_reads(); }

    // The number of the node's text under `key` (TextColumn::kAbsent for none, else 2 and up), or none
    // where the record must answer.
    std::optional<std::uint32_t> number(NodeId node, InternId key, const GraphView& graph);
    // The column the last number came from.
    const TextColumn& column() const noexcept { return *column_; }
    // The column held, if any: number answers from it while the graph's state is the column's.
    const TextColumn* held() const noexcept { return column_.get(); }
    // Starts fetching the node's number from the column held, if any.
    void prefetch(NodeId node) const noexcept {
        if (column_ != nullptr) column_->prefetch(node);
    }
    void fetch(NodeId node) const noexcept {
        if (column_ != nullptr) column_->fetch(node);
    }

  private:
    // Adds the reads not yet added to the readers' tally, where no column is held.
    void add_left_reads() noexcept;

    std::shared_ptr<const TextColumn> column_;
    std::uint32_t reads_ = 0;
    // The key, node count and graph state of the reads counted (those of the first read).
    InternId key_ = 0;
    std::uint64_t ids_ = 0;
    std::uint64_t stamp_ = 0;
};

// Switches the reads of node texts by their numbers (test predicates, DISTINCT keys) on or off for the
// whole process (on by default); the answers are the same either way.
void set_text_number_reads(bool enabled) noexcept;
bool text_number_reads_enabled() noexcept;
// How many times a reader took a column, on any thread (for tests).
std::uint64_t text_columns_taken() noexcept;

}  // namespace pelmanor
