// Every device call that runs out of memory, at whichever allocation, reports E_OUTOFMEMORY (or
// gives its usual answer where the failure did not matter); nothing thrown reaches the caller.
#include <functional>

#include "fixture.h"
#include "qxplat/checks.h"

using namespace qxtest;

namespace {

class DeviceOutOfMemory : public EndpointTest {};

TEST_F(DeviceOutOfMemory, EachCallAtEachAllocation) {
    Ptr<IMMDevice> device;
    ASSERT_EQ(enumerator_->GetDevice(id.c_str(), device.put()), S_OK);
    Ptr<IPropertyStore> store;
    ASSERT_EQ(device->OpenPropertyStore(STGM_READWRITE, store.put()), S_OK);
    PROPVARIANT five = ui4(5);
    ASSERT_EQ(store->SetValue(test_key(1), five), S_OK);
    Ptr<IMMDeviceCollection> collection;
    ASSERT_EQ(enumerator_->EnumAudioEndpoints(eRender, DEVICE_STATEMASK_ALL, collection.put()),
              S_OK);
    Ptr<IAudioEndpointVolume> volume;
    ASSERT_EQ(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr,
                               reinterpret_cast<void**>(volume.put())),
              S_OK);
    RecordingClient client;

    // Each call releases what it was given, so that a run leaves nothing behind.
    auto releasing = [](auto* p) {
        if (p)
            p->Release();
    };
    DWORD count = 0;
    PROPERTYKEY key{};
    float level = 0;
    BOOL mute = FALSE;
    UINT channels = 0;
    DWORD state = 0;
    const struct {
        const char* call;
        std::function<HRESULT()> run;
    } cases[] = {
        {"EnumAudioEndpoints",
         [&] {
             IMMDeviceCollection* c = nullptr;
             HRESULT hr = enumerator_->EnumAudioEndpoints(eRender, DEVICE_STATEMASK_ALL, &c);
             releasing(c);
             return hr;
         }},
        {"GetDefaultAudioEndpoint",
         [&] {
             IMMDevice* d = nullptr;
             HRESULT hr = enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, &d);
             releasing(d);
             return hr;
         }},
        {"GetDevice",
         [&] {
             IMMDevice* d = nullptr;
             HRESULT hr = enumerator_->GetDevice(id.c_str(), &d);
             releasing(d);
             return hr;
         }},
        {"RegisterEndpointNotificationCallback",
         [&] {
             HRESULT hr = enumerator_->RegisterEndpointNotificationCallback(&client);
             if (SUCCEEDED(hr)) {
                 qx::faults::AllowAllocations allow;
                 enumerator_->UnregisterEndpointNotificationCallback(&client);
             }
             return hr;
         }},
        {"IMMDeviceCollection::Item",
         [&] {
             IMMDevice* d = nullptr;
             HRESULT hr = collection->Item(0, &d);
             releasing(d);
             return hr;
         }},
        {"Activate",
         [&] {
             IAudioEndpointVolume* v = nullptr;
             HRESULT hr = device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr,
                                           reinterpret_cast<void**>(&v));
             releasing(v);
             return hr;
         }},
        {"OpenPropertyStore",
         [&] {
             IPropertyStore* s = nullptr;
             HRESULT hr = device->OpenPropertyStore(STGM_READWRITE, &s);
             releasing(s);
             return hr;
         }},
        {"GetId",
         [&] {
             LPWSTR text = nullptr;
             HRESULT hr = device->GetId(&text);
             CoTaskMemFree(text);
             return hr;
         }},
        {"GetState", [&] { return device->GetState(&state); }},
        {"IPropertyStore::GetCount", [&] { return store->GetCount(&count); }},
        {"IPropertyStore::GetAt", [&] { return store->GetAt(0, &key); }},
        {"IPropertyStore::GetValue",
         [&] {
             PROPVARIANT v;
             HRESULT hr = store->GetValue(test_key(1), &v);
             PropVariantClear(&v);
             return hr;
         }},
        {"IPropertyStore::SetValue", [&] { return store->SetValue(test_key(2), five); }},
        {"GetMasterVolumeLevelScalar", [&] { return volume->GetMasterVolumeLevelScalar(&level); }},
        {"SetMasterVolumeLevelScalar",
         [&] { return volume->SetMasterVolumeLevelScalar(0.5f, nullptr); }},
        {"GetMute", [&] { return volume->GetMute(&mute); }},
        {"SetMute", [&] { return volume->SetMute(TRUE, nullptr); }},
        {"GetChannelCount", [&] { return volume->GetChannelCount(&channels); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const HRESULT natural = c.run();
        HRESULT last = natural;
        qx::faults::fail_each_allocation(c.run, [&](HRESULT hr, unsigned n) {
            if (hr != natural && hr != E_OUTOFMEMORY)
                ADD_FAILURE() << "allocation " << n << " failed: 0x" << std::hex << hr;
            last = hr;
        });
        EXPECT_EQ(last, natural) << "the run without a failure";
    }
    qx::devices::flush_notifications();
}

} // namespace
