/*
 * Sorts URL text into a file path or an http(s) URL, then moves that resource's bytes through a
 * State. ParseUrl picks the target; RunFile or RunHttp announces a length when it has one, hands
 * each chunk to State::Append and ends through State::Finish on every path. The reader drains the
 * same buffer with State::Read, while posted notifications each hold a reference to the State. One
 * mutex guards the buffer, counts, flags and waker, and nothing is posted while it is held. Abort
 * only sets a flag and calls the waker, so the running loop must check Aborted itself.
 */
#include "platform/url_transfer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/url_moniker.h"

namespace vex {
namespace platform {
namespace transfer {

// ---- URLs ---------------------------------------------------------------------

namespace {

bool IsAsciiAlpha(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char16_t c) { return c >= '0' && c <= '9'; }

// The scheme in lower case, or empty when `url` is a plain path. One letter
// before the colon reads as a drive letter, not as a scheme.
std::string SchemeOf(const std::u16string& url) {
    const size_t colon = url.find(u':');
    if (colon == std::u16string::npos || colon < 2 || !IsAsciiAlpha(url[0])) return std::string();
    std::string scheme;
    for (size_t i = 0; i < colon; ++i) {
        const char16_t c = url[i];
        // Any other character before the colon makes the text a path, so "a/b:c" has no scheme. It
        // also leaves only ASCII here, so the narrowing below loses nothing.
        if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.') return std::string();
        scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    return scheme;
}

// Only `text` is folded; `lower` must already be in lower case.
bool EqualsIgnoringCase(const std::string& text, const char* lower) {
    if (text.size() != std::strlen(lower)) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lower[i]) return false;
    }
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX sequences to bytes; false for a broken sequence or an encoded NUL.
bool PercentDecode(const std::string& text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out->push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text: in "a%2" the sign is at 1, and 1 + 2 reaches the
        // size 3, so it is refused.
        if (i + 2 >= text.size()) return false;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        // A decoded NUL would cut the path short once open() takes it as a C string. A good
        // sequence such as "%20" gives 2 * 16 + 0 = 32, a space.
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
        out->push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

// "file:///path", "file://localhost/path" or "file:/path" to the path.
HRESULT ParseFileUrl(const std::string& url, Target* out) {
    std::string rest = url.substr(std::strlen("file:"));
    if (rest.compare(0, 2, "//") == 0) {
        const size_t slash = rest.find('/', 2);
        if (slash == std::string::npos) return INET_E_INVALID_URL;
        const std::string host = rest.substr(2, slash - 2);
        // Files on other machines are not reachable from here.
        if (!host.empty() && !EqualsIgnoringCase(host, "localhost")) return INET_E_INVALID_URL;
        rest = rest.substr(slash);
    }
    // Refuses relative forms such as "file:name" too.
    if (rest.empty() || rest[0] != '/') return INET_E_INVALID_URL;
    if (!PercentDecode(rest, &out->location)) return INET_E_INVALID_URL;
    out->scheme = Scheme::File;
    return S_OK;
}

// ParseHttpUrl and RunHttp both come through here and may be on different threads; call_once makes
// a later caller wait until the first has finished the set-up.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Checks the URL the way the transfer will read it, so that a malformed one
// fails when it is named rather than later.
HRESULT ParseHttpUrl(const std::string& url, Target* out) {
    // The unsigned type matters: UTF-8 bytes above 0x7F would be negative in a signed char and be
    // refused as control characters.
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7F || c == ' ') return INET_E_INVALID_URL;
    InitCurlOnce();
    CURLU* handle = curl_url();
    if (!handle) return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    char* host = nullptr;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(handle, CURLUPART_HOST, &host, 0) != CURLUE_OK || !host || !*host) {
        hr = INET_E_INVALID_URL;
    }
    // The host string is curl's allocation and is needed only for the check. It is still null if
    // the URL did not parse, which curl_free accepts.
    curl_free(host);
    curl_url_cleanup(handle);
    if (FAILED(hr)) return hr;
    out->scheme = Scheme::Http;
    out->location = url;
    return S_OK;
}

}  // namespace

HRESULT ParseUrl(const std::u16string& url, Target* out) {
    if (url.empty()) return INET_E_INVALID_URL;
    const std::string scheme = SchemeOf(url);
    const std::string text = Utf16ToUtf8(url);
    // A plain path is taken as it stands, without percent decoding: "a%20b" names a file with
    // exactly those characters.
    if (scheme.empty()) {
        out->scheme = Scheme::File;
        out->location = text;
        return S_OK;
    }
    if (scheme == "http" || scheme == "https") return ParseHttpUrl(text, out);
    if (scheme == "file") return ParseFileUrl(text, out);
    return INET_E_UNKNOWN_PROTOCOL;
}

// ---- Shared state -----------------------------------------------------------------

void State::PostStart() {
    if (!queue_) return;
    // The posted closure owns a reference, so the State outlives a notification that is still
    // waiting. This needs the State to be held by a shared_ptr already.
    std::shared_ptr<State> self = shared_from_this();
    queue_->Post([self] {
        if (self->listener_) self->listener_->OnTransferStart();
    });
}

// Keeps at most one data notification waiting, however many chunks arrive before the host thread
// pumps. The listener must therefore read all that waits, not one chunk per call.
void State::PostData() {
    if (!queue_) return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (dataQueued_) return;
        dataQueued_ = true;
    }
    std::shared_ptr<State> self = shared_from_this();
    queue_->Post([self] { self->RunData(); });
}

void State::RunData() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Cleared before the listener runs: bytes appended during the callback then post a new
        // notification. Cleared afterwards, they could sit unread with nothing to announce them.
        dataQueued_ = false;
    }
    if (listener_) listener_->OnTransferData();
}

