// The effect properties of an endpoint's FxProperties (format id
// {D04E05A6-594B-4FB6-A80D-01AF5EED7D1D}). No SDK header names them, so both targets take them
// from here; include it after GUID and PROPERTYKEY are declared.
#pragma once

inline constexpr GUID QX_FMTID_FX = {
    0xD04E05A6, 0x594B, 0x4FB6, {0xA8, 0x0D, 0x01, 0xAF, 0x5E, 0xED, 0x7D, 0x1D}};
inline constexpr PROPERTYKEY PKEY_FX_Association = {QX_FMTID_FX, 0};
inline constexpr PROPERTYKEY PKEY_FX_PreMixEffectClsid = {QX_FMTID_FX, 1};  // the LFX
inline constexpr PROPERTYKEY PKEY_FX_PostMixEffectClsid = {QX_FMTID_FX, 2}; // the GFX
inline constexpr PROPERTYKEY PKEY_FX_UserInterfaceClsid = {QX_FMTID_FX, 3};
inline constexpr PROPERTYKEY PKEY_FX_FriendlyName = {QX_FMTID_FX, 4};
inline constexpr PROPERTYKEY PKEY_FX_StreamEffectClsid = {QX_FMTID_FX, 5};
inline constexpr PROPERTYKEY PKEY_FX_ModeEffectClsid = {QX_FMTID_FX, 6};
inline constexpr PROPERTYKEY PKEY_FX_EndpointEffectClsid = {QX_FMTID_FX, 7};
