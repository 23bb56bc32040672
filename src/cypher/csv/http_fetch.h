#pragma once
// Fetching a whole HTTP(S) document into memory over libcurl, and showing URLs without their
// credentials. Redirects are followed (HTTP and HTTPS only), gzip and deflate bodies are decoded, proxies
// come from the usual environment variables, and the body is capped.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <optional>
#include <utility>
#include <vector>

namespace pelmanor {

struct HttpFetchOptions {
    std::string user_agent = "pelmanor-load-csv";
    std::int64_t timeout_ms = 60'000;
    std::size_t max_body_bytes = 10'485'760;
    // Asked every few tens of milliseconds while the request runs; true abandons it.
    bool (*stop)() = nullptr;
};

// Where a fetch failed: the request itself (connection, status 400 or above) or reading its body (over
// the cap, not UTF-8, a failed transfer of the body).
enum class HttpFetchStage : std::uint8_t { Request, Body };

struct HttpFetchError {
    HttpFetchStage stage = HttpFetchStage::Request;
    std::string message;
    bool timed_out = false;   // the time limit ended the request
    bool stopped = false;     // the stop function ended the request
    long status = 0;          // the answer's status, 0 when none came
    std::string final_url{};  // the URL that answered last (after redirects), without user-info
};

// A request beyond a plain GET: the method follows from the body (POST when it is set, GET otherwise),
// headers are sent in the order given.
struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
};

// The body of a GET of the URL as UTF-8 text. Error messages never hold the URL's user-info.
std::expected<std::string, HttpFetchError> http_fetch_text(const std::string& url,
                                                           const HttpFetchOptions& options = {});

// The body of the answer to the request as UTF-8 text. A header whose name is not a token, or whose value
// holds a carriage return, line feed or NUL, is refused before anything is sent (stage Request).
std::expected<std::string, HttpFetchError> http_send_text(const HttpRequest& request,
                                                          const HttpFetchOptions& options = {});

// The user-info part of a URL (what stands between "scheme://" and the last '@' of the authority); empty when
// it has none.
std::string_view url_user_info(std::string_view url);

// The message with every copy of the secret replaced by "***" (for a client that echoes what it was given).
std::string scrub_secret(std::string message, std::string_view secret);

// The URL with the user-info part (what stands between "scheme://" and '@' in the authority) replaced by
// "***"; a URL without user-info is returned unchanged.
std::string redact_url_credentials(std::string_view url);

}  // namespace pelmanor
