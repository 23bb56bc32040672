/*
 * Turns procedure arguments into HTTP requests and the JSON answers into records, one request at
 * most for each input row. Both procedures take the same path: evaluate the arguments, send with
 * http_send_text, parse the body, split it with answer_elements and build a record from each
 * element. A main argument of the wrong kind ends the row with no records before anything is sent,
 * while a failed request or unreadable JSON is an error. The geocoding procedures share one
 * function, which fills a URL template and shapes each element through place_record.
 */
#include "extended/procedures/http_procedures.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "cypher/csv/http_fetch.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/text_case.h"
#include "cypher/value/value_json.h"
#include "cypher/value/value_text.h"

namespace pelmanor {

namespace {

// Used when the configuration gives no URL template of its own.
constexpr std::string_view kGeocodeEndpoint = "https://nominatim.openstreetmap.org";

// The search resumes behind the inserted text, so a replacement that itself contains the
// placeholder is not replaced again and the loop ends. The placeholder must not be empty: an empty
// one is found at every position and the loop would never finish.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The shortest decimal text that reads back to the number, without exponent.
std::string shortest_fixed(double v) {
    // Large enough for any double in fixed form: the largest has 309 digits before the point, and
    // 5e-324 takes 326 characters.
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (ec != std::errc{}) return fmt::format("{}", v);
    return std::string(buf, end);
}

// Reads a coordinate given as a number or as text. NaN stands for a missing or unusable one, so a
// place with a bad coordinate still gives a record.
double coordinate(const Value* v) {
    if (v == nullptr) return std::numeric_limits<double>::quiet_NaN();
    if (v->is(ValueKind::Float)) return v->as_float();
    if (v->is(ValueKind::Integer)) return static_cast<double>(v->as_int());
    if (v->is(ValueKind::String)) {
        const std::string& s = v->as_string();
        double out = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        // The whole text has to be a number: "52.5" gives 52.5, while "52.5N" stops before the end
        // and gives NaN.
        if (ec == std::errc{} && end == s.data() + s.size() && !s.empty()) return out;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

// An element that is not a Map still gives a record, with NaN coordinates, an empty description
// and the element itself under data.
ProcedureRecord place_record(Value element) {
    double lat = std::numeric_limits<double>::quiet_NaN(), lon = lat;
    std::string description;
    if (element.is(ValueKind::Map)) {
        const Value::Map& m = element.as_map();
        lat = coordinate(m.find("lat"));
        lon = coordinate(m.find("lon"));
        if (const Value* d = m.find("display_name"); d != nullptr && d->is(ValueKind::String))
            description = d->as_string();
    }
    Value::Map location;
    location.insert("description", Value::string(description));
    location.insert("latitude", Value::floating(lat));
    location.insert("longitude", Value::floating(lon));
    // The element is moved only here, after its coordinates and description have been read out of
    // it.
    return {{"location", Value::map(std::move(location))},
            {"data", std::move(element)},
            {"latitude", Value::floating(lat)},
            {"longitude", Value::floating(lon)},
            {"description", Value::string(std::move(description))}};
}

// The elements of an answer: an array's elements, any other value alone.
std::vector<Value> answer_elements(Value document) {
    // An empty array therefore gives no records, while a single object, or even a JSON null, gives
    // one.
    if (!document.is(ValueKind::List)) {
        std::vector<Value> one;
        one.push_back(std::move(document));
        return one;
    }
    return std::move(document.mut_list());
}

// Stricter than coordinate: text is not parsed, and the caller ends the row without records when
// nothing comes back.
std::optional<double> number_argument(const Value& v) {
    if (v.is(ValueKind::Integer)) return static_cast<double>(v.as_int());
    if (v.is(ValueKind::Float)) return v.as_float();
    return std::nullopt;
}

}  // namespace

// A status below 400 keeps the client's own message. Otherwise the requested URL has its
// credentials removed before it enters the text. With no final URL, `last` refers to `first`, so
// the two compare equal and no redirect is mentioned.
CypherError json_params_fetch_error(HttpFetchError error, const std::string& requested_url) {
    std::string text = std::move(error.message);
    if (error.status >= 400) {
        const std::string first = redact_url_credentials(requested_url);
        const std::string& last = error.final_url.empty() ? first : error.final_url;
        text = fmt::format("{}: status code {}", last, error.status);
        if (last != first) text += fmt::format(" (redirected from {})", first);
    }
    return CypherError::runtime(fmt::format("apoc.load.jsonParams: {}", text));
}

// Works on bytes, so a UTF-8 character becomes several escapes: "São Paulo" gives
// "S%C3%A3o+Paulo". The unsigned type keeps bytes above 7F positive, hence two digits each.
// Escaping "&" as "%26" keeps the place inside its query parameter.
std::string geocode_encode(std::string_view place) {
    std::string out;
    for (unsigned char c : place) {
        const bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          c == '-' || c == '.' || c == '_' || c == '~';
        if (keep) out += static_cast<char>(c);
        else if (c == ' ') out += '+';
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

CypherResult<std::vector<Row>> apoc_load_json_params(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& input) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        auto url = procedure_argument_value(call, 0, input);
        if (!url) return cypher_fail(std::move(url.error()));
        if (!url->is(ValueKind::String)) return records;
        HttpRequest request{url->as_string(), {}, std::nullopt};
        // Header values that are not Strings are sent as their display text; an argument that is
        // not a Map adds no headers.
        if (auto headers = optional_argument_value(call.args, call.frame, 1, input, call.graph);
            headers && headers->is(ValueKind::Map))
            for (const auto& [name, value] : headers->as_map())
                request.headers.emplace_back(name, value.is(ValueKind::String) ? value.as_string() : display_value(value));
        // The body stays unset unless the payload is a non-empty String, and that decides between
        // GET and POST.
        if (auto payload = optional_argument_value(call.args, call.frame, 2, input, call.graph);
            payload && payload->is(ValueKind::String) && !payload->as_string().empty())
            request.body = payload->as_string();
        HttpFetchOptions options;
        options.user_agent = "pelmanor-apoc-compat";
        auto body = http_send_text(request, options);
        if (!body) return cypher_fail(json_params_fetch_error(std::move(body.error()), request.url));
        auto document = value_from_json_text(*body);
        if (!document)
            return cypher_fail(CypherError::runtime(fmt::format("apoc.load.jsonParams: {}", document.error().message)));
        for (Value& element : answer_elements(std::move(*document))) records.push_back({{"value", std::move(element)}});
        return records;
    });
}

CypherResult<std::vector<Row>> apoc_spatial_geocode(const ProcedureInvocation& call) {
    // The suffix tests below are in lower case, so the name is folded first to match any spelling.
    const std::string name = ascii_lower(call.name);
    const bool reverse = name.ends_with("reversegeocode");
    const bool once = !reverse && name.ends_with("geocodeonce");
    // geocodeOnce has its configuration as the second argument, the other two as the fourth.
    const std::size_t config_index = once ? 1 : 3;
    return run_procedure_per_row(call, [&](const Row& input) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        // The upper-case words are placeholders, and matching is case-sensitive, so the "lat="
        // parameter name is untouched. A configured template replaces the whole URL and needs the
        // same placeholders for the arguments to reach the service.
        std::string url = reverse ? fmt::format("{}/reverse?format=json&lat=LAT&lon=LNG", kGeocodeEndpoint)
                                  : fmt::format("{}/search?format=json&q=PLACE", kGeocodeEndpoint);
        if (auto config = optional_argument_value(call.args, call.frame, config_index, input, call.graph);
            config && config->is(ValueKind::Map))
            if (const Value* t = config->as_map().find(reverse ? "reverseUrl" : "url"); t != nullptr && t->is(ValueKind::String))
                url = t->as_string();
        // Stays 1 for reverseGeocode and geocodeOnce; only geocode raises it below.
        std::size_t limit = 1;
        if (reverse) {
            auto lat = procedure_argument_value(call, 0, input);
            if (!lat) return cypher_fail(std::move(lat.error()));
            const auto lat_number = number_argument(*lat);
            if (!lat_number) return records;
            auto lon = procedure_argument_value(call, 1, input);
            if (!lon) return cypher_fail(std::move(lon.error()));
            const auto lon_number = number_argument(*lon);
            if (!lon_number) return records;
            // Latitude 52.5 and longitude 13.4 turn the default template's query into
            // "lat=52.5&lon=13.4".
            url = replace_all(replace_all(std::move(url), "LAT", shortest_fixed(*lat_number)), "LNG",
                              shortest_fixed(*lon_number));
        } else {
            auto place = procedure_argument_value(call, 0, input);
            if (!place) return cypher_fail(std::move(place.error()));
            if (!place->is(ValueKind::String)) return records;
            url = replace_all(std::move(url), "PLACE", geocode_encode(place->as_string()));
            if (!once) {
                limit = 100;
                // A maximum below 1 counts as 1. The test comes before the cast because a negative
                // number would become a huge unsigned limit.
                if (auto max = optional_argument_value(call.args, call.frame, 1, input, call.graph);
                    max && max->is(ValueKind::Integer))
                    limit = max->as_int() < 1 ? 1 : static_cast<std::size_t>(max->as_int());
            }
        }
        HttpFetchOptions options;
        options.user_agent = "pelmanor-apoc-compat";
        options.timeout_ms = 10'000;
        auto body = http_send_text(HttpRequest{url, {}, std::nullopt}, options);
        if (!body) {
            std::string text = std::move(body.error().message);
            if (body.error().status >= 400)
                text = fmt::format("{}: status code {}", body.error().final_url, body.error().status);
            return cypher_fail(CypherError::runtime(fmt::format("apoc.spatial: {}", text)));
        }
        auto document = value_from_json_text(*body);
        if (!document)
            return cypher_fail(CypherError::runtime(fmt::format("apoc.spatial: {}", document.error().message)));
        for (Value& element : answer_elements(std::move(*document))) {
            // The limit is applied to the answer and is not put into the URL: with a maximum of 2,
            // an answer of five places gives the first two.
            if (records.size() >= limit) break;
            records.push_back(place_record(std::move(element)));
        }
        return records;
    });
}

}  // namespace pelmanor
