// Reading the compiled type-library format ("MSFT"). The file is untrusted: every offset and
// count it holds is checked before it is followed, and nothing is read outside the bytes given.
//
// Layout: a fixed header, one offset per type description, a directory of fifteen segments, then
// the segments. Type descriptions are fixed-size records in the type-info segment; their members
// live in blocks elsewhere in the file. Names, strings and GUIDs are offsets into their segments.
#include <cstring>
#include <set>

#include "typelib_data.h"

namespace qx::oleaut {
namespace {

constexpr std::uint32_t kMagic = 0x5446534D; // "MSFT"
constexpr std::size_t kHeaderSize = 0x54;
// run() multiplies the type count by this size to bound it, and type_info() checks that a whole
// record of this size fits before it reads any field.
constexpr std::size_t kTypeInfoSize = 0x64;
constexpr int kSegments = 15;
// The outermost type has depth 0, so depth 32 is still accepted and 33 fails. Without the limit,
// an entry that points back to itself would recurse until the stack ran out.
constexpr int kNestingLimit = 32;
// When this bit is set in the header's flags, one extra 4-byte word sits between the header and
// the offset table, so the table starts at 0x58 instead of 0x54.
constexpr std::uint32_t kHelpDllFlag = 0x100;

// The order is that of the directory in the file: segments() fills seg_ by position, and these
// names index it. The directory has more entries than there are names here.
enum Segment {
    kTypeInfoTab,
    kImpInfo,
    kImpFiles,
    kRefTab,
    kGuidHashTab,
    kGuidTab,
    kNameHashTab,
    kNameTab,
    kStringTab,
    kTypeDescTab,
    kArrayDescTab,
    kCustDataTab,
    kCustDataGuidTab,
};

// A bounded view of the file or of one of its segments.
class View {
  public:
    View() = default;
    View(const BYTE* p, std::size_t n) : p_(p), n_(n) {}
    std::size_t size() const { return n_; }
    // Written as a subtraction so that a huge offset or length cannot wrap around, as off + len
    // could. With 10 bytes, offset 8 and length 2 pass and length 3 fails; an empty range at the
    // very end passes.
    bool has(std::uint64_t off, std::uint64_t len) const { return off <= n_ && len <= n_ - off; }
    // A failed read leaves v as it was, so callers set a default first or check the result. The
    // copy through memcpy lets the offset be unaligned.
    bool i32(std::uint64_t off, std::int32_t& v) const {
        if (!has(off, 4))
            return false;
        std::memcpy(&v, p_ + off, 4);
        return true;
    }
    bool u32(std::uint64_t off, std::uint32_t& v) const {
        std::int32_t s = 0;
        if (!i32(off, s))
            return false;
        v = static_cast<std::uint32_t>(s);
        return true;
    }
    bool i16(std::uint64_t off, std::int16_t& v) const {
        if (!has(off, 2))
            return false;
        std::memcpy(&v, p_ + off, 2);
        return true;
    }
    // Gives a pointer into the caller's buffer, not a copy, so it lives only as long as that
    // buffer.
    bool bytes(std::uint64_t off, std::uint64_t len, const BYTE*& out) const {
        if (!has(off, len))
            return false;
        out = p_ + off;
        return true;
    }
    // Does no check of its own: the caller must have passed the same range to has() first, or the
    // new view would reach outside the bytes.
    View sub(std::uint64_t off, std::uint64_t len) const { return View(p_ + off, len); }

  private:
    const BYTE* p_ = nullptr;
    std::size_t n_ = 0;
};

// Single-byte text of the library's code page; the libraries we read hold ASCII.
std::u16string widen(const BYTE* p, std::size_t n) {
    std::u16string s;
    s.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char16_t>(p[i]));
    return s;
}

// run() drives the rest in a fixed order: header, segment directory, imports, then each type with
// its members. The helpers for names, strings, GUIDs and types read from seg_, so they work only
// after segments() has filled it. Results go straight into out_, which is left half filled on
// failure. References to types are gathered in hrefs_ on the way and checked once all types are
// known.
class Reader {
  public:
    Reader(const BYTE* bytes, std::size_t size, LibraryData& out) : file_(bytes, size), out_(out) {}

    HRESULT run();

