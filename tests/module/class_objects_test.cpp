// The class objects as the loader and COM reach them: caching, the lock count with
// DllCanUnloadNow, argument checks, concurrent first requests, unloading, and failures while the
// module or a class object is set up.
#include <barrier>
#include <thread>
#include <vector>

#include "module_fixture.h"

namespace qxtest {
namespace {

// {00000000-1111-2222-3333-444444444444}: listed nowhere.
constexpr CLSID kUnknownClsid = {
    0x00000000, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};

class ClassObjects : public LoadedModule, public ::testing::WithParamInterface<ClassCase> {
  protected:
    REFCLSID clsid() const { return *GetParam().clsid; }
};

TEST_P(ClassObjects, OneObjectForEveryRequest) {
    Ref<IClassFactory> first = Factory(clsid());
    Ref<IClassFactory> second = Factory(clsid());
    Ref<IUnknown> unknown;
    ASSERT_EQ(GetClassObject(clsid(), QX_IIDOF(IUnknown), unknown.put_void()), S_OK);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(static_cast<IUnknown*>(first.get()), unknown.get());
}

TEST_P(ClassObjects, OtherInterfaceRefusedAndObjectStaysCached) {
    void* ppv = Garbage();
    EXPECT_EQ(GetClassObject(clsid(), QX_IIDOF(IAudioProcessingObject), &ppv), E_NOINTERFACE);
    EXPECT_EQ(ppv, nullptr);
    // The cache keeps the class list's reference only: nothing holds the module.
    EXPECT_EQ(CanUnloadNow(), S_OK);
    Ref<IClassFactory> factory = Factory(clsid());
    ASSERT_TRUE(factory);
    // The client's reference and the class list's, plus this one.
    EXPECT_EQ(factory->AddRef(), 3u);
    EXPECT_EQ(factory->Release(), 2u);
    factory.reset();

#if QXTEST_FAULTS
    // A cached object needs no allocation, so it survives a heap that refuses everything.
    Scoped heap(Fault{"HeapAlloc", When::Always});
    factory = Factory(clsid());
    EXPECT_TRUE(factory);
    EXPECT_EQ(heap.fired(), 0u);
#endif
}

TEST_P(ClassObjects, HeldClassObjectKeepsModuleLoaded) {
    EXPECT_EQ(CanUnloadNow(), S_OK);
    Ref<IClassFactory> factory = Factory(clsid());
    ASSERT_TRUE(factory);
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    // The client's reference and the class list's.
    EXPECT_EQ(factory->AddRef(), 3u);
    EXPECT_EQ(factory->Release(), 2u);
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    factory.reset();
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_P(ClassObjects, LockServerCounts) {
    Ref<IClassFactory> factory = Factory(clsid());
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory.reset();
    EXPECT_EQ(CanUnloadNow(), S_FALSE); // one LockServer(TRUE) still unmatched

    factory = Factory(clsid());
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory.reset();
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_P(ClassObjects, QueryInterfaceOfClassObject) {
    Ref<IClassFactory> factory = Factory(clsid());
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory->QueryInterface(QX_IIDOF(IUnknown), nullptr), E_POINTER);
    void* ppv = Garbage();
    EXPECT_EQ(factory->QueryInterface(QX_IIDOF(IAudioProcessingObject), &ppv), E_NOINTERFACE);
    EXPECT_EQ(ppv, nullptr);
    Ref<IUnknown> unknown;
    ASSERT_EQ(factory->QueryInterface(QX_IIDOF(IUnknown), unknown.put_void()), S_OK);
    EXPECT_EQ(unknown.get(), static_cast<IUnknown*>(factory.get()));
}

TEST_P(ClassObjects, CreateInstanceArgumentChecks) {
    Ref<IClassFactory> factory = Factory(clsid());
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory->CreateInstance(nullptr, QX_IIDOF(IUnknown), nullptr), E_POINTER);

    {
#if QXTEST_FAULTS
        // Nothing is built before the arguments are checked.
        Scoped heap(Fault{"HeapAlloc", When::Always});
#endif
        // A class object is no outer object of its own, but any pointer serves: only the IID
        // is looked at before anything is built. An outer object must ask for IUnknown.
        Ref<IUnknown> outer;
        ASSERT_EQ(factory->QueryInterface(QX_IIDOF(IUnknown), outer.put_void()), S_OK);
        void* ppv = Garbage();
        EXPECT_EQ(factory->CreateInstance(outer.get(), QX_IIDOF(IAudioProcessingObject), &ppv),
                  CLASS_E_NOAGGREGATION);
        EXPECT_EQ(ppv, nullptr);
#if QXTEST_FAULTS
        EXPECT_EQ(heap.fired(), 0u);
#endif
    }

    // An interface no instance has: the new instance is destroyed again.
    void* ppv = Garbage();
    EXPECT_EQ(factory->CreateInstance(nullptr, QX_IIDOF(IClassFactory), &ppv), E_NOINTERFACE);
    EXPECT_EQ(ppv, nullptr);
    factory.reset();
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

// Threads asking at once for a class nobody asked for yet all get the one class object, as
// IClassFactory or as IUnknown.
TEST_P(ClassObjects, ConcurrentFirstRequestsMakeOneObject) {
    constexpr int kThreads = 16;
    std::vector<IUnknown*> got(kThreads, nullptr);
    std::vector<HRESULT> results(kThreads, E_FAIL);
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            if (i % 2) {
                results[i] =
                    GetClassObject(clsid(), QX_IIDOF(IUnknown), reinterpret_cast<void**>(&got[i]));
            } else {
                IClassFactory* factory = nullptr;
                results[i] = GetClassObject(clsid(), QX_IIDOF(IClassFactory),
                                            reinterpret_cast<void**>(&factory));
                got[i] = factory;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], S_OK);
        EXPECT_EQ(got[i], got[0]);
    }
    // Every client reference counted once: after releasing them only the cache's remains, and
    // the module is free again.
    for (IUnknown* p : got)
        if (p)
            p->Release();
    EXPECT_EQ(CanUnloadNow(), S_OK);
    Ref<IClassFactory> factory = Factory(clsid());
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory->AddRef(), 3u);
    EXPECT_EQ(factory->Release(), 2u);
}

