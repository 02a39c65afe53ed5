#pragma once

namespace quillframe {

constexpr int kExitOk = 0;      // the file was read (contained errors allowed)
constexpr int kExitFailed = 1;  // the file cannot be opened or its root was refused
constexpr int kExitUsage = 2;   // wrong arguments

} // namespace quillframe
