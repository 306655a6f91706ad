// install, uninstall: the module and its engine copied to the folder the audio service loads them
// from, and the module registered there; and all of it taken away again.
#include <filesystem>
#include <system_error>

#include "attached_endpoints.h"
#include "qxtools/platform_seam.h"
#include "qxtools/tool_error.h"
#include "verbs.h"

namespace qxtool {

using nlohmann::json;

namespace {

// The one file of the two that gets registered; RIRUV.DLL is only copied beside it and removed
// with it.
constexpr const WCHAR* kModule = CTL_W("QXAPODll.dll");
// Install and uninstall both walk this list in this order, so a file added here is checked,
// copied, rolled back and removed like the others. The texts of the messages and help name the two
// files by hand.
constexpr const WCHAR* kFiles[] = {CTL_W("QXAPODll.dll"), CTL_W("RIRUV.DLL")};

WText join(const WText& folder, const WText& name) {
    return folder + CTL_W("\\") + name;
}

std::filesystem::path native(const WText& p) {
    return std::filesystem::path(p);
}

// The system folder, once it is known that this machine's audio service could load the module
// from there and that this process may write to it.
WText checked_folder(const char* verb) {
    // install_folder fills this in when it yields no folder, and it becomes the error's text.
    std::string why;
    std::optional<WText> folder = install_folder(&why);
    if (!folder)
        throw Error(verb, why);
    if (!is_administrator())
        throw Error(verb, "needs administrator rights (run it from an elevated command prompt)");
    return *folder;
}

// Calls DllRegisterServer or DllUnregisterServer of the module at `path`.
void call_registration(const WText& path, const char* name) {
    // Loading runs the module's own start-up code in this process, and Windows loads a DLL only
    // into a process of the same bitness.
    HMODULE m = LoadLibraryW(path.c_str());
    if (!m)
        throw Error(to_utf8(path), "does not load (" + win32_reason(GetLastError()) + ")");
    using Fn = HRESULT(WINAPI*)();
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name)));
    // E_NOINTERFACE only fills the gap when the export is missing; it is not reported, because the
    // test of fn below throws first.
    const HRESULT hr = fn ? fn() : E_NOINTERFACE;
    // Freed before either throw, so both error paths release the module too. After this fn may be
    // compared with null but not called.
    FreeLibrary(m);
    if (!fn)
        throw Error(to_utf8(path), std::string("has no ") + name);
    if (FAILED(hr))
        throw Error(to_utf8(path), std::string(name) + " failed: " + hresult_reason(hr));
}

// One file put in place: the previous copy is kept aside until the whole install succeeded.
struct Placed {
    // Both paths lie in the destination folder, so moving between them is a rename and not a copy.
    std::filesystem::path target, aside;
    WText aside_name;
    // False on a first install: put_back then only deletes the new file, as there is nothing to
    // restore.
    bool had_previous = false;
};

// Undoes the placed files, last one first: the new file goes, then the previous copy takes its
// name back. Errors land in ec and are ignored, so a failure on one file doesn't keep the others
// from being restored, and the exception being handled in do_install stays the one reported.
void put_back(const std::vector<Placed>& placed) {
    std::error_code ec;
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        std::filesystem::remove(it->target, ec);
        if (it->had_previous)
            std::filesystem::rename(it->aside, it->target, ec);
    }
}

