#pragma once
// Icons built from a picture and its transparent colour, and the icon file.
#include <memory>
#include <string>

#include "graphics/Bitmap.h"

namespace vornelle {

// An icon: a colour image and a 1-bit mask (1 = transparent), or nothing.
class Icon {
public:
    bool empty() const { return color_.isEmpty(); }
    const Bitmap& color() const { return color_; }
    const Bitmap& mask() const { return mask_; }
    void set(Bitmap color, Bitmap mask) {
        color_ = std::move(color);
        mask_ = std::move(mask);
    }
    // Writes the single-image icon file; an empty icon throws Error("Image icône incorrecte").
    void SaveToFile(const std::string& path) const;

private:
    Bitmap color_;
    Bitmap mask_;
};
// The icon of a picture: pixels of its transparent colour become transparent.
std::unique_ptr<Icon> BitmapToIcon(const Bitmap& picture);

}  // namespace vornelle