  private:
    HRESULT segments(std::uint64_t at);
    bool name(std::int32_t off, std::u16string& s) const;
    bool string(std::int32_t off, std::u16string& s) const;
    bool guid(std::int32_t off, GUID& g) const;
    // Gives the index of the new node in out_.nodes. An index stays good when the vector grows,
    // where a pointer would not.
    HRESULT type(std::int32_t ref, int& node, int depth = 0);
    HRESULT href(std::uint32_t ref);
    HRESULT type_info(std::size_t index, std::uint32_t offset, TypeData& t);
    HRESULT members(std::uint32_t memoffset, unsigned nfuncs, unsigned nvars, TypeData& t);
    HRESULT function(View rec, std::int32_t id, std::int32_t name_off, FuncData& f);
    HRESULT variable(View rec, std::int32_t id, std::int32_t name_off, VarData& v);
    HRESULT constant(std::int32_t value, VarData& v);
    HRESULT imports();

    View file_;
    // An absent segment stays an empty view, so reading a number from it fails the bounds check
    // and needs no special case.
    View seg_[kSegments];
    std::int32_t typeinfo_count_ = 0;
    std::vector<std::uint32_t> typeinfo_offsets_;
    // Set by run() from the library's system kind before any type is read, since function() and
    // type_info() divide vtable byte offsets by it.
    unsigned pointer_size_ = 4;
    std::set<std::uint32_t> hrefs_; // every HREFTYPE the library uses, checked at the end
    LibraryData& out_;
};

// Reads the directory that starts at `at`, 16 bytes per entry, of which only the first two words,
// offset and length, are used. Each segment is checked against the file here, so later reads need
// only stay within their segment.
HRESULT Reader::segments(std::uint64_t at) {
    for (int i = 0; i < kSegments; ++i) {
        std::int32_t off = 0, len = 0;
        if (!file_.i32(at + 16 * i, off) || !file_.i32(at + 16 * i + 4, len))
            return TYPE_E_INVDATAREAD;
        if (off == -1 || len == 0) {
            seg_[i] = View();
            continue;
        }
        if (off < 0 || len < 0 ||
            !file_.has(static_cast<std::uint32_t>(off), static_cast<std::uint32_t>(len)))
            return TYPE_E_INVDATAREAD;
        seg_[i] = file_.sub(static_cast<std::uint32_t>(off), static_cast<std::uint32_t>(len));
    }
    return S_OK;
}

// An offset of -1 means no name and succeeds with an empty string; any other negative offset
// fails. The entry holds its length in the low byte of the word at +8 and its text at +12, so a
// name has at most 255 characters.
bool Reader::name(std::int32_t off, std::u16string& s) const {
    s.clear();
    if (off == -1)
        return true;
    const View& v = seg_[kNameTab];
    std::uint32_t len = 0;
    const BYTE* p;
    if (off < 0 || !v.u32(static_cast<std::uint32_t>(off) + 8, len))
        return false;
    len &= 0xFF;
    if (!v.bytes(static_cast<std::uint32_t>(off) + 12, len, p))
        return false;
    s = widen(p, len);
    return true;
}

// Follows the same rule for -1 as name(), but an entry here is a 16-bit length followed directly
// by the text. A negative length is refused before it is widened to unsigned.
bool Reader::string(std::int32_t off, std::u16string& s) const {
    s.clear();
    if (off == -1)
        return true;
    const View& v = seg_[kStringTab];
    std::int16_t len = 0;
    const BYTE* p;
    if (off < 0 || !v.i16(static_cast<std::uint32_t>(off), len) || len < 0 ||
        !v.bytes(static_cast<std::uint32_t>(off) + 2, static_cast<std::uint16_t>(len), p))
        return false;
    s = widen(p, static_cast<std::uint16_t>(len));
    return true;
}

// The offset -1 succeeds and gives the all-zero GUID, so a caller cannot tell it from a stored
// zero GUID.
bool Reader::guid(std::int32_t off, GUID& g) const {
    g = GUID{};
    if (off == -1)
        return true;
    const BYTE* p;
    if (off < 0 || !seg_[kGuidTab].bytes(static_cast<std::uint32_t>(off), 16, p))
        return false;
    std::memcpy(&g.Data1, p, 4);
    std::memcpy(&g.Data2, p + 4, 2);
    std::memcpy(&g.Data3, p + 6, 2);
    std::memcpy(g.Data4, p + 8, 8);
    return true;
}

// A type reference: a base type inline (high bit set, the type in the low 16 bits), or the
// offset of an entry of the type-description segment.
HRESULT Reader::type(std::int32_t ref, int& node, int depth) {
    if (depth > kNestingLimit)
        return TYPE_E_INVDATAREAD;
    TypeNode n;
    const auto uref = static_cast<std::uint32_t>(ref);
    if (uref & 0x80000000u) {
        n.vt = static_cast<VARTYPE>(uref & 0xFFFF);
        // The mask drops modifier bits such as VT_ARRAY and VT_BYREF, so a forbidden base type is
        // caught even when combined with them.
        if ((n.vt & 0xFFF) == VT_PTR || (n.vt & 0xFFF) == VT_SAFEARRAY ||
            (n.vt & 0xFFF) == VT_CARRAY || (n.vt & 0xFFF) == VT_USERDEFINED)
            return TYPE_E_INVDATAREAD; // these need the data of an entry
    } else {
        std::uint32_t head = 0;
        std::int32_t data = 0;
        if (!seg_[kTypeDescTab].u32(uref, head) || !seg_[kTypeDescTab].i32(uref + 4, data))
            return TYPE_E_INVDATAREAD;
        n.vt = static_cast<VARTYPE>(head & 0xFFFF);
        switch (n.vt & 0xFFF) {
        case VT_PTR:
        case VT_SAFEARRAY: {
            int inner;
            HRESULT hr = type(data, inner, depth + 1);
            if (FAILED(hr))
                return hr;
            n.inner = inner;
            break;
        }
        case VT_USERDEFINED:
            n.href = static_cast<HREFTYPE>(data);
            // Only noted here, because the reference may name a type of this library that has not
            // been read yet. run() checks the whole set at the end.
            hrefs_.insert(n.href);
            break;
        case VT_CARRAY: {
            const View& a = seg_[kArrayDescTab];
            std::int32_t elem = 0;
            std::int16_t dims = 0;
            // An array entry starts with its element type and a 16-bit count of dimensions; the
            // bounds follow at +8, 8 bytes each. An array without dimensions is refused.
            if (data < 0 || !a.i32(static_cast<std::uint32_t>(data), elem) ||
                !a.i16(static_cast<std::uint32_t>(data) + 4, dims) || dims <= 0)
                return TYPE_E_INVDATAREAD;
            for (int d = 0; d < dims; ++d) {
                std::uint32_t count = 0;
                std::int32_t lower = 0;
                // Computed in 64 bits so that a large offset cannot wrap back into the segment.
                // Each bound is checked as it is read, so a false dimension count fails at the end
                // of the segment.
                const std::uint64_t at = static_cast<std::uint64_t>(data) + 8 + 8ull * d;
                if (!a.u32(at, count) || !a.i32(at + 4, lower))
                    return TYPE_E_INVDATAREAD;
                n.bounds.push_back(SAFEARRAYBOUND{count, lower});
            }
            int inner;
            HRESULT hr = type(elem, inner, depth + 1);
            if (FAILED(hr))
                return hr;
            n.inner = inner;
            break;
        }
        default:
            break;
        }
    }
    out_.nodes.push_back(std::move(n));
    node = static_cast<int>(out_.nodes.size() - 1);
    return S_OK;
}

HRESULT Reader::href(std::uint32_t ref) {
    hrefs_.insert(ref);
    return S_OK;
}

namespace {

// The constant types held as a 32-bit number: the only ones a number may stand for, inline or
// not. Any other type (an object's above all) would make the number a pointer.
bool is_number_type(VARTYPE t) {
    switch (t) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_BOOL:
    case VT_HRESULT:
        return true;
    default:
        return false;
    }
}

// Cuts the number to the width of its type and then extends it by sign or by zero. For x = 0xFFFF,
// VT_I2 and VT_BOOL give -1 while VT_UI2 gives 65535. The default covers the signed 32-bit types
// and the error codes.
LONGLONG as_number(VARTYPE t, std::int32_t x) {
    switch (t) {
    case VT_I1:
        return static_cast<std::int8_t>(x);
    case VT_UI1:
        return static_cast<std::uint8_t>(x);
    case VT_I2:
    case VT_BOOL:
        return static_cast<std::int16_t>(x);
    case VT_UI2:
        return static_cast<std::uint16_t>(x);
    case VT_UI4:
    case VT_UINT:
        return static_cast<std::uint32_t>(x);
    default:
        return x;
    }
}

} // namespace