#if QXTEST_FAULTS
TEST_P(ClassObjects, FailedCreationCachesNothing) {
    const char* functions[] = {"HeapAlloc", "InitializeCriticalSectionAndSpinCount"};
    for (const char* function : functions) {
        SCOPED_TRACE(function);
        {
            Scoped fault(Fault{function, When::Always});
            void* ppv = Garbage();
            EXPECT_EQ(GetClassObject(clsid(), QX_IIDOF(IClassFactory), &ppv), E_OUTOFMEMORY);
            EXPECT_EQ(ppv, nullptr);
            EXPECT_GE(fault.fired(), 1u);
        }
        EXPECT_EQ(CanUnloadNow(), S_OK);
    }
    // Nothing was cached by the failures: the next request builds the object.
    Ref<IClassFactory> factory = Factory(clsid());
    EXPECT_TRUE(factory);
}
#endif

INSTANTIATE_TEST_SUITE_P(Classes, ClassObjects, ::testing::ValuesIn(kClasses), ClassName);

using Exports = LoadedModule;

TEST_F(Exports, ArgumentChecksComeFirst) {
    // A null result pointer is refused before the class is looked up.
    EXPECT_EQ(GetClassObject(kUnknownClsid, QX_IIDOF(IClassFactory), nullptr), E_POINTER);
    EXPECT_EQ(GetClassObject(kGfxClsid, QX_IIDOF(IClassFactory), nullptr), E_POINTER);

    void* ppv = Garbage();
    EXPECT_EQ(GetClassObject(kUnknownClsid, QX_IIDOF(IClassFactory), &ppv),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(ppv, nullptr);
    // The class's own interface identifier is not a class.
    ppv = Garbage();
    EXPECT_EQ(GetClassObject(kGfxOwnIid, QX_IIDOF(IClassFactory), &ppv), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(ppv, nullptr);
}

TEST_F(Exports, TheTwoClassesHaveTheirOwnObjects) {
    Ref<IClassFactory> gfx = Factory(kGfxClsid);
    Ref<IClassFactory> lfx = Factory(kLfxClsid);
    ASSERT_TRUE(gfx && lfx);
    EXPECT_NE(gfx.get(), lfx.get());
}

// What the loader reports back once the module has been used and let go: it really unloads,
// and loads again.
TEST_F(Exports, UnloadsAfterUseAndLoadsAgain) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Ref<IClassFactory> factory = Factory(kGfxClsid);
        ASSERT_TRUE(factory);
        Ref<IUnknown> instance;
        ASSERT_EQ(factory->CreateInstance(nullptr, QX_IIDOF(IUnknown), instance.put_void()), S_OK);
        EXPECT_EQ(CanUnloadNow(), S_FALSE);
        instance.reset();
        factory.reset();
        EXPECT_EQ(CanUnloadNow(), S_OK);
        // The cached class object goes with the module.
        ASSERT_TRUE(FreeLibrary(module_));
        ASSERT_EQ(GetModuleHandleW(ModuleName()), nullptr);
        module_ = nullptr;
        SetUp();
    }
}

#if QXTEST_FAULTS
// The module lock is set up while the module loads; without it the module must not load.
TEST(ModuleLoad, RefusedWhenModuleLockCannotBeInitialized) {
    {
        Scoped fault(Fault{"InitializeCriticalSectionAndSpinCount", When::Nth, 1});
        HMODULE module = LoadLibraryW(ModulePath().c_str());
        EXPECT_EQ(module, nullptr);
        EXPECT_EQ(fault.fired(), 1u);
        if (module)
            FreeLibrary(module);
    }
    // Nothing of the refused load remains: a later load starts afresh and works.
    HMODULE module = LoadLibraryW(ModulePath().c_str());
    ASSERT_NE(module, nullptr);
    auto get = Export<DllGetClassObjectFn>(module, "DllGetClassObject");
    ASSERT_NE(get, nullptr);
    IClassFactory* factory = nullptr;
    EXPECT_EQ(get(kLfxClsid, QX_IIDOF(IClassFactory), reinterpret_cast<void**>(&factory)), S_OK);
    if (factory)
        factory->Release();
    FreeLibrary(module);
}
#endif

} // namespace
} // namespace qxtest
