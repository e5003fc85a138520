#pragma once

// The dialog that follows a sign-in refused for lack of a free device seat: the user picks one of
// the account's other devices to remove, and the sign-in goes on.

#include "app/account/device_limit_prompt.h"
#include "app/screens/account/sign_in_session_port.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QButtonGroup;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zavro {

class AppLocalizations;

struct DeviceLimitEntry {
    QString deviceId;
    QString title;
    QString subtitle;  // empty: none shown
};

class DeviceLimitDialogState : public QObject {
    Q_OBJECT
public:
    // `unknownDevice` titles devices without a name.
    DeviceLimitDialogState(SignInSessionPort& session, const DeviceLimitPrompt& prompt,
                           QString unknownDevice, QString fallbackError, QObject* parent = nullptr);

    // Taken once: the account's devices except this one.
    const QList<DeviceLimitEntry>& devices() const { return m_devices; }
    int effectiveLimit() const { return m_effectiveLimit; }
    bool busy() const { return m_busy; }
    const QString& selected() const { return m_selected; }
    const std::optional<QString>& errorText() const { return m_errorText; }
    bool canCancel() const { return !m_busy; }
    bool canConfirm() const { return !m_busy && !m_selected.isEmpty(); }

    void select(const QString& deviceId);
    // True when the device was removed and the sign-in applied.
    QCoro::Task<bool> removeAndContinue();

signals:
    void changed();
    void finished(bool result);

private:
    SignInSessionPort* m_session;
    QList<DeviceLimitEntry> m_devices;
    int m_effectiveLimit = 0;
    QString m_fallbackError;
    bool m_busy = false;
    QString m_selected;
    std::optional<QString> m_errorText;
};

// The dialog's content; the root navigator shows it, not dismissible.
class DeviceLimitDialog : public QWidget {
    Q_OBJECT
public:
    DeviceLimitDialog(SignInSessionPort& session, const DeviceLimitPrompt& prompt,
                      const AppLocalizations& l10n, QWidget* parent = nullptr);
    DeviceLimitDialogState& state() { return *m_state; }
    // Closes its route with true or false.
    void close(bool result);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();

    DeviceLimitDialogState* m_state;
    QButtonGroup* m_group;
    QLabel* m_error;
    QPushButton* m_cancel;
    QPushButton* m_confirm;
    QWidget* m_spinner;
};

}  // namespace zavro
