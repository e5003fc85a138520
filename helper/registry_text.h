#pragma once

#include "helper/text_helpers.h"
#include "platform/win/registry.h"

namespace zavro::helper {

// A string or expandable string value (not expanded) of an open key, up to its first NUL;
// empty text for a missing value, another type or a value of at most one byte.
WString ReadRegistryString(win::HKEY key, const WString& valueName);

}  // namespace zavro::helper
