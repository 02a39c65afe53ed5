// The stream interfaces of the object model: sequential and seekable byte
// streams with their status record and storage status codes.
#pragma once

#include "platform/com_base.h"
#include "platform/win_types.h"

namespace vex {
namespace platform {

constexpr HRESULT E_PENDING = MakeHresult(0x8000000Au);
constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHresult(0x80030001u);
constexpr HRESULT STG_E_ACCESSDENIED = MakeHresult(0x80030005u);
constexpr HRESULT STG_E_INVALIDPOINTER = MakeHresult(0x80030009u);

enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum STGTY : DWORD { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };
// Stat flags: STATFLAG_NONAME leaves pwcsName null.
constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;

// What Stat reports.
struct STATSTG {
    LPOLESTR pwcsName;
    DWORD type;           // STGTY_STREAM
    ULARGE_INTEGER cbSize;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

struct ISequentialStream : IUnknown {
    static constexpr IID kIid = {0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
    // Copies up to `size` bytes; `read` (may be null) gets the count.
    // S_FALSE: fewer than `size` because the stream ended. A stream whose
    // data is still arriving gives S_OK with what it has, or E_PENDING when
    // it has nothing yet.
    virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;
};

struct IStream : ISequentialStream {
    static constexpr IID kIid = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD statFlags) = 0;
};
constexpr IID IID_ISequentialStream = ISequentialStream::kIid;
constexpr IID IID_IStream = IStream::kIid;

}  // namespace platform
}  // namespace vex
