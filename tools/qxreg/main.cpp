// qxreg: reads and changes the platform registry from the command line, spelt as reg.exe is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "qxplat/error_text.h"
#include "qxplat/regfile.h"
#include "qxplat/registry.h"
#include "qxplat/reg_key.h"
#include "qxplat/strings.h"
#include "qxtools/atomic_file.h"
#include "qxtools/platform_seam.h"
#include "qxtools/tool_error.h"
#include "value_text.h"

#ifndef QXREG_VERSION
#define QXREG_VERSION "0"
#endif

namespace {

using qx::from_utf8;
using qx::to_utf8;

constexpr std::size_t kMaxKeyName = 255, kMaxValueName = 16383, kMaxDepth = 512;

const char* const kHelp = R"(Usage: qxreg [--registry FILE] COMMAND ARGUMENTS [OPTIONS]

Reads and changes the platform registry. Commands and options are written as reg.exe writes
them, in any letter case, with / or - in front (/ve, -ve, /V, -v), before or after the
arguments.

  qxreg QUERY  KEY [/v NAME | /ve] [/s]
  qxreg ADD    KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
  qxreg DELETE KEY [/v NAME | /ve | /va] [/f]
  qxreg IMPORT FILE
  qxreg EXPORT KEY FILE [/y]

Arguments:
  KEY        a full key path: ROOT\Sub\Key, ROOT one of HKLM, HKCU, HKCR or
             HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT; one trailing
             backslash is ignored
  FILE       a .reg file (IMPORT reads it; EXPORT writes it whole or not at all)

Options:
  /v NAME    the value NAME (QUERY: only it; ADD: write it; DELETE: delete it)
  /ve        the key's default value (also --ve)
  /va        DELETE: all values of the key, its subkeys kept (also --va)
  /s         QUERY: every subkey below the key, with its values
  /s SEP     ADD: the separator of a REG_MULTI_SZ's items in DATA (default \0)
  /t TYPE    ADD: REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD
             (decimal or 0x hex), REG_BINARY, REG_NONE (pairs of hex digits)
  /d DATA    ADD: the data
  /f         ADD, DELETE: don't ask before overwriting or deleting
  /y         EXPORT: replace an existing FILE without asking
  --registry FILE  use this registry file (default: $QX_REGISTRY, else
             $XDG_STATE_HOME/qxapo/registry.db, else ~/.local/state/qxapo/registry.db)
  --help, -h, /?   this text (after a command: that command's usage)
  --version  the program's version

Questions are answered on standard input: y or yes, n or no (any case); anything else is
asked again, and the end of the input counts as no.

Exit status: 0 success; 1 failure, with one line on standard error:
  qxreg: WHAT: WHY   (WHAT is the key, KEY\"name" for a value, FILE:LINE, or the argument)

Not provided from reg.exe: the commands COPY, SAVE, RESTORE, LOAD, UNLOAD, COMPARE and FLAGS;
the roots HKU and HKCC and remote keys (\\MACHINE\KEY); QUERY's /f, /k, /d, /c, /e, /t, /z and
/se; /reg:32 and /reg:64 (there is one view).
)";

struct Usage {
    const char* verb;
    const char* line;
};
const Usage kUsages[] = {
    {"query", "qxreg QUERY KEY [/v NAME | /ve] [/s]"},
    {"add", "qxreg ADD KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]"},
    {"delete", "qxreg DELETE KEY [/v NAME | /ve | /va] [/f]"},
    {"import", "qxreg IMPORT FILE"},
    {"export", "qxreg EXPORT KEY FILE [/y]"},
};

// What an error is about; an exception caught in main is told with it.
std::string subject = "qxreg";

int fail(const std::string& what, const std::string& why) {
    std::cerr << "qxreg: " << what << ": " << why << "\n" << std::flush;
    return 1;
}

std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string upper(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string reason(LSTATUS e) {
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
        return "not found";
    case ERROR_ACCESS_DENIED:
        return "access denied";
    case ERROR_INVALID_PARAMETER:
        return "invalid name (a key name has 1 to 255 characters, a value name up to 16,383, "
               "and a key lies at most 512 levels below its root)";
    case ERROR_KEY_DELETED:
        return "the key was deleted";
    case ERROR_INVALID_DATA:
        return "can't be written to a .reg file";
    case ERROR_NOT_ENOUGH_MEMORY:
        return "not enough memory";
    case ERROR_CANTOPEN:
    case ERROR_CANTREAD:
    case ERROR_CANTWRITE:
    case ERROR_REGISTRY_CORRUPT:
    case ERROR_REGISTRY_IO_FAILED:
    case ERROR_TIMEOUT:
        return qx::registry::file_error(e);
    default:
        return qx::describe_error(e);
    }
}

// The answer comes from standard input; the question is shown only on a terminal.
bool confirm(const std::string& question) {
    bool tty = ::isatty(0);
    for (;;) {
        if (tty)
            std::cerr << question << " (Yes/No)? " << std::flush;
        std::string answer;
        if (!std::getline(std::cin, answer))
            return false;
        while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' '))
            answer.pop_back();
        answer = lower(answer.substr(answer.find_first_not_of(' ') == std::string::npos
                                         ? answer.size()
                                         : answer.find_first_not_of(' ')));
        if (answer == "y" || answer == "yes")
            return true;
        if (answer == "n" || answer == "no")
            return false;
        if (tty)
            std::cerr << "Please answer yes or no.\n";
    }
}

