/*
 * Gives the tools one set of system functions with two bodies, chosen by _WIN32: Win32 and COM
 * calls in the first half, our platform layer and POSIX calls in the second. Both halves share the
 * stop flag pointer, which StopSignals swaps in and the signal handlers write through, and the
 * registry check, which each half completes with its own file check. On Windows the chosen
 * registry view is state too: it goes into the flags of later registry opens, so it must be chosen
 * before them.
 */
#ifdef _WIN32
// Before windows.h (which the seam's header includes), which would otherwise bring the older
// sockets header: exclusive_address_option names an option only this one has.
#include <winsock2.h>
#endif

#include "qxtools/platform_seam.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstring>

#include "qxtools/tool_error.h"
#include "qxapo/com/contract.h"

#ifdef _WIN32
#include <bcrypt.h>
#include <conio.h>
#include <io.h>
#include <shellapi.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <thread>

#include "qxplat/fx_properties_win32.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <poll.h>
#include <termios.h>

#include <csignal>

#include "qxplat/error_text.h"
#include "qxplat/regfile.h"
#include "qxplat/strings.h"
#endif

namespace qxtool {

namespace {
// Points to the flag of the innermost live StopSignals and is null when there is none. A handler
// gets no argument of ours, so it has to find the flag here.
std::atomic<std::atomic<bool>*> stop_flag{nullptr};
// Runs inside a signal handler on Linux and on the console's own thread on Windows, so it keeps to
// atomics and takes no lock or memory.
extern "C" void set_stop_flag(int) {
    if (std::atomic<bool>* f = stop_flag.load())
        f->store(true);
}
} // namespace

namespace {

// The first failure of reading every value and subkey name of `path`, other than its absence.
LSTATUS read_through(const WCHAR* path) {
    qx::reg_key k;
    LSTATUS e =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | registry_view_flag(), k.put());
    if (e == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (e != ERROR_SUCCESS)
        return e;
    // Every index until the end: any failure but a name too long ends the walk with it.
    auto walk = [](auto next) -> LSTATUS {
        for (DWORD i = 0;; ++i) {
            WCHAR name[256];
            // The call overwrites the length, so it must be the full buffer size again for each
            // index.
            DWORD cch = 256;
            LSTATUS r = next(i, name, &cch);
            if (r == ERROR_NO_MORE_ITEMS)
                return ERROR_SUCCESS;
            if (r != ERROR_SUCCESS && r != ERROR_MORE_DATA)
                return r;
        }
    };
    e = walk([&](DWORD i, WCHAR* name, DWORD* cch) {
        return RegEnumKeyExW(k.get(), i, name, cch, nullptr, nullptr, nullptr, nullptr);
    });
    if (e != ERROR_SUCCESS)
        return e;
    return walk([&](DWORD i, WCHAR* name, DWORD* cch) {
        return RegEnumValueW(k.get(), i, name, cch, nullptr, nullptr, nullptr, nullptr);
    });
}

// The registry file itself, before any key is read: the system's registry has none to check.
void check_registry_file();

} // namespace

// Reads through the two trees the tools depend on, so that a damaged or closed registry is
// reported up front. A key that doesn't exist is no problem.
void check_registry() {
    check_registry_file();
    for (const WCHAR* path :
         {qxapo::com::kParamStoreRoot,
          CTL_W("Software\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render")})
        if (LSTATUS e = read_through(path); e != ERROR_SUCCESS)
            throw Error("", win32_reason(e)); // the registry's name comes first
}

#ifdef _WIN32

namespace {

std::string guid_string(REFGUID g) {
    // A GUID in braces takes 38 characters, and 40 leaves room for the terminating null.
    WCHAR buf[40] = {};
    StringFromGUID2(g, buf, 40);
    return to_utf8(buf);
}

// COM must already be initialized on the calling thread, or the creation fails and is thrown as an
// Error.
void open_enumerator(qx::com_ptr<IMMDeviceEnumerator>* e) {
    HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                  IID_IMMDeviceEnumerator, reinterpret_cast<void**>(e->put()));
    if (FAILED(hr))
        throw Error("device enumerator", hresult_reason(hr));
}

} // namespace

