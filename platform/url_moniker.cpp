/*
 * Turns a URL into a readable stream and reports the download to a bind status callback. A moniker
 * holds the parsed URL; binding it makes a shared transfer State, a stream that reads from the
 * State and a binding that carries notifications from it to the callback. A synchronous bind
 * transfers on the calling thread and returns the stream. An asynchronous one starts a worker that
 * fills the State, while the callback is called on the binding's own thread as that thread handles
 * its notification queue. Each thread lists its running bindings, and the end of the thread aborts
 * those that are left.
 */
#include "platform/url_moniker.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/notification_queue.h"
#include "platform/url_transfer.h"

namespace vex {
namespace platform {

namespace {

using transfer::FileSource;
using transfer::RequestOptions;
using transfer::State;
using transfer::Target;

// The bind context key under which the bind status callback is registered.
constexpr OLECHAR kCallbackKey[] = u"_BSCB_Holder_";

// Entry points answer HRESULTs, never exceptions.
template <class Body>
HRESULT Guarded(Body body) {
    // Only these two kinds of exception are turned into results; others pass through to the
    // caller.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::system_error&) {
        return E_OUTOFMEMORY;  // no thread could be made
    }
}

// Answers IUnknown, `Primary` and each of `Others` with the object's own pointer.
template <class Primary, class... Others, class Object>
HRESULT QueryOwnInterface(Object* self, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IUnknown is answered through Primary, so each query for it on one object gives the same
    // pointer, as COM identity requires. The folded expression then tries the other interfaces in
    // turn.
    if (iid == IID_IUnknown || iid == Primary::kIid) *out = static_cast<Primary*>(self);
    else ((iid == Others::kIid ? (void)(*out = static_cast<Others*>(self)) : (void)0), ...);
    if (!*out) return E_NOINTERFACE;
    self->AddRef();
    return S_OK;
}

// Reference counting of the objects below: made at 0, deleted at 0.
template <class Interface>
class Counted : public Interface {
public:
    // A new object has no reference, so it must go straight into a ComPtr, whose reference is the
    // first. A plain pointer passed around before that could be deleted by the first AddRef and
    // Release pair.
    ULONG AddRef() override { return refs_.Add(); }
    ULONG Release() override {
        ULONG remaining;
        // The remaining count is copied to a local first, because refs_ is gone after the delete.
        if (refs_.Drop(&remaining)) delete this;
        return remaining;
    }

protected:
    // Not public, so that objects go away through Release and cannot be deleted or put on the
    // stack by outside code.
    ~Counted() override = default;

private:
    RefCount refs_;
};

// Runs the transfer to its end on the thread that calls it: the worker for an asynchronous bind,
// the binding's own thread otherwise. The opened file is used only for the File scheme.
void RunTransfer(const Target& target, FileSource file, const RequestOptions& options, State& state) {
    if (target.scheme == transfer::Scheme::File) transfer::RunFile(std::move(file), state);
    else transfer::RunHttp(target.location, options, state);
}

// The callback interface has 32-bit sizes, so larger downloads are reported as 0xFFFFFFFF instead
// of wrapping to a small number: 0x100000000 would otherwise become 0.
ULONG Clamp32(uint64_t value) {
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ULONG>(value);
}

// ---- The download stream -------------------------------------------------------

class DownloadStream final : public Counted<IStream> {
public:
    // Shares the State with the binding and the worker, so the stream stays readable after the
    // binding has gone.
    explicit DownloadStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return QueryOwnInterface<IStream, ISequentialStream>(this, iid, out);
    }

    HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
        if (read) *read = 0;
        if (!buffer && size > 0) return STG_E_INVALIDPOINTER;
        bool ended = false;
        const size_t got = state_->Read(buffer, size, &ended);
        position_ += got;
        if (read) *read = static_cast<ULONG>(got);
        // The order of these tests sets the meaning of the result. A full read is S_OK even at the
        // end; a short one is S_FALSE once the data has ended. Before the end, some bytes give
        // S_OK and none give E_PENDING, which tells the reader to wait for the next notification.
        if (got == size) return S_OK;
        if (ended) return S_FALSE;
        return got > 0 ? S_OK : E_PENDING;
    }
    HRESULT Write(const void*, ULONG, ULONG* written) override {
        if (written) *written = 0;
        return STG_E_ACCESSDENIED;
    }
    // Forward-only: only the current position can be "reached".
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        // Computes the wanted position and accepts it only if the stream is already there. After
        // reading 100 bytes, a seek to 100 from the start or by 0 from the current position
        // succeeds and reports 100, while a seek to 0 fails.
        const State::Snapshot now = state_->Take();
        int64_t target;
        switch (origin) {
            case STREAM_SEEK_SET: target = move.QuadPart; break;
            case STREAM_SEEK_CUR: target = static_cast<int64_t>(position_) + move.QuadPart; break;
            case STREAM_SEEK_END:
                // The end is not known until the transfer has finished, so received cannot stand
                // for the length before that.
                if (!now.finished) return STG_E_INVALIDFUNCTION;
                target = static_cast<int64_t>(now.received) + move.QuadPart;
                break;
            default: return STG_E_INVALIDFUNCTION;
        }
        if (target != static_cast<int64_t>(position_)) return STG_E_INVALIDFUNCTION;
        if (newPosition) newPosition->QuadPart = position_;
        return S_OK;
    }
    HRESULT Stat(STATSTG* stat, DWORD) override {
        if (!stat) return STG_E_INVALIDPOINTER;
        std::memset(stat, 0, sizeof *stat);
        stat->type = STGTY_STREAM;
        // The size is what has arrived so far, not the expected total, so it can grow between
        // calls.
        stat->cbSize.QuadPart = state_->Take().received;
        return S_OK;
    }

private:
    ~DownloadStream() override = default;
    const std::shared_ptr<State> state_;
    uint64_t position_ = 0;
};

// ---- The calling thread's bindings ------------------------------------------------

class UrlBinding;

// Bindings of one thread that have not stopped. A thread that ends with
// bindings running aborts them, so that no worker outlives what it feeds.
struct ThreadBindings {
    std::vector<UrlBinding*> active;
    ~ThreadBindings();
};

ThreadBindings& CurrentThreadBindings() {
    // One list per thread, made at first use and needing no lock, since a binding enters and
    // leaves it on its own thread.
    thread_local ThreadBindings bindings;
    return bindings;
}

// ---- The binding ------------------------------------------------------------------

class UrlBinding final : public Counted<IBinding>, private transfer::Listener {
public:
    // The thread that makes the binding becomes its owner, and Abort is refused on others.
    UrlBinding(ComPtr<IBindStatusCallback> callback, std::shared_ptr<State> state, ComPtr<IStream> stream)
        : owner_(std::this_thread::get_id()), callback_(std::move(callback)), state_(std::move(state)),
          stream_(std::move(stream)) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return QueryOwnInterface<IBinding>(this, iid, out);
    }

    // Starts the worker; the notifications follow when the thread pumps.
    HRESULT StartAsync(const Target& target, FileSource file, const RequestOptions& options) {
        // Everything is in place before the worker exists: the listener, the thread's list entry
        // and the reference in self_. PostStart also comes first, so that the start is queued
        // ahead of what the worker reports.
        state_->SetListener(this);
        Register();
        self_ = ComPtr<IBinding>(this);
        state_->PostStart();
        try {
            // The worker gets its own copies and a share of the State, but no pointer to the
            // binding, so it does not touch the binding's members. The lambda is mutable because
            // it moves the captured file out.
            worker_ = std::thread([state = state_, target, options, file = std::move(file)]() mutable {
                RunTransfer(target, std::move(file), options, *state);
            });
        } catch (const std::system_error&) {
            // Takes back the steps above. The callback has heard nothing yet, so there is no
            // OnStopBinding and the caller learns of the failure from the result. The caller's own
            // reference keeps the object alive through the reset.
            state_->SetListener(nullptr);
            Unregister();
            stopped_ = true;
            self_.Reset();
            return E_OUTOFMEMORY;
        }
        return MK_S_ASYNCHRONOUS;
    }

    // Runs the whole transfer here and tells the callback directly.
    HRESULT RunSync(const Target& target, FileSource file, const RequestOptions& options) {
        // The callback may release references while it is being called; this one keeps the object
        // alive until the function returns.
        ComPtr<IBinding> keep(this);
        Register();
        // A failure from OnStartBinding refuses the bind. Abort then delivers the stop and leaves
        // E_ABORT in result_, which is returned.
        if (callback_ && FAILED(callback_->OnStartBinding(0, this))) Abort();
        if (stopped_) return result_;
        RunTransfer(target, std::move(file), options, *state_);
        const State::Snapshot end = state_->Take();
        // The callback hears of the data only now, in one notification for the whole transfer. It
        // may abort from there, and then the stop has already been delivered.
        DeliverData(end);
        if (!stopped_) DeliverStop(end.result, end.text);
        return result_;
    }

    HRESULT Abort() override {
        // The members have no lock and the stop must reach the callback on its own thread, so
        // other threads are turned away.
        if (std::this_thread::get_id() != owner_) return RPC_E_WRONG_THREAD;
        if (stopped_) return S_FALSE;
        ComPtr<IBinding> keep(this);
        // Told to stop before the join, which would otherwise wait for the whole transfer. The
        // stop is delivered after the worker has ended, so OnStopBinding has returned by the time
        // Abort does.
        state_->Abort();
        JoinWorker();
        DeliverStop(E_ABORT, "aborted");
        return S_OK;
    }
    HRESULT Suspend() override { return E_NOTIMPL; }
    HRESULT Resume() override { return E_NOTIMPL; }
    HRESULT SetPriority(LONG priority) override {
        // Stored for GetPriority only; it does not change the transfer.
        priority_ = priority;
        return S_OK;
    }
    HRESULT GetPriority(LONG* priority) override {
        if (!priority) return E_INVALIDARG;
        *priority = priority_;
        return S_OK;
    }
    HRESULT GetBindResult(CLSID* clsidProtocol, DWORD* result, LPOLESTR* resultText, DWORD* reserved) override {
        if (clsidProtocol) *clsidProtocol = GUID_NULL;
        // E_PENDING until the binding has stopped, then the same result that OnStopBinding
        // received. The text is given only to the callback.
        if (result) *result = static_cast<DWORD>(stopped_ ? result_ : E_PENDING);
        if (resultText) *resultText = nullptr;
        if (reserved) *reserved = 0;
        return S_OK;
    }

    State::Snapshot Progress() const { return state_->Take(); }

