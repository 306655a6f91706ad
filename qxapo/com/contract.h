// The contract the module shares with its control tools and tests, for both targets: the class
// ids, the endpoint properties through which the effects signal each other, the FX properties
// that attach them to an endpoint, and where the parameter store lives with its value names.
// Written once here; docs/module.md and docs/registration.md describe what each one means.
#pragma once

#include "qxapo/platform.h"

inline constexpr CLSID CLSID_QXAPOGFX = qx::make_guid("A2414C63-45E9-48DB-9C94-EB7D28494D08");
inline constexpr CLSID CLSID_QXAPOLFX = qx::make_guid("FD2EF96F-8896-4B9B-8924-CD915D3F052B");

// The classes' own interfaces carry nothing beyond IUnknown; they name the class.
struct IQXAPOGFX : IUnknown {};
QX_DECLARE_IID(IQXAPOGFX, "A79A69BA-63E3-474C-BB34-1C5E63A7AA63");

struct IQXAPOLFX : IUnknown {};
QX_DECLARE_IID(IQXAPOLFX, "28C7525A-98F7-4888-A638-DF7D1C888CD5");

namespace qxapo::com {

// The signals: endpoint property values, each written with SetValue alone as a VT_UI4 into the
// writer's read/write endpoint store; receivers compare only the key.
//
// The GFX worker, after a feed that saw a new "ParamTime": the new ParamTime. Each LFX then runs
// its own feed.
inline constexpr PROPERTYKEY kParamTimeKey = {qx::make_guid("40469B69-069D-42AD-B353-4E51425C895B"),
                                              0};
// The GFX: the input frames per second once audio has gone through its engine (once per
// object), 0 at every unlock of a GFX that held an engine. For control applications only.
inline constexpr PROPERTYKEY kStreamRateKey = {
    qx::make_guid("5ADDC609-3DA6-4D41-AAA0-903D73C5282B"), 0};
// An LFX, when it initializes: 0. Every registered GFX then tells its engine.
inline constexpr PROPERTYKEY kLocalEffectKey = {
    qx::make_guid("3DE556E2-E087-4721-BE97-EC162D5481F8"), 0};

// The second format property a speaker-configuration request rewrites beside
// PKEY_AudioEngine_DeviceFormat.
inline constexpr PROPERTYKEY kSecondFormatKey = {
    qx::make_guid("E4870E26-3CC5-4CD2-BA46-CA0A9A70ED04"), 0};

// The FX properties of an endpoint that name the module's classes.
inline constexpr const PROPERTYKEY& kGfxFxKey = PKEY_FX_PostMixEffectClsid;
inline constexpr const PROPERTYKEY& kLfxFxKey = PKEY_FX_PreMixEffectClsid;

// The parameter store: HKLM kParamStoreRoot maps each EndpointId (a REG_DWORD value named by it)
// to a device number n, and the key kParamStoreRoot\<n> holds that device's values.
inline constexpr WCHAR kParamStoreRoot[] = QXW("Software\\Velmora");
// In a device key: a counter the control application raises after changing blocks.
inline constexpr WCHAR kParamTimeValue[] = QXW("ParamTime");
// Block n's data is "Block<n>", REG_BINARY; its switch "Block<n>TimeEnabled", REG_DWORD.
inline constexpr WCHAR kBlockValuePrefix[] = QXW("Block");
inline constexpr WCHAR kSwitchValueSuffix[] = QXW("TimeEnabled");
// Written by the GFX worker: the engine's meters.
inline constexpr WCHAR kMeterDataValue[] = QXW("AuthorMeterData");
// One-shot requests the GFX applies and deletes when it initializes.
inline constexpr WCHAR kNewSpeakerConfigValue[] = QXW("NewSpeakerConfig");
inline constexpr WCHAR kNewBassMgmtModeValue[] = QXW("NewBassMgmtMode");

} // namespace qxapo::com
