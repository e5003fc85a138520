#pragma once

// A stand-in for the sign-in screen in root tests: it restores the session when made and shows,
// by status, a loading page, a signed-out page or the signed-in home (made by `makeHome`, else a
// page of its own), made anew each time the status turns signed in.

#include "app/shell/neighbour_ports.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedLayout;

namespace zavro::testing {

class SignInStandIn : public QWidget {
    Q_OBJECT
public:
    explicit SignInStandIn(shell::SessionStatusPort* session,
                           std::function<QWidget*()> makeHome = {}, QWidget* parent = nullptr);
    // "loading", "signIn" or "home".
    QString currentPageName() const;
    // The signed-out page's title in the shell's language ("Sign in", "Вход").
    QString signInTitle() const;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void showStatus(AuthGateStatus status);
    void retranslate();

    std::function<QWidget*()> m_makeHome;
    QStackedLayout* m_stack;
    QWidget* m_loading;
    QLabel* m_signIn;
    QWidget* m_home;
    QPointer<QWidget> m_homeWidget;
};

}  // namespace zavro::testing
