/*
 * Keeps the output unit a plug writes into and refuses a null one.
 */
#include "attributes/common_plug.h"

#include "runtime/errors.h"

namespace vex {

UMFICommonPlug::~UMFICommonPlug() = default;

void UMFICommonPlug::SetObject(DuTrans* unit) {
    object = unit;
    if (!unit) throw ErrorX(kUnknownWhere, kNoObject);
}

} // namespace vex
