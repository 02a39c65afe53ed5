/*
 * Turns the moniker's notifications into calls on the transform. OnStartBinding keeps the binding
 * so that it can be aborted, OnDataAvailable reads the newly announced bytes and passes them to
 * the data handler, and OnStopBinding reports the end and releases the binding objects. After
 * Detach the notifications still arrive but no longer reach the transform.
 */
#include "component/download_callback.h"

#include <cstring>
#include <memory>
#include <new>

#include "component/dxt_quillframe.h"

namespace vex {

using namespace platform;

void* DownloadCallback::GetInterface(REFIID iid) {
    return FindInterface<InterfaceEntry<IBindStatusCallback>>(this, iid);
}

HRESULT DownloadCallback::OnStartBinding(DWORD, IBinding* newBinding) {
    binding = ComPtr<IBinding>(newBinding);
    // A download the transform gave up before its binding was known.
    if (detached && newBinding) {
        // The abort may run OnStopBinding, which resets binding; the local reference keeps the
        // object alive through the call.
        ComPtr<IBinding> keep = binding;
        keep->Abort();
    }
    return S_OK;
}

HRESULT DownloadCallback::GetPriority(LONG* priority) {
    if (priority) *priority = 0;
    return S_OK;
}

HRESULT DownloadCallback::OnLowResource(DWORD) { return S_OK; }

HRESULT DownloadCallback::OnProgress(ULONG progress, ULONG progressMax, ULONG, LPCOLESTR) {
    if (target) target->OnDownloadProgress(this, progress, progressMax);
    return S_OK;
}

HRESULT DownloadCallback::OnStopBinding(HRESULT result, LPCOLESTR) {
    // Held: the transform may let go of this callback while it handles the end.
    ComPtr<DownloadCallback> self(this);
    if (target) target->OnDownloadStopped(this, result);
    binding.Reset();
    bindContext.Reset();
    moniker.Reset();
    return S_OK;
}

HRESULT DownloadCallback::GetBindInfo(DWORD* flags, BINDINFO* info) {
    if (!flags || !info || info->cbSize == 0) return E_INVALIDARG;
    *flags = CDXTQuillframe::kBindFlags;
    // The size is saved because the clearing wipes it. Clearing stops at the smaller of the
    // caller's size and this structure's, so a shorter caller structure is not overrun.
    const ULONG size = info->cbSize;
    // Everything else zero: the verb is GET.
    std::memset(info, 0, size < sizeof *info ? size : sizeof *info);
    info->cbSize = size;
    return S_OK;
}

HRESULT DownloadCallback::OnDataAvailable(DWORD flags, DWORD size, FORMATETC*, STGMEDIUM* medium) {
    ComPtr<DownloadCallback> self(this);
    if ((flags & BSCF_FIRSTDATANOTIFICATION) && !stream && medium && medium->tymed == TYMED_ISTREAM)
        stream = ComPtr<IStream>(medium->pstm);
    HRESULT hr = S_OK;
    // size is the total announced so far, not the new amount: totals of 1000 and then 2500 read
    // 1000 and then 1500 bytes. A short read is made up next time, and a repeated total gives 0.
    // Signed 64-bit arithmetic keeps a smaller total from wrapping.
    const int64_t n = static_cast<int64_t>(size) - static_cast<int64_t>(totalRead);
    if (stream && n > 0) {
        // The extra byte holds a terminating zero that is not included in the count passed on.
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(n) + 1]);
        if (!buffer) return E_OUTOFMEMORY;
        ULONG got = 0;
        hr = stream->Read(buffer.get(), static_cast<ULONG>(n), &got);
        if (SUCCEEDED(hr)) {
            if (got > static_cast<ULONG>(n)) got = static_cast<ULONG>(n);
            buffer[got] = 0;
            if (got > 0) {
                totalRead += got;
                if (target && dataHandler) (target->*dataHandler)(this, buffer.get(), got);
            }
        }
    }
    if (flags & BSCF_LASTDATANOTIFICATION) stream.Reset();
    return hr;
}

HRESULT DownloadCallback::OnObjectAvailable(REFIID, IUnknown*) { return S_OK; }

void DownloadCallback::Detach() {
    target = nullptr;
    dataHandler = nullptr;
    detached = true;
}

}  // namespace vex
