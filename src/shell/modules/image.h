// The image resource, for the modules that show images (tray icons).
#pragma once

#include "shell/modules/image_data.h"
#include "shell/modules/resources.h"

namespace orvek::shell::modules {

class ImageResource final : public Resource {
public:
    explicit ImageResource(Pixbuf pixbuf) : m_pixbuf(std::move(pixbuf)) {}
    // Straight-alpha RGBA, 8 bits a sample. Never changed once made, so
    // others may keep a reference to it after the resource is closed.
    GdkPixbuf* pixbuf() const { return m_pixbuf.get(); }

private:
    Pixbuf m_pixbuf;
};

inline constexpr char image_kind[] = "an image";

}  // namespace orvek::shell::modules
