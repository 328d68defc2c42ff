// The GDI+ 1.1 blur effect, looked up at run time: older GDI+ builds lack the
// effect exports, and some implementations export them but cannot create the
// effect, so callers must be ready to blur some other way.
#pragma once

#include "common/gdiplus_api.h"

namespace aw {

// Handed to GDI+ as raw bytes, so the field order and sizes must stay as the blur effect expects
// them: a float, then a four-byte BOOL.
struct GdipBlurParams {
    float radius;
    BOOL expandEdge;
};

// Owns at most one effect; a null pointer is the empty state. Create it, test it with operator
// bool, set the blur, then apply it.
class GdipEffect {
public:
    GdipEffect() noexcept = default;
    ~GdipEffect() { reset(); }
    GdipEffect(const GdipEffect&) = delete;
    GdipEffect& operator=(const GdipEffect&) = delete;
    // The source is emptied so that its destructor does not delete the same effect again.
    GdipEffect(GdipEffect&& other) noexcept : effect_(other.effect_) { other.effect_ = nullptr; }
    GdipEffect& operator=(GdipEffect&&) = delete;

    // Empty when the exports are missing or creation fails.
    static GdipEffect createBlur() noexcept
    {
        GdipEffect effect;
        const Api& api = exports();
        // All four are required before anything is created. A non-null effect_ therefore implies a
        // full table, which is why the other methods call through exports() without testing its
        // pointers.
        if (api.create == nullptr || api.destroy == nullptr || api.setParameters == nullptr ||
            api.apply == nullptr) {
            return effect;
        }
        // {633C80A4-1843-482b-9EF2-BE2834C5FDD4}
        const GUID blurEffect{0x633c80a4, 0x1843, 0x482b, {0x9e, 0xf2, 0xbe, 0x28, 0x34, 0xc5, 0xfd, 0xd4}};
        void* created = nullptr;
        // Success with a null effect counts as failure too.
        if (api.create(blurEffect, &created) == Gdiplus::Ok && created != nullptr) {
            effect.effect_ = created;
        }
        return effect;
    }

    explicit operator bool() const noexcept { return effect_ != nullptr; }

    Gdiplus::GpStatus setBlur(const GdipBlurParams& params) noexcept
    {
        if (effect_ == nullptr) {
            return Gdiplus::InvalidParameter;
        }
        return exports().setParameters(effect_, &params, sizeof(params));
    }

    // The whole bitmap, in place.
    Gdiplus::GpStatus applyTo(Gdiplus::GpBitmap* bitmap) noexcept
    {
        if (effect_ == nullptr) {
            return Gdiplus::InvalidParameter;
        }
        // The null rectangle selects the whole bitmap; FALSE asks for no auxiliary data, so the
        // last two outputs can be null.
        return exports().apply(bitmap, effect_, nullptr, FALSE, nullptr, nullptr);
    }

    // Clearing the pointer makes a repeated call, or the destructor afterwards, do nothing.
    void reset() noexcept
    {
        if (effect_ != nullptr) {
            exports().destroy(effect_);
            effect_ = nullptr;
        }
    }

private:
    using CreateFn = Gdiplus::GpStatus(WINGDIPAPI*)(GUID, void**);
    using DeleteFn = Gdiplus::GpStatus(WINGDIPAPI*)(void*);
    using SetParametersFn = Gdiplus::GpStatus(WINGDIPAPI*)(void*, const void*, UINT);
    using ApplyFn = Gdiplus::GpStatus(WINGDIPAPI*)(Gdiplus::GpBitmap*, void*, RECT*, BOOL, void**, INT*);

    struct Api {
        CreateFn create = nullptr;
        DeleteFn destroy = nullptr;
        SetParametersFn setParameters = nullptr;
        ApplyFn apply = nullptr;
    };

    template <typename Fn>
    static Fn lookup(HMODULE module, const char* name) noexcept
    {
        // The step through void* makes the cast between unrelated function types explicit. A
        // missing export stays null.
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    }

    static const Api& exports() noexcept
    {
        // Looked up once and shared by all effects; without the module all four pointers stay null
        // and createBlur returns an empty object.
        static const Api api = [] {
            Api found;
            // The process already links GDI+, so the module is loaded.
            HMODULE module = ::GetModuleHandleW(L"gdiplus.dll");
            if (module != nullptr) {
                found.create = lookup<CreateFn>(module, "GdipCreateEffect");
                found.destroy = lookup<DeleteFn>(module, "GdipDeleteEffect");
                found.setParameters = lookup<SetParametersFn>(module, "GdipSetEffectParameters");
                found.apply = lookup<ApplyFn>(module, "GdipBitmapApplyEffect");
            }
            return found;
        }();
        return api;
    }

    void* effect_ = nullptr;
};

}  // namespace aw
