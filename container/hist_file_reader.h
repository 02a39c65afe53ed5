// The outermost reader of a streamed file: an RFIFile that also finds a
// scene embedded in a DirectX .x file, and that never raises: whatever
// ends the read is recorded in the error list.
#pragma once

#include "container/rfi_file.h"

namespace vex {

class RFIHistFileReader : public RFIFile {
public:
    RFIHistFileReader() { listsEndingError = true; }
    void Read(BitStream& stream) override;
};

// The first word of a DirectX .x file, "xof " read least significant byte first.
constexpr uint32_t kXFileMagic = 0x20666F78;
// The texts that mark the scene inside a .x file: the scene's first tag
// follows the first "BINARY_RESOURCE" after the first "Quillframe".
constexpr const char* kXSceneName = "Quillframe";
constexpr const char* kXResourceMarker = "BINARY_RESOURCE";

} // namespace vex