// With the high bit set, the value itself is in the word; otherwise the word is an offset into the
// custom-data segment, where a 16-bit type comes first and its data at +2. Numbers end up in
// v.value and strings in v.text.
HRESULT Reader::constant(std::int32_t value, VarData& v) {
    const auto u = static_cast<std::uint32_t>(value);
    if (u & 0x80000000u) {
        // Small constants inline: the type in bits 26-30, the value in the low 26 bits.
        v.value_type = static_cast<VARTYPE>((u >> 26) & 0x1F);
        if (!is_number_type(v.value_type))
            return TYPE_E_UNSUPFORMAT;
        v.value = as_number(v.value_type, static_cast<std::int32_t>(u & 0x03FFFFFFu));
        return S_OK;
    }
    const View& c = seg_[kCustDataTab];
    std::int16_t vt = 0;
    if (!c.i16(u, vt))
        return TYPE_E_INVDATAREAD;
    v.value_type = static_cast<VARTYPE>(vt);
    if (is_number_type(v.value_type)) {
        std::int32_t x = 0;
        if (!c.i32(u + 2ull, x))
            return TYPE_E_INVDATAREAD;
        v.value = as_number(v.value_type, x);
        return S_OK;
    }
    switch (v.value_type) {
    case VT_BSTR: {
        std::int32_t len = 0;
        const BYTE* p;
        // The added offsets are 64-bit, so an offset near the top of the 32-bit range fails the
        // check instead of wrapping to the start. The text length is a 32-bit word at +2 and the
        // text starts at +6.
        if (!c.i32(u + 2ull, len) || len < 0 ||
            !c.bytes(u + 6ull, static_cast<std::uint32_t>(len), p))
            return TYPE_E_INVDATAREAD;
        v.text = widen(p, static_cast<std::uint32_t>(len));
        return S_OK;
    }
    default:
        return TYPE_E_UNSUPFORMAT;
    }
}

