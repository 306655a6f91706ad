// After qxregsvr: the classes are found through HKCR\CLSID and the audio service runs an endpoint
// whose effects it knows only from the registration.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "qxapo/com/contract.h"
#include "qxplat/audiosvc.h"
#include "qxplat/devices.h"
#include "qxplat/regfile.h"
#include "qxplat/windows.h"

namespace qxtest {
namespace {

// The shell parses this line, so paths in args must arrive already in single quotes. Passing this
// process's current registry file makes the tool write where the test reads.
int Qxregsvr(const std::string& args) {
    const std::string command = std::string("'") + QX_QXREGSVR_PATH + "' /s --registry '" +
                                qx::registry::current_file() + "' " + args;
    const int status = std::system(command.c_str());
    // system() gives a wait status, not the exit code itself. A command that did not exit normally
    // becomes -1, which cannot equal the 0 the fixture expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Registration comes before COM starts and is undone after COM has ended. GoogleTest runs TearDown
// even when an assertion in SetUp fails, so a partly failed set-up is still unregistered.
class Installed : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(Qxregsvr(std::string("'") + QX_MODULE_PATH + "'"), 0);
        // S_FALSE, for a thread that was already initialized, passes as well as S_OK; both have to
        // be balanced by a CoUninitialize.
        ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
    }
    void TearDown() override {
        CoUninitialize();
        EXPECT_EQ(Qxregsvr(std::string("/u '") + QX_MODULE_PATH + "'"), 0);
    }
};

TEST_F(Installed, EachClassIsCreatedThroughItsRegistration) {
    for (const CLSID* clsid : {&CLSID_QXAPOGFX, &CLSID_QXAPOLFX}) {
        IAudioProcessingObject* apo = nullptr;
        ASSERT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER,
                                   QX_IIDOF(IAudioProcessingObject),
                                   reinterpret_cast<void**>(&apo)),
                  S_OK);
        APO_REG_PROPERTIES* props = nullptr;
        ASSERT_EQ(apo->GetRegistrationProperties(&props), S_OK);
        // The object reports its own class, so a registration that led to the other class would
        // show up here.
        EXPECT_EQ(props->clsid, *clsid);
        // The properties come from the COM task allocator and belong to the caller.
        CoTaskMemFree(props);
        apo->Release();
    }
}

TEST_F(Installed, TheAudioServiceFindsAndCreatesTheEffects) {
    qx::devices::Endpoint e;
    e.guid = qx::make_guid("5C1D0E2F-3A4B-4C5D-8E9F-0A1B2C3D4E5F");
    e.name = u"Registered speakers";
    e.gfx = CLSID_QXAPOGFX;
    e.lfx = CLSID_QXAPOLFX;
    ASSERT_EQ(qx::devices::add(e), S_OK);
    // The same GUID as e.guid, but with braces, as the service is asked for it; the two texts must
    // change together.
    const std::u16string guid = u"{5C1D0E2F-3A4B-4C5D-8E9F-0A1B2C3D4E5F}";
    {
        // The inner block destroys the service before the endpoint is removed below.
        qx::audio::Service service;
        ASSERT_EQ(service.start_endpoint(guid, {qx::audio::Pacing::Offline, 480, nullptr, true}),
                  S_OK);
        qx::audio::SignalSpec signal;
        qx::audio::StreamId stream = 0;
        ASSERT_EQ(
            service.add_stream(guid, std::make_shared<qx::audio::SignalGenerator>(signal), &stream),
            S_OK);
        ASSERT_EQ(service.run_periods(guid, 4), S_OK);
        qx::audio::EndpointStatus st;
        ASSERT_EQ(service.status(guid, &st), S_OK);
        qx::audio::StreamStatus ss;
        ASSERT_EQ(service.stream_status(guid, stream, &ss), S_OK);
        // Created from the registration and running in the endpoint's chain. (Without
        // registration: REGDB_E_CLASSNOTREG.)
        for (HRESULT hr : {st.gfx_error, ss.lfx_error}) {
            // These three codes mean that the class or its module was not found. Ruling them out
            // first separates a registration problem from an effect that was created but did not
            // become active.
            EXPECT_NE(hr, REGDB_E_CLASSNOTREG);
            EXPECT_NE(hr, CO_E_DLLNOTFOUND);
            EXPECT_NE(hr, CLASS_E_CLASSNOTAVAILABLE);
        }
        EXPECT_TRUE(st.gfx_active) << std::hex << st.gfx_error;
        EXPECT_TRUE(ss.lfx_active) << std::hex << ss.lfx_error;
        service.stop_endpoint(guid);
    }
    qx::devices::remove(e.guid);
}

