// The COM identity of the effect objects made through IClassFactory::CreateInstance: the six
// interfaces, the order their entry points lie in, one object behind every entry point,
// reference counts, aggregation, the lock count, and the failures of creation.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "module_fixture.h"

namespace qxtest {
namespace {

// The five interfaces both classes share, in their order of declaration; the class's own one
// comes last.
const IID kShared[] = {QX_IIDOF(IAudioProcessingObject), QX_IIDOF(IAudioProcessingObjectRT),
                       QX_IIDOF(IAudioProcessingObjectConfiguration),
                       QX_IIDOF(IMMNotificationClient), QX_IIDOF(IAudioSystemEffects)};

std::vector<IID> DeclaredInterfaces(const ClassCase& c) {
    std::vector<IID> iids(std::begin(kShared), std::end(kShared));
    iids.push_back(*c.ownIid);
    return iids;
}

// An outer object that counts its references and the questions put to it. It answers IUnknown
// itself, refuses `hidden`, and passes other interfaces to the inner object's non-delegating
// IUnknown.
class Outer final : public IUnknown {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        ++queries;
        if (IsEqualIID(riid, QX_IIDOF(IUnknown))) {
            AddRef();
            *ppv = static_cast<IUnknown*>(this);
            return S_OK;
        }
        if (IsEqualIID(riid, hidden) || !inner)
            return E_NOINTERFACE;
        return inner->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }

    LONG refs = 1;
    int queries = 0;
    IUnknown* inner = nullptr;
    IID hidden = QX_IIDOF(IAudioSystemEffects);
};

class Instances : public LoadedModule, public ::testing::WithParamInterface<ClassCase> {
  protected:
    REFCLSID clsid() const { return *GetParam().clsid; }
};

TEST_P(Instances, EveryInterfaceIsOneObject) {
    Ref<IUnknown> unknown = Create<IUnknown>(clsid());
    ASSERT_TRUE(unknown);
    // IUnknown is the class's own interface, the first entry of the table.
    Ref<IUnknown> own;
    ASSERT_EQ(unknown->QueryInterface(*GetParam().ownIid, own.put_void()), S_OK);
    EXPECT_EQ(own.get(), unknown.get());

    for (const IID& iid : DeclaredInterfaces(GetParam())) {
        Ref<IUnknown> entry;
        ASSERT_EQ(unknown->QueryInterface(iid, entry.put_void()), S_OK);
        // The same IID always gives the same pointer, and every entry leads back to the one
        // IUnknown.
        Ref<IUnknown> again;
        ASSERT_EQ(unknown->QueryInterface(iid, again.put_void()), S_OK);
        EXPECT_EQ(entry.get(), again.get());
        Ref<IUnknown> back;
        ASSERT_EQ(entry->QueryInterface(QX_IIDOF(IUnknown), back.put_void()), S_OK);
        EXPECT_EQ(back.get(), unknown.get());
    }
}

// The entry points lie in the object in their order of declaration: the base's three first,
// the class's own interface last.
TEST_P(Instances, EntryPointsInDeclarationOrder) {
    Ref<IUnknown> unknown = Create<IUnknown>(clsid());
    ASSERT_TRUE(unknown);
    std::vector<std::uintptr_t> addresses;
    for (const IID& iid : DeclaredInterfaces(GetParam())) {
        void* entry = nullptr;
        ASSERT_EQ(unknown->QueryInterface(iid, &entry), S_OK);
        addresses.push_back(reinterpret_cast<std::uintptr_t>(entry));
        static_cast<IUnknown*>(entry)->Release();
    }
    EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()));
    EXPECT_EQ(std::adjacent_find(addresses.begin(), addresses.end()), addresses.end());
}

TEST_P(Instances, RefusesWhatItIsNot) {
    Ref<IAudioProcessingObject> apo = Create<IAudioProcessingObject>(clsid());
    ASSERT_TRUE(apo);
    EXPECT_EQ(apo->QueryInterface(QX_IIDOF(IAudioProcessingObject), nullptr), E_POINTER);
    EXPECT_EQ(apo->QueryInterface(QX_IIDOF(IUnknown), nullptr), E_POINTER);

    const IID* refused[] = {&QX_IIDOF(IClassFactory), &QX_IIDOF(IAudioMediaType), GetParam().clsid,
                            // the other class's own interface
                            OtherClass(GetParam()).ownIid};
    for (const IID* iid : refused) {
        void* ppv = Garbage();
        EXPECT_EQ(apo->QueryInterface(*iid, &ppv), E_NOINTERFACE);
        EXPECT_EQ(ppv, nullptr);
    }
}

TEST_P(Instances, ReferenceCountsAreShared) {
    Ref<IAudioProcessingObject> apo = Create<IAudioProcessingObject>(clsid());
    ASSERT_TRUE(apo);
    Ref<IAudioProcessingObjectRT> rt;
    ASSERT_EQ(apo->QueryInterface(QX_IIDOF(IAudioProcessingObjectRT), rt.put_void()), S_OK);
    // One count for the object: apo's and rt's references.
    EXPECT_EQ(rt->AddRef(), 3u);
    EXPECT_EQ(apo->Release(), 2u);
    EXPECT_EQ(rt->AddRef(), 3u);
    EXPECT_EQ(rt->Release(), 2u);
}