// The format is written only on success, so a caller's defaults survive a failure. A property of
// the wrong type or too short, or a format with no channels or no rate, gives ERROR_INVALID_DATA.
HRESULT read_mix_format(IPropertyStore* store, MixFormat* format) {
    PROPVARIANT v;
    PropVariantInit(&v);
    HRESULT hr = store->GetValue(PKEY_AudioEngine_DeviceFormat, &v);
    if (FAILED(hr))
        return hr;
    hr = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    if (v.vt == VT_BLOB && v.blob.pBlobData && v.blob.cbSize >= sizeof(WAVEFORMATEX)) {
        // Copied out of the blob rather than read in place, as the bytes carry no promise of
        // alignment.
        WAVEFORMATEX f;
        std::memcpy(&f, v.blob.pBlobData, sizeof f);
        // Only the extensible format has a speaker mask; for a plain one it stays 0.
        DWORD mask = 0;
        if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
            v.blob.cbSize >= sizeof(WAVEFORMATEXTENSIBLE)) {
            WAVEFORMATEXTENSIBLE x;
            std::memcpy(&x, v.blob.pBlobData, sizeof x);
            mask = x.dwChannelMask;
        }
        if (f.nChannels > 0 && f.nSamplesPerSec > 0) {
            format->rate = f.nSamplesPerSec;
            format->channels = f.nChannels;
            format->mask = mask;
            hr = S_OK;
        }
    }
    // The blob belongs to v and is freed here on success and on invalid data alike, which is why
    // neither case returns early.
    PropVariantClear(&v);
    return hr;
}

// The first call measures and the second converts. Lengths are passed explicitly, so the view
// needs no terminating null and the result counts none. Empty text returns early because the
// system call treats a length of 0 as an error.
std::string to_utf8(WTextView s) {
    if (s.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string r(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), r.data(), n, nullptr,
                        nullptr);
    return r;
}

// Measures and converts like to_utf8. With no flags set, malformed bytes become replacement
// characters instead of an error.
WText from_utf8(std::string_view s) {
    if (s.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    WText r(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), r.data(), n);
    return r;
}

// An ordinal comparison doesn't depend on the user's language, so ids and names match the same way
// on every system.
bool equal_nocase(WTextView a, WTextView b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Lists playback endpoints in every state, unplugged and disabled ones too. A device whose id
// can't be read or parsed is skipped; one whose properties can't be opened is still listed,
// without a name read from them.
std::vector<Endpoint> list_endpoints() {
    qx::com_ptr<IMMDeviceEnumerator> e;
    open_enumerator(&e);
    qx::com_ptr<IMMDeviceCollection> all;
    HRESULT hr = e->EnumAudioEndpoints(eRender, DEVICE_STATEMASK_ALL, all.put());
    if (FAILED(hr))
        throw Error("render endpoints", hresult_reason(hr));
    UINT count = 0;
    all->GetCount(&count);
    // Each endpoint is paired with its GUID as text, which is the key of the sort below.
    std::vector<std::pair<std::string, Endpoint>> found;
    for (UINT i = 0; i < count; ++i) {
        qx::com_ptr<IMMDevice> device;
        if (FAILED(all->Item(i, device.put())))
            continue;
        LPWSTR id = nullptr;
        if (FAILED(device->GetId(&id)))
            continue;
        Endpoint ep;
        bool ok = parse_endpoint_id(id, &ep.guid);
        // The id is the caller's to free, so it goes before the check and both outcomes release
        // it.
        CoTaskMemFree(id);
        if (!ok)
            continue;
        device->GetState(&ep.state);
        qx::com_ptr<IPropertyStore> props;
        if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, props.put()))) {
            PROPVARIANT v;
            PropVariantInit(&v);
            if (SUCCEEDED(props->GetValue(PKEY_Device_FriendlyName, &v)) && v.vt == VT_LPWSTR)
                ep.name = v.pwszVal;
            PropVariantClear(&v);
            read_mix_format(props.get(), &ep.format); // else the usual stereo at 48 kHz
        }
        ep.gfx = qx::fx::endpoint_effect(ep.guid, qxapo::com::kGfxFxKey);
        ep.lfx = qx::fx::endpoint_effect(ep.guid, qxapo::com::kLfxFxKey);
        found.emplace_back(guid_string(ep.guid), ep);
    }
    // In GUID order, as the Linux device model lists them.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Endpoint> r;
    for (auto& f : found)
        r.push_back(std::move(f.second));
    return r;
}

// The system's default device for the console role, looked up by GUID in the given list. No
// default, or one that isn't in the list, gives nothing.
std::optional<Endpoint> default_endpoint(const std::vector<Endpoint>& all) {
    qx::com_ptr<IMMDeviceEnumerator> e;
    open_enumerator(&e);
    qx::com_ptr<IMMDevice> device;
    if (FAILED(e->GetDefaultAudioEndpoint(eRender, eConsole, device.put())))
        return std::nullopt;
    LPWSTR id = nullptr;
    if (FAILED(device->GetId(&id)))
        return std::nullopt;
    GUID g{};
    bool ok = parse_endpoint_id(id, &g);
    CoTaskMemFree(id);
    if (ok)
        for (const auto& ep : all)
            if (ep.guid == g)
                return ep;
    return std::nullopt;
}

const char* default_endpoint_hint() {
    return "choose the default playback device in the Sound settings";
}

std::optional<unsigned long> private_copy_owner(const Endpoint&) {
    return std::nullopt; // the host, which makes them, is not built for Windows
}

