#pragma once
// Extended-mode buttons that work with fingerprint BMP files instead of a live
// finger: image-to-template (1084) makes one template from one or more image
// files and stores it at a FingerID the operator chooses; image search (1085)
// searches the module's library with one image file. Both run on the
// interface thread, with the controls disabled meanwhile.

namespace dactyl::gallery {

struct GalleryWindow;

void OnImageToTemplate(const GalleryWindow& window);
void OnImageSearch(const GalleryWindow& window);

} // namespace dactyl::gallery