struct Target {
    HKEY root = nullptr;
    std::u16string rest;
    std::string shown; // the full path with the root spelt out
};

// The key path as the platform takes it; a message when it can't be one.
std::optional<std::string> parse_key(const std::string& arg, Target* t) {
    std::u16string path = from_utf8(arg);
    if (path.starts_with(u"\\\\"))
        return "remote keys (\\\\MACHINE\\KEY) are not provided";
    if (!path.empty() && path.back() == u'\\')
        path.pop_back(); // one, as the platform ignores one
    std::u16string_view rest;
    if (!qx::registry::split_root(path, &t->root, &rest)) {
        auto head = lower(to_utf8(path.substr(0, path.find(u'\\'))));
        if (head == "hku" || head == "hkey_users" || head == "hkcc" ||
            head == "hkey_current_config")
            return "this root is not provided (the registry has HKLM, HKCU and HKCR)";
        return "unknown root key (use HKLM, HKCU, HKCR or their long names)";
    }
    std::size_t depth = rest.empty() ? 0 : 1, start = 0;
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && rest[i] != u'\\')
            continue;
        if (!rest.empty() && i == start)
            return "empty key name in the path";
        if (i - start > kMaxKeyName)
            return "a key name has " + std::to_string(i - start) + " characters; at most " +
                   std::to_string(kMaxKeyName) + " are allowed";
        if (i < rest.size())
            ++depth;
        start = i + 1;
    }
    if (t->root == HKEY_CLASSES_ROOT)
        depth += 2;
    if (depth > kMaxDepth)
        return "the key would be " + std::to_string(depth) + " levels deep; at most " +
               std::to_string(kMaxDepth) + " are allowed";
    t->rest = std::u16string(rest);
    t->shown = t->root == HKEY_LOCAL_MACHINE  ? "HKEY_LOCAL_MACHINE"
               : t->root == HKEY_CURRENT_USER ? "HKEY_CURRENT_USER"
                                              : "HKEY_CLASSES_ROOT";
    if (!rest.empty())
        t->shown += "\\" + to_utf8(rest);
    return std::nullopt;
}

std::string value_label(const std::string& key, const std::u16string& name) {
    return key + "\\" + (name.empty() ? "(Default)" : "\"" + to_utf8(name) + "\"");
}

// The command line, once read.
struct Args {
    std::string verb;
    std::vector<std::string> positional;
    std::optional<std::string> name; // /v
    bool default_value = false;      // /ve
    bool all_values = false;         // /va
    bool recursive = false;          // QUERY /s
    std::optional<std::string> type, data, separator;
    bool force = false, yes = false;
    bool has_value() const { return name.has_value() || default_value; }
};

// query ----------------------------------------------------------------------------------------

