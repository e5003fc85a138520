#pragma once

// The in-app update button of the version gate and the soft-update banner. Pressed, it runs the
// self-update (or opens the update page) and shows the running phase and the download's percent.

#include "app/core/app_localizations.h"
#include "app/core/ui/screen_host.h"
#include "app/support/desktop_self_update.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace zavro {

// Opens a URL text outside the application; false when it could not.
using OpenUrlAction = std::function<QCoro::Task<bool>(QString)>;

// Where a push button's icon and caption go: one group centred in `content`, the icon at the
// reading start, the caption no wider than what is left.
struct ButtonLabelRects {
    QRect icon;
    QRect text;
};
ButtonLabelRects buttonLabelRects(const QRect& content, const QSize& iconSize, int textWidth,
                                  int spacing, Qt::LayoutDirection direction);

// The catalogue, or English where no localisation is found above the screen.
const AppLocalizations& localizationsOrEnglish(const AppLocalizations* l10n);

class SelfUpdateButtonState : public QObject {
    Q_OBJECT
public:
    // `host` is the screen's (borrowed; it tells whether the button is still shown).
    SelfUpdateButtonState(QString targetUrl, bool compact, QString idleLabel, OpenUrlAction openUrl,
                          DesktopSelfUpdateService* updateService, ui::ScreenHost* host,
                          QObject* parent = nullptr);

    bool updating = false;
    std::optional<DesktopSelfUpdateProgress> lastProgress;

    const QString& targetUrl() const { return m_targetUrl; }
    // The screen re-reads its label when the language changes.
    void setIdleLabel(QString label);
    bool compact() const { return m_compact; }
    // A target URL and no update running.
    bool enabled() const;
    // idleLabel while idle, busyLabel while updating.
    QString caption(const AppLocalizations* l10n) const;
    QString phaseLabel(const AppLocalizations* l10n) const;
    QString phaseDetail(const AppLocalizations* l10n) const;
    QString busyLabel(const AppLocalizations* l10n) const;

    QCoro::Task<void> startUpdate(const AppLocalizations* l10n);
    // A 4 s snack bar when the screen has a messenger.
    void showSnackMessage(const QString& text);

signals:
    void changed();

private:
    bool shown() const;

    QString m_targetUrl;
    bool m_compact;
    QString m_idleLabel;
    OpenUrlAction m_openUrl;
    DesktopSelfUpdateService* m_updateService;
    ui::ScreenHost* m_host;
};

class SelfUpdateButton : public QWidget {
    Q_OBJECT
public:
    SelfUpdateButton(QString targetUrl, bool compact, QString idleLabel, OpenUrlAction openUrl,
                     DesktopSelfUpdateService* updateService, QWidget* parent = nullptr);
    ~SelfUpdateButton() override;

    SelfUpdateButtonState& state() { return *m_state; }
    QPushButton* button() const { return m_button; }
    // The phase sentence under the full-size button; hidden while idle.
    QLabel* detail() const { return m_detail; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();

    std::unique_ptr<ui::ScreenHost> m_host;
    SelfUpdateButtonState* m_state;
    QPushButton* m_button;
    QLabel* m_detail = nullptr;
};

}  // namespace zavro
