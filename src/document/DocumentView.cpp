// Not written yet: placeholder so that everything links.
#include "document/ImageDocument.h"

#include "graphics/Errors.h"

namespace vornelle {

int ImageDocument::fitZoom() const { throw Error("Fonction pas encore disponible"); }
void ImageDocument::rebuildView(int) { throw Error("Fonction pas encore disponible"); }
void ImageDocument::crop(const Rect&) { throw Error("Fonction pas encore disponible"); }
void ImageDocument::reset() { throw Error("Fonction pas encore disponible"); }
void ImageDocument::paste(const Bitmap&) { throw Error("Fonction pas encore disponible"); }
std::string ImageDocument::widthLabel() const { throw Error("Fonction pas encore disponible"); }
std::string ImageDocument::heightLabel() const { throw Error("Fonction pas encore disponible"); }
std::string ImageDocument::pointerText(int, int) const { throw Error("Fonction pas encore disponible"); }

}  // namespace vornelle
