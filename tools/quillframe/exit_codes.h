#pragma once

namespace quillframe {

constexpr int kExitOk = 0;       // the file was read (problems inside it allowed, unless --strict)
constexpr int kExitFailed = 1;   // the file cannot be opened or read, or is not a scene
constexpr int kExitUsage = 2;    // wrong arguments
constexpr int kExitOutput = 3;   // the report could not be written (disk full, closed pipe)
constexpr int kExitProblems = 4; // --strict: the file was read, but parts of it were damaged

} // namespace quillframe
