// The module's registrar: applies a registration script (a REGISTRY resource) to the registry in
// register or unregister mode, after putting the replacement values into its text.
//
// The script language, as far as the module's scripts use it:
//   script  := root-block*
//   root    := HKCR | HKEY_CLASSES_ROOT | HKLM | HKEY_LOCAL_MACHINE | HKCU | HKEY_CURRENT_USER
//   block   := root '{' entry* '}'
//   entry   := [NoRemove | ForceRemove] name [= s 'text'] ['{' entry* '}']
//            | val name = s 'text'
// Names and texts are tokens separated by white space, or quoted in single quotes ('' stands
// for '). %NAME% is replaced from the table before parsing (%% stands for %).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qxapo/platform.h"

namespace qxapo::module {

// UTF-16 text in the platform's character type.
using WideString = std::basic_string<WCHAR>;
using WideView = std::basic_string_view<WCHAR>;

struct Replacement {
    WideString name;
    WideString value;
};
using ReplacementTable = std::vector<Replacement>;

enum class ScriptMode { Register, Unregister };

// What a script that cannot be read fails with: its text breaks the rules above, names a
// replacement the table lacks, or nests deeper than kMaxScriptDepth.
inline constexpr HRESULT kScriptSyntaxError = static_cast<HRESULT>(0x80020009); // DISP_E_EXCEPTION
inline constexpr int kMaxScriptDepth = 32;

// Applies script text given as UTF-16. The whole script is read before the registry is touched.
// A root block that fails in register mode is processed again from its start in unregister mode;
// the first error is returned.
HRESULT ApplyScript(WideView text, const ReplacementTable& replacements, ScriptMode mode);

// Reads a script as ApplyScript does, without touching the registry: S_OK when it would be
// applied, kScriptSyntaxError when it breaks the rules.
HRESULT CheckScript(WideView text, const ReplacementTable& replacements);

// Applies the module's REGISTRY resource `id`, single-byte text of the ANSI code page.
HRESULT ApplyScriptResource(HMODULE module, UINT id, const ReplacementTable& replacements,
                            ScriptMode mode);

// Single-byte script text as UTF-16: ASCII as it is, the upper half as code page 1252, the ANSI
// code page of the locale registration runs under.
WideString ScriptText(const BYTE* bytes, std::size_t size);

} // namespace qxapo::module
