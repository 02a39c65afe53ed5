// The exception family through which every failure of the engine travels.
// Texts are static literals, so throwing and copying never allocate.
#pragma once

#include <cstdint>

#include "runtime/error_codes.h"

namespace vex {

class ErrorX {
public:
    ErrorX(const char* where, const char* what) : where_(where), what_(what) {}
    explicit ErrorX(const char* what) : where_(nullptr), what_(what) {}
    ErrorX() : where_(nullptr), what_(nullptr) {}
    virtual ~ErrorX() = default;

    const char* where() const { return where_; }
    const char* what() const { return what_; }
    // The code of this error's text (see runtime/error_codes.h).
    ErrorCode code() const { return ErrorCodeOf(where_, what_); }

private:
    const char* where_;
    const char* what_;
};

class MemErrorX : public ErrorX {
public:
    MemErrorX(const char* where, const char* what, uint32_t size) : ErrorX(where, what), size_(size) {}
    uint32_t size() const { return size_; }

private:
    uint32_t size_;
};

class BitStreamX : public ErrorX {
public:
    BitStreamX(const char* where, const char* what) : ErrorX(where, what) {}
};

// Codes carried by RFIFileX (the file's lastErrorCode): the error codes of
// the same refusals.
enum RFIFileCode : int32_t {
    kBadSignature = static_cast<int32_t>(ErrorCode::BadSignature),
    kVersionTooNew = static_cast<int32_t>(ErrorCode::VersionTooNew),
};

class RFIFileX : public ErrorX {
public:
    RFIFileX(const char* where, const char* what, int32_t code) : ErrorX(where, what), fileCode_(code) {}
    int32_t fileCode() const { return fileCode_; }

private:
    int32_t fileCode_;
};

class RFINoThreadX : public ErrorX {
public:
    RFINoThreadX() : ErrorX(nullptr, nullptr) {}
};

} // namespace vex
