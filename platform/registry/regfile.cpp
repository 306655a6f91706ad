// .reg files: parsing, applying in one transaction, and writing from one snapshot.
#include "qxplat/regfile.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>

#include "ops.h"
#include "qxplat/strings.h"

namespace qx::registry {

using namespace detail;

void use_file(const std::string& path) {
    Store::use_file(path);
    drop_all_handles();
}

std::string current_file() {
    return Store::chosen_path();
}

std::string file_problem() {
    return Store::problem();
}

void set_timeout(std::chrono::milliseconds t) {
    Store::set_timeout(t);
}

LSTATUS delete_all_values(HKEY hkey) {
    return registry_call("qx::registry::delete_all_values", [&](const Call&) -> LSTATUS {
        KeyHandle key;
        if (LSTATUS e = resolve(hkey, &key); e != ERROR_SUCCESS)
            return e;
        if (!(key.access & KEY_SET_VALUE))
            return ERROR_ACCESS_DENIED;
        return in_value_transaction(key.id, [&](Store& s) -> LSTATUS {
            LSTATUS e = ERROR_SUCCESS;
            if (!key_exists(s, key.id, &e))
                return e != ERROR_SUCCESS ? e : ERROR_KEY_DELETED;
            auto q = s.query("DELETE FROM vals WHERE key = ?1");
            q.bind(1, key.id);
            if (int rc = q.step(); rc != SQLITE_DONE)
                return sql_error(rc, true);
            return touch_key(s, key.id);
        });
    });
}

bool split_root(std::u16string_view path, HKEY* root, std::u16string_view* rest) {
    struct Root {
        std::u16string_view long_name, short_name;
        HKEY key;
    };
    const Root roots[] = {
        {u"HKEY_LOCAL_MACHINE", u"HKLM", HKEY_LOCAL_MACHINE},
        {u"HKEY_CURRENT_USER", u"HKCU", HKEY_CURRENT_USER},
        {u"HKEY_CLASSES_ROOT", u"HKCR", HKEY_CLASSES_ROOT},
    };
    auto cut = path.find(u'\\');
    auto head = path.substr(0, cut);
    for (const auto& r : roots) {
        if (equal_nocase(head, r.long_name) || equal_nocase(head, r.short_name)) {
            *root = r.key;
            *rest = cut == std::u16string_view::npos ? std::u16string_view() : path.substr(cut + 1);
            return true;
        }
    }
    return false;
}

namespace {

const char16_t* const kHeader5 = u"Windows Registry Editor Version 5.00";
const char16_t* const kHeader4 = u"REGEDIT4";

std::u16string_view root_long_name(HKEY root) {
    if (root == HKEY_LOCAL_MACHINE)
        return u"HKEY_LOCAL_MACHINE";
    if (root == HKEY_CURRENT_USER)
        return u"HKEY_CURRENT_USER";
    return u"HKEY_CLASSES_ROOT";
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = b < 0x80         ? 1
                        : (b >> 5) == 6  ? 2
                        : (b >> 4) == 14 ? 3
                        : (b >> 3) == 30 ? 4
                                         : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

// Eight-bit text: UTF-8 when it is well-formed, else one character per byte.
std::u16string decode_8bit(std::string_view s) {
    if (valid_utf8(s))
        return qx::from_utf8(s);
    std::u16string out;
    for (char c : s)
        out.push_back(static_cast<unsigned char>(c));
    return out;
}

std::u16string decode(std::string_view bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string out((bytes.size() - 2) / 2, u'\0');
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                           (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
        return out;
    }
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    return decode_8bit(bytes);
}

bool is_space(char16_t c) {
    return c == u' ' || c == u'\t';
}

std::u16string_view trim(std::u16string_view s) {
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

struct Line {
    unsigned number;
    std::u16string text;
};

std::vector<Line> logical_lines(std::u16string_view text) {
    std::vector<Line> raw;
    unsigned n = 1;
    std::size_t i = 0;
    while (i <= text.size()) {
        std::size_t e = i;
        while (e < text.size() && text[e] != u'\r' && text[e] != u'\n')
            ++e;
        raw.push_back({n++, std::u16string(text.substr(i, e - i))});
        if (e >= text.size())
            break;
        i = e + ((text[e] == u'\r' && e + 1 < text.size() && text[e + 1] == u'\n') ? 2 : 1);
    }
    std::vector<Line> out;
    for (std::size_t k = 0; k < raw.size(); ++k) {
        Line l{raw[k].number, std::u16string(trim(raw[k].text))};
        // A hex list goes on after a trailing backslash.
        while (!l.text.empty() && l.text.front() != u'[' && l.text.back() == u'\\' &&
               k + 1 < raw.size()) {
            l.text.pop_back();
            l.text.append(trim(raw[++k].text));
        }
        out.push_back(std::move(l));
    }
    return out;
}

struct Op {
    enum Kind { CreateKey, DeleteKey, SetValue, DeleteValue } kind;
    unsigned line;
    HKEY root;
    std::u16string key; // below the root
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct ParseError {
    unsigned line;
    std::string message;
    LSTATUS code = ERROR_INVALID_DATA; // ERROR_INVALID_PARAMETER: a name or depth past a limit
};

void append_units(std::vector<BYTE>* out, std::u16string_view s) {
    for (char16_t c : s) {
        out->push_back(static_cast<BYTE>(c & 0xFF));
        out->push_back(static_cast<BYTE>(c >> 8));
    }
}

std::optional<std::uint32_t> parse_hex32(std::u16string_view s) {
    if (s.empty() || s.size() > 8)
        return std::nullopt;
    std::uint32_t v = 0;
    for (char16_t c : s) {
        int d = qx::hex_digit(c);
        if (d < 0)
            return std::nullopt;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    return v;
}

// Reads a quoted string starting at s[0] == '"'; returns the text and how much was used.
std::optional<std::u16string> parse_quoted(std::u16string_view s, std::size_t* used) {
    std::u16string out;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] == u'\\') {
            if (i + 1 >= s.size())
                return std::nullopt;
            out.push_back(s[++i]);
        } else if (s[i] == u'"') {
            *used = i + 1;
            return out;
        } else {
            out.push_back(s[i]);
        }
    }
    return std::nullopt;
}

bool rest_is_blank(std::u16string_view s) {
    s = trim(s);
    return s.empty() || s.front() == u';';
}

std::optional<ParseError> check_value_name(unsigned line, std::u16string_view name) {
    if (name.find(u'\0') != name.npos)
        return ParseError{line, "the value name contains a NUL character", ERROR_INVALID_PARAMETER};
    if (name.size() > kMaxValueName)
        return ParseError{line,
                          "the value name has " + std::to_string(name.size()) +
                              " characters; at most " + std::to_string(kMaxValueName) +
                              " are allowed",
                          ERROR_INVALID_PARAMETER};
    return std::nullopt;
}

std::optional<ParseError> parse_value(const Line& l, bool v4, HKEY root, const std::u16string& key,
                                      std::vector<Op>* ops) {
    std::u16string_view s = l.text;
    Op op{Op::SetValue, l.number, root, key, {}, REG_NONE, {}};
    std::size_t used = 0;
    if (s.front() == u'@') {
        used = 1;
    } else {
        auto name = parse_quoted(s, &used);
        if (!name)
            return ParseError{l.number, "unterminated value name"};
        if (auto e = check_value_name(l.number, *name))
            return e;
        op.name = std::move(*name);
    }
    s = trim(s.substr(used));
    if (s.empty() || s.front() != u'=')
        return ParseError{l.number, "expected '=' after the value name"};
    s = trim(s.substr(1));
    if (s == u"-") {
        op.kind = Op::DeleteValue;
        ops->push_back(std::move(op));
        return std::nullopt;
    }
    if (!s.empty() && s.front() == u'"') {
        auto text = parse_quoted(s, &used);
        if (!text || !rest_is_blank(s.substr(used)))
            return ParseError{l.number, "malformed string data"};
        op.type = REG_SZ;
        append_units(&op.data, *text);
        append_units(&op.data, std::u16string_view(u"\0", 1));
        ops->push_back(std::move(op));
        return std::nullopt;
    }
    auto lower = qx::to_utf8(s.substr(0, std::min<std::size_t>(s.size(), 8)));
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("dword:", 0) == 0) {
        auto v = parse_hex32(trim(s.substr(6)));
        if (!v)
            return ParseError{l.number, "a dword needs 1 to 8 hexadecimal digits"};
        op.type = REG_DWORD;
        for (int i = 0; i < 4; ++i)
            op.data.push_back(static_cast<BYTE>(*v >> (8 * i)));
        ops->push_back(std::move(op));
        return std::nullopt;
    }
    if (lower.rfind("hex", 0) != 0)
        return ParseError{l.number, "unknown data form"};
    s.remove_prefix(3);
    op.type = REG_BINARY;
    if (!s.empty() && s.front() == u'(') {
        auto close = s.find(u')');
        auto t = close == s.npos ? std::nullopt : parse_hex32(s.substr(1, close - 1));
        if (!t)
            return ParseError{l.number, "malformed hex(type)"};
        op.type = *t;
        s.remove_prefix(close + 1);
    }
    if (s.empty() || s.front() != u':')
        return ParseError{l.number, "expected ':' after hex"};
    s.remove_prefix(1);
    if (auto semi = s.find(u';'); semi != s.npos)
        s = s.substr(0, semi);
    s = trim(s);
    std::vector<BYTE> bytes;
    while (!s.empty()) {
        auto comma = s.find(u',');
        auto item = trim(s.substr(0, comma));
        if (item.size() < 1 || item.size() > 2)
            return ParseError{l.number, "malformed hex byte list"};
        auto v = parse_hex32(item);
        if (!v)
            return ParseError{l.number, "malformed hex byte list"};
        bytes.push_back(static_cast<BYTE>(*v));
        if (comma == s.npos)
            break;
        s = trim(s.substr(comma + 1));
        if (s.empty())
            return ParseError{l.number, "hex byte list ends with a comma"};
    }
    if (v4 && (op.type == REG_SZ || op.type == REG_EXPAND_SZ || op.type == REG_MULTI_SZ)) {
        // The older format keeps strings as eight-bit text.
        auto text = decode_8bit(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        bytes.clear();
        append_units(&bytes, text);
    }
    op.data = std::move(bytes);
    ops->push_back(std::move(op));
    return std::nullopt;
}

// The platform's limits, said with the line they are broken on.
std::optional<ParseError> check_key_path(unsigned line, HKEY root, std::u16string_view rest) {
    std::vector<std::u16string_view> parts;
    if (split_path(rest, &parts) == ERROR_SUCCESS) {
        int depth = static_cast<int>(parts.size()) + (root == HKEY_CLASSES_ROOT ? 2 : 0);
        if (depth <= kMaxDepth)
            return std::nullopt;
        return ParseError{line,
                          "the key is " + std::to_string(depth) +
                              " levels deep; a key can be at most " + std::to_string(kMaxDepth) +
                              " levels below its root",
                          ERROR_INVALID_PARAMETER};
    }
    if (!rest.empty() && rest.back() == u'\\')
        rest.remove_suffix(1);
    std::size_t start = 0;
    for (unsigned n = 1;; ++n) {
        std::size_t end = rest.find(u'\\', start);
        auto part = rest.substr(start, end == rest.npos ? rest.npos : end - start);
        std::string which = "key name " + std::to_string(n) + " of the path";
        if (part.empty())
            return ParseError{line, which + " is empty", ERROR_INVALID_PARAMETER};
        if (part.find(u'\0') != part.npos)
            return ParseError{line, which + " contains a NUL character", ERROR_INVALID_PARAMETER};
        if (part.size() > kMaxKeyName)
            return ParseError{line,
                              which + " has " + std::to_string(part.size()) +
                                  " characters; at most " + std::to_string(kMaxKeyName) +
                                  " are allowed",
                              ERROR_INVALID_PARAMETER};
        if (end == rest.npos)
            return ParseError{line, "bad key path"};
        start = end + 1;
    }
}

std::optional<ParseError> parse(std::u16string_view text, std::vector<Op>* ops) {
    auto lines = logical_lines(text);
    std::size_t k = 0;
    while (k < lines.size() && lines[k].text.empty())
        ++k;
    if (k == lines.size())
        return ParseError{1, "empty file"};
    bool v4 = false;
    if (lines[k].text == kHeader4)
        v4 = true;
    else if (lines[k].text != kHeader5)
        return ParseError{lines[k].number, "not a registry file (unknown header)"};
    std::optional<HKEY> root;
    std::u16string key;
    for (++k; k < lines.size(); ++k) {
        const Line& l = lines[k];
        if (l.text.empty() || l.text.front() == u';')
            continue;
        if (l.text.front() == u'[') {
            auto close = l.text.rfind(u']');
            if (close == std::u16string::npos || !rest_is_blank(l.text.substr(close + 1)))
                return ParseError{l.number, "key line without ']'"};
            std::u16string_view path = std::u16string_view(l.text).substr(1, close - 1);
            bool del = !path.empty() && path.front() == u'-';
            if (del)
                path.remove_prefix(1);
            HKEY r;
            std::u16string_view rest;
            if (!split_root(path, &r, &rest))
                return ParseError{l.number, "unknown root key '" + qx::to_utf8(path) + "'"};
            if (auto e = check_key_path(l.number, r, rest))
                return e;
            if (del) {
                if (rest.empty())
                    return ParseError{l.number, "a root key can't be deleted"};
                ops->push_back({Op::DeleteKey, l.number, r, std::u16string(rest), {}, 0, {}});
                root.reset();
            } else {
                ops->push_back({Op::CreateKey, l.number, r, std::u16string(rest), {}, 0, {}});
                root = r;
                key = std::u16string(rest);
            }
            continue;
        }
        if (l.text.front() == u'"' || l.text.front() == u'@') {
            if (!root)
                return ParseError{l.number, "value outside a key"};
            if (auto e = parse_value(l, v4, *root, key, ops))
                return e;
            continue;
        }
        return ParseError{l.number, "unexpected line"};
    }
    return std::nullopt;
}

std::string describe(LSTATUS e) {
    switch (e) {
    case ERROR_ACCESS_DENIED:
        return "access denied";
    case ERROR_INVALID_PARAMETER:
        return "invalid name";
    case ERROR_CHILD_MUST_BE_VOLATILE:
        return "below a volatile key";
    default:
        return "registry error " + std::to_string(e);
    }
}

} // namespace

LSTATUS import_reg(std::string_view file_bytes, ImportError* error) {
    return registry_call("qx::registry::import_reg", [&](const Call&) -> LSTATUS {
        auto set_error = [&](unsigned line, std::string message, LSTATUS code) {
            if (error)
                *error = {line, std::move(message), code};
            return code;
        };
        std::vector<Op> ops;
        if (auto e = parse(decode(file_bytes), &ops))
            return set_error(e->line, e->message, e->code);
        Session session;
        if (session.error())
            return set_error(0, "can't open the registry", session.error());
        Store& s = session.store();
        Transaction t(s, true);
        if (t.begun() != ERROR_SUCCESS)
            return set_error(0, "can't start a transaction", t.begun());
        for (const auto& op : ops) {
            KeyHandle root;
            resolve(op.root, &root);
            KeyHandle key;
            LSTATUS e = ERROR_SUCCESS;
            switch (op.kind) {
            case Op::CreateKey:
                e = op_create(s, root, op.key, {}, 0, KEY_ALL_ACCESS, &key, nullptr);
                break;
            case Op::DeleteKey:
                e = op_open(s, root, op.key, KEY_ALL_ACCESS, &key);
                if (e == ERROR_SUCCESS)
                    e = op_delete_tree(s, key, true);
                else if (e == ERROR_FILE_NOT_FOUND)
                    e = ERROR_SUCCESS; // deleting what isn't there is no error
                break;
            case Op::SetValue:
            case Op::DeleteValue:
                e = op_open(s, root, op.key, KEY_ALL_ACCESS, &key);
                if (e == ERROR_SUCCESS && op.kind == Op::SetValue)
                    e = op_set_value(s, key, op.name, op.type, op.data.data(), op.data.size());
                else if (e == ERROR_SUCCESS) {
                    e = op_delete_value(s, key, op.name);
                    if (e == ERROR_FILE_NOT_FOUND)
                        e = ERROR_SUCCESS;
                }
                break;
            }
            if (e != ERROR_SUCCESS)
                return set_error(op.line, describe(e), e);
        }
        if (LSTATUS e = t.commit(); e != ERROR_SUCCESS)
            return set_error(0, "can't commit", e);
        return ERROR_SUCCESS;
    });
}

namespace {

class Writer {
  public:
    void line(std::u16string_view s) {
        out_.append(s);
        out_.append(u"\r\n");
    }
    std::u16string& text() { return out_; }