// The fixed prefix of a playback endpoint, then the GUID in braces; parse_endpoint_id takes it
// apart again.
WText endpoint_id(REFGUID guid) {
    return L"{0.0.0.00000000}." + from_utf8(guid_string(guid));
}

bool parse_endpoint_id(WTextView id, GUID* guid) {
    constexpr WTextView prefix = L"{0.0.0.00000000}.";
    // The prefix has 17 characters and the braced GUID 38, so only an id of 55 characters can
    // pass.
    if (id.size() != prefix.size() + 38 || !equal_nocase(id.substr(0, prefix.size()), prefix))
        return false;
    // CLSIDFromString needs a terminated string, which a view doesn't promise, hence the copy.
    WText g(id.substr(prefix.size()));
    return SUCCEEDED(CLSIDFromString(g.c_str(), guid));
}

const char* registry_option_help() {
    return "Linux only: a registry file (on Windows the tool uses the system registry)";
}

void use_registry_file(const std::string&) {
    throw Error("--registry", "not available on Windows: the tool uses the system registry",
                kExitUsage);
}

std::filesystem::path file_path(const std::string& utf8) {
    return std::filesystem::path(from_utf8(utf8));
}

// Returns once the move is on the disk, because of MOVEFILE_WRITE_THROUGH. Copying isn't allowed,
// so a move to another volume fails rather than turning into a slow copy that could stop halfway.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::string* reason) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *reason = win32_reason(static_cast<long>(GetLastError()));
    return false;
}

// FlushFileBuffers needs a handle opened for writing, though nothing is written here. The reason
// is taken before CloseHandle, which could replace the last error.
bool flush_file(const std::filesystem::path& file, std::string* reason) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = h != INVALID_HANDLE_VALUE && FlushFileBuffers(h);
    if (!ok)
        *reason = win32_reason(static_cast<long>(GetLastError()));
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    return ok;
}

unsigned long process_id() {
    return GetCurrentProcessId();
}

bool process_alive(unsigned long pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return GetLastError() == ERROR_ACCESS_DENIED; // someone else's, and there
    // A process that has ended can still be opened while someone holds a handle to it, so opening
    // it proves nothing and the exit code decides.
    DWORD code = 0;
    bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return alive;
}

// The -1 tells the caller that there are no unnamed files. The functions for such files that
// follow are only here to complete the interface.
int open_unnamed_file(const std::filesystem::path&) {
    return -1; // the named temporary, renamed into place
}

bool link_unnamed_file(int, const std::filesystem::path&, std::string* reason) {
    *reason = "no unnamed files here";
    return false;
}

bool write_all(int, std::string_view, std::string* reason) {
    *reason = "no unnamed files here";
    return false;
}

void close_file(int) {}

// Also switches the console to escape sequences, a change that outlasts the call. A console that
// refuses gives false, so nobody sends it sequences it would print as text.
bool stdout_is_terminal() {
    if (!_isatty(_fileno(stdout)))
        return false;
    // The meters redraw with escape sequences, which a console takes once asked to.
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return GetConsoleMode(h, &mode) && SetConsoleMode(h, mode | 0x0004 /* virtual terminal */);
}

