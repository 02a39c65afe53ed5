// The transform's download: binding the URL, feeding the pipe that the
// streamed file's parse thread reads, and stopping both.
#include <mutex>

#include "component/download_callback.h"
#include "component/dxt_quillframe.h"
#include "runtime/errors.h"
#include "scene/hist_file.h"
#include "streams/byte_pipe.h"
#include "streams/pipe_bitstream.h"

namespace vex {

using namespace platform;

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;
}  // namespace

// Replaces the running download with a new one. The callback is created before StopDownload, so
// running out of memory leaves the current download untouched.
HRESULT CDXTQuillframe::StartDownload(IBindHost* host) {
    ComPtr<DownloadCallback> callback(ComObject<DownloadCallback>::Create(nullptr));
    if (!callback) return E_OUTOFMEMORY;
    StopDownload();
    download = callback;
    // The target, the handler and the counters are set before Bind, because notifications may
    // arrive while Bind is still running and OnData accepts them only from the callback held in
    // download.
    callback->target = this;
    callback->dataHandler = &CDXTQuillframe::OnData;
    downloadState_ = QuillframeDownload::Binding;
    downloadResult_ = S_OK;
    bytesReceived_ = bytesExpected_ = 0;
    const HRESULT hr = Bind(callback.Get(), host);
    // Success leaves the state alone: a callback during Bind may already have moved it on to
    // Streaming or Ended.
    if (FAILED(hr)) {
        downloadState_ = QuillframeDownload::Idle;
        downloadResult_ = hr;
    }
    return hr;
}

HRESULT CDXTQuillframe::Bind(DownloadCallback* callback, IBindHost* host) {
    callback->totalRead = callback->availableToRead = 0;
    HRESULT hr = CreateBindCtx(0, callback->bindContext.ReleaseAndGetAddressOf());
    // Registering on the bind context lets both branches below, the host's and the plain URL
    // moniker's, report to the same callback.
    if (SUCCEEDED(hr)) hr = RegisterBindStatusCallback(callback->bindContext.Get(), callback, nullptr, 0);
    IUnknown* result = nullptr;
    if (SUCCEEDED(hr)) {
        if (host) {
            hr = host->CreateMoniker(url, callback->bindContext.Get(), callback->moniker.ReleaseAndGetAddressOf(), 0);
            if (SUCCEEDED(hr))
                hr = host->MonikerBindToStorage(callback->moniker.Get(), nullptr, callback, IID_IStream,
                                                reinterpret_cast<void**>(&result));
        } else {
            hr = CreateURLMoniker(nullptr, url, callback->moniker.ReleaseAndGetAddressOf());
            if (SUCCEEDED(hr))
                hr = callback->moniker->BindToStorage(callback->bindContext.Get(), nullptr, IID_IStream,
                                                      reinterpret_cast<void**>(&result));
        }
    }
    if (FAILED(hr)) {
        callback->moniker.Reset();
        callback->bindContext.Reset();
        return hr;
    }
    // The stream is not needed here, as the data comes through OnDataAvailable. An asynchronous
    // bind can also succeed with no stream yet, hence the null test.
    if (result) result->Release();
    return hr;
}

void CDXTQuillframe::StopDownload() {
    if (download) {
        // Emptying the member before the abort makes a notification that the abort triggers fail
        // the identity tests in OnData and OnDownloadStopped. The local reference keeps the
        // callback alive until Detach.
        ComPtr<DownloadCallback> old = std::move(download);
        download.Reset();
        // The abort delivers the end of the data at once; the pipe ends.
        ComPtr<IBinding> binding = old->binding;
        if (binding) binding->Abort();
        old->Detach();
        if (downloadState_ != QuillframeDownload::Ended) downloadState_ = QuillframeDownload::Idle;
    }
    // Cancel comes before Join, so that the parse thread is not left waiting for bytes that will
    // not come. Only after the join can the bit stream and then the pipe beneath it go. The
    // streamed file and the units stay.
    if (pipe) pipe->Cancel();
    if (streamedFile) streamedFile->Join(false);
    pipeBits = nullptr;
    pipe = nullptr;
}

void CDXTQuillframe::OnDownloadStopped(DownloadCallback* callback, HRESULT result) {
    Guard guard(LockObject());
    // A download the object has let go of ends unheard.
    if (callback != download.Get()) return;
    // Ends the pipe through the same path as the data; the nested lock is fine because the mutex
    // is recursive. Ended covers failed downloads too, with the reason in downloadResult_.
    OnData(callback, nullptr, 0);
    downloadState_ = QuillframeDownload::Ended;
    downloadResult_ = result;
}

void CDXTQuillframe::OnDownloadProgress(DownloadCallback* callback, uint64_t, uint64_t expected) {
    Guard guard(LockObject());
    // An expected size of 0 means unknown and does not overwrite a size reported earlier.
    if (callback == download.Get() && expected > 0) bytesExpected_ = expected;
}

bool CDXTQuillframe::StartParse() {
    try {
        streamedFile->StartParse(true, false);
        return true;
    } catch (const ErrorX&) {
        return false;
    }
}

void CDXTQuillframe::OnData(DownloadCallback* callback, const uint8_t* bytes, uint32_t count) {
    Guard guard(LockObject());
    // Data of a download the object no longer runs goes nowhere.
    if (callback != download.Get()) return;
    if (!bytes && count == 0) {
        // The end moves the id too: an execution that ran after the last
        // bytes must come again to see the read end.
        if (pipe) {
            pipe->SetEnd();
            Changed();
        }
        return;
    }
    // No pipe means this is the first piece of a download, since StopDownload clears it. The
    // previous scene is discarded only now, so a download that brings no bytes leaves it in place.
    if (!pipe) {
        pipe = new BytePipe(kPipeCapacity);
        pipeBits = new PipeBitStream(pipe.get(), 0);
        // The old streamed file is replaced before the texture cache is cleared, because it refers
        // to that cache.
        streamedFile = new RFIHistFile(pipeBits.get());
        headerSeen = false;
        selfLitTextures = false;
        textureCache->Clear();
        streamedFile->displayUnitFactory.Borrow(this);
        streamedFile->SetTextureCache(textureCache.get());
        units.Clear(true);
        baseFaceTotal = maxFaceTotal = 0;
        boundsKnown = false;
        errorCount_ = 0;
        firstError_.clear();
        downloadState_ = QuillframeDownload::Streaming;
        if (!StartParse()) {
            // This also empties download, so later pieces from the same callback are ignored.
            StopDownload();
            return;
        }
    }
    pipe->Write(bytes, static_cast<int32_t>(count), true);
    bytesReceived_ += count;
    Changed();
}

}  // namespace vex