private:
    ~UrlBinding() override {
        // Destroying a std::thread that is still joinable ends the process, so the worker is
        // stopped and joined first.
        if (worker_.joinable()) {
            state_->Abort();
            worker_.join();
        }
        Unregister();
    }

    void Register() {
        CurrentThreadBindings().active.push_back(this);
        registered_ = true;
    }
    void Unregister() {
        // After the stop this does nothing, so a last Release on another thread does not search
        // that thread's list.
        if (!registered_) return;
        registered_ = false;
        std::vector<UrlBinding*>& active = CurrentThreadBindings().active;
        active.erase(std::remove(active.begin(), active.end(), this), active.end());
    }
    void JoinWorker() {
        if (worker_.joinable()) worker_.join();
    }

    void OnTransferStart() override {
        // DeliverStop gives up self_, which may be the last reference, so each notification holds
        // one of its own until it returns.
        ComPtr<IBinding> keep(this);
        if (stopped_) return;
        // The callback is not tested for null because BindStream binds asynchronously only when
        // there is one.
        if (FAILED(callback_->OnStartBinding(0, this))) Abort();
    }
    void OnTransferData() override {
        ComPtr<IBinding> keep(this);
        DeliverData(state_->Take());
    }
    void OnTransferEnd() override {
        ComPtr<IBinding> keep(this);
        if (stopped_) return;
        JoinWorker();  // Finish was the worker's last step
        const State::Snapshot end = state_->Take();
        // Delivers what arrived since the last data notification, and the last-data flag if the
        // transfer succeeded, before the stop.
        DeliverData(end);
        if (!stopped_) DeliverStop(end.result, end.text);
    }

    // One OnProgress + OnDataAvailable for what arrived since the last one.
    void DeliverData(const State::Snapshot& now) {
        // Called for each data notification and once more at the end, so it must be harmless when
        // there is nothing to say.
        if (stopped_ || lastDataSent_ || !callback_) return;
        const bool last = now.finished && SUCCEEDED(now.result);
        // The last notification goes out even without new bytes, since the receiver waits for its
        // flag. A failed transfer does not count as last; its end is told by OnStopBinding alone.
        if (!last && now.received == notified_) return;
        const bool first = !firstDataSent_;
        DWORD flags = last ? BSCF_LASTDATANOTIFICATION : BSCF_INTERMEDIATEDATANOTIFICATION;
        // A small download that finished before the first delivery gets both the first and the
        // last flag in a single notification.
        if (first) flags = BSCF_FIRSTDATANOTIFICATION | (last ? BSCF_LASTDATANOTIFICATION : 0);
        // Noted before calling out, so a callback that causes another delivery does not get the
        // same data again.
        firstDataSent_ = true;
        lastDataSent_ = last;
        notified_ = now.received;
        // The total so far, not the newly arrived part: after 1000 and then 1500 more bytes the
        // second call reports 2500.
        const ULONG size = Clamp32(now.received);
        // Progress: the beginning with the first data, the end with the last
        // (both when one notification is both), downloading in between.
        if (first) callback_->OnProgress(size, Clamp32(now.expected), BINDSTATUS_BEGINDOWNLOADDATA, nullptr);
        if (!first && !last) callback_->OnProgress(size, Clamp32(now.expected), BINDSTATUS_DOWNLOADINGDATA, nullptr);
        if (last && !stopped_) callback_->OnProgress(size, Clamp32(now.expected), BINDSTATUS_ENDDOWNLOADDATA, nullptr);
        if (stopped_) return;  // aborted from OnProgress
        FORMATETC format = {0, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
        STGMEDIUM medium;
        medium.tymed = TYMED_ISTREAM;
        // The medium lends the stream for the duration of the call without adding a reference; a
        // receiver that keeps it must add its own.
        medium.pstm = stream_.Get();
        medium.pUnkForRelease = nullptr;
        callback_->OnDataAvailable(flags, size, &format, &medium);
    }

    // Exactly once: the binding is over; the callback hears nothing after.
    void DeliverStop(HRESULT result, const std::string& text) {
        // Set before the callback runs, so that an Abort made from OnStopBinding answers S_FALSE
        // and does not stop the binding twice.
        stopped_ = true;
        result_ = result;
        state_->SetListener(nullptr);
        Unregister();
        // Moved into a local, so the binding's own reference is dropped when the function returns
        // and not while members are still in use. The callback is moved out likewise, which breaks
        // any cycle between it and the binding.
        ComPtr<IBinding> keep = std::move(self_);
        ComPtr<IBindStatusCallback> callback = std::move(callback_);
        // Must live until OnStopBinding returns, as the callback gets a pointer into it.
        const std::u16string wide = Utf8ToUtf16(text);
        if (callback) callback->OnStopBinding(result, text.empty() ? nullptr : wide.c_str());
    }

    const std::thread::id owner_;
    ComPtr<IBindStatusCallback> callback_;
    const std::shared_ptr<State> state_;
    const ComPtr<IStream> stream_;
    std::thread worker_;
    ComPtr<IBinding> self_;  // keeps the binding alive until it stops
    bool registered_ = false;
    bool stopped_ = false;
    bool firstDataSent_ = false;
    bool lastDataSent_ = false;
    uint64_t notified_ = 0;
    // Has its final value only from DeliverStop on.
    HRESULT result_ = E_PENDING;
    LONG priority_ = 0;
};

