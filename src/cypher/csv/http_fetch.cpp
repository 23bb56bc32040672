/*
 * Runs one HTTP request through libcurl and returns the answer's body as checked UTF-8 text. The
 * request's headers are verified first, then the options are set on an easy handle, the transfer
 * is driven to its end or until the caller's stop function answers true, and the outcome is sorted
 * into a request or a body failure. The body is gathered by a callback that enforces the size cap.
 * Error messages pass through one helper that blanks out the URL's user-info, and the reported
 * final URL is redacted separately.
 */
#include "cypher/csv/http_fetch.h"

#include <mutex>

#include <curl/curl.h>
#include <fmt/core.h>

#include "cypher/csv/csv_reader.h"
#include "cypher/text_case.h"

namespace pelmanor {
namespace {

struct Body {
    std::string text;
    std::size_t cap = 0;
    bool over_cap = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const std::size_t n = size * count;
    // The cap is tested before appending, so text does not grow past it. libcurl reports the short
    // count only as a write error; over_cap keeps the real cause for http_send_text.
    if (body->text.size() + n > body->cap) {
        body->over_cap = true;
        return 0;  // makes the transfer fail
    }
    body->text.append(data, n);
    return n;
}

void global_init_once() {
    // Concurrent first requests wait here until the single global initialisation is done, as
    // curl_global_init is not thread-safe in every libcurl build.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Runs the transfer, asking `stop` between waits of at most kStopPollMs; CURLE_ABORTED_BY_CALLBACK when
// it answered true.
CURLcode perform(CURL* curl, bool (*stop)()) {
    // Without a stop function the plain blocking call is enough. The multi interface is used only
    // because it gives control back between waits.
    if (stop == nullptr) return curl_easy_perform(curl);
    constexpr int kStopPollMs = 20;
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
    struct Cleanup {
        CURLM* m;
        CURL* c;
        ~Cleanup() {
            curl_multi_remove_handle(m, c);
            curl_multi_cleanup(m);
        }
    };
    // The cleanup guard is created after this succeeds, because it removes the handle from the
    // multi stack; on failure only the multi handle has to go.
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return CURLE_FAILED_INIT;
    }
    const Cleanup cleanup{multi, curl};
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) return CURLE_FAILED_INIT;
        // No running transfer means the result waits in the message queue. This is tested before
        // stop, so a finished transfer is not reported as abandoned.
        if (running == 0) break;
        if (stop()) return CURLE_ABORTED_BY_CALLBACK;
        if (curl_multi_poll(multi, nullptr, 0, kStopPollMs, nullptr) != CURLM_OK) return CURLE_FAILED_INIT;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        // The result is copied into the return value before the guard runs; the message itself
        // does not outlive the removal of the handle.
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) return message->data.result;
    }
    return CURLE_FAILED_INIT;
}

// RFC 9110 token: one or more visible ASCII characters other than separators.
bool header_token(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos)
            return false;
    }
    return true;
}

}  // namespace

std::string_view url_user_info(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    const std::size_t start = scheme_end + 3;
    std::size_t authority_end = url.find_first_of("/?#", start);
    if (authority_end == std::string_view::npos) authority_end = url.size();
    const std::string_view authority = url.substr(start, authority_end - start);
    // The last '@' is the divider, so a password holding an unescaped '@' is still covered whole.
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return {};
    return authority.substr(0, at);
}

std::string scrub_secret(std::string message, std::string_view secret) {
    // An empty secret would match at every position.
    if (secret.empty()) return message;
    // The search goes on behind the three inserted stars. Without that step a secret of "*" would
    // match its own replacement endlessly.
    for (auto at = message.find(secret); at != std::string::npos; at = message.find(secret, at + 3))
        message.replace(at, secret.size(), "***");
    return message;
}

std::string redact_url_credentials(std::string_view url) {
    const std::string_view info = url_user_info(url);
    if (info.empty()) return std::string(url);
    const std::size_t start = static_cast<std::size_t>(info.data() - url.data());
    std::string out(url.substr(0, start));
    out += "***";
    out += url.substr(start + info.size());
    return out;
}

std::expected<std::string, HttpFetchError> http_fetch_text(const std::string& url, const HttpFetchOptions& options) {
    return http_send_text(HttpRequest{url, {}, std::nullopt}, options);
}