  private:
    std::u16string out_;
};

std::u16string quote(std::u16string_view s) {
    std::u16string out = u"\"";
    for (char16_t c : s) {
        if (c == u'\\' || c == u'"')
            out.push_back(u'\\');
        out.push_back(c);
    }
    out.push_back(u'"');
    return out;
}

// A REG_SZ goes out as a quoted string only when that reads back to the same bytes.
bool plain_string(const Value& v, std::u16string* text) {
    if (v.type != REG_SZ || v.data.size() < 2 || v.data.size() % 2)
        return false;
    std::size_t n = v.data.size() / 2 - 1;
    text->resize(n);
    for (std::size_t i = 0; i <= n; ++i) {
        char16_t c = static_cast<char16_t>(v.data[2 * i] | (v.data[2 * i + 1] << 8));
        if (i == n)
            return c == 0;
        if (c == 0 || c == u'\r' || c == u'\n')
            return false;
        (*text)[i] = c;
    }
    return true;
}

std::u16string format_value(const Value& v) {
    std::u16string head = v.name.empty() ? u"@=" : quote(v.name) + u"=";
    std::u16string text;
    if (plain_string(v, &text))
        return head + quote(text);
    if (v.type == REG_DWORD && v.data.size() == 4) {
        char buf[16];
        std::uint32_t d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) |
                          (static_cast<std::uint32_t>(v.data[3]) << 24);
        std::snprintf(buf, sizeof buf, "dword:%08x", d);
        return head + qx::from_utf8(buf);
    }
    char buf[24];
    if (v.type == REG_BINARY)
        std::snprintf(buf, sizeof buf, "hex:");
    else
        std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
    std::u16string out = head + qx::from_utf8(buf);
    // Lines of at most 80 characters, continued after a backslash with two spaces.
    std::size_t col = out.size();
    for (std::size_t i = 0; i < v.data.size(); ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02x", v.data[i]);
        out.append(qx::from_utf8(b));
        col += 2;
        if (i + 1 < v.data.size()) {
            out.push_back(u',');
            ++col;
            if (col > 76) {
                out.append(u"\\\r\n  ");
                col = 2;
            }
        }
    }
    return out;
}

LSTATUS export_key(Store& s, const KeyHandle& key, const std::u16string& shown, Writer* w) {
    for (char16_t c : shown)
        if (c == u'\r' || c == u'\n')
            return ERROR_INVALID_DATA; // can't be written as a key line
    w->line(u"[" + shown + u"]");
    std::vector<Value> values;
    if (LSTATUS e = op_list_values(s, key, &values); e != ERROR_SUCCESS)
        return e;
    for (const auto& v : values) {
        for (char16_t c : v.name)
            if (c == u'\r' || c == u'\n')
                return ERROR_INVALID_DATA;
        w->line(format_value(v));
    }
    w->line(u"");
    std::vector<std::u16string> subkeys;
    if (LSTATUS e = op_list_subkeys(s, key, &subkeys); e != ERROR_SUCCESS)
        return e;
    for (const auto& name : subkeys) {
        KeyHandle child;
        if (LSTATUS e = op_open(s, key, name, KEY_READ, &child); e != ERROR_SUCCESS)
            return e;
        if (LSTATUS e = export_key(s, child, shown + u"\\" + name, w); e != ERROR_SUCCESS)
            return e;
    }
    return ERROR_SUCCESS;
}

} // namespace

LSTATUS export_reg(std::u16string_view path, std::string* file_bytes) {
    return registry_call("qx::registry::export_reg", [&](const Call&) -> LSTATUS {
        HKEY root_key;
        std::u16string_view rest;
        if (!split_root(path, &root_key, &rest))
            return ERROR_FILE_NOT_FOUND;
        if (!rest.empty() && rest.back() == u'\\')
            rest.remove_suffix(1);
        KeyHandle root;
        resolve(root_key, &root);
        Writer w;
        LSTATUS read = in_read_transaction([&](Store& s) -> LSTATUS {
            KeyHandle key;
            if (LSTATUS e = op_open(s, root, rest, KEY_READ, &key); e != ERROR_SUCCESS)
                return e;
            w.line(kHeader5);
            w.line(u"");
            std::u16string shown(root_long_name(root_key));
            if (!rest.empty())
                shown += u"\\" + std::u16string(rest);
            return export_key(s, key, shown, &w);
        });
        if (read != ERROR_SUCCESS)
            return read;
        const auto& text = w.text();
        file_bytes->assign("\xFF\xFE");
        for (char16_t c : text) {
            file_bytes->push_back(static_cast<char>(c & 0xFF));
            file_bytes->push_back(static_cast<char>(c >> 8));
        }
        return ERROR_SUCCESS;
    });
}

} // namespace qx::registry
