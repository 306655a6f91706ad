// The table of error codes with their names and meanings.
#include "qxplat/error_text.h"

#include <cstdio>

#include "qxplat/regfile.h"

namespace qx {
namespace {

struct Entry {
    long code;
    const char* name;
    const char* meaning;
};

// Every Win32 code the platform returns, with what it means coming from the platform.
constexpr Entry kWin32[] = {
    {ERROR_SUCCESS, "ERROR_SUCCESS", "done"},
    {ERROR_INVALID_FUNCTION, "ERROR_INVALID_FUNCTION", "not a function of this object"},
    {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND", "not found"},
    {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND", "the path was not found"},
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED", "access denied"},
    {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE", "the handle is not open"},
    {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY", "not enough memory"},
    {ERROR_BAD_FORMAT, "ERROR_BAD_FORMAT", "not in the expected format"},
    {ERROR_INVALID_DATA, "ERROR_INVALID_DATA", "the data is invalid"},
    {ERROR_OUTOFMEMORY, "ERROR_OUTOFMEMORY", "not enough memory"},
    {ERROR_NOT_SUPPORTED, "ERROR_NOT_SUPPORTED", "not supported"},
    {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER", "an argument is invalid"},
    {ERROR_CALL_NOT_IMPLEMENTED, "ERROR_CALL_NOT_IMPLEMENTED", "not implemented"},
    {ERROR_INSUFFICIENT_BUFFER, "ERROR_INSUFFICIENT_BUFFER", "the buffer is too small"},
    {ERROR_INVALID_NAME, "ERROR_INVALID_NAME", "the name is invalid"},
    {ERROR_MOD_NOT_FOUND, "ERROR_MOD_NOT_FOUND", "the library was not found"},
    {ERROR_PROC_NOT_FOUND, "ERROR_PROC_NOT_FOUND", "the library lacks the function"},
    {ERROR_ALREADY_EXISTS, "ERROR_ALREADY_EXISTS", "it already exists"},
    {ERROR_BAD_EXE_FORMAT, "ERROR_BAD_EXE_FORMAT", "not a library for this machine"},
    {ERROR_FILENAME_EXCED_RANGE, "ERROR_FILENAME_EXCED_RANGE", "the name is too long"},
    {ERROR_TRANSFER_TOO_LONG, "ERROR_TRANSFER_TOO_LONG", "too much data"},
    {ERROR_MORE_DATA, "ERROR_MORE_DATA", "more data than the buffer holds"},
    {ERROR_NO_MORE_ITEMS, "ERROR_NO_MORE_ITEMS", "no more items"},
    {ERROR_INVALID_FLAGS, "ERROR_INVALID_FLAGS", "the flags are invalid"},
    {ERROR_BADDB, "ERROR_BADDB", "the registry file is damaged"},
    {ERROR_BADKEY, "ERROR_BADKEY", "the registry key is invalid"},
    {ERROR_CANTOPEN, "ERROR_CANTOPEN", "the registry file can't be opened"},
    {ERROR_CANTREAD, "ERROR_CANTREAD", "the registry file can't be read"},
    {ERROR_CANTWRITE, "ERROR_CANTWRITE", "the registry file can't be written (read-only?)"},
    {ERROR_REGISTRY_CORRUPT, "ERROR_REGISTRY_CORRUPT", "the registry file is corrupt"},
    {ERROR_REGISTRY_IO_FAILED, "ERROR_REGISTRY_IO_FAILED",
     "reading or writing the registry file failed (disk full, file too large or failing?)"},
    {ERROR_KEY_DELETED, "ERROR_KEY_DELETED", "the key was deleted"},
    {ERROR_KEY_HAS_CHILDREN, "ERROR_KEY_HAS_CHILDREN", "the key has subkeys"},
    {ERROR_CHILD_MUST_BE_VOLATILE, "ERROR_CHILD_MUST_BE_VOLATILE",
     "a subkey of a volatile key must be volatile"},
    {ERROR_DLL_INIT_FAILED, "ERROR_DLL_INIT_FAILED", "the library's initialization failed"},
    {ERROR_NOT_FOUND, "ERROR_NOT_FOUND", "not found"},
    {ERROR_INTERNAL_ERROR, "ERROR_INTERNAL_ERROR", "an internal error"},
    {ERROR_TIMEOUT, "ERROR_TIMEOUT", nullptr}, // says how long: see describe_error
    {ERROR_DATATYPE_MISMATCH, "ERROR_DATATYPE_MISMATCH", "the value has another type"},
    {ERROR_UNSUPPORTED_TYPE, "ERROR_UNSUPPORTED_TYPE", "the type is not supported"},
    {ERROR_RESOURCE_DATA_NOT_FOUND, "ERROR_RESOURCE_DATA_NOT_FOUND",
     "the library has no resources"},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, "ERROR_RESOURCE_TYPE_NOT_FOUND",
     "the library has no resource of that type"},
    {ERROR_RESOURCE_NAME_NOT_FOUND, "ERROR_RESOURCE_NAME_NOT_FOUND",
     "the library has no resource of that name"},
    {ERROR_RESOURCE_LANG_NOT_FOUND, "ERROR_RESOURCE_LANG_NOT_FOUND",
     "the library has no resource in that language"},
    {ERROR_TRANSACTION_NOT_ACTIVE, "ERROR_TRANSACTION_NOT_ACTIVE", "the transaction has ended"},
    {ERROR_TRANSACTION_ALREADY_ABORTED, "ERROR_TRANSACTION_ALREADY_ABORTED",
     "the transaction was rolled back"},
    {ERROR_TRANSACTION_ALREADY_COMMITTED, "ERROR_TRANSACTION_ALREADY_COMMITTED",
     "the transaction was committed"},
};

struct HrEntry {
    HRESULT hr;
    const char* name;
    const char* meaning;
};

// The platform's own HRESULTs (not Win32 codes in an HRESULT).
const HrEntry kHresults[] = {
    {S_OK, "S_OK", "done"},
    {S_FALSE, "S_FALSE", "done, with nothing to do"},
    {E_NOTIMPL, "E_NOTIMPL", "not implemented"},
    {E_NOINTERFACE, "E_NOINTERFACE", "the object lacks that interface"},
    {E_POINTER, "E_POINTER", "a pointer argument is null"},
    {E_ABORT, "E_ABORT", "aborted"},
    {E_FAIL, "E_FAIL", "failed"},
    {E_UNEXPECTED, "E_UNEXPECTED", "an unexpected failure"},
    {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION", "the class can't be aggregated"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE", "the library lacks the class"},
    {REGDB_E_READREGDB, "REGDB_E_READREGDB", "the class's registration can't be read"},
    {REGDB_E_WRITEREGDB, "REGDB_E_WRITEREGDB", "the class's registration can't be written"},
    {REGDB_E_KEYMISSING, "REGDB_E_KEYMISSING", "a registration key is missing"},
    {REGDB_E_INVALIDVALUE, "REGDB_E_INVALIDVALUE", "a registration value is invalid"},
    {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG", "the class is not registered"},
    {REGDB_E_IIDNOTREG, "REGDB_E_IIDNOTREG", "the interface is not registered"},
    {CO_E_NOTINITIALIZED, "CO_E_NOTINITIALIZED", "COM is not initialized on this thread"},
    {CO_E_DLLNOTFOUND, "CO_E_DLLNOTFOUND", "the class's library was not found"},
    {CO_E_ERRORINDLL, "CO_E_ERRORINDLL", "the class's library is invalid"},
    {CO_E_CLASSSTRING, "CO_E_CLASSSTRING", "not a class id"},
    {CO_E_IIDSTRING, "CO_E_IIDSTRING", "not an interface id"},
    {RPC_E_CHANGED_MODE, "RPC_E_CHANGED_MODE", "COM was initialized in another mode"},
    {STG_E_ACCESSDENIED, "STG_E_ACCESSDENIED", "access denied"},
    {TYPE_E_REGISTRYACCESS, "TYPE_E_REGISTRYACCESS", "the type library's registration failed"},
    {TYPE_E_LIBNOTREGISTERED, "TYPE_E_LIBNOTREGISTERED", "the type library is not registered"},
    {TYPE_E_ELEMENTNOTFOUND, "TYPE_E_ELEMENTNOTFOUND", "not in the type library"},
    {TYPE_E_CANTLOADLIBRARY, "TYPE_E_CANTLOADLIBRARY", "the type library can't be loaded"},
    {TYPE_E_INVALIDSTATE, "TYPE_E_INVALIDSTATE", "the type library is in the wrong state"},
};

const Entry* find(long code) {
    for (const auto& e : kWin32)
        if (e.code == code)
            return &e;
    return nullptr;
}

} // namespace

const char* error_name(long code) {
    const Entry* e = find(code);
    return e ? e->name : nullptr;
}

std::string describe_error(long code) {
    const Entry* e = find(code);
    if (!e)
        return "error " + std::to_string(code);
    std::string out = std::string(e->name) + ": ";
    if (code == ERROR_TIMEOUT)
        return out + "the registry stayed locked by another process for " +
               qx::registry::timeout_text();
    return out + e->meaning;
}

std::string describe_hresult(HRESULT hr) {
    for (const auto& e : kHresults)
        if (e.hr == hr)
            return std::string(e.name) + ": " + e.meaning;
    if ((static_cast<std::uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u)
        return describe_error(static_cast<long>(static_cast<std::uint32_t>(hr) & 0xFFFFu));
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

} // namespace qx