int do_install(const Session& s, const std::string& from) {
    const WText folder = checked_folder("install");
    const WText source = from.empty() ? program_folder() : from_utf8(from);
    // Every file is looked at first: a missing one changes nothing.
    for (const WCHAR* f : kFiles)
        if (!file_readable(join(source, f)))
            throw Error(
                to_utf8(join(source, f)),
                "missing (install copies it from beside qxapo-ctl.exe, or from --from DIR)");

    // Declared outside the try so that the handler can see how far the loop came.
    std::vector<Placed> placed;
    std::error_code ec;
    try {
        for (const WCHAR* f : kFiles) {
            // For QXAPODll.dll the old copy becomes QXAPODll.dll.previous and the incoming one
            // starts as QXAPODll.dll.new.
            const WText aside = join(folder, WText(f) + CTL_W(".previous"));
            Placed p{native(join(folder, f)), native(aside), aside};
            const auto fresh = native(join(folder, WText(f) + CTL_W(".new")));
            // The copy goes to the .new name first, so a full disk or an unreadable source shows
            // up while the old file is still in place under its own name.
            if (!std::filesystem::copy_file(native(join(source, f)), fresh,
                                            std::filesystem::copy_options::overwrite_existing, ec))
                throw Error(to_utf8(join(folder, f)), "cannot be written: " + ec.message());
            p.had_previous = std::filesystem::exists(p.target, ec);
            if (p.had_previous) {
                // Windows generally lets a loaded DLL be renamed but not deleted or overwritten,
                // so moving the old file aside can work even while a process still uses it.
                std::filesystem::rename(p.target, p.aside, ec);
                if (ec) {
                    std::filesystem::remove(fresh, ec);
                    throw Error(to_utf8(join(folder, f)),
                                "cannot be replaced: " + ec.message() +
                                    " (stop the audio service first: net stop audiosrv)");
                }
            }
            // Recorded before the rename below: if that fails, the old file is already aside and
            // put_back has to know of it. The target is missing then, which its remove call
            // tolerates.
            placed.push_back(p);
            std::filesystem::rename(fresh, p.target, ec);
            if (ec)
                throw Error(to_utf8(join(folder, f)), "cannot be written: " + ec.message());
        }
        // Inside the try, so a module that doesn't load or register also brings the previous files
        // back.
        call_registration(join(folder, kModule), "DllRegisterServer");
    } catch (...) {
        // A file that failed before it was recorded isn't in the list, and needs no restoring: its
        // target was not moved.
        put_back(placed);
        throw;
    }
    // From here on the install counts as done. A previous copy that can't be deleted only adds a
    // line to the summary.
    std::string note;
    for (const Placed& p : placed)
        if (p.had_previous && !std::filesystem::remove(p.aside, ec))
            note += "\nthe previous copy stays as " + to_utf8(p.aside_name) +
                    " while the audio service holds it";

    json files = json::array();
    for (const WCHAR* f : kFiles)
        files.push_back(to_utf8(join(folder, f)));
    return s.done({{"folder", to_utf8(folder)}, {"files", files}, {"registered", true}},
                  "installed QXAPODll.dll and RIRUV.DLL in " + to_utf8(folder) +
                      " and registered the module; attach it to an endpoint with: qxapo-ctl "
                      "attach ENDPOINT" +
                      note);
}

// Checks first, then unregisters, then deletes: DllUnregisterServer is code in the module itself,
// so the file must still be there when it is called.
int do_uninstall(const Session& s) {
    const WText folder = checked_folder("uninstall");
    const WText module = join(folder, kModule);
    // One of the two files is enough to go on, so an uninstall that stopped halfway can be run
    // again.
    bool any = false;
    for (const WCHAR* f : kFiles)
        any = any || file_readable(join(folder, f));
    if (!any)
        throw Error("uninstall", "QXAPODll.dll and RIRUV.DLL are not in " + to_utf8(folder));
    // An endpoint left naming the effects would make the audio service fail on it.
    if (const std::vector<std::string> attached = attached_endpoints(); !attached.empty())
        throw Error("uninstall", "the effects are still attached to " + attached.front() +
                                     " (detach them first: qxapo-ctl detach ENDPOINT)");
    // Skipped when only RIRUV.DLL is left. If unregistering fails, the throw leaves both files
    // where they are.
    if (file_readable(module))
        call_registration(module, "DllUnregisterServer");
    // Collects just the files really removed; one that was already absent is passed over and not
    // listed.
    json files = json::array();
    std::error_code ec;
    for (const WCHAR* f : kFiles) {
        if (!std::filesystem::exists(native(join(folder, f)), ec))
            continue;
        if (!std::filesystem::remove(native(join(folder, f)), ec))
            throw Error(to_utf8(join(folder, f)),
                        "cannot be removed: " + ec.message() +
                            " (stop the audio service first: net stop audiosrv)");
        files.push_back(to_utf8(join(folder, f)));
    }
    return s.done({{"folder", to_utf8(folder)}, {"removed", files}},
                  "unregistered the module and removed it and RIRUV.DLL from " + to_utf8(folder));
}

} // namespace

void add_install_verbs(CLI::App& app, Session& s, Verbs& verbs) {
    // Shared because parsing fills the string after this function has returned; the lambda's copy
    // of the pointer keeps it alive until the verb runs.
    auto from = std::make_shared<std::string>();
    auto* install = app.add_subcommand(
        "install", "copy QXAPODll.dll and RIRUV.DLL to the system folder and register the module "
                   "(Windows, 32-bit, as administrator)");
    install->add_option("--from", *from,
                        "the folder holding the two DLLs (default: qxapo-ctl.exe's own)");
    auto* uninstall = app.add_subcommand(
        "uninstall", "unregister the module and remove both DLLs from the system folder");
    verbs.push_back({install, [&s, from] { return do_install(s, *from); }});
    verbs.push_back({uninstall, [&s] { return do_uninstall(s); }});
}

} // namespace qxtool