void State::Abort() {
    std::lock_guard<std::mutex> guard(mutex_);
    aborted_ = true;
    // Called under the mutex, so once SetWaker(nullptr) returns no call to the old waker is still
    // under way. The waker itself must not call back into this State, as the mutex is not
    // recursive.
    if (wake_) wake_();
}

bool State::Aborted() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return aborted_;
}

void State::SetWaker(std::function<void()> wake) {
    std::lock_guard<std::mutex> guard(mutex_);
    wake_ = std::move(wake);
}

void State::SetExpected(uint64_t bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    expected_ = bytes;
}

bool State::Append(const uint8_t* data, size_t size) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (aborted_ || failed_) return false;
        // Comparing with the room left avoids overflow in a sum; received_ never passes kMaxBytes,
        // so the subtraction cannot wrap. With 0xFFFFFFF0 received, 15 more bytes fit and 16 fail.
        if (size > kMaxBytes - received_) {
            failed_ = true;
            result_ = INET_E_DOWNLOAD_FAILURE;
            text_ = "the resource is larger than 4 GiB";
            return false;
        }
        CompactLocked();
        buffer_.insert(buffer_.end(), data, data + size);
        received_ += size;
    }
    PostData();
    return true;
}

void State::CompactLocked() {
    // Drop what was read once it is most of the buffer, so that memory
    // follows the unread bytes rather than the whole transfer.
    constexpr size_t kCompactAbove = 64 * 1024;
    // With 70000 of 130000 bytes read, 140000 > 130000 holds and the 60000 unread bytes move to
    // the front. An erase thus moves fewer bytes than it drops, which keeps the copying cheap over
    // a long transfer.
    if (head_ == buffer_.size()) {
        buffer_.clear();
        head_ = 0;
    } else if (head_ > kCompactAbove && head_ * 2 > buffer_.size()) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

void State::Finish(HRESULT result, std::string text) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        assert(!finished_);
        finished_ = true;
        // A size failure recorded by Append wins over whatever the worker reports after being told
        // to stop.
        if (!failed_) {
            result_ = result;
            text_ = std::move(text);
        }
        wake_ = nullptr;
    }
    // Posted even when no bytes came last, so that the listener gets a chance to read and see
    // `ended`. It goes out before the end notification.
    PostData();
    if (!queue_) return;
    std::shared_ptr<State> self = shared_from_this();
    queue_->Post([self] {
        if (self->listener_) self->listener_->OnTransferEnd();
    });
}