TEST_P(Instances, OneCountForAllInterfacesAndTheModule) {
    Ref<IClassFactory> factory = Factory(clsid());
    ASSERT_TRUE(factory);
    IAudioProcessingObjectRT* rt = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, QX_IIDOF(IAudioProcessingObjectRT),
                                      reinterpret_cast<void**>(&rt)),
              S_OK);
    factory.reset();
    // The instance alone holds the module.
    EXPECT_EQ(CanUnloadNow(), S_FALSE);

    IMMNotificationClient* client = nullptr;
    ASSERT_EQ(
        rt->QueryInterface(QX_IIDOF(IMMNotificationClient), reinterpret_cast<void**>(&client)),
        S_OK);
    EXPECT_EQ(client->AddRef(), 3u);
    EXPECT_EQ(rt->Release(), 2u);
    EXPECT_EQ(client->Release(), 1u);
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    EXPECT_EQ(client->Release(), 0u);
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_P(Instances, LiveInstanceKeepsModuleLoaded) {
    Ref<IAudioProcessingObject> apo = Create<IAudioProcessingObject>(clsid());
    ASSERT_TRUE(apo); // the class object is released again
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    apo.reset();
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

#if QXTEST_FAULTS
TEST_P(Instances, CreationFailuresLeaveNothingBehind) {
    Ref<IClassFactory> factory = Factory(clsid());
    ASSERT_TRUE(factory);
    // A test outer object is not needed to reach the failures: the factory's IUnknown will do.
    Ref<IUnknown> outer;
    ASSERT_EQ(factory->QueryInterface(QX_IIDOF(IUnknown), outer.put_void()), S_OK);

    const std::pair<const char*, IUnknown*> cases[] = {
        {"HeapAlloc", nullptr},
        {"HeapAlloc", outer.get()},
        {"InitializeCriticalSectionAndSpinCount", nullptr},
        {"InitializeCriticalSectionAndSpinCount", outer.get()},
    };
    for (const auto& [function, unkOuter] : cases) {
        SCOPED_TRACE(std::string(function) + (unkOuter ? " aggregated" : " plain"));
        Scoped fault(Fault{function, When::Always});
        void* ppv = Garbage();
        EXPECT_EQ(factory->CreateInstance(unkOuter, QX_IIDOF(IUnknown), &ppv), E_OUTOFMEMORY);
        EXPECT_EQ(ppv, nullptr);
        EXPECT_EQ(fault.fired(), 1u);
    }
    outer.reset();
    factory.reset();
    EXPECT_EQ(CanUnloadNow(), S_OK);
}
#endif

TEST_P(Instances, AggregatedInstanceDelegatesToOuter) {
    Ref<IClassFactory> factory = Factory(clsid());
    ASSERT_TRUE(factory);
    Outer outer;
    ASSERT_EQ(
        factory->CreateInstance(&outer, QX_IIDOF(IUnknown), reinterpret_cast<void**>(&outer.inner)),
        S_OK);
    ASSERT_NE(outer.inner, nullptr);
    EXPECT_NE(outer.inner, static_cast<IUnknown*>(&outer));
    factory.reset();
    EXPECT_EQ(outer.refs, 1) << "creating the inner object does not count on the outer";
    EXPECT_EQ(CanUnloadNow(), S_FALSE);

    // The non-delegating IUnknown answers IUnknown with itself, on its own count.
    void* self = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(QX_IIDOF(IUnknown), &self), S_OK);
    EXPECT_EQ(self, outer.inner);
    EXPECT_EQ(outer.inner->Release(), 1u);
    EXPECT_EQ(outer.refs, 1);

    // Interfaces got through it count on the outer object and ask the outer object.
    IAudioProcessingObject* apo = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(QX_IIDOF(IAudioProcessingObject),
                                          reinterpret_cast<void**>(&apo)),
              S_OK);
    EXPECT_EQ(outer.refs, 2);
    apo->AddRef();
    EXPECT_EQ(outer.refs, 3);
    apo->Release();
    EXPECT_EQ(outer.refs, 2);

    // IUnknown through an inner interface is the outer object's.
    void* viaOuter = nullptr;
    ASSERT_EQ(apo->QueryInterface(QX_IIDOF(IUnknown), &viaOuter), S_OK);
    EXPECT_EQ(viaOuter, static_cast<IUnknown*>(&outer));
    EXPECT_EQ(outer.queries, 1);
    EXPECT_EQ(outer.refs, 3);
    outer.Release();

    // Asking for an interface the outer object does not show is the outer object's answer,
    // even though the inner object has it.
    void* none = Garbage();
    EXPECT_EQ(apo->QueryInterface(outer.hidden, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(outer.queries, 2);

    // And the other interfaces come back through the outer object to the inner one.
    Ref<IAudioProcessingObjectConfiguration> config;
    ASSERT_EQ(apo->QueryInterface(QX_IIDOF(IAudioProcessingObjectConfiguration), config.put_void()),
              S_OK);
    EXPECT_EQ(outer.queries, 3);
    EXPECT_EQ(outer.refs, 3);
    config.reset();
    apo->Release();
    EXPECT_EQ(outer.refs, 1);

    // The last reference on the non-delegating IUnknown destroys the inner object and lets the
    // module go.
    EXPECT_EQ(outer.inner->Release(), 0u);
    outer.inner = nullptr;
    EXPECT_EQ(outer.refs, 1);
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_P(Instances, AggregatedInstanceMustBeAskedForIUnknown) {
    Ref<IClassFactory> factory = Factory(clsid());
    ASSERT_TRUE(factory);
    Outer outer;
    void* ppv = Garbage();
    EXPECT_EQ(factory->CreateInstance(&outer, QX_IIDOF(IAudioProcessingObject), &ppv),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(ppv, nullptr);
    EXPECT_EQ(outer.refs, 1);
    EXPECT_EQ(outer.queries, 0);
}

INSTANTIATE_TEST_SUITE_P(Classes, Instances, ::testing::ValuesIn(kClasses), ClassName);

} // namespace
} // namespace qxtest
