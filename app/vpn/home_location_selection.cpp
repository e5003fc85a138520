/*
 * Keeps one program-wide chosen entry and signals when its presence, id or code changes.
 */
#include "app/vpn/home_location_selection.h"

namespace zavro {

HomeLocationSelection& HomeLocationSelection::instance() {
    static HomeLocationSelection selection;
    return selection;
}

void HomeLocationSelection::setSelected(const std::optional<ServerEntry>& entry) {
    const bool same = entry.has_value() == m_selected.has_value() &&
                      (!entry || (entry->id == m_selected->id && entry->code == m_selected->code));
    // Stored even when unchanged, so other fields stay current, and before the signal, so
    // listeners read the new entry.
    m_selected = entry;
    if (!same) emit changed();
}

}  // namespace zavro