ThreadBindings::~ThreadBindings() {
    while (!active.empty()) {
        UrlBinding* binding = active.back();
        // Abort takes the binding out of the list through DeliverStop, which is why the loop looks
        // at back() again each time.
        binding->Abort();
        // A binding that could not stop (it never would here) must not loop forever.
        if (!active.empty() && active.back() == binding) active.pop_back();
    }
}

// ---- Bind context -------------------------------------------------------------------

class BindContext final : public Counted<IBindCtx> {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        return QueryOwnInterface<IBindCtx>(this, iid, out);
    }

    HRESULT RegisterObjectParam(LPCOLESTR key, IUnknown* object) override {
        if (!key || !object) return E_INVALIDARG;
        return Guarded([&] {
            // The map holds a reference to the object, and a second registration under the same
            // key replaces and releases the first.
            params_[key] = ComPtr<IUnknown>(object);
            return S_OK;
        });
    }
    HRESULT GetObjectParam(LPCOLESTR key, IUnknown** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!key) return E_INVALIDARG;
        auto found = params_.find(key);
        if (found == params_.end()) return MK_E_NOOBJECT;
        *object = found->second.Get();
        (*object)->AddRef();
        return S_OK;
    }
    HRESULT RevokeObjectParam(LPCOLESTR key) override {
        if (!key) return E_INVALIDARG;
        return params_.erase(key) ? S_OK : S_FALSE;
    }
    HRESULT ReleaseBoundObjects() override { return S_OK; }

private:
    ~BindContext() override = default;
    std::map<std::u16string, ComPtr<IUnknown>> params_;
};

// Null when nothing is registered or when the object does not answer the callback interface;
// binding then goes on without notifications.
ComPtr<IBindStatusCallback> CallbackOf(IBindCtx* bindContext) {
    ComPtr<IUnknown> holder;
    ComPtr<IBindStatusCallback> callback;
    if (SUCCEEDED(bindContext->GetObjectParam(kCallbackKey, holder.ReleaseAndGetAddressOf())))
        holder.As(&callback);
    return callback;
}