size_t State::Read(void* buffer, size_t size, bool* ended) {
    std::lock_guard<std::mutex> guard(mutex_);
    const size_t waiting = buffer_.size() - head_;
    // With 100 bytes buffered, head_ at 60 and a request for 64, 40 are waiting and 40 are copied.
    // A short or zero count does not mean the end; only `*ended` does.
    const size_t count = size < waiting ? size : waiting;
    if (count > 0) std::memcpy(buffer, buffer_.data() + head_, count);
    head_ += count;
    if (head_ == buffer_.size()) {
        // Everything read: give the memory back rather than keep a peak.
        std::vector<uint8_t>().swap(buffer_);
        head_ = 0;
    }
    *ended = finished_ && head_ == buffer_.size();
    return count;
}

// Copies all fields under one lock, so a snapshot that says finished also carries the final result
// and text.
State::Snapshot State::Take() const {
    std::lock_guard<std::mutex> guard(mutex_);
    Snapshot snapshot;
    snapshot.received = received_;
    snapshot.expected = expected_;
    snapshot.finished = finished_;
    snapshot.result = result_;
    snapshot.text = text_;
    return snapshot;
}

// ---- Files --------------------------------------------------------------------------

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

// The source gives up its descriptor, so just one of the two objects closes it.
FileSource::FileSource(FileSource&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

HRESULT FileSource::Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == EACCES || errno == EPERM ? E_ACCESSDENIED : INET_E_RESOURCE_NOT_FOUND;
    struct stat info;
    // Checked on the open descriptor, not the path, so the answer is about the very file that will
    // be read. A directory opens for reading without error and is turned away here.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return INET_E_RESOURCE_NOT_FOUND;
    }
    if (static_cast<uint64_t>(info.st_size) > State::kMaxBytes) {
        ::close(fd);
        return INET_E_DOWNLOAD_FAILURE;
    }
    // The old descriptor goes only after the new file has passed the checks; a failed Open leaves
    // the object as it was.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    size_ = static_cast<uint64_t>(info.st_size);
    return S_OK;
}

void RunFile(FileSource source, State& state) {
    constexpr size_t kChunk = 64 * 1024;
    std::vector<uint8_t> chunk(kChunk);
    // Only an announcement: the loop reads to the end of the file, so one that grows or shrinks
    // meanwhile still finishes by what was read.
    state.SetExpected(source.Size());
    for (;;) {
        if (state.Aborted()) return state.Finish(E_ABORT, "aborted");
        const ssize_t got = ::read(source.Descriptor(), chunk.data(), chunk.size());
        // A signal interrupted the read before it got any bytes; the retry passes the abort check
        // again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return state.Finish(INET_E_DOWNLOAD_FAILURE, std::string("read error: ") + std::strerror(errno));
        if (got == 0) return state.Finish(S_OK, std::string());
        // False also when the size limit was passed; Finish then keeps the failure Append recorded
        // and ignores this E_ABORT.
        if (!state.Append(chunk.data(), static_cast<size_t>(got)))
            return state.Finish(E_ABORT, "aborted");
    }
}

// ---- HTTP ---------------------------------------------------------------------------

