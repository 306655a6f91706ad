// The multimedia device API: the device enumerator, endpoint devices and collections, endpoint
// notifications, and the property keys of endpoints.
#pragma once

#include "qxplat/propsys.h"

enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2, EDataFlow_enum_count = 3 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2, ERole_enum_count = 3 };

#define DEVICE_STATE_ACTIVE 0x00000001u
#define DEVICE_STATE_DISABLED 0x00000002u
#define DEVICE_STATE_NOTPRESENT 0x00000004u
#define DEVICE_STATE_UNPLUGGED 0x00000008u
#define DEVICE_STATEMASK_ALL 0x0000000Fu

struct IMMNotificationClient : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR pwstrDeviceId,
                                                           DWORD dwNewState) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR pwstrDeviceId) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR pwstrDeviceId) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role,
                                                             LPCWSTR pwstrDefaultDeviceId) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR pwstrDeviceId,
                                                             const PROPERTYKEY key) = 0;
};
QX_DECLARE_IID(IMMNotificationClient, "7991EEC9-7E89-4D85-8390-6C703CEC60C0");

struct IMMDevice : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD dwClsCtx,
                                               PROPVARIANT* pActivationParams,
                                               void** ppInterface) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD stgmAccess,
                                                        IPropertyStore** ppProperties) = 0;
    // The id is allocated with the task allocator; the caller frees it with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE GetId(LPWSTR* ppstrId) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetState(DWORD* pdwState) = 0;
};
QX_DECLARE_IID(IMMDevice, "D666063F-1587-4E43-81F1-B948E807363F");

struct IMMDeviceCollection : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(UINT* pcDevices) = 0;
    virtual HRESULT STDMETHODCALLTYPE Item(UINT nDevice, IMMDevice** ppDevice) = 0;
};
QX_DECLARE_IID(IMMDeviceCollection, "0BD7A1BE-7A1A-44DB-8397-CC5392387B5E");

struct IMMDeviceEnumerator : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow dataFlow, DWORD dwStateMask,
                                                         IMMDeviceCollection** ppDevices) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role,
                                                              IMMDevice** ppEndpoint) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR pwstrId, IMMDevice** ppDevice) = 0;
    // Neither call adds or releases a reference on the client.
    virtual HRESULT STDMETHODCALLTYPE
    RegisterEndpointNotificationCallback(IMMNotificationClient* pClient) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    UnregisterEndpointNotificationCallback(IMMNotificationClient* pClient) = 0;
};
QX_DECLARE_IID(IMMDeviceEnumerator, "A95664D2-9614-4F35-A746-DE8DB63617E6");

inline constexpr CLSID CLSID_MMDeviceEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};

// Endpoint properties, format id {1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E}.
inline constexpr GUID QX_FMTID_AudioEndpoint = {
    0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}};
inline constexpr PROPERTYKEY PKEY_AudioEndpoint_FormFactor = {QX_FMTID_AudioEndpoint, 0};
inline constexpr PROPERTYKEY PKEY_AudioEndpoint_PhysicalSpeakers = {QX_FMTID_AudioEndpoint, 3};
inline constexpr PROPERTYKEY PKEY_AudioEndpoint_GUID = {QX_FMTID_AudioEndpoint, 4};
inline constexpr PROPERTYKEY PKEY_AudioEndpoint_Disable_SysFx = {QX_FMTID_AudioEndpoint, 5};
inline constexpr PROPERTYKEY PKEY_AudioEndpoint_FullRangeSpeakers = {QX_FMTID_AudioEndpoint, 6};
inline constexpr PROPERTYKEY PKEY_AudioEndpoint_JackSubType = {QX_FMTID_AudioEndpoint, 8};

// The engine's device format: a VT_BLOB holding a WAVEFORMATEX or WAVEFORMATEXTENSIBLE.
inline constexpr PROPERTYKEY PKEY_AudioEngine_DeviceFormat = {
    {0xF19F064D, 0x082C, 0x4E27, {0xBC, 0x73, 0x68, 0x82, 0xA1, 0xBB, 0x8E, 0x4C}}, 0};

inline constexpr PROPERTYKEY PKEY_Device_FriendlyName = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};

#include "qxplat/fx_keys.h"
