/*
 * Encodes a scene's images as PNG in memory and stages one numbered file for each. Nothing is
 * committed here: after a failure, the files already staged are left to the OutputFiles object.
 */
#include "png_encode.h"

#include <stb_image_write.h>

namespace quillframe {

namespace {

// The encoder may deliver its output in several calls, so each one adds to the end.
void Append(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

bool EncodePng(const ExportImage& image, std::vector<uint8_t>* png) {
    png->clear();
    if (image.width <= 0 || image.height <= 0 || image.pixels.empty()) return false;
    // Rows are taken as tightly packed: 100 pixels of 3 channels make a stride of 300 bytes.
    return stbi_write_png_to_func(Append, png, image.width, image.height, image.channels, image.pixels.data(),
                                  image.width * image.channels) != 0;
}

std::string TexturePath(const std::string& stem, int image) { return stem + "_" + std::to_string(image) + ".png"; }

bool WriteTextureFiles(const ExportScene& scene, const std::string& stem, OutputFiles* files, std::string* problem) {
    for (size_t i = 0; i < scene.images.size(); ++i) {
        std::vector<uint8_t> png;
        if (!EncodePng(scene.images[i], &png)) {
            *problem = "a texture cannot be encoded as PNG";
            return false;
        }
        if (!WriteWholeFile(files->Stage(TexturePath(stem, int(i))), png.data(), png.size(), problem)) return false;
    }
    return true;
}

}  // namespace quillframe
