#pragma once

// Pages that stand in for screens of later subsystems: they say what they stand for, follow the
// session status and the version policy, and take their texts from the catalogue.

#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/shell/neighbour_ports.h"

class QLabel;
class QPushButton;
class QStackedLayout;

namespace zavro::shell {

// A titled page with one explanatory paragraph (plain text).
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    PlaceholderPage(QString objectName, QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& body);
    QString title() const;
    QString body() const;
    // Adds a "Back" button that closes the page's route.
    void addBackButton();
    // Shows a working section of the page below its texts.
    void addSection(QWidget* section);

protected:
    void changeEvent(QEvent* event) override;
    // Pages pushed after the last language change read their texts when first shown.
    void showEvent(QShowEvent* event) override;
    virtual void retranslate() {}

private:
    void retranslateAll();
    QLabel* m_title;
    QLabel* m_body;
    QPushButton* m_back = nullptr;
};

// Stands in for the settings screen that the tray's Settings entry pushes.
class SettingsPlaceholderPage : public PlaceholderPage {
    Q_OBJECT
public:
    explicit SettingsPlaceholderPage(QWidget* parent = nullptr);

protected:
    void retranslate() override;
};

// Stands in for the sign-in screen: restores the session when created and shows, by status,
// a loading page, the signed-out page or the signed-in home. The home (made by `makeHome`, else
// a placeholder page) is made anew each time the status turns signed in and goes with its state
// when the status leaves it.
class SignInPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit SignInPlaceholder(SessionStatusPort* session, std::function<QWidget*()> makeHome = {},
                               QWidget* parent = nullptr);
    // The signed-in home while shown.
    QWidget* home() const { return m_homeWidget; }
    // "loading", "signIn" or "home".
    QString currentPageName() const;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void showStatus(AuthGateStatus status);
    void retranslate();

    QPointer<SessionStatusPort> m_session;
    std::function<QWidget*()> m_makeHome;
    QStackedLayout* m_stack;
    PlaceholderPage* m_loading;
    PlaceholderPage* m_signIn;
    PlaceholderPage* m_home;
    QPointer<QWidget> m_homeWidget;
};

// Stands in for the home shell after the sign-in hand-off.
PlaceholderPage* makeHomePlaceholder();

}  // namespace zavro::shell
