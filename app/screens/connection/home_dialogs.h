#pragma once

// The three dialogs of the home screen. Each closes its navigator route with true or false
// from its buttons; a dismissal answers nothing.

#include <QString>
#include <QWidget>

namespace zavro {

class AppLocalizations;

// "Allow setup": Cancel answers false, Continue true.
class HelperConsentDialog : public QWidget {
    Q_OBJECT
public:
    explicit HelperConsentDialog(const AppLocalizations& l10n, QWidget* parent = nullptr);
};

// "Turn off another VPN" with the conflict details: OK answers false, Restore true.
class VpnConflictDialog : public QWidget {
    Q_OBJECT
public:
    VpnConflictDialog(const QString& details, const AppLocalizations& l10n,
                      QWidget* parent = nullptr);
    // The whole explanation as shown.
    QString bodyText() const { return m_body; }

private:
    QString m_body;
};

// "Connection is unstable" with the drop message and one OK.
class ConnectionUnstableDialog : public QWidget {
    Q_OBJECT
public:
    ConnectionUnstableDialog(const QString& message, const AppLocalizations& l10n,
                             QWidget* parent = nullptr);
};

}  // namespace zavro