// ---- The moniker --------------------------------------------------------------------

class UrlMoniker final : public Counted<IMoniker> {
public:
    explicit UrlMoniker(Target target) : target_(std::move(target)) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return QueryOwnInterface<IMoniker>(this, iid, out);
    }

    HRESULT BindToStorage(IBindCtx* bindContext, IMoniker* left, REFIID iid, void** object) override {
        return Bind(bindContext, left, iid, object, false);
    }

    // `blocking` forces a synchronous bind whatever the callback asks.
    HRESULT Bind(IBindCtx* bindContext, IMoniker* left, REFIID iid, void** object, bool blocking) {
        if (!object) return E_POINTER;
        *object = nullptr;
        // This moniker stands for a complete URL, so one to its left is refused.
        if (!bindContext || left) return E_INVALIDARG;
        // Asked before any transfer starts, as a stream is the only form the data is offered in.
        if (iid != IID_IStream) return E_NOINTERFACE;
        return Guarded([&] { return BindStream(CallbackOf(bindContext), blocking, object); });
    }

private:
    ~UrlMoniker() override = default;

    HRESULT BindStream(ComPtr<IBindStatusCallback> callback, bool blocking, void** object) {
        DWORD flags = 0;
        if (callback) {
            BINDINFO info;
            std::memset(&info, 0, sizeof info);
            info.cbSize = sizeof info;
            // The callback chooses the mode through the flags before anything else happens, and a
            // failure here ends the bind without OnStartBinding. Without a callback the flags stay
            // 0 and the bind is synchronous.
            const HRESULT hr = callback->GetBindInfo(&flags, &info);
            if (FAILED(hr)) return hr;
            if (info.dwBindVerb != BINDVERB_GET) return INET_E_INVALID_REQUEST;
            LONG priority = 0;
            // The answer is not used, and neither is the result of the call.
            callback->GetPriority(&priority);
        }
        FileSource file;
        if (target_.scheme == transfer::Scheme::File) {
            // The file is opened on the calling thread, so a missing file is reported as the
            // result of the bind even in the asynchronous case.
            const HRESULT hr = file.Open(target_.location);
            if (FAILED(hr)) return hr;
        }
        RequestOptions options;
        options.noCache = (flags & (BINDF_GETNEWESTVERSION | BINDF_RESYNCHRONIZE)) != 0;

        // Without a callback nobody would hear of the data, so the bind is then synchronous as
        // well. Only the asynchronous State gets a queue to post to.
        const bool async = callback && (flags & BINDF_ASYNCHRONOUS) && !blocking;
        auto state = std::make_shared<State>(async ? NotificationQueue::ForCurrentThread() : nullptr);
        ComPtr<IStream> stream(new DownloadStream(state));
        ComPtr<UrlBinding> binding(new UrlBinding(callback, state, stream));
        // *object stays null here and the result is MK_S_ASYNCHRONOUS; the stream reaches the
        // caller through OnDataAvailable. The binding lives on through self_ after this local
        // reference goes.
        if (async) return binding->StartAsync(target_, std::move(file), options);
        const HRESULT hr = binding->RunSync(target_, std::move(file), options);
        if (FAILED(hr)) return hr;
        *object = stream.Detach();
        return S_OK;
    }

    const Target target_;
};

// ---- A bind host without a page ------------------------------------------------------

class DefaultBindHost final : public Counted<IBindHost> {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        return QueryOwnInterface<IBindHost>(this, iid, out);
    }

    HRESULT CreateMoniker(LPOLESTR name, IBindCtx*, IMoniker** moniker, DWORD) override {
        return CreateURLMoniker(nullptr, name, moniker);
    }
    HRESULT MonikerBindToStorage(IMoniker* moniker, IBindCtx* bindContext, IBindStatusCallback* callback,
                                 REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!moniker) return E_INVALIDARG;
        // Uses the caller's context when there is one. A callback given here replaces the one in
        // that context and stays registered after the call.
        ComPtr<IBindCtx> context(bindContext);
        if (!context) {
            const HRESULT hr = CreateBindCtx(0, context.ReleaseAndGetAddressOf());
            if (FAILED(hr)) return hr;
        }
        if (callback) {
            const HRESULT hr = RegisterBindStatusCallback(context.Get(), callback, nullptr, 0);
            if (FAILED(hr)) return hr;
        }
        return moniker->BindToStorage(context.Get(), nullptr, iid, object);
    }
    HRESULT MonikerBindToObject(IMoniker*, IBindCtx*, IBindStatusCallback*, REFIID, void** object) override {
        if (object) *object = nullptr;
        return E_NOTIMPL;
    }

