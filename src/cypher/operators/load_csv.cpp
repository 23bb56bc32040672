/*
 * Turns each input row into one output row per CSV record of the source that row names. `next`
 * pulls an input row, evaluates the source expression on it and has `open_source` set up a byte
 * source and a reader over it; later calls read from that reader until it runs dry, then pull the
 * next input row. Local files and HTTP bodies differ only in how the bytes are obtained. The
 * statement's deadline is checked before a fetch and at intervals while records are read.
 */
#include "cypher/operators/load_csv.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include "core/storage/file_io.h"
#include "core/util/utf8.h"
#include "cypher/csv/http_fetch.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/query_state.h"
#include "cypher/operators/slots.h"
#include "cypher/parser/parse_util.h"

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
    // The context is recorded even when the plan has no slot for it; the slot merely carries the
    // index by which the row finds its source and line again.
    const std::uint64_t index = csv_context_push(CsvContext{std::move(source), static_cast<std::int64_t>(line)});
    if (context_slot) row.set(*context_slot, Slot::integer(static_cast<std::int64_t>(index)));
}

LoadCsvOp::LoadCsvOp(OperatorPtr child, const Plan::LoadCsv& plan) : child_(std::move(child)), plan_(plan) {}

LoadCsvOp::~LoadCsvOp() = default;

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Opens a local CSV source for reading. Only a regular file is read: a FIFO, device, socket or directory
// is refused at once, and never opened in a way that can block (a FIFO without a writer would hold the
// open for ever). A path holding a NUL is refused: the system would read the file its first part names.
CypherResult<std::FILE*> open_csv_file(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        std::string shown;
        // Each NUL is spelled as a backslash and a zero, so the message shows the whole path.
        for (char c : path) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
        return cypher_fail(csv_open_error(shown, "the path contains a NUL character"));
    }
    const auto refuse_kind = [&path](mode_t mode) {
        return cypher_fail(csv_open_error(path, fmt::format("it is {}, not a regular file", file_kind(mode))));
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return cypher_fail(csv_open_error(path, std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) return refuse_kind(st.st_mode);
    int fd;
    do {
        // O_NONBLOCK covers a FIFO put in place after the stat above, O_NOCTTY keeps a terminal
        // from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of programs
        // started by exec.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return cypher_fail(csv_open_error(path, std::strerror(errno)));
    // The path may have been replaced between the two looks: the open file decides.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Saved first, as close may overwrite errno.
        const int err = errno;
        const bool regular = S_ISREG(st.st_mode);
        ::close(fd);
        return regular ? cypher_fail(csv_open_error(path, std::strerror(err))) : refuse_kind(st.st_mode);
    }
    // Non-blocking mode was wanted for the open alone, so it is cleared before stdio reads. Once
    // fdopen succeeds the FILE owns the descriptor; if either step fails it is still ours to
    // close.
    std::FILE* file = ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0 ? ::fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        const int err = errno;
        ::close(fd);
        return cypher_fail(csv_open_error(path, std::strerror(err)));
    }
    return file;
}

// A field terminator beyond ASCII would be cut to one byte, splitting inside the characters of the text:
// it is refused, naming the character.
CypherResult<void> check_field_terminator(const std::optional<char32_t>& terminator) {
    // No terminator passes, and so does ';' (0x3B); 'é' (0xE9) is refused.
    if (!terminator || *terminator < 0x80) return {};
    std::string shown;
    append_utf8(shown, *terminator);
    return cypher_fail(CypherError::semantic(
        fmt::format("LOAD CSV: FIELDTERMINATOR '{}' (U+{:04X}) is not supported: the field terminator must be "
                    "an ASCII character",
                    shown, static_cast<std::uint32_t>(*terminator))));
}

}  // namespace

