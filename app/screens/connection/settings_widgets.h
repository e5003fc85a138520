#pragma once

// The settings page's building blocks: sections, info rows and switches, the support contacts
// card with its link rows, and the support report's progress card. Texts from the backend are
// shown as plain text.

#include "app/api/support_info.h"

#include <QString>

#include <functional>
#include <optional>

class QFrame;
class QPushButton;
class QWidget;

namespace zavro {

class AppLocalizations;
class RoutingSwitch;

namespace settings_ui {

// A card: the icon and the title on a row, the subtitle under them; content goes below.
QFrame* section(const QString& objectName, const QString& title, const QString& subtitle,
                const QString& icon);
// The icon, the title over the subtitle, and the trailing control at the row's end.
QWidget* infoRow(const QString& objectName, const QString& icon, const QString& title,
                 const QString& subtitle, QWidget* trailing);
// A full-width button with a symbol, or a small progress indicator in its place while busy.
QPushButton* wideButton(const QString& objectName, const QString& symbol, const QString& text,
                        bool busy, bool filled);
RoutingSwitch* toggle(const QString& objectName, bool value, std::function<void(bool)> onChange);

struct SupportContactsActions {
    std::function<void()> openTelegram;
    std::function<void()> openChat;
    std::function<void(const SupportLink&)> openLink;
    std::function<void(const QString&)> copy;
};
QWidget* supportContactsCard(bool loading, const std::optional<SupportInfo>& info,
                             bool telegramBusy, const SupportContactsActions& actions,
                             const AppLocalizations& l10n);
// The label over the value (the url when the value is empty), Copy and Open.
QWidget* supportLinkRow(const SupportLink& link, std::function<void()> open,
                        std::function<void()> copy, const AppLocalizations& l10n);
// "12%": the clamped progress times 100, rounded.
QString reportPercentText(double progress);
// A dimmed layer with the report's card: brand mark, texts, bar, percent and Cancel.
QWidget* supportReportProgressCard(double progress, const std::optional<QString>& stage,
                                   std::function<void()> cancel, const AppLocalizations& l10n);

}  // namespace settings_ui
}  // namespace zavro
