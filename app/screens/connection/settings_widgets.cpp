/*
 * Builds the settings page's widgets as fresh trees and wires each callback to the control that
 * fires it. The functions keep no pointer to what they return, so a new loading state, busy flag
 * or progress value is shown by calling the builder again. supportContactsCard is put together
 * from wideButton and one supportLinkRow per link, and supportReportProgressCard takes its
 * percentage from reportPercentText. Some object names also serve as style selectors, so renaming
 * one means changing its style rule too.
 */
#include "app/screens/connection/settings_widgets.h"

#include "app/core/app_localizations.h"
#include "app/core/ui/brand_mark.h"
#include "app/core/ui/busy_circle.h"
#include "app/core/ui/line_limited_label.h"
#include "app/screens/account/account_widget_kit.h"
#include "app/screens/connection/apps_websites_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zavro::settings_ui {

namespace {

const QString kMuted = QStringLiteral("#A1A1AA");

QLabel* iconTile(const QString& symbol) {
    QLabel* tile = account_ui::label(symbol, 15, true, QStringLiteral("#F87171"));
    tile->setAlignment(Qt::AlignCenter);
    tile->setFixedSize(34, 34);
    // The declarations are appended because a new sheet would replace whatever the label came
    // with. This works while that sheet is a plain list of declarations without a selector.
    tile->setStyleSheet(tile->styleSheet() +
                        QStringLiteral("background:#27272A;border-radius:10px;"));
    return tile;
}

// A row that runs its action when clicked anywhere outside its own buttons.
class TappableRow : public QFrame {
public:
    explicit TappableRow(std::function<void()> onTap) : m_onTap(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Qt sends the release to the widget that took the press, even when the pointer has moved
        // away, so the rect test lets a user cancel by dragging off the row. The row's tool
        // buttons accept their own clicks, which therefore do not come up to here.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onTap();
        QFrame::mouseReleaseEvent(event);
    }

private:
    std::function<void()> m_onTap;
};

QToolButton* rowButton(const QString& objectName, const QString& symbol, const QString& tooltip,
                       std::function<void()> action) {
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setText(symbol);
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(34, 34);
    button->setStyleSheet(
        QStringLiteral("QToolButton{color:#E4E4E7;font-size:15px;"
                       "background:#27272A;border-radius:10px;}"));
    QObject::connect(button, &QToolButton::clicked, button, std::move(action));
    return button;
}

}  // namespace

QPushButton* wideButton(const QString& objectName, const QString& symbol, const QString& text,
                        bool busy, bool filled) {
    // The button's own text stays empty because the symbol and the caption are child widgets in a
    // layout on top of it. A text set here as well would be painted under the caption.
    QPushButton* button = filled ? account_ui::filledButton(QString(), objectName)
                                 : account_ui::outlinedButton(QString(), objectName);
    button->setMinimumHeight(44);
    button->setEnabled(!busy);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(14, 0, 14, 0);
    row->addStretch(1);
    // The circle takes the symbol's place, so a busy button ignores its symbol. With neither, as
    // for the report's Cancel button, the caption stands alone between the two stretches and is
    // still centred.
    if (busy) {
        row->addWidget(new ui::BusyCircle(16, Qt::white));
    } else if (!symbol.isEmpty()) {
        row->addWidget(account_ui::label(symbol, 15, true, QStringLiteral("white")));
    }
    QLabel* label = ui::textWidthLabel(text);
    label->setStyleSheet(
        QStringLiteral("color:white;font-size:14px;font-weight:700;background:transparent;"));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(label);
    row->addStretch(1);
    label->setObjectName(objectName + QStringLiteral("_text"));
    // Screen readers would otherwise find no name, because the button's own text is empty.
    button->setAccessibleName(text);
    return button;
}

QFrame* section(const QString& objectName, const QString& title, const QString& subtitle,
                const QString& icon) {
    auto* card = new QFrame;
    card->setObjectName(objectName);
    card->setAttribute(Qt::WA_StyledBackground);
    // The selector limits the border and background to the card itself. Bare declarations would
    // apply to the child labels too, and each would get its own border.
    card->setStyleSheet(QStringLiteral("#%1{background:#18181B;border:1px solid #27272A;"
                                       "border-radius:16px;}")
                            .arg(objectName));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    top->addWidget(iconTile(icon));
    QLabel* heading = account_ui::label(title, 17, true);
    heading->setObjectName(objectName + QStringLiteral("_title"));
    top->addWidget(heading, 1);
    column->addLayout(top);
    QLabel* under = account_ui::label(subtitle, 13, false, kMuted);
    under->setObjectName(objectName + QStringLiteral("_subtitle"));
    column->addWidget(under);
    return card;
}

QWidget* infoRow(const QString& objectName, const QString& icon, const QString& title,
                 const QString& subtitle, QWidget* trailing) {
    auto* row = new QWidget;
    row->setObjectName(objectName);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 6, 0, 6);
    line->setSpacing(12);
    line->addWidget(iconTile(icon));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(account_ui::label(title, 14, true));
    QLabel* under = account_ui::label(subtitle, 13, false, kMuted);
    under->setObjectName(objectName + QStringLiteral("_subtitle"));
    texts->addWidget(under);
    line->addLayout(texts, 1);
    // Adding the control to the layout makes the row its parent, so the row deletes it and the
    // caller must not.
    line->addWidget(trailing, 0, Qt::AlignVCenter);
    return row;
}