CypherResult<void> LoadCsvOp::open_source(const Value& source) {
    if (!source.is(ValueKind::String)) {
        return cypher_fail(
            CypherError::type(fmt::format("LOAD CSV FROM expects a string path, got {}", value_type_name(source))));
    }
    std::string text(source.as_string());
    // file: URLs are plain paths: the prefix goes, nothing is decoded.
    if (text.size() > 6 && starts_with(text, "file://")) text.erase(0, 7);
    // The match is case-sensitive; whatever fails it is opened as a local path.
    const bool http = starts_with(text, "http://") || (text.size() > 7 && starts_with(text, "https://"));
    if (http) {
        // The fetch waits no longer than the statement may still run.
        HttpFetchOptions options;
        if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        bool deadline_bound = false;
        if (const QueryDeadline deadline = query_deadline()) {
            // The cast drops fractions of a millisecond, so one is added back: 250.6 ms left gives
            // a timeout of 251. The clamp keeps it at 1 or more if the deadline has just passed,
            // and never above the default.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            // Remembers that the deadline, not the default timeout, is the tighter bound, so that
            // a time-out below can be blamed on the right one.
            deadline_bound = left.count() + 1 < options.timeout_ms;
            options.timeout_ms = std::clamp<std::int64_t>(left.count() + 1, 1, options.timeout_ms);
        }
        options.stop = [] { return query_stop_requested(); };
        auto body = http_fetch_text(text, options);
        if (!body) {
            // A stopped fetch reports the statement's own error if the check finds one; otherwise
            // it falls through to the fetch errors.
            if (body.error().stopped) {
                if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
            }
            // A fetch cut short by the statement's deadline reports the time-out itself.
            if (deadline_bound && body.error().timed_out) return cypher_fail(CypherError::runtime(kQueryTimeoutMessage));
            return cypher_fail(body.error().stage == HttpFetchStage::Request
                                   ? csv_fetch_error(text, body.error().message)
                                   : csv_read_error(text, body.error().message));
        }
        bytes_ = std::make_unique<CsvTextSource>(std::move(*body));
    } else {
        PELMANOR_TRY(file, open_csv_file(text));
        bytes_ = std::make_unique<CsvFileSource>(file);
    }
    char delimiter = ',';
    // The cast loses nothing, because `next` has refused terminators of 0x80 and above before any
    // source is opened.
    if (plan_.field_terminator) delimiter = static_cast<char>(*plan_.field_terminator);
    // The reader works on `*bytes_`, so wherever the two are released the reader goes first.
    reader_ = std::make_unique<CsvReader>(*bytes_, delimiter);
    // What file() answers: the source as written, its user-info hidden like in every error.
    source_text_ = redact_url_credentials(text);
    // Per-source state starts afresh, so neither the numbering nor the headers of the previous
    // source carry over.
    line_ = 0;
    headers_.clear();
    if (plan_.with_headers) {
        auto header = reader_->next_record();
        if (!header) return cypher_fail(csv_header_error(header.error()));
        // An empty source has no header record; the headers then stay empty, which is not an
        // error.
        if (*header) headers_ = std::move(**header);
    }
    return {};
}

NextRow LoadCsvOp::next(GraphView& graph, const Frame& frame) {
    // Done on the first call, as the slots depend on the frame. The flag is set last, so after a
    // failure the next call checks again instead of running with unresolved slots.
    if (!slots_known_) {
        auto slot = required_slot(frame, plan_.row_alias);
        if (!slot) return cypher_fail(std::move(slot.error()));
        alias_slot_ = *slot;
        context_slot_ = frame_slot_of(frame, kCsvContextVariable);
        if (auto ok = check_field_terminator(plan_.field_terminator); !ok) return cypher_fail(std::move(ok.error()));
        slots_known_ = true;
    }
    // Each pass either reads a record from the open source or, with none open, opens the next one.
    // Sources without records are thus skipped without returning to the caller.
    for (;;) {
        if (reader_) {
            // The count runs on across sources, so many small files reach the deadline check as
            // surely as one large file.
            if (++records_read_ % kDeadlineCheckRows == 0) {
                if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
            }
            auto record = reader_->next_record();
            if (!record) {
                // With the reader gone, a further call moves on to the next input row rather than
                // reading past the bad record.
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
                    // Fields beyond the headers are keyed by their zero-based position: headers a,
                    // b with the record 1, 2, 3 give the keys a, b and '2'. A record shorter than
                    // the headers gets no entries for the missing fields.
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
            // Built anew from the input row for every record, as `current_` must stay unchanged
            // for the records that follow.
            Row out = row_from_slots(current_->slots());
            out.set(alias_slot_, value_to_slot(std::move(value)));
            push_csv_row_context(source_text_, context_slot_, out, line_);
            return std::optional<Row>(std::move(out));
        }
        auto pulled = child_->next(graph, frame);
        // The end of the input and its errors are both passed on as they are.
        if (!pulled || !*pulled) return pulled;
        current_ = std::move(**pulled);
        // Evaluated once per input row, so each row can name a different source.
        auto source = eval_expr(plan_.source, *current_, graph, frame);
        if (!source) return cypher_fail(std::move(source.error()));
        if (auto opened = open_source(*source); !opened) {
            // A header error arises after the reader and its bytes are in place; left there, the
            // next call would read on from the failed source.
            reader_.reset();
            bytes_.reset();
            current_.reset();
            return cypher_fail(std::move(opened.error()));
        }
    }
}

}  // namespace pelmanor