bool file_readable(const WText& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    // A folder has attributes as well but doesn't count as a file.
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string registry_name() {
    return "the system registry";
}

std::string registry_problem_text() {
    return {};
}

namespace {
void check_registry_file() {}
} // namespace

// The system ends its messages with a full stop and a line break, which would sit badly inside a
// sentence: for code 5 the result reads "Access is denied (error 5)". A code without a message
// gives the number alone.
std::string system_error_text(long code) {
    char text[256] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.'))
        text[--n] = 0;
    return n ? std::string(text) + " (error " + std::to_string(code) + ")"
             : "error " + std::to_string(code);
}

// When this is false, a parameter store Transaction opens nothing and each registry write takes
// effect at once. The answer is found once and kept.
bool registry_transactions() {
    // Wine says who it is through an export of its ntdll; Windows has no such export.
    static const bool wine =
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return !wine;
}

void ignore_file_size_signal() {} // Windows has no such signal: the write fails

// There is no console mode to put back here. The type still has to be complete before the
// constructor and destructor below, which handle the pointer to it.
struct TerminalKeys::Saved {};

TerminalKeys::TerminalKeys() = default;
TerminalKeys::~TerminalKeys() = default;

// _getch waits for a key, so _kbhit is asked first; with no key, or with input that isn't a
// console, the result is -1. Arrow and function keys arrive as two codes, one a call.
int TerminalKeys::key() {
    if (!_isatty(_fileno(stdin)) || !_kbhit())
        return -1;
    return _getch();
}

namespace {

// How many StopSignals live, and an event set while none does: the console's closing waits on it.
std::atomic<int> stop_signals_alive{0};
// A manual-reset event that starts set, since no StopSignals lives at first. It is made on first
// use and kept until the process ends; callers allow for a null handle.
HANDLE none_alive() {
    static const HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    return event;
}

// The system calls this on a thread of its own, so waiting here doesn't hold up the work that is
// being stopped.
BOOL WINAPI on_console_event(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        // TRUE says the event is dealt with, which keeps the system from ending the process: the
        // work sees the flag and ends in its own way.
        set_stop_flag(0);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process once this returns (or after about five seconds): the work
        // that was stopped gets that long to finish.
        set_stop_flag(0);
        // Returns as soon as the last StopSignals is gone, and after 4 seconds at the latest,
        // inside the time the system grants.
        if (HANDLE e = none_alive())
            WaitForSingleObject(e, 4000);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

// These objects nest: each remembers the flag it replaced. They must end in the reverse order of
// their making, or a flag that is gone could be put back in place.
StopSignals::StopSignals(std::atomic<bool>* flag) : flag_(flag) {
    outer_ = stop_flag.exchange(flag);
    // fetch_add returns the count before this one, so only the first object resets the event.
    if (stop_signals_alive.fetch_add(1) == 0)
        if (HANDLE e = none_alive())
            ResetEvent(e);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopSignals::~StopSignals() {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    // A signal an inner one took (a file read while a server runs) stops the outer one too.
    stop_flag = outer_;
    // The pointer already leads to the outer flag, so a stop before the switch is passed on here
    // and one after it arrives there directly.
    if (outer_ && flag_->load())
        outer_->store(true);
    // A count of 1 before the subtraction means this was the last one, and a closing console that
    // waits may go on.
    if (stop_signals_alive.fetch_sub(1) == 1)
        if (HANDLE e = none_alive())
            SetEvent(e);
}

// The flag is looked at once, before the read; fread then waits until the buffer is full or the
// input ends. A result of 0 with interrupted false means the end of the input or a failed read.
std::size_t read_standard_input(char* buf, std::size_t size, const std::atomic<bool>* stop,
                                bool* interrupted) {
    *interrupted = stop && stop->load();
    if (*interrupted)
        return 0;
    return std::fread(buf, 1, size, stdin);
}

std::vector<std::string> command_line(int argc, char** argv) {
    // The narrow argv is in the ANSI code page; the wide command line holds every name.
    SetConsoleOutputCP(CP_UTF8);
    // The program's own name at index 0 is left out, in the fallback as well.
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wide)
        return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> args;
    for (int i = 1; i < n; ++i)
        args.push_back(to_utf8(wide[i]));
    // The array and its strings are one allocation, so one call frees them all.
    LocalFree(wide);
    return args;
}

const char* mend_install() {
    return "qxapo-ctl install (as administrator; ROVAD.DLL goes to the system folder as well)";
}

std::string mend_attach(const std::string& quoted_endpoint) {
    return "qxapo-ctl attach " + quoted_endpoint + " (as administrator)";
}

std::string mend_effects_on(const std::string& quoted_endpoint) {
    return "turn the enhancements of " + quoted_endpoint + " back on in the Sound settings";
}

const char* library_search_text() {
    return "not found on the library path (the executable's folder, the system folder, PATH)";
}

// The full path from which the audio service would load the library. Whether the file is there
// isn't checked; when no path can be given, why_not says why.
std::optional<WText> service_library(WTextView name, std::string* why_not) {
    BOOL wow64 = FALSE;
    if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64) {
        *why_not = "this is a 64-bit Windows: its audio service is a 64-bit process and loads "
                   "no 32-bit library";
        return std::nullopt;
    }
    WCHAR folder[MAX_PATH];
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    // For a buffer that is too small the call returns the size it needs, so a result of MAX_PATH
    // or more is a failure too.
    if (n == 0 || n >= MAX_PATH) {
        *why_not = "the system folder is unknown (GetSystemDirectory failed)";
        return std::nullopt;
    }
    return WText(folder, n) + CTL_W("\\") + WText(name);
}

std::string library_missing_text(const WText& looked_for) {
    return "not in the system folder (" + to_utf8(looked_for) +
           "), where the audio service loads it from; a copy beside QXAPODll.dll is never found";
}

// Refuses in the same cases as service_library and names the same folder, so that what is
// installed is where the service looks. A change to one of them belongs in both.
std::optional<WText> install_folder(std::string* why_not) {
    BOOL wow64 = FALSE;
    if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64) {
        *why_not = "this is a 64-bit Windows: its audio service is a 64-bit process and cannot "
                   "load the 32-bit QXAPODll.dll";
        return std::nullopt;
    }
    WCHAR folder[MAX_PATH];
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        *why_not = "the system folder is unknown (GetSystemDirectory failed)";
        return std::nullopt;
    }
    return WText(folder, n);
}