void print_value(const std::u16string& name, DWORD type, const std::vector<BYTE>& data) {
    std::cout << "    " << (name.empty() ? "(Default)" : to_utf8(name)) << "    "
              << qxreg::type_name(type) << "    " << qxreg::format_data(type, data) << "\n";
}

LSTATUS read_value(HKEY k, const std::u16string& name, DWORD* type, std::vector<BYTE>* data) {
    DWORD size = 0;
    LSTATUS e = RegQueryValueExW(k, name.c_str(), nullptr, type, nullptr, &size);
    if (e != ERROR_SUCCESS)
        return e;
    data->resize(size);
    e = RegQueryValueExW(k, name.c_str(), nullptr, type, data->data(), &size);
    data->resize(size);
    return e;
}

LSTATUS list_key(HKEY k, const std::string& shown, bool recursive, std::string* failed) {
    DWORD subkeys = 0, values = 0, max_name = 0, max_data = 0, max_subkey = 0;
    LSTATUS e = RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subkeys, &max_subkey, nullptr,
                                 &values, &max_name, &max_data, nullptr, nullptr);
    if (e != ERROR_SUCCESS) {
        *failed = shown;
        return e;
    }
    std::cout << shown << "\n";
    std::vector<WCHAR> name(max_name + 1);
    std::vector<BYTE> data(max_data);
    for (DWORD i = 0;; ++i) {
        DWORD cch = static_cast<DWORD>(name.size()), size = static_cast<DWORD>(data.size()),
              type = 0;
        e = RegEnumValueW(k, i, name.data(), &cch, nullptr, &type, data.data(), &size);
        if (e == ERROR_NO_MORE_ITEMS)
            break;
        if (e == ERROR_MORE_DATA) { // grown since the count: ask again with room for it
            name.resize(kMaxValueName + 1);
            data.resize(std::max<std::size_t>(size, data.size() * 2));
            --i;
            continue;
        }
        if (e != ERROR_SUCCESS) {
            *failed = shown;
            return e;
        }
        print_value(std::u16string(name.data(), cch), type,
                    std::vector<BYTE>(data.begin(), data.begin() + size));
    }
    std::cout << "\n";
    std::vector<std::u16string> children;
    std::vector<WCHAR> sub(kMaxKeyName + 1);
    for (DWORD i = 0;; ++i) {
        DWORD cch = static_cast<DWORD>(sub.size());
        e = RegEnumKeyExW(k, i, sub.data(), &cch, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS)
            break;
        if (e != ERROR_SUCCESS) {
            *failed = shown;
            return e;
        }
        children.emplace_back(sub.data(), cch);
    }
    (void)subkeys;
    for (const auto& child : children) {
        std::string child_shown = shown + "\\" + to_utf8(child);
        if (!recursive) {
            std::cout << child_shown << "\n";
            continue;
        }
        qx::reg_key ck;
        if ((e = RegOpenKeyExW(k, child.c_str(), 0, KEY_READ, ck.put())) != ERROR_SUCCESS) {
            *failed = child_shown;
            return e;
        }
        if ((e = list_key(ck.get(), child_shown, true, failed)) != ERROR_SUCCESS)
            return e;
    }
    return ERROR_SUCCESS;
}

int query(const Target& t, const Args& a) {
    qx::reg_key k;
    if (LSTATUS e = RegOpenKeyExW(t.root, t.rest.c_str(), 0, KEY_READ, k.put()); e != 0)
        return fail(t.shown, reason(e));
    if (a.has_value()) {
        std::u16string name = from_utf8(a.name.value_or(""));
        DWORD type = 0;
        std::vector<BYTE> data;
        if (LSTATUS e = read_value(k.get(), name, &type, &data); e != ERROR_SUCCESS)
            return fail(value_label(t.shown, name), reason(e));
        std::cout << "\n" << t.shown << "\n";
        print_value(name, type, data);
        std::cout << "\n";
        return 0;
    }
    std::cout << "\n";
    std::string failed;
    if (LSTATUS e = list_key(k.get(), t.shown, a.recursive, &failed); e != ERROR_SUCCESS)
        return fail(failed, reason(e));
    return 0;
}

// add ------------------------------------------------------------------------------------------