private:
    ~DefaultBindHost() override = default;
};

}  // namespace

// ---- Functions ----------------------------------------------------------------------------

HRESULT CreateBindCtx(DWORD reserved, IBindCtx** bindContext) {
    if (!bindContext) return E_INVALIDARG;
    *bindContext = nullptr;
    if (reserved != 0) return E_INVALIDARG;
    // The ComPtr takes the first reference and Detach hands it to the caller.
    return Guarded([&] {
        *bindContext = ComPtr<IBindCtx>(new BindContext).Detach();
        return S_OK;
    });
}

HRESULT RegisterBindStatusCallback(IBindCtx* bindContext, IBindStatusCallback* callback,
                                   IBindStatusCallback** previous, DWORD reserved) {
    if (previous) *previous = nullptr;
    if (!bindContext || !callback || reserved != 0) return E_INVALIDARG;
    // Fetched before the new callback takes its place under the same key. The caller gets the
    // reference and must release it.
    if (previous) *previous = CallbackOf(bindContext).Detach();
    return bindContext->RegisterObjectParam(kCallbackKey, callback);
}

HRESULT RevokeBindStatusCallback(IBindCtx* bindContext, IBindStatusCallback* callback) {
    if (!bindContext || !callback) return E_INVALIDARG;
    // Revokes only the callback named, so a caller cannot remove one that someone else has
    // registered since.
    if (CallbackOf(bindContext).Get() != callback) return S_FALSE;
    return bindContext->RevokeObjectParam(kCallbackKey);
}

HRESULT CreateURLMoniker(IMoniker*, LPCOLESTR url, IMoniker** moniker) {
    if (!moniker) return E_INVALIDARG;
    *moniker = nullptr;
    if (!url) return E_INVALIDARG;
    return Guarded([&] {
        Target target;
        // The URL is parsed here, so a bad one fails when the moniker is made and not when it is
        // bound.
        const HRESULT hr = transfer::ParseUrl(url, &target);
        if (FAILED(hr)) return hr;
        *moniker = ComPtr<IMoniker>(new UrlMoniker(std::move(target))).Detach();
        return S_OK;
    });
}

HRESULT URLOpenBlockingStream(IUnknown*, LPCOLESTR url, IStream** stream, DWORD reserved,
                              IBindStatusCallback* callback) {
    if (!stream) return E_INVALIDARG;
    *stream = nullptr;
    if (!url || reserved != 0) return E_INVALIDARG;
    ComPtr<IMoniker> moniker;
    HRESULT hr = CreateURLMoniker(nullptr, url, moniker.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    ComPtr<IBindCtx> context;
    hr = CreateBindCtx(0, context.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (callback) {
        hr = RegisterBindStatusCallback(context.Get(), callback, nullptr, 0);
        if (FAILED(hr)) return hr;
    }
    void* object = nullptr;
    // The cast holds because CreateURLMoniker makes no other class. Bind is called directly for
    // its last argument, which BindToStorage does not offer: it keeps the bind synchronous even
    // when the callback asks for BINDF_ASYNCHRONOUS.
    hr = static_cast<UrlMoniker*>(moniker.Get())->Bind(context.Get(), nullptr, IID_IStream, &object, true);
    *stream = static_cast<IStream*>(object);
    return hr;
}

HRESULT CreateDefaultBindHost(IBindHost** host) {
    if (!host) return E_INVALIDARG;
    *host = nullptr;
    return Guarded([&] {
        *host = ComPtr<IBindHost>(new DefaultBindHost).Detach();
        return S_OK;
    });
}

// Counts the calling thread's bindings that have not stopped, not those of the process.
size_t ActiveBindingCount() { return CurrentThreadBindings().active.size(); }

BindingProgress CurrentBindingProgress() {
    BindingProgress progress;
    for (UrlBinding* binding : CurrentThreadBindings().active) {
        // Each snapshot is taken separately while workers may be running, so the sums are a
        // moment's estimate. A binding that stops leaves the list and its bytes leave the totals,
        // so they can go down.
        const State::Snapshot now = binding->Progress();
        progress.received += now.received;
        progress.expected += now.expected;
        ++progress.bindings;
    }
    return progress;
}

}  // namespace platform
}  // namespace vex
