// The transfer behind a URL binding, apart from its object-model face: which
// resource a URL names, the state a worker thread shares with the host thread
// (received bytes waiting to be read, the announced length, the result), and
// the two transfers that fill it (local files, http/https through libcurl).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com_base.h"
#include "platform/notification_queue.h"

namespace vex {
namespace platform {
namespace transfer {

enum class Scheme { Http, File };

// What a URL names: for Http the URL itself (UTF-8), for File a path.
struct Target {
    Scheme scheme = Scheme::File;
    std::string location;
};

// S_OK, INET_E_INVALID_URL or INET_E_UNKNOWN_PROTOCOL.
HRESULT ParseUrl(const std::u16string& url, Target* out);

// Told on the host thread, when it pumps, that the transfer moved on.
class Listener {
public:
    virtual void OnTransferStart() = 0;
    virtual void OnTransferData() = 0;
    virtual void OnTransferEnd() = 0;

protected:
    ~Listener() = default;
};

// Shared by the worker (which appends and finishes) and the host thread
// (which reads and may abort). With no queue the transfer is synchronous and
// nothing is posted.
class State : public std::enable_shared_from_this<State> {
public:
    // The largest resource: sizes reach the callback as 32-bit counts.
    static constexpr uint64_t kMaxBytes = 0xFFFFFFFFu;

    struct Snapshot {
        uint64_t received = 0;
        uint64_t expected = 0;
        bool finished = false;
        HRESULT result = S_OK;
        std::string text;
    };

    explicit State(std::shared_ptr<NotificationQueue> queue) : queue_(std::move(queue)) {}

    // ---- host thread ----
    void SetListener(Listener* listener) { listener_ = listener; }
    void PostStart();
    // Asks the worker to stop and wakes it.
    void Abort();
    // Copies up to `size` waiting bytes; `*ended` when nothing waits and the
    // transfer has finished.
    size_t Read(void* buffer, size_t size, bool* ended);
    Snapshot Take() const;

    // ---- worker thread ----
    bool Aborted() const;
    void SetExpected(uint64_t bytes);
    // Appends received bytes and posts a data notification unless one is
    // already waiting. False when the transfer must stop (aborted, or past
    // kMaxBytes, which finishes it with a failure).
    bool Append(const uint8_t* data, size_t size);
    // Records the result (the first one counts) and posts the last
    // notifications. Called once, as the worker's last step.
    void Finish(HRESULT result, std::string text);
    // How Abort wakes a worker that waits (set to null before the waker dies).
    void SetWaker(std::function<void()> wake);

private:
    void PostData();
    void RunData();
    void CompactLocked();

    const std::shared_ptr<NotificationQueue> queue_;
    Listener* listener_ = nullptr;  // host thread only

    mutable std::mutex mutex_;
    std::vector<uint8_t> buffer_;  // bytes received and not read yet start at head_
    size_t head_ = 0;
    uint64_t received_ = 0;
    uint64_t expected_ = 0;
    bool aborted_ = false;
    bool finished_ = false;
    bool failed_ = false;  // a failure was recorded before Finish (too large)
    bool dataQueued_ = false;
    HRESULT result_ = S_OK;
    std::string text_;
    std::function<void()> wake_;
};

// An opened local file, ready for RunFile. Failures: INET_E_RESOURCE_NOT_FOUND
// (missing, not a regular file), E_ACCESSDENIED, INET_E_DOWNLOAD_FAILURE
// (too large).
class FileSource {
public:
    FileSource() = default;
    ~FileSource();
    FileSource(FileSource&& other) noexcept;
    FileSource& operator=(FileSource&&) = delete;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    HRESULT Open(const std::string& path);
    int Descriptor() const { return fd_; }
    uint64_t Size() const { return size_; }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

// Bind options that reach the request.
struct RequestOptions {
    bool noCache = false;  // ask caches for the newest version
};

// Run on the worker: read everything into `state`, then Finish it.
void RunFile(FileSource source, State& state);
void RunHttp(const std::string& url, const RequestOptions& options, State& state);

}  // namespace transfer
}  // namespace platform
}  // namespace vex
