#include "ui/picture_file.h"

#include <knownfolders.h>
#include <shlobj.h>

namespace aw {

std::wstring customBackgroundPath(const std::wstring& folder, int slot)
{
    if (folder.empty()) {
        return {};
    }
    std::wstring path = folder;
    if (path.back() != L'\\' && path.back() != L'/') {
        path += L'\\';
    }
    return path + std::to_wstring(slot) + L".image";
}

GdipImage loadPictureFile(const std::wstring& path)
{
    if (path.empty()) {
        return {};
    }
    Gdiplus::GpBitmap* fileBitmap = nullptr;
    if (gdip::GdipCreateBitmapFromFileICM(path.c_str(), &fileBitmap) != Gdiplus::Ok) {
        return {};
    }
    GdipImage fileImage(fileBitmap);  // closes the file when released

    GUID format{};
    if (gdip::GdipGetImageRawFormat(fileImage.get(), &format) != Gdiplus::Ok ||
        (format != Gdiplus::ImageFormatPNG && format != Gdiplus::ImageFormatJPEG)) {
        return {};
    }
    UINT width = 0;
    UINT height = 0;
    if (gdip::GdipGetImageWidth(fileImage.get(), &width) != Gdiplus::Ok ||
        gdip::GdipGetImageHeight(fileImage.get(), &height) != Gdiplus::Ok || width == 0 || height == 0) {
        return {};
    }

    Gdiplus::GpBitmap* memoryBitmap = nullptr;
    if (gdip::GdipCreateBitmapFromScan0(static_cast<INT>(width), static_cast<INT>(height), 0,
                                        PixelFormat32bppPARGB, nullptr, &memoryBitmap) != Gdiplus::Ok) {
        return {};
    }
    GdipImage memoryImage(memoryBitmap);
    GdipGraphics graphics;
    if (gdip::GdipGetImageGraphicsContext(memoryImage.get(), graphics.put()) != Gdiplus::Ok) {
        return {};
    }
    const INT w = static_cast<INT>(width);
    const INT h = static_cast<INT>(height);
    if (gdip::GdipSetCompositingMode(graphics.get(), Gdiplus::CompositingModeSourceCopy) != Gdiplus::Ok ||
        gdip::GdipDrawImageRectRectI(graphics.get(), fileImage.get(), 0, 0, w, h, 0, 0, w, h, Gdiplus::UnitPixel,
                                     nullptr, nullptr, nullptr) != Gdiplus::Ok ||
        gdip::GdipFlush(graphics.get(), Gdiplus::FlushIntentionSync) != Gdiplus::Ok) {
        return {};
    }
    graphics.reset();
    return memoryImage;
}

std::wstring defaultCustomBackgroundDir()
{
    UniqueCoTaskMem folder;
    PWSTR raw = nullptr;
    HRESULT result = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw);
    folder.reset(raw);
    if (FAILED(result) || raw == nullptr) {
        return {};
    }
    std::wstring path(raw);
    if (!path.empty() && path.back() != L'\\') {
        path += L'\\';
    }
    return path + L"AshgroveWarden\\Launcher\\Backgrounds";
}

}  // namespace aw
