#include "shell/resource_image.h"

#include <shlwapi.h>

namespace aw {

ResourceImage loadResourceImage(HINSTANCE instance, int resourceId)
{
    ResourceImage result;
    HRSRC resource = ::FindResourceW(instance, MAKEINTRESOURCEW(resourceId), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (resource == nullptr) {
        return result;
    }
    HGLOBAL loaded = ::LoadResource(instance, resource);
    const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    const DWORD size = ::SizeofResource(instance, resource);
    if (bytes == nullptr || size == 0) {
        return result;
    }
    ComPtr<IStream> stream;
    *stream.put() = ::SHCreateMemStream(static_cast<const BYTE*>(bytes), size);
    if (!stream) {
        return result;
    }
    GdipImage image;
    if (gdip::GdipLoadImageFromStreamICM(stream.get(), image.put()) != Gdiplus::Ok) {
        return result;  // a half-built image is disposed by its owner
    }
    result.stream = std::move(stream);
    result.image = std::move(image);
    return result;
}

}  // namespace aw
