// Arbitrary bytes as a registration script (a REGISTRY resource): the module's registrar reads
// them as resource text and must accept or refuse them without crashing, overreading or
// recursing without bound. The registry is not touched: the registrar reads a whole script before
// it applies any of it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "qxapo/module/script_registrar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::unique_ptr<BYTE[]> exact(new BYTE[size ? size : 1]);
    if (size)
        std::memcpy(exact.get(), bytes, size);
    static const qxapo::module::ReplacementTable table = {
        {u"APPID", u"{0A21D954-674A-4C09-806E-DB4FBE8F199C}"},
        {u"Module", u"C:\\Program Files\\it''s\\QXAPODll.dll"},
        {u"Module_Raw", u"C:\\Program Files\\it''s\\QXAPODll.dll"}};
    const std::u16string text = qxapo::module::ScriptText(exact.get(), size);
    qxapo::module::CheckScript(text, table);
    return 0;
}
