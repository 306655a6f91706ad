// A text dump of a type library through ITypeLib and ITypeInfo alone, built for both targets, so
// that what one platform's reader makes of a library can be compared line by line with the other's.
// Sizes that depend on the pointer size (method-table sizes, method offsets) are given in slots.
#pragma once

#include <string>

#include "qxapo/platform.h"

namespace qxtest {

std::string DumpTypeLib(ITypeLib* lib);

} // namespace qxtest