// A 64-bit process sees the 64-bit registry view and system folder natively, as the 64-bit module
// and the 64-bit audio service do; a 32-bit one is refused on a 64-bit Windows above, so its
// native view is the only one there is.
namespace {

// 0 until --view chooses; then 32 or 64.
int chosen_view = 0;

// A 64-bit Windows: this build is 64-bit, or a 32-bit one runs under WoW64.
bool windows_is_64bit() {
    // A 64-bit process can't run on a 32-bit Windows, so the WoW64 question is left for 32-bit
    // builds.
    if (sizeof(void*) == 8)
        return true;
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// An explicit choice wins. Otherwise Windows decides, not this build: a 32-bit tool on a 64-bit
// Windows gets 64.
int view_bits() {
    return chosen_view != 0 ? chosen_view : windows_is_64bit() ? 64 : 32;
}

} // namespace

// The view is asked for again at each registry call, so this must come before the first one; a
// later change would leave one run working in two views.
void use_registry_view(const std::string& bits) {
    if (bits != "32" && bits != "64")
        throw Error("--view " + bits, "must be 32 or 64");
    chosen_view = bits == "64" ? 64 : 32;
}

// Named explicitly on a 64-bit Windows, so that a 32-bit tool there reaches the 64-bit view; a
// 32-bit Windows has one view, and its registry ignores the flags.
REGSAM registry_view_flag() {
    return view_bits() == 64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

// The plain RegDeleteKeyW takes no view flag, hence the Ex form. It doesn't delete a key that
// still has subkeys, so those have to go first.
LSTATUS delete_key_in_view(HKEY root, const WCHAR* path) {
    return RegDeleteKeyExW(root, path, registry_view_flag(), 0);
}

// Type libraries are registered under a platform subkey, which has to agree with the view in use.
WTextView typelib_platform_key() {
    return view_bits() == 64 ? CTL_W("win64") : CTL_W("win32");
}

std::optional<std::string> registry_view_text() {
    // Each text opens a bracket that the endings below close: a chosen 64 reads "64-bit (the
    // 64-bit module's, chosen with --view)".
    std::string text =
        view_bits() == 64 ? "64-bit (the 64-bit module's" : "32-bit (the 32-bit module's";
    if (chosen_view != 0)
        return text + ", chosen with --view)";
    return text + (windows_is_64bit() ? ", which a 64-bit Windows' audio service loads)"
                                      : ", which a 32-bit Windows' audio service loads)");
}

// Tests the token this thread runs with, not the account: an administrator who hasn't elevated
// gets false under User Account Control. A failed test also counts as no.
bool is_administrator() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                  0, 0, 0, 0, 0, &admins))
        return false;
    BOOL member = FALSE;
    if (!CheckTokenMembership(nullptr, admins, &member))
        member = FALSE;
    FreeSid(admins);
    return member != FALSE;
}

// A path that doesn't fit gives n equal to MAX_PATH and is treated as unknown. The text is then
// empty, no slash is found, and the result is the current folder.
WText program_folder() {
    WCHAR self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    WText path(self, n < MAX_PATH ? n : 0);
    const auto slash = path.find_last_of(L"\\/");
    return slash == WText::npos ? WText(L".") : path.substr(0, slash);
}

// The path is relative to HKEY_LOCAL_MACHINE, like the Render key that check_registry reads. It
// can always be formed here, so the reason isn't used.
std::optional<WText> fx_properties_key(REFGUID endpoint, std::string*) {
    return L"Software\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\" +
           from_utf8(guid_string(endpoint)) + L"\\FxProperties";
}

const char* endpoint_list_hint() {
    return "qxapo-ctl doctor";
}

// The null algorithm handle is allowed only together with BCRYPT_USE_SYSTEM_PREFERRED_RNG. A
// failure throws, so no caller goes on with a buffer that was never filled.
void secure_random(void* buf, std::size_t n) {
    NTSTATUS st = BCryptGenRandom(nullptr, static_cast<PUCHAR>(buf), static_cast<ULONG>(n),
                                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st != 0)
        throw Error("the system's random source",
                    "BCryptGenRandom failed (" + hresult_reason(static_cast<long>(st)) + ")");
}

bool open_in_browser(const std::string& url, std::string* reason) {
    // The URL is the file ShellExecute opens, with the protocol's own handler, the browser; no
    // command line is made of it. The shell's handlers may be COM objects that want a
    // single-threaded apartment, which this thread is not: the call gets a thread of its own.
    WText wide = from_utf8(url);
    INT_PTR r = 0;
    // The thread writes r and reads wide by reference; the join keeps both alive and orders the
    // write before the test below.
    std::thread([&] {
        HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        r = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        // Only a successful CoInitializeEx is matched by CoUninitialize.
        if (SUCCEEDED(com))
            CoUninitialize();
    }).join();
    // ShellExecute returns a number posing as a handle, and values up to 32 are its error codes.
    if (r > 32)
        return true;
    *reason = "ShellExecute failed (" + std::to_string(r) + ")";
    return false;
}

