#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace zavro {

template <typename T>
class SharedTask;

// Analytics facade. This platform has no analytics backend: every call completes at once and
// does nothing.
class AnalyticsService {
public:
    static AnalyticsService& instance();

    // Returns the pending initialisation when one runs, else starts one.
    QCoro::Task<void> initialize();
    QCoro::Task<void> setUserId(std::optional<QString> userId);
    QCoro::Task<void> reset();
    QCoro::Task<void> logEvent(QString name);

    // Number of initialisations started (tests).
    int initializationCount() const { return m_initializations; }

private:
    AnalyticsService() = default;
    QCoro::Task<void> runInitialization();

    std::shared_ptr<SharedTask<void>> m_pending;
    int m_initializations = 0;
};

// Haptic feedback hook: not supported on a desktop.
class AppHaptics {
public:
    static bool isSupported() { return false; }
    // Completes at once; never fails.
    static QCoro::Task<void> tap();
};

}  // namespace zavro
