/*
 * Downloads one web address through WinHTTP into a byte sink, within an idle limit, a total time
 * limit and a size cap. fetch runs one request per hop: it either streams the body to the sink or
 * lets redirectTarget turn the Location header into the next address. All hops share one deadline,
 * which also decides whether a timeout is reported as the idle or the total limit. The status code
 * and system error of the latest fetch stay in the object, so fetches on one object must not
 * overlap.
 */
#include "platform/windows/winhttp_downloader.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace tq::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Allows six requests in all: the first and five redirects. A redirect in the sixth answer ends
// the fetch.
constexpr int kMaxRedirects = 5;
// WSAETIMEDOUT: wine's WinHTTP reports a timed-out wait with the socket's own error
// instead of ERROR_WINHTTP_TIMEOUT.
constexpr DWORD kSocketTimedOut = 10060;

// Asks for the length first, then converts. A failed count gives 0, which ends as an empty string.
std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string utf8(std::wstring_view s) {
    if (s.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// A WinHTTP handle, closed when it goes.
class Internet {
public:
    explicit Internet(HINTERNET handle) : handle_(handle) {}
    ~Internet() {
        if (handle_) WinHttpCloseHandle(handle_);
    }
    // A copy would close the same handle twice.
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;
    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HINTERNET handle_;
};

// Folds ASCII letters only, so the result doesn't depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only text is folded; lowerWord must already be in lower case.
bool equalsLower(std::string_view text, std::string_view lowerWord) {
    if (text.size() != lowerWord.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (lower(text[i]) != lowerWord[i]) return false;
    return true;
}

// The scheme of an absolute address ("" when it has none): a letter, then letters,
// digits, "+", "-" or ".", up to a ":" that comes before any "/", "?" or "#".
std::string_view schemeOf(std::string_view url) {
    const std::size_t colon = url.find(':');
    // In "a/b:c" the slash comes before the colon, so the colon belongs to a path and there is no
    // scheme. When none of the three characters occurs, npos is larger than any colon position and
    // the test passes.
    if (colon == std::string_view::npos || colon == 0 || url.find_first_of("/?#") < colon) return {};
    const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isAlpha(url[0])) return {};
    for (const char c : url.substr(0, colon))
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
    return url.substr(0, colon);
}

bool isWebScheme(std::string_view scheme) { return equalsLower(scheme, "http") || equalsLower(scheme, "https"); }

// The fields are views into the string given to splitUrl, which must outlive them.
struct UrlParts {
    std::string_view scheme;
    std::string_view authority;
    std::string_view path; // from the first "/" up to the query or fragment
};

std::optional<UrlParts> splitUrl(std::string_view url) {
    UrlParts parts;
    parts.scheme = schemeOf(url);
    if (parts.scheme.empty() || url.substr(parts.scheme.size(), 3) != "://") return std::nullopt;
    const std::string_view rest = url.substr(parts.scheme.size() + 3);
    // When nothing is found, npos is cut down to the size, so the whole rest is the authority. For
    // h/a/b?q after the "://", the authority is h and the path /a/b.
    const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
    parts.authority = rest.substr(0, end);
    const std::string_view tail = rest.substr(end);
    parts.path = tail.substr(0, std::min(tail.find_first_of("?#"), tail.size()));
    return parts;
}

// One response header as text; empty when the answer has none.
std::optional<std::wstring> header(HINTERNET request, DWORD which) {
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                        WINHTTP_NO_HEADER_INDEX);
    // The call without a buffer is expected to fail and leave the needed size in bytes. That size
    // includes the terminating null, while the second call's size doesn't: a ten-character value
    // needs 22 bytes and then reports 20, so the resize below leaves ten characters.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::nullopt;
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    text.resize(bytes / sizeof(wchar_t));
    return text;
}

// Other 3xx codes, such as 304, are not followed and end as HttpError.
bool isRedirect(DWORD code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

} // namespace

// Resolves a Location value against the address that answered. If that address had host h and path
// /a/b, then "c" gives /a/c, "/c" gives /c and "?q" gives /a/b?q, all on h. No result means the
// redirect must not be followed.
std::optional<std::string> redirectTarget(std::string_view from, std::string_view location) {
    while (!location.empty() && (location.front() == ' ' || location.front() == '\t')) location.remove_prefix(1);
    while (!location.empty() && (location.back() == ' ' || location.back() == '\t')) location.remove_suffix(1);
    const std::optional<UrlParts> base = splitUrl(from);
    if (location.empty() || !base || !isWebScheme(base->scheme)) return std::nullopt;

    std::string target;
    const std::string origin = std::string(base->scheme) + "://" + std::string(base->authority);
    // The order of these tests matters: "//host/x" also begins with "/", so it has to be caught
    // before the branch for plain paths.
    if (!schemeOf(location).empty()) {
        target = location;
    } else if (location.substr(0, 2) == "//") {
        target = std::string(base->scheme) + ":" + std::string(location);
    } else if (location.front() == '/') {
        target = origin + std::string(location);
    } else if (location.front() == '?' || location.front() == '#') {
        // An empty path becomes "/" so that the query doesn't run into the host name.
        target = origin + std::string(base->path.empty() ? "/" : base->path) + std::string(location);
    } else {
        // Relative to the folder of the path that answered.
        const std::size_t slash = base->path.rfind('/');
        const std::string_view folder = slash == std::string_view::npos ? "/" : base->path.substr(0, slash + 1);
        target = origin + std::string(folder) + std::string(location);
    }

    // The finished target is checked, not the header, so one test covers all the branches above.
    // It turns away other schemes and addresses without a host.
    const std::optional<UrlParts> next = splitUrl(target);
    if (!next || !isWebScheme(next->scheme) || next->authority.empty()) return std::nullopt;
    // Never from https down to http.
    if (equalsLower(base->scheme, "https") && equalsLower(next->scheme, "http")) return std::nullopt;
    return target;
}

// The body goes to out as it arrives, so after any status but Ok the sink may already hold part of
// it. Bodies of redirects and other non-2xx answers are never written.
DownloadStatus WinHttpDownloader::fetch(const std::string& url, ByteSink& out, const DownloadLimits& limits) {
    httpStatus_ = 0;
    error_ = 0;
    // Taken once for all hops, so redirects can't extend the total. The steady clock ignores
    // changes to the system time.
    const Clock::time_point deadline = Clock::now() + limits.total;
    // Each wait may last the idle limit, or what is left of the total when that is less.
    bool totalBound = false;
    // With an idle limit of 30 s and 12 s left, the wait is 12000 ms and totalBound becomes true.
    // The lower bound of 1 matters because WinHTTP takes a timeout of 0 as no timeout at all; the
    // upper one keeps the value within an int.
    const auto nextWait = [&]() -> DWORD {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        totalBound = left <= limits.idle;
        const long long wait = std::clamp<long long>(std::min(left, limits.idle).count(), 1, 0x7fffffff);
        return static_cast<DWORD>(wait);
    };
    // Call it straight after the failing call, before anything else can change GetLastError. A
    // timeout counts as TimeLimit when the total had shortened the wait or the deadline has passed
    // meanwhile.
    const auto failed = [&]() {
        error_ = GetLastError();
        if (error_ != ERROR_WINHTTP_TIMEOUT && error_ != kSocketTimedOut) return DownloadStatus::NetworkError;
        return totalBound || Clock::now() >= deadline ? DownloadStatus::TimeLimit : DownloadStatus::IdleTimeout;
    };

    if (!isWebScheme(schemeOf(url))) return DownloadStatus::BadAddress;
    const Internet session(WinHttpOpen(L"Thornquill", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return failed();

    std::string current = url;
    for (int redirects = 0;; ++redirects) {
        const std::wstring address = widen(current);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        // A length of -1 with a null pointer asks for a pointer into address instead of a copy.
        // The parts are not null-terminated and live only as long as address, hence the strings
        // built from them below.
        parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
            static_cast<DWORD>(-1);
        // A bad first address is the caller's mistake; a bad later one came from a server and
        // counts as a network error.
        if (!WinHttpCrackUrl(address.c_str(), 0, 0, &parts) || parts.dwHostNameLength == 0 ||
            (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS))
            return redirects == 0 ? DownloadStatus::BadAddress : DownloadStatus::NetworkError;
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring object(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
        if (parts.lpszExtraInfo) object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        // "/a?x#y" is requested as "/a?x". Without a "#", find gives npos and substr keeps
        // everything.
        object = object.substr(0, object.find(L'#')); // the fragment stays with the client
        if (object.empty()) object = L"/";

        if (Clock::now() >= deadline) return DownloadStatus::TimeLimit;
        const DWORD wait = nextWait();
        WinHttpSetTimeouts(session.get(), static_cast<int>(wait), static_cast<int>(wait), static_cast<int>(wait),
                           static_cast<int>(wait));
        const Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
        if (!connection) return failed();
        // Chosen anew for each hop, since a redirect may lead from http to https.
        const DWORD flags = WINHTTP_FLAG_REFRESH | (parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
        const Internet request(WinHttpOpenRequest(connection.get(), L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                  WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
        if (!request) return failed();
        // The wait for the answer's headers has a timeout of its own, apart from the four above.
        DWORD answerWait = wait;
        WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &answerWait, sizeof answerWait);
        // Redirects are answered below by the rules of redirectTarget, never by WinHTTP.
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
        const BOOL policy = WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
        const BOOL disabled =
            WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
        // Either setting is enough. If both are refused the fetch stops, because WinHTTP could
        // then follow a redirect that redirectTarget would turn down.
        if (!policy && !disabled) return failed();
        static const wchar_t kHeaders[] = L"Cache-Control: no-cache\r\nPragma: no-cache\r\n";
        // The length of -1 lets WinHTTP measure the null-terminated headers itself. The answer
        // must be received before its status or headers can be queried.
        if (!WinHttpSendRequest(request.get(), kHeaders, static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
            !WinHttpReceiveResponse(request.get(), nullptr))
            return failed();

        DWORD code = 0, size = sizeof code;
        if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
            return failed();
        // Stored before the code is judged, so it is also there after HttpError.
        httpStatus_ = static_cast<int>(code);
        if (isRedirect(code)) {
            const std::optional<std::wstring> location = header(request.get(), WINHTTP_QUERY_LOCATION);
            // A redirect without a target is an answer like any other non-2xx one.
            if (!location) return DownloadStatus::HttpError;
            if (redirects == kMaxRedirects) return DownloadStatus::NetworkError;
            const std::optional<std::string> next = redirectTarget(current, utf8(*location));
            if (!next) return DownloadStatus::NetworkError;
            // The next relative Location is resolved against this address. This hop's request and
            // connection close as the loop continues.
            current = *next;
            continue;
        }
        if (code < 200 || code > 299) return DownloadStatus::HttpError;

        // An announced length over the cap ends it before any byte is read.
        if (const std::optional<std::wstring> length = header(request.get(), WINHTTP_QUERY_CONTENT_LENGTH)) {
            long long announced = 0;
            bool number = !length->empty();
            for (const wchar_t c : *length) {
                if (c < L'0' || c > L'9') {
                    number = false;
                    break;
                }
                // Adding digits stops once the value is over the cap, so a very long number can't
                // overflow. With a cap of 1000, "123456" stops at 1234 and is TooLarge. A value
                // that isn't all digits is ignored here, and the count of received bytes still
                // applies.
                if (announced <= limits.maxBytes) announced = announced * 10 + (c - L'0');
            }
            if (number && announced > limits.maxBytes) return DownloadStatus::TooLarge;
        }

        std::int64_t received = 0;
        std::vector<char> buffer(64 * 1024);
        while (true) {
            // Checked before each wait, so a server that keeps sending a little within the idle
            // limit still runs into the total.
            if (Clock::now() >= deadline) return DownloadStatus::TimeLimit;
            DWORD receiveWait = nextWait();
            // Set again each time, because the time left keeps shrinking.
            WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &receiveWait, sizeof receiveWait);
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(request.get(), &available)) return failed();
            // Zero bytes available after a successful query marks the end of the body.
            if (available == 0) return DownloadStatus::Ok;
            while (available > 0) {
                // More may be available than the buffer holds: 100000 bytes are read as at most
                // 65536 and then the rest.
                const DWORD want = std::min<DWORD>(available, static_cast<DWORD>(buffer.size()));
                DWORD got = 0;
                if (!WinHttpReadData(request.get(), buffer.data(), want, &got)) return failed();
                if (got == 0) break;
                available -= std::min(available, got);
                received += got;
                // Tested before the write, so the sink never gets more than maxBytes.
                if (received > limits.maxBytes) return DownloadStatus::TooLarge;
                if (!out.write(std::string_view(buffer.data(), got))) return DownloadStatus::WriteError;
            }
        }
    }
}

} // namespace tq::platform
