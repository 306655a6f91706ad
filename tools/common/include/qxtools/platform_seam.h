// What qxapo-ctl does differently on its two targets, in one place: the platform's headers (our
// own layer on Linux, the SDK on Windows), UTF-16 text, how endpoints are listed and found, the
// registry file, files by UTF-8 name, and what doctor tells a user to run. Everything else of the
// tool is the same code on both.
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <propidl.h>
#include <mmreg.h>
#include <ks.h>
#include <ksmedia.h>
// The property keys and class ids below become constants of the tool itself.
#include <initguid.h>
#include <propsys.h>
#include <propkeydef.h>
#include <mmdeviceapi.h>
#include <endpointvolume.h>
#include <functiondiscoverykeys_devpkey.h>
#include <ktmw32.h>

#include "qxplat/guid_literal.h"
#else
#include "qxplat/com.h"
#include "qxplat/devices.h"
#include "qxplat/endpointvolume.h"
#include "qxplat/ktm.h"
#include "qxplat/mmreg.h"
#include "qxplat/propvariant.h"
#include "qxplat/registry.h"
#include "qxplat/windows.h"
#endif

// Owners of a COM reference and of an open registry key, over either target's declarations.
#include "qxplat/com_ptr.h"
#include "qxplat/reg_key.h"

