// Factories that make the plug of one tag name.
#pragma once

#include <new>

#include "container/plug.h"
#include "runtime/refobj.h"

namespace vex {

class RFIPlugFactory : public refobj {
public:
    // A new plug with reference count 0, or null when none can be made.
    virtual RFIPlug* Create() = 0;
};

// Makes plugs of class T with T's default constructor.
template <class T>
class RFIPlugFactoryTmpl : public RFIPlugFactory {
public:
    // Running out of memory is "no plug": the tag reader then falls back
    // to the default factory instead of letting a foreign exception escape.
    RFIPlug* Create() override { return new (std::nothrow) T(); }
};

} // namespace vex