int add(const Target& t, const Args& a) {
    // Everything is checked before anything is written.
    if (!a.has_value() && (a.data || a.type || a.separator))
        return fail(t.shown, "/t, /s and /d need /v NAME or /ve");
    std::u16string name = from_utf8(a.name.value_or(""));
    if (name.size() > kMaxValueName)
        return fail(t.shown, "the value name has " + std::to_string(name.size()) +
                                 " characters; at most 16,383 are allowed");
    DWORD type = REG_SZ;
    if (a.type) {
        auto parsed = qxreg::parse_type(*a.type);
        if (!parsed)
            return fail(t.shown, "unknown type " + *a.type);
        type = *parsed;
    }
    if (a.separator && type != REG_MULTI_SZ)
        return fail(t.shown, "/s SEPARATOR is for REG_MULTI_SZ only");
    if (a.separator && a.separator->empty())
        return fail(t.shown, "/s needs a separator of at least one character");
    std::vector<BYTE> data;
    if (a.has_value()) {
        std::string text = a.data.value_or("");
        auto parsed = qxreg::parse_data(type, text, a.separator.value_or("\\0"));
        if (!parsed)
            return fail(value_label(t.shown, name),
                        "invalid data for " + qxreg::type_name(type) + ": '" + text + "'");
        data = std::move(*parsed);
    }
    if (t.rest.empty() && !a.has_value())
        return fail(t.shown, "a root key always exists");
    qx::reg_key k;
    if (LSTATUS e = RegCreateKeyExW(t.root, t.rest.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                    k.put(), nullptr);
        e != ERROR_SUCCESS)
        return fail(t.shown, reason(e));
    if (a.has_value()) {
        DWORD size = 0;
        bool exists = RegQueryValueExW(k.get(), name.c_str(), nullptr, nullptr, nullptr, &size) ==
                      ERROR_SUCCESS;
        if (exists && !a.force &&
            !confirm("Value " + value_label(t.shown, name) + " exists, overwrite"))
            return fail(value_label(t.shown, name), "exists, not overwritten");
        if (LSTATUS e = RegSetValueExW(k.get(), name.c_str(), 0, type, data.data(),
                                       static_cast<DWORD>(data.size()));
            e != ERROR_SUCCESS)
            return fail(value_label(t.shown, name), reason(e));
    }
    std::cout << "The operation completed successfully.\n";
    return 0;
}

// delete ---------------------------------------------------------------------------------------

int remove(const Target& t, const Args& a) {
    if (a.has_value() || a.all_values) {
        std::u16string name = from_utf8(a.name.value_or(""));
        qx::reg_key k;
        if (LSTATUS e = RegOpenKeyExW(t.root, t.rest.c_str(), 0, KEY_ALL_ACCESS, k.put()); e != 0)
            return fail(t.shown, reason(e));
        std::string what = a.all_values ? "all values of " + t.shown : value_label(t.shown, name);
        if (!a.force && !confirm("Delete " + what))
            return fail(what, "not deleted");
        LSTATUS e = a.all_values ? qx::registry::delete_all_values(k.get())
                                 : RegDeleteValueW(k.get(), name.c_str());
        if (e != ERROR_SUCCESS)
            return fail(a.all_values ? t.shown : what, reason(e));
    } else {
        if (t.rest.empty())
            return fail(t.shown, "a root key can't be deleted");
        qx::reg_key k;
        if (LSTATUS e = RegOpenKeyExW(t.root, t.rest.c_str(), 0, KEY_READ, k.put()); e != 0)
            return fail(t.shown, reason(e));
        if (!a.force && !confirm("Permanently delete the registry key " + t.shown))
            return fail(t.shown, "not deleted");
        if (LSTATUS e = RegDeleteTreeW(t.root, t.rest.c_str()); e != ERROR_SUCCESS)
            return fail(t.shown, reason(e));
    }
    std::cout << "The operation completed successfully.\n";
    return 0;
}

// import and export ----------------------------------------------------------------------------

// The whole file, or a message why not.
std::optional<std::string> read_file(const std::string& file, std::string* bytes) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string("can't read the file: ") + std::strerror(errno);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::string("is a folder, not a .reg file");
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            ::close(fd);
            return std::string("can't read the file: ") + std::strerror(err);
        }
        bytes->append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::nullopt;
}

