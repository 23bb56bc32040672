#include "cypher/operators/load_csv.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fmt/core.h>

#include "cypher/csv/http_fetch.h"
#include "cypher/eval/evaluator.h"
#include "cypher/eval/query_state.h"
#include "cypher/exec/deadline.h"
#include "cypher/operators/slots.h"

namespace pelmanor {

CypherError csv_open_error(std::string_view path, std::string_view os_message) {
    return CypherError::runtime(
        fmt::format("LOAD CSV: cannot open '{}': {}", redact_url_credentials(path), os_message));
}

CypherError csv_fetch_error(std::string_view url, std::string_view client_message) {
    return CypherError::runtime(
        fmt::format("LOAD CSV: cannot fetch '{}': {}", redact_url_credentials(url), client_message));
}

CypherError csv_read_error(std::string_view url, std::string_view read_message) {
    return CypherError::runtime(
        fmt::format("LOAD CSV: cannot read '{}': {}", redact_url_credentials(url), read_message));
}

CypherError csv_header_error(std::string_view reader_message) {
    return CypherError::runtime(fmt::format("LOAD CSV: error reading headers: {}", reader_message));
}

CypherError csv_row_error(std::string_view reader_message) {
    return CypherError::runtime(fmt::format("LOAD CSV: error reading row: {}", reader_message));
}

void push_csv_row_context(std::string source, std::optional<std::size_t> context_slot, Row& row,
                          std::uint64_t line) {
    const std::uint64_t index = csv_context_push(CsvContext{std::move(source), static_cast<std::int64_t>(line)});
    if (context_slot) row.set(*context_slot, Slot::integer(static_cast<std::int64_t>(index)));
}

LoadCsvOp::LoadCsvOp(OperatorPtr child, const Plan::LoadCsv& plan) : child_(std::move(child)), plan_(plan) {}

LoadCsvOp::~LoadCsvOp() = default;

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

CypherResult<void> LoadCsvOp::open_source(const Value& source) {
    if (!source.is(ValueKind::String)) {
        return cypher_fail(
            CypherError::type(fmt::format("LOAD CSV FROM expects a string path, got {}", value_type_name(source))));
    }
    std::string text(source.as_string());
    // file: URLs are plain paths: the prefix goes, nothing is decoded.
    if (text.size() > 6 && starts_with(text, "file://")) text.erase(0, 7);
    const bool http = starts_with(text, "http://") || (text.size() > 7 && starts_with(text, "https://"));
    if (http) {
        // The fetch waits no longer than the statement may still run.
        HttpFetchOptions options;
        if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        bool deadline_bound = false;
        if (const QueryDeadline deadline = query_deadline()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            deadline_bound = left.count() + 1 < options.timeout_ms;
            options.timeout_ms = std::clamp<std::int64_t>(left.count() + 1, 1, options.timeout_ms);
        }
        auto body = http_fetch_text(text, options);
        if (!body) {
            // A fetch cut short by the statement's deadline reports the time-out itself.
            if (deadline_bound && body.error().timed_out) return cypher_fail(CypherError::runtime(kQueryTimeoutMessage));
            return cypher_fail(body.error().stage == HttpFetchStage::Request
                                   ? csv_fetch_error(text, body.error().message)
                                   : csv_read_error(text, body.error().message));
        }
        bytes_ = std::make_unique<CsvTextSource>(std::move(*body));
    } else {
        std::FILE* file = std::fopen(text.c_str(), "rb");
        if (file == nullptr) return cypher_fail(csv_open_error(text, std::strerror(errno)));
        bytes_ = std::make_unique<CsvFileSource>(file);
    }
    char delimiter = ',';
    if (plan_.field_terminator) delimiter = static_cast<char>(*plan_.field_terminator & 0xFF);
    reader_ = std::make_unique<CsvReader>(*bytes_, delimiter);
    // What file() answers: the source as written, its user-info hidden like in every error.
    source_text_ = redact_url_credentials(text);
    line_ = 0;
    headers_.clear();
    if (plan_.with_headers) {
        auto header = reader_->next_record();
        if (!header) return cypher_fail(csv_header_error(header.error()));
        if (*header) headers_ = std::move(**header);
    }
    return {};
}

NextRow LoadCsvOp::next(GraphView& graph, const Frame& frame) {
    if (!slots_known_) {
        auto slot = required_slot(frame, plan_.row_alias);
        if (!slot) return cypher_fail(std::move(slot.error()));
        alias_slot_ = *slot;
        context_slot_ = frame_slot_of(frame, kCsvContextVariable);
        slots_known_ = true;
    }
    for (;;) {
        if (reader_) {
            if (++records_read_ % kDeadlineCheckRows == 0) {
                if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
            }
            auto record = reader_->next_record();
            if (!record) {
                reader_.reset();
                bytes_.reset();
                return cypher_fail(csv_row_error(record.error()));
            }
            if (!*record) {
                // This source is done; the next input row names the next one.
                reader_.reset();
                bytes_.reset();
                current_.reset();
                continue;
            }
            ++line_;
            CsvRecord fields = std::move(**record);
            Value value;
            if (plan_.with_headers) {
                std::vector<ValueMap::Entry> entries;
                entries.reserve(fields.size());
                for (std::size_t i = 0; i < fields.size(); ++i) {
                    std::string key = i < headers_.size() ? headers_[i] : std::to_string(i);
                    entries.emplace_back(std::move(key), Value::string(std::move(fields[i])));
                }
                value = Value::map(ValueMap::from_entries(std::move(entries)));
            } else {
                Value::List list;
                list.reserve(fields.size());
                for (auto& f : fields) list.push_back(Value::string(std::move(f)));
                value = Value::list(std::move(list));
            }
            Row out = row_from_slots(current_->slots());
            out.set(alias_slot_, value_to_slot(std::move(value)));
            push_csv_row_context(source_text_, context_slot_, out, line_);
            return std::optional<Row>(std::move(out));
        }
        auto pulled = child_->next(graph, frame);
        if (!pulled || !*pulled) return pulled;
        current_ = std::move(**pulled);
        auto source = eval_expr(plan_.source, *current_, graph, frame);
        if (!source) return cypher_fail(std::move(source.error()));
        if (auto opened = open_source(*source); !opened) {
            reader_.reset();
            bytes_.reset();
            current_.reset();
            return cypher_fail(std::move(opened.error()));
        }
    }
}

}  // namespace pelmanor
