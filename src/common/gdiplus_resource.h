// Scope-bound owners for GDI+ flat-API objects, and for the GDI+ session.
#pragma once

#include "common/gdiplus_api.h"
#include "common/system_library.h"
#include "common/unique_resource.h"

namespace aw {

template <typename T, auto Delete>
using GdipTraits = NullableTraits<T*, Delete>;

using GdipImage = UniqueResource<GdipTraits<Gdiplus::GpImage, gdip::GdipDisposeImage>>;
using GdipGraphics = UniqueResource<GdipTraits<Gdiplus::GpGraphics, gdip::GdipDeleteGraphics>>;
using GdipBrush = UniqueResource<GdipTraits<Gdiplus::GpBrush, gdip::GdipDeleteBrush>>;
using GdipPen = UniqueResource<GdipTraits<Gdiplus::GpPen, gdip::GdipDeletePen>>;
using GdipPath = UniqueResource<GdipTraits<Gdiplus::GpPath, gdip::GdipDeletePath>>;
using GdipFont = UniqueResource<GdipTraits<Gdiplus::GpFont, gdip::GdipDeleteFont>>;
using GdipFontFamily = UniqueResource<GdipTraits<Gdiplus::GpFontFamily, gdip::GdipDeleteFontFamily>>;
using GdipStringFormat = UniqueResource<GdipTraits<Gdiplus::GpStringFormat, gdip::GdipDeleteStringFormat>>;
using GdipImageAttributes = UniqueResource<GdipTraits<Gdiplus::GpImageAttributes, gdip::GdipDisposeImageAttributes>>;

// A GDI+ bitmap is an image; it is owned as one and viewed as a bitmap.
inline Gdiplus::GpBitmap* asBitmap(const GdipImage& image) noexcept
{
    return static_cast<Gdiplus::GpBitmap*>(image.get());
}

// GdiplusStartup / GdiplusShutdown for one scope.
class GdiplusSession {
public:
    GdiplusSession() noexcept
    {
        // GDI+ may load the imaging component by name when it first decodes
        // a picture (Wine's does, as a delayed import), on a search that
        // begins with the program's folder whatever the process asked for,
        // and so may the component for its own dependencies. Loaded from the
        // system folder first, it and they are found already loaded.
        const SystemLibrary imaging(L"windowscodecs.dll");
        Gdiplus::GdiplusStartupInput input;  // version 1, no callback, background thread on
        status_ = Gdiplus::GdiplusStartup(&token_, &input, nullptr);
    }
    ~GdiplusSession()
    {
        if (status_ == Gdiplus::Ok) {
            Gdiplus::GdiplusShutdown(token_);
        }
    }
    GdiplusSession(const GdiplusSession&) = delete;
    GdiplusSession& operator=(const GdiplusSession&) = delete;

    bool started() const noexcept { return status_ == Gdiplus::Ok; }

private:
    ULONG_PTR token_ = 0;
    Gdiplus::Status status_ = Gdiplus::GenericError;
};

}  // namespace aw