// A record is 24 fixed bytes, then optional words, then one default word per parameter if flagged,
// then 12 bytes per parameter. Nothing stores the number of optional words; it follows from the
// size of the record, which members() has already cut to its bounds.
HRESULT Reader::function(View rec, std::int32_t id, std::int32_t name_off, FuncData& f) {
    std::int32_t ret = 0, flags = 0, fkccic = 0;
    std::int16_t slot = 0, nargs = 0, nopt = 0;
    if (!rec.i32(4, ret) || !rec.i32(8, flags) || !rec.i16(12, slot) || !rec.i32(16, fkccic) ||
        !rec.i16(20, nargs) || !rec.i16(22, nopt) || nargs < 0 || nopt < 0 || nopt > nargs)
        return TYPE_E_INVDATAREAD;
    const bool has_defaults = (fkccic & 0x1000) != 0;
    const std::uint64_t params_size = 12ull * nargs + (has_defaults ? 4ull * nargs : 0);
    // Must come before the subtraction below, which is unsigned and would wrap to a huge count for
    // a short record.
    if (rec.size() < 24 + params_size)
        return TYPE_E_INVDATAREAD;
    // With 2 parameters and defaults, params_size is 24 + 8 = 32, so a record of 64 bytes has (64
    // - 24 - 32) / 4 = 2 optional words.
    const std::uint64_t optional = (rec.size() - 24 - params_size) / 4;

    f.memid = id;
    if (!name(name_off, f.name))
        return TYPE_E_INVDATAREAD;
    // Both values are range-checked before they are cast to their enums.
    if ((fkccic & 0x7) > FUNC_DISPATCH || ((fkccic >> 8) & 0xF) >= CC_MAX)
        return TYPE_E_INVDATAREAD;
    f.funckind = static_cast<FUNCKIND>(fkccic & 0x7);
    f.invkind = static_cast<INVOKEKIND>((fkccic >> 3) & 0xF);
    f.callconv = static_cast<CALLCONV>((fkccic >> 8) & 0xF);
    // The file stores the slot as a byte offset into the vtable, and it must fall on a whole
    // pointer. Byte offset 24 becomes slot 3 in a 64-bit library and slot 6 in a 32-bit one.
    if (slot < 0 || slot % static_cast<int>(pointer_size_) != 0)
        return TYPE_E_INVDATAREAD;
    f.vtable_slot = static_cast<SHORT>(slot / static_cast<int>(pointer_size_));
    f.optional_params = nopt;
    f.flags = static_cast<WORD>(flags);
    HRESULT hr = type(ret, f.ret);
    if (FAILED(hr))
        return hr;
    std::int32_t word = 0;
    // The first optional word is the help context and the second the offset of the documentation
    // string. Each is read only if counted, or the default words or parameters behind it would be
    // taken for it.
    if (optional > 0 && rec.i32(24, word))
        f.help_context = static_cast<DWORD>(word);
    if (optional > 1 && rec.i32(28, word) && !string(word, f.doc))
        return TYPE_E_INVDATAREAD;

    // Counted back from the end of the record, which passes over the optional and default words.
    // In a 64-byte record with 2 parameters they start at 40.
    const std::uint64_t params_at = rec.size() - 12ull * nargs;
    for (int i = 0; i < nargs; ++i) {
        std::int32_t ptype = 0, pname = 0, pflags = 0;
        const std::uint64_t at = params_at + 12ull * i;
        if (!rec.i32(at, ptype) || !rec.i32(at + 4, pname) || !rec.i32(at + 8, pflags))
            return TYPE_E_INVDATAREAD;
        ParamData p;
        if (!name(pname, p.name))
            return TYPE_E_INVDATAREAD;
        p.flags = static_cast<USHORT>(pflags);
        hr = type(ptype, p.type);
        if (FAILED(hr))
            return hr;
        f.params.push_back(std::move(p));
    }
    return S_OK;
}