// A plain TEST without the fixture, so it relies on Installed having unregistered in TearDown. The
// endpoint still starts with S_OK: a missing effect is reported through gfx_active and gfx_error
// in the status.
TEST(NotInstalled, TheAudioServiceCannotFindTheEffects) {
    qx::devices::Endpoint e;
    e.guid = qx::make_guid("6D2E1F30-4B5C-4D6E-9FA0-1B2C3D4E5F60");
    e.gfx = CLSID_QXAPOGFX;
    ASSERT_EQ(qx::devices::add(e), S_OK);
    const std::u16string guid = u"{6D2E1F30-4B5C-4D6E-9FA0-1B2C3D4E5F60}";
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
    {
        qx::audio::Service service;
        ASSERT_EQ(service.start_endpoint(guid, {qx::audio::Pacing::Offline, 480, nullptr, true}),
                  S_OK);
        qx::audio::EndpointStatus st;
        ASSERT_EQ(service.status(guid, &st), S_OK);
        EXPECT_FALSE(st.gfx_active);
        EXPECT_EQ(st.gfx_error, REGDB_E_CLASSNOTREG);
        service.stop_endpoint(guid);
    }
    CoUninitialize();
    qx::devices::remove(e.guid);
}

// What qxregsvr says and how it exits, as a script would see it.
struct ToolCase {
    const char* name;
    // Goes into the shell line as it stands, so module paths have to bring their own quotes.
    std::string args;
    int exit;
    const char* says; // part of what it prints
};

std::string Module() {
    return std::string("'") + QX_MODULE_PATH + "'";
}

class Tool : public ::testing::TestWithParam<ToolCase> {};

TEST_P(Tool, ExitsAndSaysWhy) {
    const ToolCase& c = GetParam();
    // Standard error is merged into the pipe, so the text is found whichever stream the tool
    // writes it to.
    const std::string command = std::string("'") + QX_QXREGSVR_PATH + "' " + c.args + " 2>&1";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[256];
    // Reads to the end of the output before pclose, so the tool is never cut off while it is still
    // writing.
    while (std::fgets(buffer, sizeof buffer, out))
        text += buffer;
    const int status = pclose(out);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), c.exit) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
}

// The exit code tells the stages apart: 1 for a bad command line, 3 for a module that does not
// load, 4 for a missing entry point and 5 for an unusable registry.
const ToolCase kToolCases[] = {
    {"NoModule", "", 1, "no module given"},
    {"UnknownOption", "/x " + Module(), 1, "unknown option /x"},
    {"TwoModules", Module() + " " + Module(), 1, "one module at a time"},
    {"ModuleMissing", "/nonexistent/QXNONE.dll", 3, "/nonexistent/QXNONE.dll did not load"},
    {"NoDllInstall", "/i /n " + Module(), 4, "has no DllInstall entry point"},
    // A registry that can't be used: the reason, not only the code.
    {"RegistryIsAFolder", "--registry /tmp " + Module(), 5, "/tmp is a folder"},
};
void PrintTo(const ToolCase& c, std::ostream* os) {
    *os << c.name;
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Qxregsvr, Tool, ::testing::ValuesIn(kToolCases),
                         [](const ::testing::TestParamInfo<ToolCase>& i) { return i.param.name; });

} // namespace
} // namespace qxtest
