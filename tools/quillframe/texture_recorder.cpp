/*
 * Keeps a reference to each plug it creates, so that Describe can later match the cache's textures
 * against them. One mutex covers the list in both methods.
 */
#include "texture_recorder.h"

#include "textures/image.h"
#include "textures/txt_cache.h"
#include "textures/txt_info.h"

namespace quillframe {

vex::RFIPlug* TextureRecorder::Create() {
    vex::RFIPlug* plug = vex::RFITxmPlugFactory::Create();
    if (!plug) return nullptr;
    std::lock_guard<std::mutex> guard(mutex_);
    // The cast relies on the base factory making this plug type; a null result has already
    // returned and is not recorded.
    plugs_.emplace_back(static_cast<vex::RFITxmPlug*>(plug));
    return plug;
}

std::vector<TextureInfo> TextureRecorder::Describe(vex::TxtCache& cache) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<TextureInfo> textures;
    for (vex::TxtInfo* txt : cache.slots) {
        // Slots can be empty, so a texture's number comes from its own index, not from its place
        // in the result.
        if (!txt) continue;
        TextureInfo info;
        info.index = txt->index;
        info.name = txt->Name();
        info.width = txt->width;
        info.height = txt->height;
        info.components = txt->pixels ? txt->pixels->bytesPerPixel : 0;
        for (const auto& plug : plugs_)
            if (plug->Texture() == txt && plug->IsComplete() && txt->pixels) info.complete = true;
        textures.push_back(std::move(info));
    }
    return textures;
}

} // namespace quillframe
