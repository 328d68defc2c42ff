/*
 * Locates a raw data resource and hands out a pointer to its bytes and their size, without
 * copying.
 */
#include "shell/resource_image.h"

namespace aw {

PictureBytes loadResourceBytes(HINSTANCE instance, int resourceId) noexcept
{
    HRSRC resource = ::FindResourceW(instance, MAKEINTRESOURCEW(resourceId), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (resource == nullptr) {
        return {};
    }
    // The handle needs no release: the bytes belong to the loaded module.
    HGLOBAL loaded = ::LoadResource(instance, resource);
    const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    const DWORD size = ::SizeofResource(instance, resource);
    if (bytes == nullptr || size == 0) {
        return {};
    }
    return PictureBytes{bytes, size};
}

}  // namespace aw
