#pragma once
// An owned string in 16 bytes, for the names and literal texts of syntax-tree nodes: up to 15 bytes are
// held inline, a longer text in its own allocation of exactly its size. Copying copies the text.

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pelmanor::gql {

class CompactString {
  public:
    CompactString() { set_inline({}); }
    CompactString(std::string_view text) { assign(text); }                   // NOLINT: stands for a string
    CompactString(const std::string& text) { assign(text); }                 // NOLINT
    CompactString(const char* text) { assign(std::string_view(text)); }      // NOLINT
    CompactString(const CompactString& other) {
        if (other.absent()) bytes_[kInline] = kAbsentTag;
        else assign(other.view());
    }
    CompactString(CompactString&& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.set_inline({});
    }
    CompactString& operator=(const CompactString& other) {
        if (this != &other) {
            CompactString copy(other);
            swap(copy);
        }
        return *this;
    }
    CompactString& operator=(CompactString&& other) noexcept {
        swap(other);
        return *this;
    }
    ~CompactString() {
        if (on_heap()) delete[] heap_data();
    }

    std::string_view view() const {
        return on_heap() ? std::string_view(heap_data(), heap_size())
                         : std::string_view(reinterpret_cast<const char*>(bytes_), kInline - bytes_[kInline]);
    }
    operator std::string_view() const { return view(); }  // NOLINT: reads as a string
    operator std::string() const { return std::string(view()); }  // NOLINT
    std::string str() const { return std::string(view()); }
    std::size_t size() const { return view().size(); }
    bool empty() const { return size() == 0; }

    friend bool operator==(const CompactString& a, const CompactString& b) { return a.view() == b.view(); }
    friend bool operator==(const CompactString& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const CompactString& a, const char* b) { return a.view() == std::string_view(b); }
    friend std::string operator+(std::string a, const CompactString& b) { return a.append(b.view()); }
    friend std::string operator+(const char* a, const CompactString& b) { return std::string(a).append(b.view()); }
    friend std::string operator+(const CompactString& a, std::string_view b) { return a.str().append(b); }

  private:
    friend class OptionalCompactString;
    struct Absent {};
    explicit CompactString(Absent) { bytes_[kInline] = kAbsentTag; }
    bool absent() const { return bytes_[kInline] == kAbsentTag; }

    // Inline: the text from byte 0 and, in the last byte, 15 minus its length (so a 15-byte text ends in a
    // zero). On the heap: the pointer, then the size with its top bit set (the last byte's top bit).
    static constexpr std::size_t kInline = 15;
    static constexpr unsigned char kAbsentTag = 0x40;  // neither an inline length nor the heap bit
    static constexpr std::uint64_t kHeapBit = std::uint64_t{1} << 63;
    static_assert(std::endian::native == std::endian::little);

    bool on_heap() const { return (bytes_[kInline] & 0x80) != 0; }
    const char* heap_data() const {
        char* p;
        std::memcpy(&p, bytes_, sizeof p);
        return p;
    }
    std::size_t heap_size() const {
        std::uint64_t s;
        std::memcpy(&s, bytes_ + 8, sizeof s);
        return static_cast<std::size_t>(s & ~kHeapBit);
    }
    void set_inline(std::string_view text) {
        // An empty view may hold no pointer at all, which memcpy must not be given.
        if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
        bytes_[kInline] = static_cast<unsigned char>(kInline - text.size());
    }
    void assign(std::string_view text) {
        if (text.size() <= kInline) {
            set_inline(text);
            return;
        }
        char* p = new char[text.size()];
        std::memcpy(p, text.data(), text.size());
        const std::uint64_t s = static_cast<std::uint64_t>(text.size()) | kHeapBit;
        std::memcpy(bytes_, &p, sizeof p);
        std::memcpy(bytes_ + 8, &s, sizeof s);
    }
    void swap(CompactString& other) noexcept {
        unsigned char tmp[sizeof bytes_];
        std::memcpy(tmp, bytes_, sizeof bytes_);
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        std::memcpy(other.bytes_, tmp, sizeof bytes_);
    }

    alignas(8) unsigned char bytes_[16];
};

// An optional CompactString in the same 16 bytes: absence is a tag no text uses.
class OptionalCompactString {
  public:
    OptionalCompactString() : value_(CompactString::Absent{}) {}
    OptionalCompactString(std::nullopt_t) : OptionalCompactString() {}     // NOLINT: like std::optional
    OptionalCompactString(CompactString value) : value_(std::move(value)) {}  // NOLINT
    OptionalCompactString(std::string_view text) : value_(text) {}          // NOLINT
    OptionalCompactString(const std::string& text) : value_(text) {}        // NOLINT
    OptionalCompactString(const char* text) : value_(text) {}               // NOLINT

    bool has_value() const { return !value_.absent(); }
    explicit operator bool() const { return has_value(); }
    const CompactString& operator*() const { return value_; }
    CompactString& operator*() { return value_; }
    const CompactString* operator->() const { return &value_; }
    CompactString value_or(std::string_view fallback) const { return has_value() ? value_ : CompactString(fallback); }

    friend bool operator==(const OptionalCompactString& a, std::string_view b) { return a.has_value() && a.value_ == b; }
    friend bool operator==(const OptionalCompactString& a, const char* b) { return a == std::string_view(b); }
    friend bool operator==(const OptionalCompactString& a, const OptionalCompactString& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || a.value_ == b.value_);
    }

  private:
    CompactString value_;
};

}  // namespace pelmanor::gql
