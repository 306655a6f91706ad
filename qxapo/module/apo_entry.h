// The APO entries: one key per APO under HKEY_CLASSES_ROOT\AudioEngine\AudioProcessingObjects,
// named by its CLSID and holding the values of its registration properties, through which the
// audio engine finds it.
#pragma once

#include "qxapo/platform.h"

namespace qxapo::module {

// The parent key, below HKEY_CLASSES_ROOT; created when missing, never deleted.
inline constexpr const WCHAR* kApoParentKey = QXW("AudioEngine\\AudioProcessingObjects");

// Rebuilds the entry of record->clsid from the record. The record holds
// record->u32NumAPOInterfaces interface identifiers one after another from iidAPOInterfaceList.
// The first failing write ends it; what was written before stays.
HRESULT RegisterApoEntry(const APO_REG_PROPERTIES* record);

// Deletes the entry of clsid (0x80070002 when it does not exist); the parent key stays.
HRESULT UnregisterApoEntry(REFCLSID clsid);

} // namespace qxapo::module