std::optional<std::filesystem::path> registry_folder() {
    return std::nullopt;
}

std::optional<std::pair<int, int>> exclusive_address_option() {
    // Without it a socket that asks for SO_REUSEADDR may bind the same address and port, and
    // which of the two gets a connection is undefined: a page's request, token and all.
    return std::pair<int, int>{SOL_SOCKET, SO_EXCLUSIVEADDRUSE};
}

// A folder beneath the user's local application data; it is only named here, not created. Nothing
// is returned when the system can't tell where that is.
std::optional<std::filesystem::path> default_presets_folder() {
    PWSTR local = nullptr;
    HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local);
    std::optional<std::filesystem::path> r;
    if (SUCCEEDED(hr) && local)
        r = std::filesystem::path(local) / L"QXAPO" / L"presets";
    // The system asks for this call even when the lookup failed; a null pointer is accepted.
    CoTaskMemFree(local);
    return r;
}

std::string path_text(const std::filesystem::path& p) {
    // The native text is wide, so this loses nothing; path::string would convert through the ANSI
    // code page.
    return to_utf8(p.native());
}

const char* no_endpoint_hint() {
    return "connect or enable a playback device";
}

#else // Linux: our platform layer

std::string to_utf8(WTextView s) {
    return qx::to_utf8(s);
}

WText from_utf8(std::string_view s) {
    return qx::from_utf8(s);
}

bool equal_nocase(WTextView a, WTextView b) {
    return qx::equal_nocase(a, b);
}

std::vector<Endpoint> list_endpoints() {
    return qx::devices::list();
}

// Reads the process id kept among the endpoint's properties. A missing value or one that isn't a
// DWORD means no owner. Whether that process still runs is a separate question, which
// process_alive answers.
std::optional<unsigned long> private_copy_owner(const Endpoint& e) {
    std::u16string key = qx::devices::endpoint_key_path(e.guid) + u"\\Properties";
    std::u16string name = qx::devices::property_value_name(kPrivateCopyKey);
    DWORD pid = 0, size = sizeof pid;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &pid,
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    return pid;
}

namespace {
constexpr const WCHAR* kRenderKey =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";
constexpr const WCHAR* kDefaultValue = u"Default";
} // namespace

// The one chosen with `endpoint default` (or by setup), as the device model keeps it; no guess
// when none is chosen.
std::optional<Endpoint> default_endpoint(const std::vector<Endpoint>& all) {
    qx::reg_key key;
    std::u16string chosen;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRenderKey, 0, KEY_READ, key.put()) == ERROR_SUCCESS) {
        WCHAR buf[64] = {};
        // The size leaves out the buffer's last character: 126 of 128 bytes. The buffer starts as
        // zeros, so even a string stored without its null stays terminated.
        DWORD size = sizeof buf - sizeof(WCHAR), type = 0;
        if (RegQueryValueExW(key.get(), kDefaultValue, nullptr, &type, reinterpret_cast<BYTE*>(buf),
                             &size) == ERROR_SUCCESS &&
            type == REG_SZ)
            chosen = buf;
    }
    GUID g{};
    // A GUID stored without braces is accepted: its 36 characters become the 38 that the parser
    // wants.
    std::u16string braced = chosen;
    if (!braced.empty() && braced.front() != u'{')
        braced = u"{" + braced + u"}";
    if (braced.size() == 38 && SUCCEEDED(CLSIDFromString(braced.c_str(), &g)))
        for (const auto& e : all)
            if (e.guid == g)
                return e;
    return std::nullopt;
}

void set_default_endpoint(REFGUID guid) {
    HRESULT hr = qx::devices::set_default(guid);
    if (FAILED(hr))
        throw Error("endpoint " + to_utf8(qx::devices::endpoint_id(guid)),
                    "can't make it the default: " + hresult_reason(hr));
}

// A missing key or value means there is no default already, so neither result is reported.
void clear_default_endpoint() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRenderKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueW(key, kDefaultValue);
    RegCloseKey(key);
}

const char* default_endpoint_hint() {
    return "qxapo-host endpoint default NAME";
}

WText endpoint_id(REFGUID guid) {
    return qx::devices::endpoint_id(guid);
}

bool parse_endpoint_id(WTextView id, GUID* guid) {
    return qx::devices::parse_endpoint_id(id, guid);
}

const char* registry_option_help() {
    return "the registry file (default: $QX_REGISTRY, else $XDG_STATE_HOME/qxapo/registry.db)";
}

void use_registry_file(const std::string& path) {
    qx::registry::use_file(path);
}

