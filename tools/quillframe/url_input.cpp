/*
 * Recognises URLs by "://" and downloads them through the platform's blocking stream into a byte
 * vector.
 */
#include "url_input.h"

#include "dxt_module.h"
#include "platform/com_base.h"
#include "platform/com_stream.h"
#include "platform/url_moniker.h"

namespace quillframe {

namespace {

using vex::platform::HRESULT;
constexpr vex::platform::ULONG kReadPieceBytes = 1 << 16;

} // namespace

bool IsUrl(const std::string& source) { return source.find("://") != std::string::npos; }

bool DownloadUrl(const std::string& url, std::vector<uint8_t>* bytes, std::string* problem) {
    namespace p = vex::platform;
    const std::u16string wide = p::Utf8ToUtf16(url);
    p::ComPtr<p::IStream> stream;
    const HRESULT hr = p::URLOpenBlockingStream(nullptr, wide.c_str(), stream.ReleaseAndGetAddressOf(), 0, nullptr);
    // A success code without a stream also counts as a failure and is reported as E_FAIL.
    if (p::FAILED(hr) || !stream) {
        *problem = DescribeHresult(p::FAILED(hr) ? hr : p::E_FAIL);
        return false;
    }
    bytes->clear();
    for (;;) {
        const size_t at = bytes->size();
        // Grows by a full piece, then shrinks to what arrived. With full reads, 100000 bytes come
        // as 65536, then 34464, then 0, which ends the loop.
        bytes->resize(at + kReadPieceBytes);
        p::ULONG got = 0;
        const HRESULT read = stream->Read(bytes->data() + at, kReadPieceBytes, &got);
        bytes->resize(at + got);
        if (p::FAILED(read)) {
            *problem = DescribeHresult(read);
            return false;
        }
        if (got == 0) return true;
    }
}

} // namespace quillframe