namespace {

constexpr long kConnectTimeoutSeconds = 30;
// A transfer that moves less than one byte a second for this long has stalled.
constexpr long kStallSeconds = 60;
constexpr long kMaxRedirects = 10;
constexpr int kPollMs = 1000;

struct HttpTransfer {
    State& state;
    CURL* easy = nullptr;
    bool lengthSeen = false;
    char error[CURL_ERROR_SIZE] = {};
};

size_t WriteBody(char* data, size_t size, size_t count, void* context) {
    HttpTransfer& transfer = *static_cast<HttpTransfer*>(context);
    // The headers are in by the first piece of body, so the length can be asked for now, once.
    // curl gives -1 when the server named none, and expected_ then stays 0.
    if (!transfer.lengthSeen) {
        transfer.lengthSeen = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
            transfer.state.SetExpected(static_cast<uint64_t>(length));
    }
    const size_t bytes = size * count;
    // Returning fewer bytes than were offered makes curl end the transfer with a write error.
    if (!transfer.state.Append(reinterpret_cast<const uint8_t*>(data), bytes)) return 0;
    return bytes;
}

HRESULT HttpStatusResult(long status) {
    return status == 404 || status == 410 ? INET_E_OBJECT_NOT_FOUND : INET_E_DOWNLOAD_FAILURE;
}

HRESULT CurlResult(CURLcode code) {
    switch (code) {
        case CURLE_OK: return S_OK;
        case CURLE_UNSUPPORTED_PROTOCOL: return INET_E_UNKNOWN_PROTOCOL;
        case CURLE_URL_MALFORMAT: return INET_E_INVALID_URL;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST: return INET_E_RESOURCE_NOT_FOUND;
        case CURLE_COULDNT_CONNECT: return INET_E_CANNOT_CONNECT;
        case CURLE_OPERATION_TIMEDOUT: return INET_E_CONNECTION_TIMEOUT;
        case CURLE_TOO_MANY_REDIRECTS: return INET_E_REDIRECT_FAILED;
        case CURLE_OUT_OF_MEMORY: return E_OUTOFMEMORY;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE: return INET_E_SECURITY_PROBLEM;
        default: return INET_E_DOWNLOAD_FAILURE;
    }
}

void ConfigureRequest(CURL* easy, HttpTransfer& transfer, const std::string& url, curl_slist* headers) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same schemes, so a server cannot send the request on to a file:
    // URL.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Keeps curl from using signals for its timeouts, which would affect the whole process when
    // run on a worker thread.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Statuses of 400 and above become CURLE_HTTP_RETURNED_ERROR, which RunHttp maps by status,
    // instead of delivering the error page as the resource.
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "quillframe");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    // curl copies the URL string but not this list, the error buffer or the context; those must
    // live until the transfer is over.
    if (headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
}

// Drives the transfer until it ends or is aborted; the curl result.
CURLcode Drive(CURLM* multi, State& state) {
    for (;;) {
        int running = 0;
        const CURLMcode step = curl_multi_perform(multi, &running);
        if (step != CURLM_OK) return CURLE_OUT_OF_MEMORY;
        if (running == 0) break;
        // Checked after each step and before waiting, which also catches an Abort made before the
        // waker was set. The code returned is not reported: RunHttp asks Aborted first.
        if (state.Aborted()) return CURLE_ABORTED_BY_CALLBACK;
        // Returns on socket activity, on the waker's curl_multi_wakeup, or after kPollMs at the
        // latest.
        curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE) return message->data.result;
    return CURLE_OK;
}

std::string FailureText(CURLcode code, long status, const char* detail) {
    if (code == CURLE_HTTP_RETURNED_ERROR) return "HTTP status " + std::to_string(status);
    // curl may leave the error buffer empty; its general text for the code then stands in.
    return *detail ? std::string(detail) : std::string(curl_easy_strerror(code));
}

}  // namespace

void RunHttp(const std::string& url, const RequestOptions& options, State& state) {
    InitCurlOnce();
    HttpTransfer transfer{state};
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    curl_slist* headers = nullptr;
    if (options.noCache) {
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
        headers = curl_slist_append(headers, "Pragma: no-cache");
    }
    if (!easy || !multi || (options.noCache && !headers)) {
        curl_slist_free_all(headers);
        if (multi) curl_multi_cleanup(multi);
        if (easy) curl_easy_cleanup(easy);
        return state.Finish(E_OUTOFMEMORY, "out of memory");
    }
    transfer.easy = easy;
    ConfigureRequest(easy, transfer, url, headers);
    curl_multi_add_handle(multi, easy);
    state.SetWaker([multi] { curl_multi_wakeup(multi); });

    const CURLcode code = Drive(multi, state);
    // Must come before curl_multi_cleanup, or a late Abort would wake a destroyed handle.
    state.SetWaker(nullptr);
    long status = 0;
    // The status belongs to the easy handle and has to be read before its cleanup.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    const bool aborted = state.Aborted();
    // The easy handle is detached before either is destroyed, and the header list goes last
    // because the easy handle refers to it.
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);

    if (aborted) return state.Finish(E_ABORT, "aborted");
    if (code == CURLE_HTTP_RETURNED_ERROR) return state.Finish(HttpStatusResult(status), FailureText(code, status, ""));
    state.Finish(CurlResult(code), code == CURLE_OK ? std::string() : FailureText(code, status, transfer.error));
}

}  // namespace transfer
}  // namespace platform
}  // namespace vex