namespace qxtool {

// UTF-16 text as the platform's wide functions take it; CTL_W("abc") is such a literal.
#ifdef _WIN32
using WText = std::wstring;
using WTextView = std::wstring_view;
#define CTL_W(s) L##s
#else
using WText = std::u16string;
using WTextView = std::u16string_view;
#define CTL_W(s) u##s
#endif

std::string to_utf8(WTextView s);
WText from_utf8(std::string_view s);
// Letter case folded as the registry compares names.
bool equal_nocase(WTextView a, WTextView b);

// A render endpoint as the tools see it. On Linux the platform's device model (which the host
// uses in full); on Windows what the MMDevice API and the endpoint's registry key tell.
#ifdef _WIN32
// The endpoint's mix format: its rate, channel count and speaker mask.
struct MixFormat {
    DWORD rate = 48000;
    WORD channels = 2;
    DWORD mask = 0x3; // speaker positions, as in WAVEFORMATEXTENSIBLE::dwChannelMask
};
struct Endpoint {
    GUID guid{};
    WText name;                        // PKEY_Device_FriendlyName
    MixFormat format;                  // PKEY_AudioEngine_DeviceFormat, when it holds one
    CLSID gfx = GUID_NULL;             // the post-mix effect of its FxProperties
    CLSID lfx = GUID_NULL;             // the pre-mix effect
    DWORD state = DEVICE_STATE_ACTIVE; // one DEVICE_STATE_* value
};
// The mix format an endpoint's property store holds under PKEY_AudioEngine_DeviceFormat.
HRESULT read_mix_format(IPropertyStore* store, MixFormat* format);
#else
using MixFormat = qx::devices::MixFormat;
using Endpoint = qx::devices::Endpoint;
#endif

// Every render endpoint, in any state (private copies included: see private_copy_owner).
std::vector<Endpoint> list_endpoints();
// The process id that owns the endpoint when it is the private copy an offline render made of
// another (marked with kPrivateCopyKey); nothing for an endpoint of the user's. A private copy is
// found by its GUID only: no name, default or listing means it.
std::optional<unsigned long> private_copy_owner(const Endpoint& e);
#ifndef _WIN32
// The owner's process id under the copy's Properties key (REG_DWORD).
inline constexpr PROPERTYKEY kPrivateCopyKey = {
    {0x7C1E5A2B, 0x3F4D, 0x4E8A, {0x9B, 0x61, 0x2D, 0x0C, 0x5E, 0x7F, 0x8A, 0x93}}, 0};
#endif
// The default endpoint a user chose, among `all` (in any state); nothing when none is chosen.
// On Windows the console default GetDefaultAudioEndpoint gives; on Linux the one the device
// model keeps under its Render key ("Default"), set with set_default_endpoint.
std::optional<Endpoint> default_endpoint(const std::vector<Endpoint>& all);
#ifndef _WIN32
// Chooses the default endpoint, or forgets the choice. Throws Error.
void set_default_endpoint(REFGUID guid);
void clear_default_endpoint();
#endif
// How a user chooses the default endpoint.
const char* default_endpoint_hint();
// "{0.0.0.00000000}." followed by the braced GUID.
WText endpoint_id(REFGUID guid);
bool parse_endpoint_id(WTextView id, GUID* guid);

// The --registry option: its help, and pointing this process at the file (on Windows the tool
// uses the system's registry, and the option is refused with an Error).
const char* registry_option_help();
void use_registry_file(const std::string& path);

// The registry the tools use, as messages name it: "the registry file PATH" (Linux), "the
// system registry" (Windows); and what the registry last said of it (empty when nothing: a file
// that could not be opened, or is read-only).
std::string registry_name();
std::string registry_problem_text();
// A system error code the tools have no words of their own for: its name and meaning
// ("ERROR_TIMEOUT: ..."), or "error N".
std::string system_error_text(long code);
// Throws Error, naming the registry first, when it can't be read where the tools look (the
// parameter store's root, the render endpoints): corrupt, locked, unreadable. Tools that would
// otherwise take a registry they can't read for an empty one call it first.
void check_registry();

// A file named in UTF-8 on the command line.
std::filesystem::path file_path(const std::string& utf8);
// Renames `from` over `to`, replacing it. False on failure, with the reason.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::string* reason);
// Puts the file's data on disk. False on failure, with the reason.
bool flush_file(const std::filesystem::path& file, std::string* reason);
// The process id, for temporary names.
unsigned long process_id();
// Whether a process of that id still runs (a temporary it named is not stale).
bool process_alive(unsigned long pid);
// A new file in `folder` that has no name yet (Linux's O_TMPFILE, where the file system has
// it), open for reading and writing; -1 where there is none, and the caller names a temporary.
int open_unnamed_file(const std::filesystem::path& folder);
// Puts the unnamed file's data on disk and gives it `name` (which must not exist), then closes
// it. False on failure, with the reason (the descriptor is closed either way).
bool link_unnamed_file(int fd, const std::filesystem::path& name, std::string* reason);
// All of `bytes` into the descriptor. False on failure, with the reason.
bool write_all(int fd, std::string_view bytes, std::string* reason);
void close_file(int fd);
bool stdout_is_terminal();
bool file_readable(const WText& path);

// A write beyond the file size limit fails with "File too large" instead of killing the
// process (SIGXFSZ) with a file half-written. Every tool calls it first.
void ignore_file_size_signal();

// Up to `size` bytes of standard input; 0 at its end. Waits for data in short steps and gives up
// (with *interrupted set) once *stop becomes true, so a signal ends the wait on a pipe.
std::size_t read_standard_input(char* buf, std::size_t size, const std::atomic<bool>* stop,
                                bool* interrupted);

// Whether the registry takes transactions (CreateTransaction and the transacted key calls): our
// platform's always does, and Windows' since Vista; Wine has them only as stubs that end the
// process, so under Wine each call of the tools is its own.
bool registry_transactions();

// While it lives, SIGINT and SIGTERM (Ctrl-C) set *flag instead of ending the process, and a
// wait for input returns at once; the handling before comes back after. They nest on one thread
// at a time: a signal while an inner one lives sets the outer flag too when the inner one ends.
// On Windows the console's events do the same: Ctrl-C, Ctrl-Break, and the console's closing,
// logoff or shutdown, which the system ends the process after: their handler waits (a few
// seconds at most) until the StopSignals that took them is gone, so the work stops first.
class StopSignals {
  public:
    explicit StopSignals(std::atomic<bool>* flag);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    void (*previous_[2])(int) = {};
    std::atomic<bool>* flag_;
    std::atomic<bool>* outer_ = nullptr;
};

// While it lives, keys typed on the terminal at standard input reach key() one at a time, not
// echoed and without waiting for Enter; Ctrl-C still interrupts. Without a terminal there, key()
// never has one. The terminal is put back as it was.
class TerminalKeys {
  public:
    TerminalKeys();
    ~TerminalKeys();
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;
    // The next key typed, or -1 when none is waiting.
    int key();

