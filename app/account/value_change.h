#pragma once

// The account stores' observable values notify only on a change.

#include <utility>

namespace zavro {

// Stores `value` and answers true when it differs from what `field` held.
template <class T>
bool replaceIfChanged(T& field, T value) {
    if (field == value) return false;
    field = std::move(value);
    return true;
}

}  // namespace zavro
