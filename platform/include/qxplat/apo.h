// The audio engine's contract with an Audio Processing Object: the interfaces an APO implements,
// the records the engine hands it, and the engine's media type factories.
//
// This header serves both targets and includes nothing: the includer first provides the base
// types, IUnknown, GUID, WAVEFORMATEX, IPropertyStore, IMMDeviceCollection and QX_DECLARE_IID.
#pragma once

// Time in 100-nanosecond units.
using HNSTIME = LONGLONG;

#define APOERR_ALREADY_INITIALIZED static_cast<HRESULT>(0x887D0001u)
#define APOERR_NOT_INITIALIZED static_cast<HRESULT>(0x887D0002u)
#define APOERR_FORMAT_NOT_SUPPORTED static_cast<HRESULT>(0x887D0003u)
#define APOERR_INVALID_APO_CLSID static_cast<HRESULT>(0x887D0004u)
#define APOERR_BUFFERS_OVERLAP static_cast<HRESULT>(0x887D0005u)
#define APOERR_ALREADY_UNLOCKED static_cast<HRESULT>(0x887D0006u)
#define APOERR_NUM_CONNECTIONS_INVALID static_cast<HRESULT>(0x887D0007u)
#define APOERR_INVALID_OUTPUT_MAXFRAMECOUNT static_cast<HRESULT>(0x887D0008u)
#define APOERR_INVALID_CONNECTION_FORMAT static_cast<HRESULT>(0x887D0009u)
#define APOERR_APO_LOCKED static_cast<HRESULT>(0x887D000Au)

// What IAudioMediaType::IsEqual reports as agreeing.
#define AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES 0x00000002u
#define AUDIOMEDIATYPE_EQUAL_FORMAT_DATA 0x00000004u
#define AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA 0x00000008u

// The multi-character constants 'ACPS' and 'ACDS' that mark valid connection records.
#define APO_CONNECTION_PROPERTY_SIGNATURE 0x41435053u
#define APO_CONNECTION_DESCRIPTOR_SIGNATURE 0x41434453u

enum APO_FLAG {
    APO_FLAG_NONE = 0x00000000,
    APO_FLAG_INPLACE = 0x00000001,
    APO_FLAG_SAMPLESPERFRAME_MUST_MATCH = 0x00000002,
    APO_FLAG_FRAMESPERSECOND_MUST_MATCH = 0x00000004,
    APO_FLAG_BITSPERSAMPLE_MUST_MATCH = 0x00000008,
    APO_FLAG_DEFAULT = 0x0000000E,
};

enum APO_BUFFER_FLAGS {
    BUFFER_INVALID = 0,
    BUFFER_VALID = 1,
    BUFFER_SILENT = 2,
};

enum APO_CONNECTION_BUFFER_TYPE {
    APO_CONNECTION_BUFFER_TYPE_ALLOCATED = 0,
    APO_CONNECTION_BUFFER_TYPE_EXTERNAL = 1,
    APO_CONNECTION_BUFFER_TYPE_DEPENDANT = 2,
};

// An APO's registration properties. iidAPOInterfaceList holds u32NumAPOInterfaces identifiers
// inline, so a record with n of them is sizeof(APO_REG_PROPERTIES) + (n - 1) * sizeof(IID).
struct APO_REG_PROPERTIES {
    CLSID clsid;
    APO_FLAG Flags;
    WCHAR szFriendlyName[256];
    WCHAR szCopyrightInfo[256];
    UINT32 u32MajorVersion;
    UINT32 u32MinorVersion;
    UINT32 u32MinInputConnections;
    UINT32 u32MaxInputConnections;
    UINT32 u32MinOutputConnections;
    UINT32 u32MaxOutputConnections;
    UINT32 u32MaxInstances;
    UINT32 u32NumAPOInterfaces;
    IID iidAPOInterfaceList[1];
};
using PAPO_REG_PROPERTIES = APO_REG_PROPERTIES*;
static_assert(sizeof(APO_REG_PROPERTIES) == 1092);

struct UNCOMPRESSEDAUDIOFORMAT {
    GUID guidFormatType;
    DWORD dwSamplesPerFrame;
    DWORD dwBytesPerSampleContainer;
    DWORD dwValidBitsPerSample;
    FLOAT fFramesPerSecond;
    DWORD dwChannelMask;
};

