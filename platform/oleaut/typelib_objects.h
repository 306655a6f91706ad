// The ITypeLib and ITypeInfo objects over a library that was read.
#pragma once

#include <memory>

#include "typelib_data.h"

namespace qx::oleaut {

// A new library object with one reference.
HRESULT create_type_lib(std::shared_ptr<const LibraryData> data, ITypeLib** out);

} // namespace qx::oleaut