  private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// The command line as UTF-8, without the program name.
std::vector<std::string> command_line(int argc, char** argv);

// What doctor tells a user to run: to install the module, its type library and the engines; to
// attach the effects to an endpoint; to turn them back on. And where libraries are looked for.
const char* mend_install();
std::string mend_attach(const std::string& quoted_endpoint);
std::string mend_effects_on(const std::string& quoted_endpoint);
const char* library_search_text();
// What to load to see the engine library `name` as the audio service would: on Windows the file in
// the system folder (the service loads it by its bare name along its own search path, which
// never includes the module's folder); on Linux the bare name, which the platform's loader finds
// along the same path for every process. Empty, with the reason, where the audio service could
// not load it at all (the 32-bit build on a 64-bit Windows, whose audio service loads no 32-bit
// library).
std::optional<WText> service_library(WTextView name, std::string* why_not);
// Why a library is not where service_library looked.
std::string library_missing_text(const WText& looked_for);
// install and uninstall: the folder the module and its engine go to, the system folder of a Windows
// of this build's word size, where the audio service loads them from. Nothing, with the reason,
// where there is none: the 32-bit build on a 64-bit Windows (its audio service loads no 32-bit
// module), or Linux, where qxapo-host setup installs them.
std::optional<WText> install_folder(std::string* why_not);
// The platform key under a type library's version and locale where the installed module
// registers its library: "win64" for the 64-bit Windows module, "win32" otherwise.
WTextView typelib_platform_key();
// The registry view the tool reads and writes, as doctor reports it: on Windows "64-bit" or
// "32-bit" and why; nothing on Linux, whose registry has one.
std::optional<std::string> registry_view_text();
// --view 32|64: the registry view every key access of the tool uses from then on. Without it, the
// view of the module the machine's audio service loads: 64-bit on a 64-bit Windows, whichever
// build the tool is. Throws Error for anything but "32" or "64"; on Linux, whose registry has one
// view, a valid choice has no effect.
void use_registry_view(const std::string& bits);
// The KEY_WOW64_* flag of that view, for every key the tool opens or creates (0 on Linux).
REGSAM registry_view_flag();
// Deletes the key `path` below `root` (which must have no subkeys) in that view.
LSTATUS delete_key_in_view(HKEY root, const WCHAR* path);
// Whether this process runs with administrator rights (the system folder and the endpoints'
// keys need them).
bool is_administrator();
// The folder of this program, where a copy of the module and its engine ship beside it.
WText program_folder();
// attach and detach: an endpoint's FxProperties key below HKEY_LOCAL_MACHINE. Nothing, with the
// reason, on Linux, where qxapo-host endpoint attach writes them through the device model.
std::optional<WText> fx_properties_key(REFGUID endpoint, std::string* why_not);

// n bytes from the system's cryptographic random source (getrandom, BCryptGenRandom). Throws
// Error when it has none to give.
void secure_random(void* buf, std::size_t n);
// Starts the desktop's browser on the URL (xdg-open, ShellExecute), the URL passed as one
// argument and never through a shell. False, with the reason, when it could not be started.
bool open_in_browser(const std::string& url, std::string* reason);
// The socket option (level and name, set to 1) that keeps other programs' sockets off the address
// and port a server listens on, where the system would let them bind it too and take its
// connections: Windows' SO_EXCLUSIVEADDRUSE. Nothing where no option is needed for that.
std::optional<std::pair<int, int>> exclusive_address_option();
// The folder of the registry file the tools use; nothing where the registry is the system's.
std::optional<std::filesystem::path> registry_folder();
// Where serve keeps the panel's named presets when --presets names no folder: beside the
// registry file (Linux), in the user's local application data (Windows: QXAPO\presets under
// %LOCALAPPDATA%). Nothing when there is no such folder.
std::optional<std::filesystem::path> default_presets_folder();
// A path as UTF-8 text, for messages and names (on Windows from its UTF-16 form, whatever the
// ANSI code page).
std::string path_text(const std::filesystem::path& p);

// Where a user finds the endpoints, and how one gets an active one.
const char* endpoint_list_hint();
const char* no_endpoint_hint();

} // namespace qxtool
