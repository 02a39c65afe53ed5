// CDXTQuillframeProp: the property page that edits the transform's three
// properties in a small dialog (URL, autoscale box, quality).
#pragma once

#include "platform/dialog.h"
#include "platform/property_page.h"

namespace vex {

struct IDXTQuillframe;

class CDXTQuillframeProp : public platform::PropertyPageImpl {
public:
    // Resources of the page.
    static constexpr int kDialogId = 106;
    static constexpr int kTitleString = 102;
    static constexpr int kHelpFileString = 103;
    static constexpr int kDocString = 104;
    // Controls of dialog 106.
    static constexpr int kUrlEdit = 201;
    static constexpr int kAutoScaleCheck = 202;
    static constexpr int kQualityEdit = 203;
    // Field sizes Apply reads with (bytes, the terminating zero included).
    static constexpr int kUrlBufferBytes = 1024;
    static constexpr int kQualityBufferBytes = 20;

    CDXTQuillframeProp();

    // The first object's properties from the dialog's controls; the result
    // of putting the URL. E_UNEXPECTED without a dialog or an object that
    // answers IDXTQuillframe.
    platform::HRESULT Apply() override;

    static const platform::DialogTemplate& Dialog();

protected:
    bool OnDialogMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                         platform::LRESULT* result) override;

private:
    // The first object as IDXTQuillframe (a new count), or null.
    platform::ComPtr<IDXTQuillframe> Target() const;
    void FillControls();
};

platform::HRESULT CreateDXTQuillframeProp(platform::IUnknown* outer, const platform::IID& iid, void** object);

}  // namespace vex
