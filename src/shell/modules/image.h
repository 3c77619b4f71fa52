// The image resource, for the modules that show images (tray icons).
#pragma once

#include "shell/modules/image_data.h"
#include "shell/modules/resources.h"

namespace orvek::shell::modules {

class ImageResource final : public Resource {
public:
    // `bytes` holds the pixels' bytes against the document's budget.
    ImageResource(Pixbuf pixbuf, ByteReservation bytes) : m_pixbuf(std::move(pixbuf)) { hold(std::move(bytes)); }
    // Straight-alpha RGBA, 8 bits a sample. Never changed once made, so
    // others may keep a reference to it after the resource is closed.
    GdkPixbuf* pixbuf() const { return m_pixbuf.get(); }

private:
    Pixbuf m_pixbuf;
};

inline constexpr char image_kind[] = "an image";

}  // namespace orvek::shell::modules