struct IAudioMediaType : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* pfCompressed) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType* pIAudioType, DWORD* pdwFlags) = 0;
    virtual const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() = 0;
    virtual HRESULT STDMETHODCALLTYPE
    GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* pUncompressedAudioFormat) = 0;
};
QX_DECLARE_IID(IAudioMediaType, "4E997F73-B71F-4798-873B-ED7DFCF15B4D");

// One buffer handed to APOProcess.
struct APO_CONNECTION_PROPERTY {
    UINT_PTR pBuffer;
    UINT32 u32ValidFrameCount;
    APO_BUFFER_FLAGS u32BufferFlags;
    UINT32 u32Signature;
};

// One connection as LockForProcess sees it.
struct APO_CONNECTION_DESCRIPTOR {
    APO_CONNECTION_BUFFER_TYPE Type;
    UINT_PTR pBuffer;
    UINT32 u32MaxFrameCount;
    IAudioMediaType* pFormat;
    UINT32 u32Signature;
};

// The head of every initialization record; cbSize is the size of the whole record.
struct APOInitBaseStruct {
    UINT32 cbSize;
    CLSID clsid;
};

// What the engine passes to Initialize of a system effect.
struct APOInitSystemEffects {
    APOInitBaseStruct APOInit;
    IPropertyStore* pAPOEndpointProperties;
    IPropertyStore* pAPOSystemEffectsProperties;
    void* pReserved;
    IMMDeviceCollection* pDeviceCollection;
};
static_assert(sizeof(void*) != 4 || sizeof(APOInitSystemEffects) == 36,
              "the 32-bit layout is fixed by the audio engine");
// On 64-bit the pointers are 8-aligned: four bytes of padding follow the 20-byte base.
static_assert(sizeof(void*) != 8 || (sizeof(APOInitSystemEffects) == 56 &&
                                     offsetof(APOInitSystemEffects, pAPOEndpointProperties) == 24),
              "the 64-bit layout is fixed by the audio engine");

struct IAudioProcessingObject : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLatency(HNSTIME* pTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    GetRegistrationProperties(APO_REG_PROPERTIES** ppRegProps) = 0;
    virtual HRESULT STDMETHODCALLTYPE Initialize(UINT32 cbDataSize, BYTE* pbyData) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    IsInputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedInputFormat,
                           IAudioMediaType** ppSupportedInputFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(
        IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedOutputFormat,
        IAudioMediaType** ppSupportedOutputFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputChannelCount(UINT32* pu32ChannelCount) = 0;
};
QX_DECLARE_IID(IAudioProcessingObject, "FD7F2B29-24D0-4B5C-B177-592C39F9CA10");

struct IAudioProcessingObjectRT : IUnknown {
    virtual void STDMETHODCALLTYPE APOProcess(UINT32 u32NumInputConnections,
                                              APO_CONNECTION_PROPERTY** ppInputConnections,
                                              UINT32 u32NumOutputConnections,
                                              APO_CONNECTION_PROPERTY** ppOutputConnections) = 0;
    virtual UINT32 STDMETHODCALLTYPE CalcInputFrames(UINT32 u32OutputFrameCount) = 0;
    virtual UINT32 STDMETHODCALLTYPE CalcOutputFrames(UINT32 u32InputFrameCount) = 0;
};
QX_DECLARE_IID(IAudioProcessingObjectRT, "9E1D6A6D-DDBC-4E95-A4C7-AD64BA37846C");

struct IAudioProcessingObjectConfiguration : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE LockForProcess(
        UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
        UINT32 u32NumOutputConnections, APO_CONNECTION_DESCRIPTOR** ppOutputConnections) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockForProcess() = 0;
};
QX_DECLARE_IID(IAudioProcessingObjectConfiguration, "0E5ED805-ABA6-49C3-8F9A-2B8C889C4FA8");

// Marks an APO as a system effect; it adds no operations.
struct IAudioSystemEffects : IUnknown {};
QX_DECLARE_IID(IAudioSystemEffects, "5FA00F27-ADD6-499A-8A9D-6B98521FA75B");

extern "C" {
// Media types of the engine itself; the result carries one reference for the caller.
HRESULT WINAPI CreateAudioMediaType(const WAVEFORMATEX* pAudioFormat, UINT32 cbAudioFormatSize,
                                    IAudioMediaType** ppIAudioMediaType);
HRESULT WINAPI CreateAudioMediaTypeFromUncompressedAudioFormat(
    const UNCOMPRESSEDAUDIOFORMAT* pUncompressedAudioFormat, IAudioMediaType** ppIAudioMediaType);
}
