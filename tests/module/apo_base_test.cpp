// What the framework base answers for both classes: the registration-properties copies, the
// latency, the channel count before initialization, the frame counts and the endpoint
// notifications both classes ignore.
#include <cstddef>
#include <cstring>

#include "module_fixture.h"

namespace qxtest {
namespace {

class BaseObject : public LoadedModule, public ::testing::WithParamInterface<ClassCase> {
  protected:
    void SetUp() override {
        LoadedModule::SetUp();
        if (!HasFatalFailure())
            apo_ = Create<IAudioProcessingObject>(*GetParam().clsid);
        ASSERT_TRUE(apo_);
    }
    void TearDown() override {
        apo_.reset();
        LoadedModule::TearDown();
    }

    Ref<IAudioProcessingObject> apo_;
};

// The string field holds the text, its terminator, and zeros to its end.
void ExpectStringField(const WCHAR (&field)[256], const WString& text) {
    EXPECT_EQ(WString(field), text);
    for (std::size_t i = text.size(); i < 256; ++i)
        ASSERT_EQ(field[i], 0) << "at " << i;
}

#if QXTEST_TASK_BLOCK_SIZE
// The size CoTaskMemAlloc gave the block, as the task allocator reports it.
SIZE_T TaskBlockSize(void* block) {
    IMalloc* malloc = nullptr;
    if (FAILED(CoGetMalloc(1, &malloc)))
        return 0;
    const SIZE_T size = malloc->GetSize(block);
    malloc->Release();
    return size;
}
#endif

TEST_P(BaseObject, RegistrationPropertiesRecord) {
    APO_REG_PROPERTIES* props = nullptr;
    ASSERT_EQ(apo_->GetRegistrationProperties(&props), S_OK);
    ASSERT_NE(props, nullptr);
    const ClassCase& c = GetParam();
#if QXTEST_TASK_BLOCK_SIZE
    EXPECT_EQ(TaskBlockSize(props), 1092u);
#endif
    EXPECT_EQ(props->clsid, *c.clsid);
    EXPECT_EQ(static_cast<UINT32>(props->Flags), c.flags);
    ExpectStringField(props->szFriendlyName, c.friendlyName);
    ExpectStringField(props->szCopyrightInfo, QXW("Copyright (C) Velmora"));
    EXPECT_EQ(props->u32MajorVersion, 1u);
    EXPECT_EQ(props->u32MinorVersion, 0u);
    EXPECT_EQ(props->u32MinInputConnections, 1u);
    EXPECT_EQ(props->u32MaxInputConnections, 1u);
    EXPECT_EQ(props->u32MinOutputConnections, 1u);
    EXPECT_EQ(props->u32MaxOutputConnections, 1u);
    EXPECT_EQ(props->u32MaxInstances, 0xFFFFFFFFu);
    ASSERT_EQ(props->u32NumAPOInterfaces, 1u);
    EXPECT_EQ(props->iidAPOInterfaceList[0], *c.ownIid);
    // All 1,092 bytes are the block's own (the sanitizer checks the reach).
    std::uint8_t last = reinterpret_cast<const std::uint8_t*>(props)[1091];
    EXPECT_EQ(last, reinterpret_cast<const std::uint8_t*>(c.ownIid)[15]);
    CoTaskMemFree(props);
}

TEST_P(BaseObject, BothClassesCarryTheSameCopyright) {
    APO_REG_PROPERTIES* mine = nullptr;
    ASSERT_EQ(apo_->GetRegistrationProperties(&mine), S_OK);
    Ref<IAudioProcessingObject> other =
        Create<IAudioProcessingObject>(*OtherClass(GetParam()).clsid);
    ASSERT_TRUE(other);
    APO_REG_PROPERTIES* theirs = nullptr;
    ASSERT_EQ(other->GetRegistrationProperties(&theirs), S_OK);
    ExpectStringField(theirs->szCopyrightInfo, mine->szCopyrightInfo);
    CoTaskMemFree(mine);
    CoTaskMemFree(theirs);
}

// Every call hands out a block of its own: scribbling on and freeing one leaves the class's
// record intact.
TEST_P(BaseObject, EachCopyIsSeparate) {
    APO_REG_PROPERTIES* first = nullptr;
    APO_REG_PROPERTIES* second = nullptr;
    ASSERT_EQ(apo_->GetRegistrationProperties(&first), S_OK);
    ASSERT_EQ(apo_->GetRegistrationProperties(&second), S_OK);
    ASSERT_NE(first, second);
    EXPECT_EQ(std::memcmp(first, second, sizeof(APO_REG_PROPERTIES)), 0);
    std::memset(first, 0xAB, sizeof(APO_REG_PROPERTIES));
    CoTaskMemFree(first);
    APO_REG_PROPERTIES* third = nullptr;
    ASSERT_EQ(apo_->GetRegistrationProperties(&third), S_OK);
    EXPECT_EQ(std::memcmp(second, third, sizeof(APO_REG_PROPERTIES)), 0);
    CoTaskMemFree(second);
    CoTaskMemFree(third);
}

TEST_P(BaseObject, NullResultPointers) {
    EXPECT_EQ(apo_->GetRegistrationProperties(nullptr), E_POINTER);
    EXPECT_EQ(apo_->GetLatency(nullptr), E_POINTER);
    // Refused before Initialize, whatever the pointer: not initialized comes before the
    // pointer check.
    EXPECT_EQ(apo_->GetInputChannelCount(nullptr), APOERR_NOT_INITIALIZED);
    UINT32 channels = 77;
    EXPECT_EQ(apo_->GetInputChannelCount(&channels), APOERR_NOT_INITIALIZED);
    EXPECT_EQ(channels, 77u);
}

#if QXTEST_FAULTS
TEST_P(BaseObject, RegistrationPropertiesWithoutMemory) {
    Scoped fault(Fault{"CoTaskMemAlloc", When::Always});
    APO_REG_PROPERTIES* props = reinterpret_cast<APO_REG_PROPERTIES*>(Garbage());
    EXPECT_EQ(apo_->GetRegistrationProperties(&props), E_OUTOFMEMORY);
    // Cleared, so that a caller freeing on failure frees nothing.
    EXPECT_EQ(props, nullptr);
    EXPECT_EQ(fault.fired(), 1u);
}
#endif

TEST_P(BaseObject, LatencyAndReset) {
    HNSTIME latency = -1;
    EXPECT_EQ(apo_->GetLatency(&latency), S_OK);
    EXPECT_EQ(latency, 0);
    EXPECT_EQ(apo_->Reset(), S_OK);
}

TEST_P(BaseObject, OneOutputFramePerInputFrame) {
    Ref<IAudioProcessingObjectRT> rt;
    ASSERT_EQ(apo_->QueryInterface(QX_IIDOF(IAudioProcessingObjectRT), rt.put_void()), S_OK);
#if QXTEST_REALTIME_CHECKER
    // Marked real-time: the test main fails the test if these block or allocate.
    qx::rt::ScopedRealtime realtime;
#endif
    for (UINT32 frames : {0u, 1u, 480u, 0xFFFFFFFFu}) {
        EXPECT_EQ(rt->CalcInputFrames(frames), frames);
        EXPECT_EQ(rt->CalcOutputFrames(frames), frames);
    }
}

TEST_P(BaseObject, IgnoredNotificationsSucceed) {
    Ref<IMMNotificationClient> client;
    ASSERT_EQ(apo_->QueryInterface(QX_IIDOF(IMMNotificationClient), client.put_void()), S_OK);
    const WCHAR* id = QXW("{0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(client->OnDeviceStateChanged(id, DEVICE_STATE_ACTIVE), S_OK);
    EXPECT_EQ(client->OnDeviceStateChanged(id, DEVICE_STATE_UNPLUGGED), S_OK);
    EXPECT_EQ(client->OnDeviceAdded(id), S_OK);
    EXPECT_EQ(client->OnDeviceRemoved(id), S_OK);
    EXPECT_EQ(client->OnDeviceRemoved(nullptr), S_OK);
    EXPECT_EQ(client->OnDefaultDeviceChanged(eRender, eConsole, id), S_OK);
    EXPECT_EQ(client->OnDefaultDeviceChanged(eCapture, eCommunications, nullptr), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Classes, BaseObject, ::testing::ValuesIn(kClasses), ClassName);

} // namespace
} // namespace qxtest