std::filesystem::path file_path(const std::string& utf8) {
    return std::filesystem::path(utf8);
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::string* reason) {
    // Within one file system rename swaps the file in a single step, so a reader sees the old one
    // or the new one. Across file systems it fails, and the reason says so.
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    *reason = std::strerror(errno);
    return false;
}

// fsync is content with a read-only descriptor, so this works on a folder too. The reason is taken
// before close, which could change errno.
bool flush_file(const std::filesystem::path& file, std::string* reason) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (!ok)
        *reason = std::strerror(errno);
    if (fd >= 0)
        ::close(fd);
    return ok;
}

unsigned long process_id() {
    return static_cast<unsigned long>(::getpid());
}

// Signal 0 sends nothing and only asks whether the process could be signalled. An error other than
// ESRCH, such as EPERM for another user's process, still means it exists.
bool process_alive(unsigned long pid) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// The file has no name until link_unnamed_file gives it one, so a process that dies earlier leaves
// nothing behind. An empty folder means the current one; -1 is returned on failure, for instance
// where the file system has no such files.
int open_unnamed_file(const std::filesystem::path& folder) {
    // 0666 as for any new file: the umask takes its part.
    return ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}

// Takes over the descriptor: it is closed on success and on failure, so the caller must not close
// it again. linkat doesn't replace a file, so a name that is taken is a failure.
bool link_unnamed_file(int fd, const std::filesystem::path& name, std::string* reason) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    // The data is flushed before it gets its name, or a power cut could leave a named file with
    // missing contents. The name is linked through /proc, as linking straight from a descriptor
    // may need extra rights.
    bool ok = ::fsync(fd) == 0 &&
              ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (!ok)
        *reason = std::strerror(errno);
    ::close(fd);
    return ok;
}

bool write_all(int fd, std::string_view bytes, std::string* reason) {
    // A write may take only part of the bytes: if 4 of 10 go out, the next round offers the other
    // 6. The descriptor stays open either way.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *reason = n < 0 ? std::strerror(errno) : "nothing written";
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void close_file(int fd) {
    // A negative number is let through, so the result of a failed open_unnamed_file can be passed
    // here.
    if (fd >= 0)
        ::close(fd);
}

bool stdout_is_terminal() {
    return ::isatty(1);
}

bool file_readable(const WText& path) {
    return ::access(qx::to_utf8(path).c_str(), R_OK) == 0;
}

std::string registry_name() {
    return "the registry file " + qx::registry::current_file();
}

std::string registry_problem_text() {
    return qx::registry::file_problem();
}

std::string system_error_text(long code) {
    return qx::describe_error(code);
}

namespace {
void check_registry_file() {
    std::string why;
    if (qx::registry::check_file(qx::registry::Use::Read, &why) != ERROR_SUCCESS)
        throw Error("", why);
}
} // namespace

// A Transaction here always opens a real one and never falls back to separate writes.
bool registry_transactions() {
    return true;
}

// By default, passing the limit on file size kills the process. With the signal ignored, the write
// fails with EFBIG instead and write_all can report it.
void ignore_file_size_signal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

// The terminal's mode as it was before key reading began; it exists only if that mode was really
// changed.
struct TerminalKeys::Saved {
    termios mode{};
};

// If the input isn't a terminal, saved_ stays empty; key then returns -1 and the destructor leaves
// the input alone. Turning ICANON off delivers keys without waiting for Enter, and turning ECHO
// off keeps them from being shown.
TerminalKeys::TerminalKeys() {
    termios mode{};
    if (!::isatty(0) || ::tcgetattr(0, &mode) != 0)
        return;
    saved_ = std::make_unique<Saved>(Saved{mode});
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO)); // ISIG stays: Ctrl-C interrupts
    // With both at 0 a read returns at once, with no bytes when no key is waiting; key depends on
    // this to avoid blocking.
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    ::tcsetattr(0, TCSANOW, &mode);
}

TerminalKeys::~TerminalKeys() {
    if (saved_)
        ::tcsetattr(0, TCSANOW, &saved_->mode);
}

int TerminalKeys::key() {
    if (!saved_)
        return -1;
    // Unsigned, so that bytes above 127 stay positive and can't be mistaken for the -1 that means
    // no key.
    unsigned char c = 0;
    return ::read(0, &c, 1) == 1 ? c : -1;
}

// Nests as on Windows: the flag and the handlers found here are kept and put back by the
// destructor, so the objects must end in reverse order.
StopSignals::StopSignals(std::atomic<bool>* flag) : flag_(flag) {
    outer_ = stop_flag.exchange(flag);
    // No SA_RESTART: a read or a wait the signal interrupts returns, so the flag is seen.
    struct sigaction sa {
    }, old{};
    sa.sa_handler = set_stop_flag;
    sigemptyset(&sa.sa_mask);
    int which[2] = {SIGINT, SIGTERM};
    for (int i = 0; i < 2; ++i) {
        sigaction(which[i], &sa, &old);
        previous_[i] = old.sa_handler;
    }
}

