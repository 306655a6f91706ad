// The module's COM identity around a probe class of the test's own: when an instance lets go
// of the module and when its class's destructor runs, plain and aggregated.
#include <gtest/gtest.h>

#include "qxapo/com/com_object.h"

struct IProbe : IUnknown {};
QX_DECLARE_IID(IProbe, "6D1C0F52-3B7A-4E0C-9A51-2F4E8C7B1D93");

namespace qxtest {
namespace {

// What the probe's destructor saw, for the test to read after the instance is gone.
struct Seen {
    int destroyed = 0;
    LONG lockCountInDestructor = -1;
};
Seen seen;

class Probe : public IProbe {
  public:
    using Interfaces = qxapo::com::InterfaceList<IProbe>;

  protected:
    Probe() = default;
    virtual ~Probe() {
        ++seen.destroyed;
        seen.lockCountInDestructor = qxapo::com::ModuleLockCount();
    }
};

// Counts its references and holds nothing else.
class Outer final : public IUnknown {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        if (ppv)
            *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
    LONG refs = 1;
};

TEST(InstanceLifetime, ModuleLetGoBeforeTheClassDestructorRuns) {
    Outer outer;
    struct Row {
        const char* name;
        IUnknown* outer;
    } rows[] = {{"Plain", nullptr}, {"Aggregated", &outer}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        seen = {};
        const LONG before = qxapo::com::ModuleLockCount();
        IUnknown* object = nullptr;
        ASSERT_EQ(qxapo::com::CreateInstance<Probe>(r.outer, QX_IIDOF(IUnknown),
                                                    reinterpret_cast<void**>(&object)),
                  S_OK);
        EXPECT_EQ(qxapo::com::ModuleLockCount(), before + 1);
        EXPECT_EQ(object->Release(), 0u);
        EXPECT_EQ(seen.destroyed, 1);
        EXPECT_EQ(seen.lockCountInDestructor, before);
        EXPECT_EQ(qxapo::com::ModuleLockCount(), before);
    }
    EXPECT_EQ(outer.refs, 1);
}

// A failed creation destroys the new instance the same way, once.
TEST(InstanceLifetime, RefusedInterfaceDestroysTheInstanceOnce) {
    seen = {};
    const LONG before = qxapo::com::ModuleLockCount();
    void* ppv = &seen;
    EXPECT_EQ(qxapo::com::CreateInstance<Probe>(nullptr, QX_IIDOF(IClassFactory), &ppv),
              E_NOINTERFACE);
    EXPECT_EQ(ppv, nullptr);
    EXPECT_EQ(seen.destroyed, 1);
    EXPECT_EQ(seen.lockCountInDestructor, before);
    EXPECT_EQ(qxapo::com::ModuleLockCount(), before);
}

} // namespace
} // namespace qxtest
