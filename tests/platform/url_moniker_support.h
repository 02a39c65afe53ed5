// Shared by the URL moniker tests: a bind status callback that records every
// notification (with the thread it came on) and reads the stream the way the
// transform's download callback does (size − bytes read so far), and helpers
// that start a binding and pump until it stops.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/notification_queue.h"
#include "platform/url_moniker.h"

namespace vex {
namespace platform {
namespace testing {

// The flags the transform's download callback returns from GetBindInfo.
constexpr DWORD kComponentBindFlags =
    BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE | BINDF_GETNEWESTVERSION | BINDF_NOWRITECACHE;
static_assert(kComponentBindFlags == 0x33, "asynchronous, async storage, newest version, no cache write");

class RecordingCallback final : public IBindStatusCallback {
public:
    struct DataEvent {
        DWORD flags;
        DWORD size;
    };

    DWORD bindFlags = kComponentBindFlags;
    DWORD bindVerb = BINDVERB_GET;
    HRESULT startResult = S_OK;
    // Runs after each data notification has been read (e.g. to abort).
    std::function<void(RecordingCallback&)> afterData;

    std::vector<std::string> events;  // "start", "data", "stop" in order of delivery
    std::vector<DataEvent> data;
    std::vector<std::string> progress;
    std::vector<uint8_t> bytes;
    std::vector<HRESULT> readResults;
    bool stopped = false;
    HRESULT stopResult = S_OK;
    std::string stopText;
    bool wrongThread = false;
    ComPtr<IBinding> binding;
    ComPtr<IStream> stream;
    uint32_t totalRead = 0;

    RecordingCallback() : owner_(std::this_thread::get_id()) {}
    ULONG RefCountForTest() const { return refs_; }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IBindStatusCallback) return E_NOINTERFACE;
        *out = static_cast<IBindStatusCallback*>(this);
        AddRef();
        return S_OK;
    }
    // Lives on the test's stack: counted, never deleted by Release.
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override { return --refs_; }

    HRESULT OnStartBinding(DWORD, IBinding* b) override {
        Note("start");
        binding = ComPtr<IBinding>(b);
        return startResult;
    }
    HRESULT GetPriority(LONG* priority) override {
        CheckThread();
        if (priority) *priority = 0;
        return S_OK;
    }
    HRESULT OnLowResource(DWORD) override { return S_OK; }
    HRESULT OnProgress(ULONG done, ULONG max, ULONG status, LPCOLESTR) override {
        CheckThread();
        progress.push_back(std::to_string(status) + ":" + std::to_string(done) + "/" + std::to_string(max));
        return S_OK;
    }
    HRESULT OnStopBinding(HRESULT result, LPCOLESTR error) override {
        Note("stop");
        stopped = true;
        stopResult = result;
        stopText = Utf16ToUtf8(error);
        binding.Reset();
        stream.Reset();
        return S_OK;
    }
    HRESULT GetBindInfo(DWORD* flags, BINDINFO* info) override {
        CheckThread();
        if (!flags || !info || info->cbSize == 0) return E_INVALIDARG;
        *flags = bindFlags;
        const ULONG size = info->cbSize;
        *info = BINDINFO{};
        info->cbSize = size;
        info->dwBindVerb = bindVerb;
        return S_OK;
    }
    HRESULT OnDataAvailable(DWORD flags, DWORD size, FORMATETC* format, STGMEDIUM* medium) override {
        Note("data");
        data.push_back({flags, size});
        if ((flags & BSCF_FIRSTDATANOTIFICATION) && !stream && medium && medium->tymed == TYMED_ISTREAM)
            stream = ComPtr<IStream>(medium->pstm);
        HRESULT hr = S_OK;
        if (stream && size > totalRead) {
            std::vector<uint8_t> buffer(size - totalRead);
            ULONG got = 0;
            hr = stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got);
            readResults.push_back(hr);
            if (SUCCEEDED(hr)) {
                bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
                totalRead += got;
            }
        }
        if (flags & BSCF_LASTDATANOTIFICATION) stream.Reset();
        if (afterData) afterData(*this);
        return hr;
    }
    HRESULT OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

private:
    void CheckThread() {
        if (std::this_thread::get_id() != owner_) wrongThread = true;
    }
    void Note(const char* event) {
        CheckThread();
        events.push_back(event);
    }
    const std::thread::id owner_;
    ULONG refs_ = 0;
};

inline std::u16string Wide(const std::string& text) { return Utf8ToUtf16(text); }

// Starts an asynchronous bind of `url` to `callback` the way the transform
// does without a bind host; the HRESULT of the first failing call.
inline HRESULT StartBind(const std::string& url, RecordingCallback* callback) {
    ComPtr<IMoniker> moniker;
    const std::u16string wide = Wide(url);
    HRESULT hr = CreateURLMoniker(nullptr, wide.c_str(), moniker.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    ComPtr<IBindCtx> context;
    hr = CreateBindCtx(0, context.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    hr = RegisterBindStatusCallback(context.Get(), callback, nullptr, 0);
    if (FAILED(hr)) return hr;
    void* result = nullptr;
    hr = moniker->BindToStorage(context.Get(), nullptr, IID_IStream, &result);
    if (result) static_cast<IUnknown*>(result)->Release();
    return hr;
}

// Pumps the thread's notifications until `done` holds or `timeoutMs` passed.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        PumpNotifications(20);
    }
    return true;
}

inline bool PumpUntilStopped(RecordingCallback& callback, int timeoutMs = 20000) {
    return PumpUntil([&] { return callback.stopped; }, timeoutMs);
}

// Bytes 0, 1, ... 250, 0, 1, ...: a pattern where a lost or repeated piece shows.
inline std::vector<uint8_t> PatternBytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 251) % 251);
    return bytes;
}

}  // namespace testing
}  // namespace platform
}  // namespace vex