StopSignals::~StopSignals() {
    std::signal(SIGINT, previous_[0]);
    std::signal(SIGTERM, previous_[1]);
    // A signal an inner one took (a file read while a server runs) stops the outer one too.
    stop_flag = outer_;
    // Read after the pointer is back on the outer flag: a signal before that point is in the inner
    // flag and is copied, a later one reaches the outer flag itself.
    if (outer_ && flag_->load())
        outer_->store(true);
}

// Waits for input in steps of 100 ms, so a stop is seen within about a tenth of a second even if
// another thread set the flag. A stop, the end of input and an error all return 0; interrupted is
// true only for the stop.
std::size_t read_standard_input(char* buf, std::size_t size, const std::atomic<bool>* stop,
                                bool* interrupted) {
    *interrupted = false;
    for (;;) {
        if (stop && stop->load()) {
            *interrupted = true;
            return 0;
        }
        pollfd p{0, POLLIN, 0};
        int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR)
            return 0;
        // A timeout or a wait cut short by a signal goes back to the check of the flag.
        if (ready <= 0)
            continue;
        ssize_t n = ::read(0, buf, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

std::vector<std::string> command_line(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

const char* mend_install() {
    return "qxapo-host setup";
}

std::string mend_attach(const std::string& quoted_endpoint) {
    return "qxapo-host endpoint attach " + quoted_endpoint;
}

std::string mend_effects_on(const std::string& quoted_endpoint) {
    return "qxapo-host endpoint effects on " + quoted_endpoint;
}

const char* library_search_text() {
    return "not found on the library path (the executable's folder, $QX_DLL_PATH, the "
           "platform's folder)";
}

// The bare name without a folder, so it never fails here; library_missing_text accordingly speaks
// of the search path.
std::optional<WText> service_library(WTextView name, std::string*) {
    return WText(name);
}

std::string library_missing_text(const WText&) {
    return library_search_text();
}

std::optional<WText> install_folder(std::string* why_not) {
    *why_not = "on Linux the module is installed by: qxapo-host setup";
    return std::nullopt;
}

WTextView typelib_platform_key() {
    return CTL_W("win32");
}

std::optional<std::string> registry_view_text() {
    return std::nullopt;
}

void use_registry_view(const std::string& bits) {
    // The same check as on Windows, so a bad value is refused on both. A good one changes nothing,
    // as there is one view.
    if (bits != "32" && bits != "64")
        throw Error("--view " + bits, "must be 32 or 64");
}

REGSAM registry_view_flag() {
    // Callers combine this with their access rights, and 0 leaves those as they are.
    return 0;
}

LSTATUS delete_key_in_view(HKEY root, const WCHAR* path) {
    return RegDeleteKeyW(root, path);
}

bool is_administrator() {
    return true;
}

WText program_folder() {
    return WText(u".");
}

std::optional<WText> fx_properties_key(REFGUID, std::string* why_not) {
    *why_not = "on Linux the effects are attached by: qxapo-host endpoint attach ENDPOINT";
    return std::nullopt;
}

const char* endpoint_list_hint() {
    return "qxapo-host endpoint list";
}

void secure_random(void* buf, std::size_t n) {
    auto* p = static_cast<unsigned char*>(buf);
    while (n) {
        // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from where it stopped until n is 0. Any other failure throws rather than leave
        // part of the buffer unfilled.
        ssize_t got = getrandom(p, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw Error("the system's random source",
                        std::string("getrandom failed: ") + std::strerror(errno));
        p += got;
        n -= static_cast<std::size_t>(got);
    }
}

// True means that xdg-open was started; whether it found a browser isn't known here.
bool open_in_browser(const std::string& url, std::string* reason) {
    // The URL is one argument of xdg-open: no shell ever reads it.
    std::string program = "xdg-open";
    std::vector<char*> argv = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so the message uses e and not errno.
    int e = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (e != 0) {
        *reason = "can't start xdg-open: " + std::string(std::strerror(e));
        return false;
    }
    // xdg-open may stay until the browser ends: reaped on a thread of its own.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

// Empty when the registry file was named without a folder, which then means the current one.
std::optional<std::filesystem::path> registry_folder() {
    return std::filesystem::path(qx::registry::current_file()).parent_path();
}

std::optional<std::pair<int, int>> exclusive_address_option() {
    return std::nullopt; // the library's own options serve
}

// The presets sit beside the registry file in use, so another registry file in another folder
// brings its own presets.
std::optional<std::filesystem::path> default_presets_folder() {
    if (auto folder = registry_folder())
        return *folder / "presets";
    return std::nullopt;
}

std::string path_text(const std::filesystem::path& p) {
    return p.string();
}

const char* no_endpoint_hint() {
    return "add one with: qxapo-host endpoint add NAME";
}

#endif

} // namespace qxtool