std::expected<std::string, HttpFetchError> http_send_text(const HttpRequest& request, const HttpFetchOptions& options) {
    global_init_once();
    const std::string& url = request.url;
    const std::string_view user_info = url_user_info(url);
    auto fail = [&](HttpFetchStage stage, std::string message) {
        return std::unexpected(HttpFetchError{stage, scrub_secret(std::move(message), user_info)});
    };
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return fail(HttpFetchStage::Request, "cannot start an HTTP client");
    struct Cleanup {
        CURL* c;
        ~Cleanup() { curl_easy_cleanup(c); }
    } cleanup{curl};

    Body body;
    body.cap = options.max_body_bytes;
    char error_text[CURL_ERROR_SIZE] = {0};
    struct Headers {
        curl_slist* list = nullptr;
        ~Headers() { curl_slist_free_all(list); }
    } headers;
    bool has_content_type = false;
    for (const auto& [name, value] : request.headers) {
        if (!header_token(name))
            return fail(HttpFetchStage::Request, fmt::format("header name `{}` is not a token", name));
        // The explicit length 3 makes the NUL part of the set; built from the bare literal, the
        // view would stop in front of it.
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return fail(HttpFetchStage::Request,
                        fmt::format("header `{}` has a value holding a line break or NUL", name));
        has_content_type |= ascii_iequals(name, "content-type");
        // "Name;" sends a header with an empty value; "Name:" would remove it.
        const std::string line = value.empty() ? fmt::format("{};", name) : fmt::format("{}: {}", name, value);
        headers.list = curl_slist_append(headers.list, line.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (request.body) {
        if (!has_content_type) headers.list = curl_slist_append(headers.list, "Content-Type: application/json");
        // Removes the "Expect: 100-continue" header libcurl may add to a larger POST, which can
        // make it wait for an interim answer before sending the body.
        headers.list = curl_slist_append(headers.list, "Expect:");
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // With the size given, a body holding NUL bytes is sent whole. libcurl does not copy the
        // data, so request.body must stay unchanged until the transfer ends.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    if (headers.list != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout_ms));
    // Keeps libcurl from using signals for time-outs, which does not suit a process with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // By default libcurl turns a POST into a GET when it follows a 301, 302 or 303.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // Only HTTP(S), also after a redirect: a server must not be able to send the reader to file: or others.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // every encoding the library decodes
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    // Stops early when the server announces a larger size; on_body covers answers that announce
    // none or grow while being decoded.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));

    const CURLcode rc = perform(curl, options.stop);
    // No callback set here aborts with this code, so it stands for the stop function alone.
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
        auto error = fail(HttpFetchStage::Request, "the request was abandoned");
        error.error().stopped = true;
        return error;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    const std::string final_url = redact_url_credentials(effective != nullptr ? effective : url);
    auto status_failure = [&] {
        auto error = fail(HttpFetchStage::Request, fmt::format("HTTP status {}", status));
        error.error().status = status;
        error.error().final_url = final_url;
        return error;
    };
    const std::string too_large = fmt::format("response body is larger than {} bytes", options.max_body_bytes);
    // Tested before the general failure below, where a refusal by on_body would look like a plain
    // write error.
    if (body.over_cap || rc == CURLE_FILESIZE_EXCEEDED) return fail(HttpFetchStage::Body, too_large);
    if (rc != CURLE_OK) {
        const std::string detail = error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(rc);
        // A transfer that broke off after a success status is a failure to read the body; anything else
        // (connection, refused redirect, time-out) is a failure of the request.
        const bool body_stage = status >= 200 && status < 300 &&
                                (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR || rc == CURLE_BAD_CONTENT_ENCODING);
        // A status of 400 or above wins over the transfer error, so a 500 whose body broke off is
        // reported as status 500.
        if (status >= 400) return status_failure();
        auto error = fail(body_stage ? HttpFetchStage::Body : HttpFetchStage::Request, detail);
        error.error().timed_out = rc == CURLE_OPERATION_TIMEDOUT;
        return error;
    }
    // libcurl counts a 404 with a complete body as a successful transfer, so the status needs its
    // own test.
    if (status >= 400) return status_failure();
    if (!csv_valid_utf8(body.text)) return fail(HttpFetchStage::Body, "response body is not valid UTF-8");
    return std::move(body.text);
}

}  // namespace pelmanor