// The first 20 bytes are required; the help context at 20 and the documentation string at 24 are
// read only when the record is long enough to hold them.
HRESULT Reader::variable(View rec, std::int32_t id, std::int32_t name_off, VarData& v) {
    std::int32_t dtype = 0, flags = 0, offs = 0;
    std::int16_t kind = 0;
    if (rec.size() < 20 || !rec.i32(4, dtype) || !rec.i32(8, flags) || !rec.i16(12, kind) ||
        !rec.i32(16, offs))
        return TYPE_E_INVDATAREAD;
    if (kind < VAR_PERINSTANCE || kind > VAR_DISPATCH)
        return TYPE_E_INVDATAREAD;
    v.memid = id;
    v.varkind = static_cast<VARKIND>(kind);
    v.flags = static_cast<WORD>(flags);
    if (!name(name_off, v.name))
        return TYPE_E_INVDATAREAD;
    HRESULT hr = type(dtype, v.type);
    if (FAILED(hr))
        return hr;
    // The same word has two meanings: for a constant it is the encoded value or its offset, for
    // other variables the plain offset stored in v.offset.
    if (v.varkind == VAR_CONST) {
        hr = constant(offs, v);
        if (FAILED(hr))
            return hr;
    } else {
        v.offset = static_cast<ULONG>(offs);
    }
    std::int32_t word = 0;
    if (rec.size() >= 24 && rec.i32(20, word))
        v.help_context = static_cast<DWORD>(word);
    if (rec.size() >= 28 && rec.i32(24, word) && !string(word, v.doc))
        return TYPE_E_INVDATAREAD;
    return S_OK;
}

