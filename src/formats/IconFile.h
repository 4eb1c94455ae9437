#pragma once
// Icons built from a picture and its transparent colour, and the icon file.
#include <memory>
#include <string>

#include "formats/FormatTable.h"
#include "graphics/Bitmap.h"

namespace vornelle {

inline constexpr const char* kBadIconText = "Image icône incorrecte";

// An icon: a colour image and a 1-bit mask of the same size (1 = transparent), or nothing.
class Icon {
  public:
    bool empty() const { return color_.isEmpty(); }
    const Bitmap& color() const { return color_; }
    const Bitmap& mask() const { return mask_; }
    void set(Bitmap color, Bitmap mask) {
        color_ = std::move(color);
        mask_ = std::move(mask);
    }
    // Writes the single-image icon file. An empty icon, or one whose mask does not fit its
    // colour image, throws Error("Image icône incorrecte") before writing anything.
    void write(OutputFile& out) const;

  private:
    Bitmap color_;
    Bitmap mask_;
};

// The icon of a picture, in the display's format: pixels of the picture's transparent
// colour become black in the colour image and transparent in the mask. An empty picture
// gives an empty icon. The picture is not changed.
std::unique_ptr<Icon> BitmapToIcon(const Bitmap& picture);

// Table writer: the icon of the picture, written as an icon file.
void writeIco(OutputFile& out, const Bitmap& picture, const SaveOptions& options);

}  // namespace vornelle
