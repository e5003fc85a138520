#pragma once

// The location the home screen shows as chosen, for the parts of the program that name it
// outside the home (the tray's location line).

#include <QObject>

#include <optional>

#include "app/vpn/server_entry.h"

namespace zavro {

class HomeLocationSelection : public QObject {
    Q_OBJECT
public:
    static HomeLocationSelection& instance();

    const std::optional<ServerEntry>& selected() const { return m_selected; }
    // Emits changed() only when the chosen entry (by id) differs.
    void setSelected(const std::optional<ServerEntry>& entry);

signals:
    void changed();

private:
    std::optional<ServerEntry> m_selected;
};

}  // namespace zavro
