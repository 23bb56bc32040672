// The extended functions on bytes and on process state, below Cypher: decompression of foreign, corrupted,
// oversized and non-UTF-8 streams (byte strings cannot be written from Python), the static value store
// and its two function reads, and the date pattern engine and exact decimals at their edges.

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <thread>
#include <vector>

#include "cypher/value/static_store.h"
#include "extended/functions/date_functions.h"
#include "extended/functions/exact_decimal.h"
#include "extended/functions/extended_functions.h"

namespace pelmanor {
namespace {

// Hands the arguments to the dispatcher under test and takes the result out of its outcome, so a
// test sees either the value or the error a statement would get.
CypherResult<Value> call(std::string_view name, std::vector<Value> args) {
    return call_apoc_function(name, args).take();
}

// The options argument is a map with the single key "compression". Tests pass the name in several
// cases, "gzip", "GZIP" and "Deflate", because the function must accept them alike.
Value opts(std::string_view compression) {
    Value m = Value::map({});
    value_map_insert(m, "compression", Value::string(std::string(compression)));
    return m;
}

// A stream written by zlib itself: window_bits 31 writes gzip, -15 raw DEFLATE.
Value::Bytes zlib_stream(std::string_view text, int window_bits, int level = 6) {
    // Zeroing the struct leaves the allocator pointers null, which tells zlib to use its own
    // allocator. deflateInit2 reads these fields, so they have to be set before the call.
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the worst case for these stream settings, so the single Z_FINISH call
    // below can write the whole stream and must answer Z_STREAM_END.
    Value::Bytes out(deflateBound(&zs, static_cast<uLong>(text.size())) + 32);
    // zlib declares its input pointer without const in the default build but only reads through
    // it, so the cast does not let the caller's text change.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    // The buffer was sized for the worst case. Bytes left after the real end would be trailing
    // garbage to the decompressor.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// A success becomes a text that equals none of the expected errors, so a case that wrongly
// succeeds fails its comparison with a readable message.
std::string error_text(const CypherResult<Value>& r) { return r ? std::string("(no error)") : r.error().to_string(); }

TEST(ApocDecompress, ReadsStreamsWrittenElsewhereAndRefusesBadOnes) {
    // The text is 43 bytes of UTF-8, with a two-byte and a three-byte character in it. The 3000
    // copies make 129,000 bytes, so a step of the output can end in the middle of a character.
    const std::string text = "the same words again and again, héllo € ";
    std::string long_text;
    for (int i = 0; i < 3000; ++i) long_text += text;  // several output steps and input blocks
    auto gz = call("apoc.util.decompress", {Value::bytes(zlib_stream(long_text, 31)), opts("gzip")});
    ASSERT_TRUE(gz);
    EXPECT_EQ(gz->as_string(), long_text);
    // Raw DEFLATE carries no header and no checksum, so nothing in the bytes names the format and
    // the option has to.
    auto raw = call("apoc.util.decompress", {Value::bytes(zlib_stream(text, -15, 9)), opts("Deflate")});
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->as_string(), text);

    Value::Bytes bad_crc = zlib_stream(text, 31);
    // A gzip stream ends in four bytes of CRC-32 and four of length. The sixth byte from the end
    // is the third of the CRC, so the compressed data and the length stay correct and only the
    // checksum comparison can fail.
    bad_crc[bad_crc.size() - 6] ^= 0xFF;
    Value::Bytes truncated = zlib_stream(long_text, 31);
    // Half the stream keeps a valid header and then stops inside the compressed data, which must
    // be told apart from damaged data.
    truncated.resize(truncated.size() / 2);
    struct Case {
        Value::Bytes bytes;
        std::string option;
        std::string error;
    };
    // Each fault has its own message. The bytes FF FE are compressed correctly and pass the
    // checksum, so only the check of the decompressed text can refuse them. Empty input counts as
    // a stream that ended too soon.
    const std::vector<Case> cases = {
        {bad_crc, "GZIP", "runtime error: decompress: incorrect data check"},
        {truncated, "GZIP", "runtime error: decompress: unexpected end of stream"},
        {Value::Bytes{'n', 'o', 't', ' ', 'g', 'z'}, "GZIP", "runtime error: decompress: incorrect header check"},
        {zlib_stream("\xff\xfe", 31), "GZIP", "runtime error: decompress: stream did not contain valid UTF-8"},
        {Value::Bytes{}, "DEFLATE", "runtime error: decompress: unexpected end of stream"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_text(call("apoc.util.decompress", {Value::bytes(c.bytes), opts(c.option)})), c.error);

    // With "none" the bytes are taken as text without decompression, and here an ill-formed byte
    // is replaced by U+FFFD. The same kind of byte inside a gzip stream is an error, as the cases
    // above show.
    auto none = call("apoc.util.decompress", {Value::bytes(Value::Bytes{'a', 0xff}), opts("none")});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->as_string(), "a\xEF\xBF\xBD");
}

TEST(ApocDecompress, StopsPastTheOutputLimit) {
    // 300 MiB of zeros compress to a few hundred kilobytes.
    z_stream zs{};
    ASSERT_EQ(deflateInit2(&zs, 1, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // One block of 1 MiB is fed 300 times, so the test never holds the uncompressed input in
    // memory.
    std::vector<unsigned char> zeros(1 << 20, 0);
    Value::Bytes out(1 << 20);
    std::size_t written = 0;
    for (int i = 0; i < 300; ++i) {
        zs.next_in = zeros.data();
        zs.avail_in = static_cast<uInt>(zeros.size());
        // An output window filled to the end may mean that zlib still holds output, so the same
        // input block is continued until a call leaves room to spare.
        do {
            // The window handed over below is 65536 bytes long, so that much space must lie past
            // the written part. Resizing can move the storage, which is why next_out is computed
            // again on each turn.
            if (written + 65536 > out.size()) out.resize(out.size() * 2);
            zs.next_out = out.data() + written;
            zs.avail_out = 65536;
            // Only the last block asks for the end of the stream. Finishing earlier would close it
            // before the 300 MiB are in.
            deflate(&zs, i == 299 ? Z_FINISH : Z_NO_FLUSH);
            written = zs.total_out;
        } while (zs.avail_out == 0);
    }
    out.resize(written);
    deflateEnd(&zs);
    // No options are given, yet the gzip stream is read up to the limit, so the default covers
    // gzip.
    EXPECT_EQ(error_text(call("apoc.util.decompress", {Value::bytes(std::move(out))})),
              "runtime error: decompress: output exceeds limit");
}

TEST(ApocStaticStore, FunctionsReadWhatTheStoreHolds) {
    EXPECT_TRUE(call("apoc.static.get", {Value::string("t.missing")})->is_null());
    // Setting a name returns the value it held before, and nothing when the name is new.
    EXPECT_FALSE(static_store_set("t.cfg.host", Value::string("h")));
    static_store_set("t.cfg.port", Value::integer(7));
    static_store_set("t.cfg", Value::integer(1));
    static_store_set("t.cfg..x", Value::list({Value::integer(1), Value::integer(2)}));
    static_store_set("t.other", Value::boolean(true));

    EXPECT_EQ(call("apoc.static.get", {Value::string("t.cfg.port")})->as_int(), 7);
    // A name that is not a string, or no name, reads as null and is not an error.
    EXPECT_TRUE(call("apoc.static.get", {Value::integer(1)})->is_null());
    EXPECT_TRUE(call("apoc.static.get", {})->is_null());

    auto all = call("apoc.static.getall", {Value::string("t.cfg")});
    ASSERT_TRUE(all);
    const ValueMap& m = all->as_map();
    ASSERT_EQ(m.size(), 4u);  // "", "host", "port", "x": the prefix and the dots after it are removed
    EXPECT_EQ(m.find("")->as_int(), 1);
    EXPECT_EQ(m.find("host")->as_string(), "h");
    EXPECT_EQ(m.find("x")->as_list().size(), 2u);
    // The store belongs to the process, so other tests may have left names in it and only a lower
    // bound can be checked. A missing prefix, or one that is not a string, selects the whole
    // store.
    EXPECT_GE(call("apoc.static.getall", {})->as_map().size(), 5u);
    EXPECT_GE(call("apoc.static.getall", {Value::integer(5)})->as_map().size(), 5u);

    // A read hands out a copy, and a Null value removes the name.
    auto previous = static_store_set("t.cfg.port", Value());
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->as_int(), 7);
    EXPECT_TRUE(call("apoc.static.get", {Value::string("t.cfg.port")})->is_null());
    // The names outlive the test unless they are removed. "t.cfg.port" is already gone through the
    // Null written above.
    for (const char* name : {"t.cfg.host", "t.cfg", "t.cfg..x", "t.other"}) static_store_set(name, Value());
}

TEST(ApocStaticStore, ReadersAndWritersOnManyThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            // Each thread writes a name of its own, so it must read back its last write whatever
            // the others do. The read of the common prefix meanwhile walks over names that other
            // threads are changing.
            const std::string name = "t.threads." + std::to_string(t);
            for (int i = 0; i < 2000; ++i) {
                static_store_set(name, Value::integer(i));
                auto v = apoc_static_get(name);
                ASSERT_TRUE(v);
                ASSERT_EQ(v->as_int(), i);
                (void)static_store_get_all("t.threads.");
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(static_store_get_all("t.threads.").as_map().size(), 4u);
    for (int t = 0; t < 4; ++t) static_store_set("t.threads." + std::to_string(t), Value());
}

TEST(DatePatterns, FormatAndParseAreInverseOverCenturies) {
    // The pattern has to reach down to milliseconds. A coarser one would drop the remainder, and
    // parsing could not return the original number.
    const std::string pattern = "yyyy-MM-dd HH:mm:ss.SSS";
    // Steps of a prime number of milliseconds walk every field over about 1900 years both sides of 1970.
    for (std::int64_t ms = -60'000'000'000'000; ms < 60'000'000'000'000; ms += 7'919'993'159'177) {
        const std::string text = date_pattern_format(ms, pattern);
        EXPECT_EQ(date_pattern_parse(text, pattern), ms) << text;
    }
    // Year 0 exists and is a leap year: the two instants lie 31,622,400,000 ms apart, which is 366
    // days.
    EXPECT_EQ(date_pattern_format(-62'135'596'800'000, "yyyy-MM-dd"), "0001-01-01");
    EXPECT_EQ(date_pattern_format(-62'167'219'200'000, "yyyy-MM-dd"), "0000-01-01");
    // Fields out of range roll over instead of failing. February 2024 has 29 days, so day 30 is 1
    // March; month 0 is December of the year before; hour 24 is the next midnight.
    EXPECT_EQ(date_pattern_parse("2024-02-30", "yyyy-MM-dd"), date_pattern_parse("2024-03-01", "yyyy-MM-dd"));
    EXPECT_EQ(date_pattern_parse("2023-00-01", "yyyy-MM-dd"), date_pattern_parse("2022-12-01", "yyyy-MM-dd"));
    EXPECT_EQ(date_pattern_parse("1970-01-01 24", "yyyy-MM-dd HH"), 86'400'000);
    EXPECT_EQ(date_pattern_parse("€€1970", "ééyyyy"), 0);  // literals skip characters, not bytes
    // Parsing does fail on a character that is no digit inside a field, on a sign without digits,
    // and on text that ends before the pattern does.
    EXPECT_FALSE(date_pattern_parse("19x0", "yyyy"));
    EXPECT_FALSE(date_pattern_parse("+", "yyyy"));
    EXPECT_FALSE(date_pattern_parse("1970", "yyyy MM"));
}

TEST(ExactDecimal, ParsesRoundsAndWritesAtTheLimits) {
    struct Case {
        std::string_view text;
        std::string_view written;  // empty: no value
    };
    // A value has at most 28 decimal places and a limit on its digits taken together without the
    // point. Surplus places are rounded half to even: a tail of 785 becomes 78 and 775 becomes 78
    // too. If rounding up would pass the limit, the lower neighbour is kept, so
    // 7.92281625142643375935439503355 ends in 335 and not 336. Only a whole part that is too large
    // is refused; a value too small to show becomes 0, without a sign.
    const std::vector<Case> cases = {
        {"79228162514264337593543950335", "79228162514264337593543950335"},
        {"79228162514264337593543950336", ""},
        {"-79228162514264337593543950335", "-79228162514264337593543950335"},
        {"0.1234567890123456789012345678", "0.1234567890123456789012345678"},
        {"0.12345678901234567890123456785", "0.1234567890123456789012345678"},  // half to even
        {"0.12345678901234567890123456775", "0.1234567890123456789012345678"},
        {"0.123456789012345678901234567750000000000000000000001", "0.1234567890123456789012345678"},
        {"7.9228162514264337593543950335", "7.9228162514264337593543950335"},
        {"7.92281625142643375935439503355", "7.9228162514264337593543950335"},  // the nearest that fits
        {"79228162514264337593543950335.5", "79228162514264337593543950335"},
        {"79228162514264337593543950335.9", "79228162514264337593543950335"},
        {"7922816251426433759354395033.55", "7922816251426433759354395033.5"},
        {"7922816251426433759354395033.45", "7922816251426433759354395033.4"},
        {"79228162514264337593543950.3345", "79228162514264337593543950.334"},
        {"0.79228162514264337593543950335", "0.7922816251426433759354395034"},
        {"1E28", "10000000000000000000000000000"},
        {"1E29", ""},
        {"1e-29", "0"},
        {"-1e-100000", "0"},
        {"0000000000000000000000000000000000001", "1"},
        {".5", "0.5"},
        {"5.", "5"},
        {"+.", ""},
        {"1e+", ""},
        {"1 2", ""},
    };
    for (const Case& c : cases) {
        const auto d = parse_decimal_text(c.text);
        if (c.written.empty()) {
            EXPECT_FALSE(d) << c.text;
        } else {
            // The next line dereferences the result, so a refused text must end the test here.
            ASSERT_TRUE(d) << c.text;
            EXPECT_EQ(decimal_text(*d), c.written) << c.text;
        }
    }
}

}  // namespace
}  // namespace pelmanor