int import_file(const std::string& file) {
    subject = file;
    std::string bytes;
    if (auto why = read_file(file, &bytes))
        return fail(file, *why);
    qx::registry::ImportError error;
    if (LSTATUS e = qx::registry::import_reg(bytes, &error); e != ERROR_SUCCESS) {
        std::string where = error.line ? file + ":" + std::to_string(error.line) : file;
        bool file_trouble = e == ERROR_CANTOPEN || e == ERROR_TIMEOUT || e == ERROR_CANTWRITE ||
                            e == ERROR_REGISTRY_CORRUPT || e == ERROR_REGISTRY_IO_FAILED;
        return fail(where, error.message.empty() || file_trouble ? reason(e) : error.message);
    }
    std::cout << "The operation completed successfully.\n";
    return 0;
}

// The file is written whole or not at all (qxtools/atomic_file.h): an existing file stays as
// it was, and no partial file is left, when anything goes wrong.
int export_file(const Target& t, const std::string& file, bool yes) {
    std::string bytes;
    if (LSTATUS e = qx::registry::export_reg(from_utf8(t.shown), &bytes); e != ERROR_SUCCESS)
        return fail(t.shown, reason(e));
    subject = file;
    struct stat st {};
    bool exists = ::stat(file.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return fail(file, "is a folder");
    if (exists && !yes && !confirm("File " + file + " exists, overwrite"))
        return fail(file, "exists, not overwritten");
    try {
        qxtool::write_file_atomically(file, bytes);
    } catch (const qxtool::Error& e) {
        return fail(file, e.reason() + (exists ? " (the existing file is unchanged)" : ""));
    }
    std::cout << "The operation completed successfully.\n";
    return 0;
}

// the command line -----------------------------------------------------------------------------

const char* usage_of(const std::string& verb) {
    for (const auto& u : kUsages)
        if (verb == u.verb)
            return u.line;
    return nullptr;
}

// An option's name without its / or - (or --), lower-cased; nothing when it isn't spelt as one.
std::optional<std::string> option_name(const std::string& arg) {
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-'))
        return std::nullopt;
    std::size_t skip = arg.starts_with("--") ? 2 : 1;
    return lower(arg.substr(skip));
}

// Reads the command line; on a usage error returns the exit status after saying why.
std::optional<int> parse_args(int argc, char** argv, Args* a, std::string* registry) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool help = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto opt = option_name(arg);
        auto take = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        if (opt && (*opt == "help" || *opt == "h" || *opt == "?")) {
            help = true;
            continue;
        }
        if (opt && *opt == "version" && arg.starts_with("--")) {
            std::cout << "qxreg " << QXREG_VERSION << " (registry layout 2)\n";
            return 0;
        }
        if (arg.starts_with("--registry=")) {
            *registry = arg.substr(11);
            continue;
        }
        if (arg == "--registry") {
            auto v = take();
            if (!v)
                return fail(arg, "needs a FILE");
            *registry = *v;
            continue;
        }
        if (a->verb.empty()) {
            if (opt && arg[0] == '-')
                return fail(arg, "unknown option (a COMMAND comes first; see qxreg --help)");
            a->verb = lower(arg);
            if (!usage_of(a->verb)) {
                const char* const missing[] = {"copy",   "save",    "restore", "load",
                                               "unload", "compare", "flags"};
                for (const char* m : missing)
                    if (a->verb == m)
                        return fail(arg, "this reg.exe command is not provided (qxreg has "
                                         "QUERY, ADD, DELETE, IMPORT and EXPORT)");
                return fail(arg, "unknown command (QUERY, ADD, DELETE, IMPORT or EXPORT; see "
                                 "qxreg --help)");
            }
            continue;
        }
        const std::string& v = a->verb;
        bool keyed = v == "query" || v == "add" || v == "delete";
        auto once = [&](bool already) -> std::optional<int> {
            if (already)
                return fail(arg, "given twice");
            return std::nullopt;
        };
        if (opt && keyed && *opt == "v") {
            if (auto r = once(a->name.has_value()))
                return r;
            auto n = take();
            if (!n)
                return fail(arg, "needs a value NAME (/ve is the default value)");
            a->name = *n;
            continue;
        }
        if (opt && keyed && *opt == "ve") {
            if (auto r = once(a->default_value))
                return r;
            a->default_value = true;
            continue;
        }
        if (opt && v == "delete" && *opt == "va") {
            a->all_values = true;
            continue;
        }
        if (opt && v == "query" && *opt == "s") {
            a->recursive = true;
            continue;
        }
        if (opt && v == "add" && (*opt == "t" || *opt == "d" || *opt == "s")) {
            auto& slot = *opt == "t" ? a->type : *opt == "d" ? a->data : a->separator;
            if (auto r = once(slot.has_value()))
                return r;
            auto n = take();
            if (!n)
                return fail(arg, *opt == "t"   ? "needs a TYPE"
                                 : *opt == "d" ? "needs DATA"
                                               : "needs a SEPARATOR");
            slot = *n;
            continue;
        }
        if (opt && (v == "add" || v == "delete") && *opt == "f") {
            a->force = true;
            continue;
        }
        if (opt && v == "export" && *opt == "y") {
            a->yes = true;
            continue;
        }
        if (opt) {
            const char* const missing[] = {"f", "k", "d",  "c",      "e",
                                           "t", "z", "se", "reg:32", "reg:64"};
            for (const char* m : missing)
                if (*opt == m)
                    return fail(arg, "this reg.exe option is not provided for " + upper(v) +
                                         " (see qxreg --help)");
            // A path may start with a slash: only a dash marks an unknown option.
            if (arg[0] == '-')
                return fail(arg, std::string("unknown option; usage: ") + usage_of(v));
        }
        a->positional.push_back(arg);
    }
    if (help) {
        if (const char* u = a->verb.empty() ? nullptr : usage_of(a->verb))
            std::cout << "Usage: " << u << "\n\nSee qxreg --help for the arguments and options.\n";
        else
            std::cout << kHelp;
        return 0;
    }
    if (a->verb.empty())
        return fail("qxreg", "no COMMAND given (QUERY, ADD, DELETE, IMPORT or EXPORT; see "
                             "qxreg --help)");
    std::size_t want = a->verb == "export" ? 2 : 1;
    const char* u = usage_of(a->verb);
    if (a->positional.size() < want)
        return fail(a->verb, std::string(want == 2 && a->positional.size() == 1 ? "FILE missing"
                                         : a->verb == "import"                  ? "FILE missing"
                                                                                : "KEY missing") +
                                 "; usage: " + u);
    if (a->positional.size() > want)
        return fail(a->positional[want], std::string("unexpected argument; usage: ") + u);
    if (a->name && a->default_value)
        return fail("/v", "can't be used with /ve");
    if (a->all_values && a->has_value())
        return fail("/va", "can't be used with /v or /ve");
    return std::nullopt;
}