// A member block: the size of its records, the records, then per member its id, its name and
// the offset of its record (functions first, then variables).
HRESULT Reader::members(std::uint32_t memoffset, unsigned nfuncs, unsigned nvars, TypeData& t) {
    const unsigned n = nfuncs + nvars;
    std::int32_t total = 0;
    if (!file_.i32(memoffset, total) || total < 0)
        return TYPE_E_INVDATAREAD;
    const std::uint64_t base = memoffset + 4ull;
    // One check covers the records and the three arrays behind them, 4 + 4 + 4 bytes per member,
    // before any of them is used.
    if (!file_.has(base, static_cast<std::uint64_t>(total) + 12ull * n))
        return TYPE_E_INVDATAREAD;
    const View records = file_.sub(base, static_cast<std::uint32_t>(total));
    const std::uint64_t ids = base + static_cast<std::uint32_t>(total);
    const std::uint64_t names = ids + 4ull * n;
    const std::uint64_t offsets = names + 4ull * n;
    for (unsigned i = 0; i < n; ++i) {
        std::int32_t id = 0, name_off = 0, rec_off = 0;
        std::uint32_t info = 0;
        if (!file_.i32(ids + 4ull * i, id) || !file_.i32(names + 4ull * i, name_off) ||
            !file_.i32(offsets + 4ull * i, rec_off) || rec_off < 0 ||
            !records.u32(static_cast<std::uint32_t>(rec_off), info))
            return TYPE_E_INVDATAREAD;
        // The low half of a record's first word is its size. Parsing gets a view of just that
        // size, so a short record cannot read into its neighbour.
        const std::uint32_t rec_size = info & 0xFFFF;
        if (!records.has(static_cast<std::uint32_t>(rec_off), rec_size))
            return TYPE_E_INVDATAREAD;
        const View rec = records.sub(static_cast<std::uint32_t>(rec_off), rec_size);
        HRESULT hr;
        if (i < nfuncs) {
            FuncData f;
            hr = function(rec, id, name_off, f);
            t.funcs.push_back(std::move(f));
        } else {
            VarData v;
            hr = variable(rec, id, name_off, v);
            t.vars.push_back(std::move(v));
        }
        // The failed member is already in the list at this point; that does no harm, as
        // parse_type_lib() discards the whole library on failure.
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT Reader::type_info(std::size_t index, std::uint32_t offset, TypeData& t) {
    const View& tab = seg_[kTypeInfoTab];
    if (!tab.has(offset, kTypeInfoSize))
        return TYPE_E_INVDATAREAD;
    const View r = tab.sub(offset, kTypeInfoSize);
    std::int32_t kind = 0, memoffset = 0, elements = 0, posguid = 0, flags = 0, name_off = 0,
                 version = 0, doc = 0, help = 0, size = 0, datatype1 = 0;
    std::int16_t impls = 0, vft = 0;
    // The results of these reads are not tested because the whole record was checked above.
    // `elements` packs both member counts, and the meaning of `datatype1` depends on the kind of
    // type.
    r.i32(0x00, kind);
    r.i32(0x04, memoffset);
    r.i32(0x18, elements);
    r.i32(0x2C, posguid);
    r.i32(0x30, flags);
    r.i32(0x34, name_off);
    r.i32(0x38, version);
    r.i32(0x3C, doc);
    r.i32(0x44, help);
    r.i16(0x4C, impls);
    r.i16(0x4E, vft);
    r.i32(0x50, size);
    r.i32(0x54, datatype1);

    if ((kind & 0xF) >= TKIND_MAX || impls < 0 || vft < 0 || size < 0)
        return TYPE_E_INVDATAREAD;
    t.kind = static_cast<TYPEKIND>(kind & 0xF);
    t.alignment = static_cast<WORD>((kind >> 11) & 0x1F);
    t.flags = static_cast<WORD>(flags);
    // The low half is the major version and the high half the minor: 0x00020001 is version 1.2.
    t.major = static_cast<WORD>(version & 0xFFFF);
    t.minor = static_cast<WORD>((static_cast<std::uint32_t>(version) >> 16) & 0xFFFF);
    t.size = static_cast<ULONG>(size);
    t.help_context = static_cast<DWORD>(help);
    if (vft % static_cast<int>(pointer_size_) != 0)
        return TYPE_E_INVDATAREAD;
    t.vtable_slots = static_cast<WORD>(vft / static_cast<int>(pointer_size_));
    if (!guid(posguid, t.guid) || !name(name_off, t.name) || !string(doc, t.doc))
        return TYPE_E_INVDATAREAD;

    switch (t.kind) {
    case TKIND_ALIAS: {
        HRESULT hr = type(datatype1, t.alias);
        if (FAILED(hr))
            return hr;
        break;
    }
    case TKIND_COCLASS: {
        // The implemented interfaces: a chain of records in the reference segment.
        std::int32_t at = datatype1;
        // The count of interfaces, not the chain, ends the loop, so a chain that runs in a circle
        // still stops. The link of the last record is not followed and may hold anything.
        for (int i = 0; i < impls; ++i) {
            std::int32_t ref = 0, iflags = 0, next = 0;
            if (at < 0 || !seg_[kRefTab].i32(static_cast<std::uint32_t>(at), ref) ||
                !seg_[kRefTab].i32(static_cast<std::uint32_t>(at) + 4, iflags) ||
                !seg_[kRefTab].i32(static_cast<std::uint32_t>(at) + 12, next))
                return TYPE_E_INVDATAREAD;
            href(static_cast<std::uint32_t>(ref));
            t.impls.push_back(ImplData{static_cast<HREFTYPE>(ref), iflags});
            at = next;
        }
        break;
    }
    case TKIND_INTERFACE:
    case TKIND_DISPATCH:
        // One base at most: the interface it derives from.
        if (impls > 1)
            return TYPE_E_INVDATAREAD;
        if (impls == 1) {
            if (datatype1 == -1)
                return TYPE_E_INVDATAREAD;
            href(static_cast<std::uint32_t>(datatype1));
            t.impls.push_back(ImplData{static_cast<HREFTYPE>(datatype1), 0});
        }
        break;
    default:
        if (impls != 0)
            return TYPE_E_INVDATAREAD;
        break;
    }

    // For example, 0x00020003 means 3 functions and 2 variables. The block offset is looked at
    // only when there are members, so a type without any may leave it invalid.
    const unsigned nfuncs = static_cast<std::uint32_t>(elements) & 0xFFFF;
    const unsigned nvars = (static_cast<std::uint32_t>(elements) >> 16) & 0xFFFF;
    if (nfuncs + nvars > 0) {
        if (memoffset < 0)
            return TYPE_E_INVDATAREAD;
        HRESULT hr = members(static_cast<std::uint32_t>(memoffset), nfuncs, nvars, t);
        if (FAILED(hr))
            return hr;
    }
    // A reference to a type of this library is the byte offset of its record in the type-info
    // segment, so this maps that offset to the position in out_.types.
    out_.local_refs[static_cast<HREFTYPE>(offset)] = static_cast<int>(index);
    return S_OK;
}

// The other libraries this one refers to, and the entries that name their types.
HRESULT Reader::imports() {
    const View& files = seg_[kImpFiles];
    std::map<std::uint32_t, int> file_index;
    for (std::uint64_t at = 0; at + 14 <= files.size();) {
        std::int32_t g = 0, lcid = 0, version = 0;
        std::int16_t len_field = 0;
        files.i32(at, g);
        files.i32(at + 4, lcid);
        files.i32(at + 8, version);
        files.i16(at + 12, len_field);
        // The length sits above the two low bits: a field of 0x2D gives 11. The cast to unsigned
        // keeps a set top bit from being spread by the shift.
        const std::uint32_t len = static_cast<std::uint16_t>(len_field) >> 2;
        const BYTE* p;
        if (!files.bytes(at + 14, len, p))
            return TYPE_E_INVDATAREAD;
        ImportFileData f;
        if (!guid(g, f.libid))
            return TYPE_E_INVDATAREAD;
        f.lcid = static_cast<LCID>(lcid);
        f.major = static_cast<WORD>(version & 0xFFFF);
        f.minor = static_cast<WORD>((static_cast<std::uint32_t>(version) >> 16) & 0xFFFF);
        f.name = widen(p, len);
        file_index[static_cast<std::uint32_t>(at)] = static_cast<int>(out_.files.size());
        out_.files.push_back(std::move(f));
        // Entries are padded to 4 bytes: one at 0 with an 11-character name ends at 25, and the
        // next starts at 28. Each step moves forward by at least 14 bytes, so the loop ends.
        at = (at + 14 + len + 3) & ~std::uint64_t{3};
    }

    const View& infos = seg_[kImpInfo];
    for (std::uint64_t at = 0; at + 12 <= infos.size(); at += 12) {
        std::int32_t flags = 0, file_off = 0, g = 0;
        infos.i32(at, flags);
        infos.i32(at + 4, file_off);
        infos.i32(at + 8, g);
        auto f = file_index.find(static_cast<std::uint32_t>(file_off));
        if (f == file_index.end())
            return TYPE_E_INVDATAREAD;
        ImportData d;
        d.file = f->second;
        // An imported type is found in its library either by GUID or by index; the third word of
        // the entry is read as one or the other by this flag.
        d.by_guid = (flags & 0x10000) != 0;
        if (d.by_guid) {
            if (!guid(g, d.guid))
                return TYPE_E_INVDATAREAD;
        } else {
            if (g < 0)
                return TYPE_E_INVDATAREAD;
            d.index = g;
        }
        // The key is the entry's offset with the lowest bit set, so the entry at 12 answers to
        // reference 13. run() looks references up under this same key.
        out_.imports[static_cast<HREFTYPE>(at | 1)] = d;
    }
    return S_OK;
}

HRESULT Reader::run() {
    std::uint32_t magic = 0, magic2 = 0, varflags = 0, version = 0, libflags = 0;
    std::int32_t posguid = 0, lcid = 0, help = 0, helpcontext = 0, name_off = 0, helpfile = 0;
    // Input too short for the magic or with another one is reported as not a type library; a file
    // that starts correctly but is cut off gets the corrupt-data error below.
    if (!file_.u32(0, magic) || magic != kMagic)
        return TYPE_E_CANTLOADLIBRARY;
    if (!file_.has(0, kHeaderSize))
        return TYPE_E_INVDATAREAD;
    file_.u32(0x04, magic2);
    file_.i32(0x08, posguid);
    file_.i32(0x0C, lcid);
    file_.u32(0x14, varflags);
    file_.u32(0x18, version);
    file_.u32(0x1C, libflags);
    file_.i32(0x20, typeinfo_count_);
    file_.i32(0x24, help);
    file_.i32(0x2C, helpcontext);
    file_.i32(0x38, name_off);
    file_.i32(0x3C, helpfile);
    if (magic2 != 0x00010002)
        return TYPE_E_UNSUPFORMAT;
    if (typeinfo_count_ < 0)
        return TYPE_E_INVDATAREAD;

    if ((varflags & 0xF) > SYS_WIN64)
        return TYPE_E_INVDATAREAD;
    const SYSKIND syskind = static_cast<SYSKIND>(varflags & 0xF);
    pointer_size_ = syskind == SYS_WIN64 ? 8 : 4;

    std::uint64_t at = kHeaderSize + ((varflags & kHelpDllFlag) ? 4 : 0);
    // Covers both the offset table and the directory behind it: for 2 types, 8 + 240 bytes. It
    // also stops a false count before the loop below stores any offsets.
    if (!file_.has(at, 4ull * static_cast<std::uint32_t>(typeinfo_count_) + 16ull * kSegments))
        return TYPE_E_INVDATAREAD;
    for (std::int32_t i = 0; i < typeinfo_count_; ++i) {
        std::uint32_t off = 0;
        file_.u32(at + 4ull * i, off);
        typeinfo_offsets_.push_back(off);
    }
    at += 4ull * static_cast<std::uint32_t>(typeinfo_count_);
    HRESULT hr = segments(at);
    if (FAILED(hr))
        return hr;
    // Each type description has a record of its own: a count beyond the records is corrupt,
    // and would have a small file make a huge library in memory.
    if (static_cast<std::uint64_t>(typeinfo_count_) * kTypeInfoSize > seg_[kTypeInfoTab].size())
        return TYPE_E_INVDATAREAD;

    out_.attr.syskind = syskind;
    out_.attr.lcid = static_cast<LCID>(lcid);
    out_.attr.wMajorVerNum = static_cast<WORD>(version & 0xFFFF);
    out_.attr.wMinorVerNum = static_cast<WORD>(version >> 16);
    out_.attr.wLibFlags = static_cast<WORD>(libflags);
    out_.help_context = static_cast<DWORD>(helpcontext);
    if (!guid(posguid, out_.attr.guid) || !name(name_off, out_.name) || !string(help, out_.doc) ||
        !string(helpfile, out_.help_file))
        return TYPE_E_INVDATAREAD;

    hr = imports();
    if (FAILED(hr))
        return hr;
    // Sized once, before the loop, so the reference handed to type_info() stays valid while that
    // type is filled.
    out_.types.resize(static_cast<std::size_t>(typeinfo_count_));
    for (std::size_t i = 0; i < out_.types.size(); ++i) {
        hr = type_info(i, typeinfo_offsets_[i], out_.types[i]);
        if (FAILED(hr))
            return hr;
    }
    // Every reference must name a type of this library or an entry of an imported one.
    for (std::uint32_t ref : hrefs_) {
        // This has to wait until the loop above is done, as local_refs is complete only then and a
        // type may refer to one later in the table.
        if (!out_.local_refs.count(ref) && !out_.imports.count(ref))
            return TYPE_E_INVDATAREAD;
    }
    return S_OK;
}

} // namespace

// The result is all or nothing: `out` is cleared first and again on failure, so a caller does not
// see a partly read library. Text and GUIDs are copied, so the bytes need to live only for this
// call.
HRESULT parse_type_lib(const BYTE* bytes, std::size_t size, LibraryData& out) {
    out = LibraryData{};
    if (!bytes)
        return TYPE_E_CANTLOADLIBRARY;
    Reader reader(bytes, size, out);
    HRESULT hr = reader.run();
    if (FAILED(hr))
        out = LibraryData{};
    return hr;
}

} // namespace qx::oleaut
