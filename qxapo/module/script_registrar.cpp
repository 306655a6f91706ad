// The module's registrar. The resource text is untrusted input: it is read completely (with a
// bound on nesting) before anything is written, and every failure is a result, never a crash.
#include "qxapo/module/script_registrar.h"

#include <memory>

namespace qxapo::module {
namespace {

// ---- text ----------------------------------------------------------------------------------

bool IsSpace(WCHAR c) {
    return c == QXW(' ') || c == QXW('\t') || c == QXW('\r') || c == QXW('\n');
}

bool EqualNoCase(WideView a, WideView b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        WCHAR x = a[i];
        WCHAR y = b[i];
        if (x >= QXW('a') && x <= QXW('z'))
            x = static_cast<WCHAR>(x - 32);
        if (y >= QXW('a') && y <= QXW('z'))
            y = static_cast<WCHAR>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

// %NAME% becomes the table's value; %% becomes %. Inserted values are not scanned again.
HRESULT Substitute(WideView text, const ReplacementTable& table, WideString& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != QXW('%')) {
            out.push_back(text[i]);
            continue;
        }
        const std::size_t close = text.find(QXW('%'), i + 1);
        if (close == WideView::npos)
            return kScriptSyntaxError;
        const WideView name = text.substr(i + 1, close - i - 1);
        if (name.empty()) {
            out.push_back(QXW('%'));
        } else {
            const Replacement* found = nullptr;
            for (const Replacement& r : table) {
                if (EqualNoCase(r.name, name)) {
                    found = &r;
                    break;
                }
            }
            if (!found)
                return kScriptSyntaxError;
            out += found->value;
        }
        i = close;
    }
    return S_OK;
}

struct Token {
    WideString text;
    bool quoted = false;
    bool Is(WideView word) const { return !quoted && EqualNoCase(text, word); }
};

HRESULT Tokenize(WideView text, std::vector<Token>& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (IsSpace(text[i])) {
            ++i;
        } else if (text[i] == QXW('\'')) {
            Token t;
            t.quoted = true;
            ++i;
            for (;;) {
                if (i >= text.size())
                    return kScriptSyntaxError; // no closing quote
                if (text[i] == QXW('\'')) {
                    if (i + 1 < text.size() && text[i + 1] == QXW('\'')) {
                        t.text.push_back(QXW('\''));
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                t.text.push_back(text[i++]);
            }
            out.push_back(std::move(t));
        } else {
            // A word runs to the next white space: "{", "}" and "=" are words of their own.
            Token t;
            while (i < text.size() && !IsSpace(text[i]))
                t.text.push_back(text[i++]);
            out.push_back(std::move(t));
        }
    }
    return S_OK;
}

// ---- the script as read ----------------------------------------------------------------------

struct Entry {
    bool isValue = false;
    bool noRemove = false;
    bool forceRemove = false;
    WideString name;
    bool hasText = false;
    WideString text;
    std::vector<Entry> children;
};

struct RootBlock {
    HKEY root = nullptr;
    std::vector<Entry> entries;
};

HKEY RootKey(const Token& t) {
    if (t.Is(QXW("HKCR")) || t.Is(QXW("HKEY_CLASSES_ROOT")))
        return HKEY_CLASSES_ROOT;
    if (t.Is(QXW("HKLM")) || t.Is(QXW("HKEY_LOCAL_MACHINE")))
        return HKEY_LOCAL_MACHINE;
    if (t.Is(QXW("HKCU")) || t.Is(QXW("HKEY_CURRENT_USER")))
        return HKEY_CURRENT_USER;
    return nullptr;
}

class Parser {
  public:
    explicit Parser(const std::vector<Token>& tokens) : tokens_(tokens) {}

    HRESULT Script(std::vector<RootBlock>& out) {
        while (pos_ < tokens_.size()) {
            RootBlock block;
            block.root = RootKey(tokens_[pos_]);
            if (!block.root)
                return kScriptSyntaxError;
            ++pos_;
            if (!Take(QXW("{")))
                return kScriptSyntaxError;
            HRESULT hr = Entries(block.entries, 1);
            if (FAILED(hr))
                return hr;
            out.push_back(std::move(block));
        }
        return S_OK;
    }

  private:
    bool AtPunct(WideView p) const {
        return pos_ < tokens_.size() && !tokens_[pos_].quoted && tokens_[pos_].text == p;
    }
    bool Take(WideView p) {
        if (!AtPunct(p))
            return false;
        ++pos_;
        return true;
    }
    // A name or text token: anything but the punctuation.
    const Token* Word() {
        if (pos_ >= tokens_.size() || AtPunct(QXW("{")) || AtPunct(QXW("}")) || AtPunct(QXW("=")))
            return nullptr;
        return &tokens_[pos_++];
    }
    // "= s 'text'"
    HRESULT StringValue(WideString& text) {
        const Token* type = Word();
        if (!type || !type->Is(QXW("s")))
            return kScriptSyntaxError;
        const Token* value = Word();
        if (!value)
            return kScriptSyntaxError;
        text = value->text;
        return S_OK;
    }

    // Entries up to and including the closing brace.
    HRESULT Entries(std::vector<Entry>& out, int depth) {
        if (depth > kMaxScriptDepth)
            return kScriptSyntaxError;
        for (;;) {
            if (pos_ >= tokens_.size())
                return kScriptSyntaxError;
            if (Take(QXW("}")))
                return S_OK;
            Entry e;
            const Token* first = Word();
            if (!first)
                return kScriptSyntaxError;
            if (first->Is(QXW("val"))) {
                e.isValue = true;
                const Token* name = Word();
                if (!name || !Take(QXW("=")))
                    return kScriptSyntaxError;
                e.name = name->text;
                e.hasText = true;
                HRESULT hr = StringValue(e.text);
                if (FAILED(hr))
                    return hr;
                out.push_back(std::move(e));
                continue;
            }
            const Token* name = first;
            if (first->Is(QXW("NoRemove")) || first->Is(QXW("ForceRemove"))) {
                e.noRemove = first->Is(QXW("NoRemove"));
                e.forceRemove = !e.noRemove;
                name = Word();
                if (!name)
                    return kScriptSyntaxError;
            }
            if (name->text.empty() || name->text.find(QXW('\\')) != WideString::npos)
                return kScriptSyntaxError;
            e.name = name->text;
            if (Take(QXW("="))) {
                e.hasText = true;
                HRESULT hr = StringValue(e.text);
                if (FAILED(hr))
                    return hr;
            }
            if (Take(QXW("{"))) {
                HRESULT hr = Entries(e.children, depth + 1);
                if (FAILED(hr))
                    return hr;
            }
            out.push_back(std::move(e));
        }
    }

    const std::vector<Token>& tokens_;
    std::size_t pos_ = 0;
};

// ---- applying it -----------------------------------------------------------------------------

HRESULT FromWin32(LSTATUS rc) {
    return HRESULT_FROM_WIN32(static_cast<unsigned long>(rc));
}

LSTATUS SetText(HKEY key, const WideString* name, const WideString& text) {
    return RegSetValueExW(key, name ? name->c_str() : nullptr, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

HRESULT RegisterEntries(HKEY parent, const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
        if (e.isValue) {
            LSTATUS rc = SetText(parent, &e.name, e.text);
            if (rc != ERROR_SUCCESS)
                return FromWin32(rc);
            continue;
        }
        if (e.forceRemove) {
            LSTATUS rc = RegDeleteTreeW(parent, e.name.c_str());
            if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
                return FromWin32(rc);
        }
        qx::reg_key key;
        LSTATUS rc = RegCreateKeyExW(parent, e.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr);
        if (rc != ERROR_SUCCESS)
            return FromWin32(rc);
        if (e.hasText) {
            rc = SetText(key.get(), nullptr, e.text);
            if (rc != ERROR_SUCCESS)
                return FromWin32(rc);
        }
        HRESULT hr = RegisterEntries(key.get(), e.children);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT UnregisterEntries(HKEY parent, const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
        if (e.isValue) {
            LSTATUS rc = RegDeleteValueW(parent, e.name.c_str());
            if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
                return FromWin32(rc);
            continue;
        }
        DWORD subkeys = 0;
        {
            qx::reg_key key;
            LSTATUS rc = RegOpenKeyExW(parent, e.name.c_str(), 0, KEY_READ | KEY_WRITE, key.put());
            if (rc == ERROR_FILE_NOT_FOUND)
                continue; // skipped with everything listed under it
            if (rc != ERROR_SUCCESS)
                return FromWin32(rc);
            HRESULT hr = UnregisterEntries(key.get(), e.children);
            if (FAILED(hr))
                return hr;
            if (e.noRemove)
                continue;
            rc = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr);
            if (rc != ERROR_SUCCESS)
                return FromWin32(rc);
        }
        // Subkeys the script does not name keep the key alive.
        if (subkeys == 0) {
            LSTATUS rc = RegDeleteKeyW(parent, e.name.c_str());
            if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
                return FromWin32(rc);
        }
    }
    return S_OK;
}

} // namespace

WideString ScriptText(const BYTE* bytes, std::size_t size) {
    // Code page 1252's upper half: 0x80-0x9F differ from Latin-1, the rest match it.
    static constexpr WCHAR kHigh[32] = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    WideString text;
    text.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const BYTE b = bytes[i];
        if (b == 0)
            break; // a terminating zero ends the text
        text.push_back(b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : static_cast<WCHAR>(b));
    }
    return text;
}

namespace {

HRESULT Read(WideView text, const ReplacementTable& replacements, std::vector<RootBlock>& blocks) {
    WideString expanded;
    HRESULT hr = Substitute(text, replacements, expanded);
    if (FAILED(hr))
        return hr;
    std::vector<Token> tokens;
    hr = Tokenize(expanded, tokens);
    if (FAILED(hr))
        return hr;
    return Parser(tokens).Script(blocks);
}

} // namespace

HRESULT CheckScript(WideView text, const ReplacementTable& replacements) {
    std::vector<RootBlock> blocks;
    return Read(text, replacements, blocks);
}

HRESULT ApplyScript(WideView text, const ReplacementTable& replacements, ScriptMode mode) {
    std::vector<RootBlock> blocks;
    HRESULT hr = Read(text, replacements, blocks);
    if (FAILED(hr))
        return hr;

    for (const RootBlock& block : blocks) {
        if (mode == ScriptMode::Register) {
            hr = RegisterEntries(block.root, block.entries);
            if (FAILED(hr)) {
                // The failed block is taken back as far as it got; its own result does not count.
                UnregisterEntries(block.root, block.entries);
                return hr;
            }
        } else {
            hr = UnregisterEntries(block.root, block.entries);
            if (FAILED(hr))
                return hr;
        }
    }
    return S_OK;
}

HRESULT ApplyScriptResource(HMODULE module, UINT id, const ReplacementTable& replacements,
                            ScriptMode mode) {
    HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(id), QXW("REGISTRY"));
    HGLOBAL data = res ? LoadResource(module, res) : nullptr;
    const void* bytes = data ? LockResource(data) : nullptr;
    if (!bytes) {
        const DWORD error = GetLastError();
        QX_TRACE(com, "registration script %u not found (error %lu)", id,
                 static_cast<unsigned long>(error));
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    const WideString text =
        ScriptText(static_cast<const BYTE*>(bytes), SizeofResource(module, res));
    HRESULT hr = ApplyScript(text, replacements, mode);
    if (FAILED(hr))
        QX_TRACE(com, "registration script %u failed in %s mode: 0x%08X", id,
                 mode == ScriptMode::Register ? "register" : "unregister",
                 static_cast<unsigned>(hr));
    return hr;
}

} // namespace qxapo::module
