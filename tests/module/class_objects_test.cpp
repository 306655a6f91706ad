// The module's exports and class objects: caching, lock counts, argument checks, concurrent
// first requests, and failures while the module or a class object is set up.
#include <barrier>
#include <thread>
#include <vector>

#include "module_fixture.h"

namespace qxtest {
namespace {

using qx::faults::Fault;
using qx::faults::Scoped;
using qx::faults::When;

// {00000000-1111-2222-3333-444444444444}: listed nowhere.
constexpr CLSID kUnknownClsid = {
    0x00000000, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};

class ClassObjects : public LoadedModule, public ::testing::WithParamInterface<ClassCase> {
  protected:
    REFCLSID clsid() const { return *GetParam().clsid; }
};

TEST_P(ClassObjects, SameObjectForEveryRequest) {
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

    // A cached object needs no allocation, so it survives a heap that refuses everything.
    Scoped heap(Fault{"HeapAlloc", When::Always});
    Ref<IClassFactory> factory = Factory(clsid());
    EXPECT_TRUE(factory);
    EXPECT_EQ(heap.fired(), 0u);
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

    Ref<IUnknown> unknown;
    EXPECT_EQ(factory->QueryInterface(QX_IIDOF(IUnknown), unknown.put_void()), S_OK);
    EXPECT_EQ(unknown.get(), static_cast<IUnknown*>(factory.get()));

    void* ppv = Garbage();
    EXPECT_EQ(factory->QueryInterface(QX_IIDOF(IAudioProcessingObject), &ppv), E_NOINTERFACE);
    EXPECT_EQ(ppv, nullptr);
}

TEST_P(ClassObjects, ConcurrentFirstRequestsMakeOneObject) {
    constexpr int kThreads = 16;
    std::vector<IClassFactory*> got(kThreads, nullptr);
    std::vector<HRESULT> results(kThreads, E_FAIL);
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            results[i] =
                GetClassObject(clsid(), QX_IIDOF(IClassFactory), reinterpret_cast<void**>(&got[i]));
        });
    }
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], S_OK);
        EXPECT_EQ(got[i], got[0]);
    }
    // Every client reference counted once: after releasing them the module is free again.
    for (IClassFactory* factory : got) {
        if (factory)
            factory->Release();
    }
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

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

INSTANTIATE_TEST_SUITE_P(Classes, ClassObjects, ::testing::ValuesIn(kClasses), ClassName);

using Exports = LoadedModule;

TEST_F(Exports, ArgumentChecksComeFirst) {
    // A null result pointer is refused before the class is looked up.
    EXPECT_EQ(GetClassObject(kUnknownClsid, QX_IIDOF(IClassFactory), nullptr), E_POINTER);
    EXPECT_EQ(GetClassObject(CLSID_QXAPOGFX, QX_IIDOF(IClassFactory), nullptr), E_POINTER);

    void* ppv = Garbage();
    EXPECT_EQ(GetClassObject(kUnknownClsid, QX_IIDOF(IClassFactory), &ppv),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(ppv, nullptr);
    // The class's own interface identifier is not a class.
    ppv = Garbage();
    EXPECT_EQ(GetClassObject(QX_IIDOF(IQXAPOGFX), QX_IIDOF(IClassFactory), &ppv),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(ppv, nullptr);
}

TEST_F(Exports, ClassesHaveSeparateClassObjects) {
    Ref<IClassFactory> gfx = Factory(CLSID_QXAPOGFX);
    Ref<IClassFactory> lfx = Factory(CLSID_QXAPOLFX);
    ASSERT_TRUE(gfx && lfx);
    EXPECT_NE(gfx.get(), lfx.get());
}

// The module lock is set up while the module loads; without it the module must not load.
TEST(ModuleLoad, RefusedWhenModuleLockCannotBeInitialized) {
    {
        Scoped fault(Fault{"InitializeCriticalSectionAndSpinCount", When::Nth, 1});
        HMODULE module = LoadLibraryW(QXW("QXAPODll.dll"));
        EXPECT_EQ(module, nullptr);
        EXPECT_EQ(fault.fired(), 1u);
        if (module)
            FreeLibrary(module);
    }
    // Nothing of the refused load remains: a later load starts afresh and works.
    HMODULE module = LoadLibraryW(QXW("QXAPODll.dll"));
    ASSERT_NE(module, nullptr);
    auto get = Export<PFN_DllGetClassObject>(module, "DllGetClassObject");
    ASSERT_NE(get, nullptr);
    IClassFactory* factory = nullptr;
    EXPECT_EQ(get(CLSID_QXAPOLFX, QX_IIDOF(IClassFactory), reinterpret_cast<void**>(&factory)),
              S_OK);
    if (factory)
        factory->Release();
    FreeLibrary(module);
}

} // namespace
} // namespace qxtest