int run(int argc, char** argv) {
    Args a;
    std::string registry;
    if (auto status = parse_args(argc, argv, &a, &registry))
        return *status;
    if (!registry.empty())
        qx::registry::use_file(registry);
    // A registry file this process can't use is said as it is before anything else.
    bool reads_only = a.verb == "query" || a.verb == "export";
    std::string why;
    if (qx::registry::check_file(reads_only ? qx::registry::Use::Read : qx::registry::Use::Write,
                                 &why) != ERROR_SUCCESS)
        return fail(a.positional[0], why);
    if (a.verb == "import")
        return import_file(a.positional[0]);
    Target t;
    subject = a.positional[0];
    if (auto why = parse_key(a.positional[0], &t))
        return fail(a.positional[0], *why);
    subject = t.shown;
    if (a.verb == "query")
        return query(t, a);
    if (a.verb == "add")
        return add(t, a);
    if (a.verb == "delete")
        return remove(t, a);
    return export_file(t, a.positional[1], a.yes);
}

} // namespace

int main(int argc, char** argv) {
    qxtool::ignore_file_size_signal();
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return fail(subject, "not enough memory");
    } catch (const std::exception& e) {
        return fail(subject, e.what());
    } catch (...) {
        return fail(subject, "unexpected failure");
    }
}
