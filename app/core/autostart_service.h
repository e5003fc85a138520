#pragma once

// The settings screen's start-with-Windows switch: every change is read back, and no operation
// ever fails; problems come back as a result with an error text.

#include <QString>

#include <qcoro/qcorotask.h>

#include "app/core/windows_autostart.h"

namespace zavro {

struct AutostartResult {
    bool supported = true;
    bool success = false;
    bool enabled = false;
    QString error;

    bool operator==(const AutostartResult&) const = default;
};

class AutostartService {
public:
    explicit AutostartService(WindowsAutostart autostart) : m_autostart(std::move(autostart)) {}

    QCoro::Task<AutostartResult> queryState() const;
    QCoro::Task<AutostartResult> setEnabled(bool enabled) const;

    const WindowsAutostart& autostart() const { return m_autostart; }

private:
    WindowsAutostart m_autostart;
};

}  // namespace zavro
