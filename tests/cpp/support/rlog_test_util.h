#pragma once
// Helpers shared by the logical-log tests: a scratch directory and deterministic batch contents.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/storage/file_io.h"
#include "core/storage/rlog/record.h"

namespace pelmanor::rlog_test {

class ScratchDir {
  public:
    ScratchDir() {
        char tmpl[] = "/tmp/pelmanor-rlog-XXXXXX";
        if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Owned operation payloads and the span-of-spans view the log takes.
struct Ops {
    std::vector<std::vector<std::uint8_t>> payloads;
    std::vector<std::span<const std::uint8_t>> views;

    explicit Ops(std::vector<std::vector<std::uint8_t>> p) : payloads(std::move(p)) {
        for (const auto& v : payloads) views.emplace_back(v);
    }
    RlogOpPayloads view() const { return views; }
};

// The operations of batch `id`: 1 to 4 payloads whose bytes all derive from the id, the first eight
// bytes of each holding the id itself, so a reader can tell every batch and every byte apart.
inline Ops batch_ops(std::uint64_t id, std::size_t max_len = 600) {
    std::vector<std::vector<std::uint8_t>> ps;
    const std::size_t count = 1 + id % 4;
    for (std::size_t j = 0; j < count; ++j) {
        std::vector<std::uint8_t> p(8 + (id * 7919 + j * 104729) % max_len);
        for (std::size_t k = 0; k < p.size(); ++k) p[k] = static_cast<std::uint8_t>(id * 131 + j * 17 + k);
        std::memcpy(p.data(), &id, 8);
        ps.push_back(std::move(p));
    }
    return Ops(std::move(ps));
}

inline std::vector<std::uint8_t> file_bytes(const std::string& path) {
    auto f = File::open(path, O_RDONLY);
    if (!f) return {};
    std::vector<std::uint8_t> out(*f->size());
    if (!f->read_exact_at(out.data(), out.size(), 0)) return {};
    return out;
}

inline bool write_bytes(const std::string& path, std::uint64_t off, std::span<const std::uint8_t> bytes) {
    auto f = File::open(path, O_RDWR);
    return f && f->write_all_at(bytes.data(), bytes.size(), off).has_value();
}

}  // namespace pelmanor::rlog_test
