// Base of the attribute plugs that write into the output display unit as a
// whole (face colours, per-object settings), and their installation.
#pragma once

#include <memory>

#include "mesh/umf_plug.h"
#include "mesh/umf_plugs.h"

namespace vex {

class DuTrans;

class UMFICommonPlug : public UMFIPlug {
public:
    UMFICommonPlug() = default;
    ~UMFICommonPlug() override;

    // The unit the plug writes into; null raises ("Unknown", "no obj").
    virtual void SetObject(DuTrans* unit);

    DuTrans* object = nullptr;  // not owned
};

// Creates a Plug, gives it the output unit and registers it under name,
// owned. A plug whose SetObject raises is deleted and the error passes on.
template <class Plug>
void InstallCommonPlug(RFIUMFPlug& umfPlug, DuTrans* outputUnit, const char* name) {
    auto plug = std::make_unique<Plug>();
    plug->SetObject(outputUnit);
    umfPlug.plugTable().Register(name, plug.release(), true);
}

} // namespace vex