RoutingSwitch* toggle(const QString& objectName, bool value, std::function<void(bool)> onChange) {
    auto* control = new RoutingSwitch;
    control->setObjectName(objectName);
    // The starting value is set before the connection below, so onChange hears about later changes
    // and not about this one.
    control->setValue(value, false);
    control->setCursor(Qt::PointingHandCursor);
    QObject::connect(control, &RoutingSwitch::changed, control, std::move(onChange));
    return control;
}

QWidget* supportLinkRow(const SupportLink& link, std::function<void()> open,
                        std::function<void()> copy, const AppLocalizations& l10n) {
    // open is copied here and moved only into the Open button at the end. Moving it here would
    // leave that button with an empty function.
    auto* row = new TappableRow(open);
    row->setObjectName(QStringLiteral("support_link_row"));
    row->setStyleSheet(QStringLiteral("#support_link_row{background:#27272A;border-radius:12px;}"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 8, 8, 8);
    line->setSpacing(10);
    // Lower case makes the comparison ignore case: "Email" and "EMAIL" both get the envelope. A
    // kind that matches none of the names keeps the first icon.
    const QString kind = link.kind.toLower();
    QString icon = QStringLiteral("⚲");
    if (kind == QLatin1String("email")) {
        icon = QStringLiteral("✉");
    } else if (kind == QLatin1String("telegram") || kind == QLatin1String("telegram_support_bot")) {
        icon = l10n.textDirection() == Qt::RightToLeft ? QStringLiteral("◁") : QStringLiteral("▷");
    }
    line->addWidget(account_ui::label(icon, 16, true, QStringLiteral("#60A5FA")), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* label = account_ui::label(link.label, 14, true);
    label->setObjectName(QStringLiteral("support_link_label"));
    texts->addWidget(label);
    // supportContactsCard makes the same choice between value and url for the copied text, so Copy
    // yields what the row shows. A change to one needs the same change in the other.
    auto* value = new ui::LineLimitedLabel(link.value.isEmpty() ? link.url : link.value, 4);
    value->setObjectName(QStringLiteral("support_link_value"));
    value->setStyleSheet(QStringLiteral("color:#A1A1AA;font-size:13px;"));
    texts->addWidget(value);
    line->addLayout(texts, 1);
    // Both buttons take their own clicks, so Copy does not open the link as well, and Open runs
    // the action once and not a second time through the row.
    line->addWidget(rowButton(QStringLiteral("support_link_copy"), QStringLiteral("❐"),
                              l10n.supportCopy(), std::move(copy)));
    line->addWidget(rowButton(QStringLiteral("support_link_open"), QStringLiteral("↗"),
                              l10n.supportOpen(), std::move(open)));
    return row;
}

QWidget* supportContactsCard(bool loading, const std::optional<SupportInfo>& info,
                             bool telegramBusy, const SupportContactsActions& actions,
                             const AppLocalizations& l10n) {
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("support_contacts_card"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(10);
    // Contacts that are present win over loading, so a reload can keep showing them. Without
    // contacts the card holds one line, the waiting text or the unavailable text, and no chat
    // button.
    if (!info) {
        if (loading) {
            auto* row = new QHBoxLayout;
            row->addWidget(new ui::BusyCircle(16));
            row->addWidget(account_ui::label(l10n.supportLoadingContacts(), 13, false, kMuted), 1);
            column->addLayout(row);
        } else {
            column->addWidget(
                account_ui::label(l10n.supportContactsUnavailable(), 13, false, kMuted));
        }
        return card;
    }
    // Trimming serves the test alone: a description of blanks adds no label, while other text is
    // passed on with its spaces as received.
    if (!info->description.trimmed().isEmpty()) {
        QLabel* description = account_ui::label(info->description, 14);
        description->setObjectName(QStringLiteral("support_description"));
        column->addWidget(description);
    }
    if (!info->workingHours.trimmed().isEmpty()) {
        auto* row = new QHBoxLayout;
        row->addWidget(account_ui::label(QStringLiteral("◷"), 14), 0, Qt::AlignTop);
        QLabel* hours = account_ui::label(info->workingHours, 13, false, kMuted);
        hours->setObjectName(QStringLiteral("support_working_hours"));
        row->addWidget(hours, 1);
        column->addLayout(row);
    }
    for (const QString& note : info->notes) {
        if (note.trimmed().isEmpty()) continue;
        auto* row = new QHBoxLayout;
        row->addWidget(account_ui::label(QStringLiteral("•"), 14), 0, Qt::AlignTop);
        QLabel* text = account_ui::label(note, 13, false, kMuted);
        text->setObjectName(QStringLiteral("support_note"));
        row->addWidget(text, 1);
        column->addLayout(row);
    }
    QPushButton* chat = wideButton(QStringLiteral("support_open_chat"), QStringLiteral("✉"),
                                   l10n.supportOpenChat(), false, true);
    QObject::connect(chat, &QPushButton::clicked, chat, actions.openChat);
    column->addWidget(chat);
    // The bot's link earns an extra button and still gets its row in the list below. Links of
    // kinds email and telegram_support_bot thus give the chat button, the bot button and two rows;
    // an email link alone gives the chat button and one row.
    const bool hasBot =
        std::any_of(info->links.begin(), info->links.end(), [](const SupportLink& l) {
            return l.kind.toLower() == QLatin1String("telegram_support_bot");
        });
    if (hasBot) {
        QPushButton* telegram =
            wideButton(QStringLiteral("support_open_telegram"), QStringLiteral("➤"),
                       telegramBusy ? l10n.supportPreparingLink() : l10n.supportOpenTelegram(),
                       telegramBusy, false);
        QObject::connect(telegram, &QPushButton::clicked, telegram, actions.openTelegram);
        column->addWidget(telegram);
    }
    for (const SupportLink& link : info->links) {
        const QString copied = link.value.isEmpty() ? link.url : link.value;
        // The lambdas capture copies of the link, the text and the two actions, because info and
        // actions are references that need not outlive this call.
        column->addWidget(supportLinkRow(
            link, [open = actions.openLink, link] { open(link); },
            [copy = actions.copy, copied] { copy(copied); }, l10n));
    }
    return card;
}

QString reportPercentText(double progress) {
    // NaN is replaced first because std::clamp passes it through and rounding it has no defined
    // result. So 0.126 gives 13%, -0.5 and NaN give 0%, and 1.7 gives 100%.
    const double clamped = std::clamp(std::isnan(progress) ? 0.0 : progress, 0.0, 1.0);
    return QString::number(static_cast<int>(std::lround(clamped * 100))) + QLatin1Char('%');
}

QWidget* supportReportProgressCard(double progress, const std::optional<QString>& stage,
                                   std::function<void()> cancel, const AppLocalizations& l10n) {
    auto* layer = new QFrame;
    layer->setObjectName(QStringLiteral("support_report_progress"));
    layer->setAttribute(Qt::WA_StyledBackground);
    layer->setStyleSheet(QStringLiteral("#support_report_progress{background:rgba(0,0,0,170);}"));
    auto* outer = new QVBoxLayout(layer);
    outer->addStretch(1);
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("support_report_card"));
    card->setMaximumWidth(420);
    card->setStyleSheet(
        QStringLiteral("#support_report_card{background:#18181B;"
                       "border:1px solid #27272A;border-radius:20px;}"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addWidget(new ui::BrandMark(ui::BirdVisualState::connecting, 72), 0, Qt::AlignHCenter);
    QLabel* title = account_ui::label(l10n.supportPreparingReport(), 18, true);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    QLabel* text = account_ui::label(l10n.supportPreparingReportText(), 13, false, kMuted);
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
    // The checking text is used when there is no stage at all. A stage that holds an empty string
    // is passed on as it is.
    QLabel* stageLabel = account_ui::label(stage.value_or(l10n.supportStageChecking()), 14, true);
    stageLabel->setObjectName(QStringLiteral("support_report_stage"));
    stageLabel->setAlignment(Qt::AlignHCenter);
    column->addWidget(stageLabel);
    const double clamped = std::clamp(std::isnan(progress) ? 0.0 : progress, 0.0, 1.0);
    auto* bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("support_report_bar"));
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    // Running without an end until the first progress arrives.
    if (clamped > 0) {
        // A thousand steps let the bar move between whole percents: 0.004 sets it to 4 of 1000
        // while the text still says 0%.
        bar->setRange(0, 1000);
        bar->setValue(static_cast<int>(std::lround(clamped * 1000)));
    } else {
        // Qt draws a bar whose minimum and maximum are both 0 as a moving busy indicator.
        bar->setRange(0, 0);
    }
    bar->setStyleSheet(
        QStringLiteral("QProgressBar{background:#27272A;border:none;border-radius:3px;}"
                       "QProgressBar::chunk{background:#DC2626;border-radius:3px;}"));
    column->addWidget(bar);
    QLabel* percent = account_ui::label(reportPercentText(progress), 13, false, kMuted);
    percent->setObjectName(QStringLiteral("support_report_percent"));
    percent->setAlignment(Qt::AlignHCenter);
    column->addWidget(percent);
    QPushButton* cancelButton = wideButton(QStringLiteral("support_report_cancel"), QString(),
                                           l10n.supportCancel(), false, false);
    QObject::connect(cancelButton, &QPushButton::clicked, cancelButton, std::move(cancel));
    column->addWidget(cancelButton);
    // The card's stretch of 100 against 1 on each side gives it nearly the full width in a narrow
    // window. Once it reaches its maximum of 420 the side stretches share the rest: with 1020 to
    // divide, each gets 300.
    auto* centre = new QHBoxLayout;
    centre->addStretch(1);
    centre->addWidget(card, 100);
    centre->addStretch(1);
    outer->addLayout(centre);
    outer->addStretch(1);
    return layer;
}

}  // namespace zavro::settings_ui
