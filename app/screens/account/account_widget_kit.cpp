/*
 * Builds the styled widgets of the account pages and provides a page that recreates its content on
 * every render. The factories return widgets without a parent, and the layout they are added to
 * takes them over. RebuildingPage keeps one scroll area for its whole life, while render discards
 * the content widget, makes a new one and lets the subclass fill it through build. Showing the
 * page or changing the language triggers that, and subclasses may connect their own signals to
 * render.
 */
#include "app/screens/account/account_widget_kit.h"

#include "app/core/app_localizations.h"
#include "app/core/ui/line_limited_label.h"
#include "app/core/ui/scroll_area.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace zavro::account_ui {

const AppLocalizations& l10nOf(const QWidget* widget) {
    const AppLocalizations* scoped = AppLocalizations::maybeOf(widget);
    return scoped ? *scoped : AppLocalizations::current();
}

QFrame* card(const QString& objectName) {
    auto* frame = new QFrame;
    // The style below selects by this name, so the border and background stay on the frame and do
    // not spread to its children. An empty name would leave the selector without a target, hence
    // the fallback.
    frame->setObjectName(objectName.isEmpty() ? QStringLiteral("account_card") : objectName);
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setStyleSheet(QStringLiteral("#%1{background:#18181B;border:1px solid #27272A;"
                                        "border-radius:16px;}")
                             .arg(frame->objectName()));
    return frame;
}

QLabel* label(const QString& text, int pixelSize, bool bold, const QString& color) {
    QLabel* shown = ui::plainLabel(text);
    // Lines start where the page's lines start: a QLabel aligns by its own text's direction, so a
    // Latin name (Telegram, Telegram Stars) would otherwise start at the left of an Arabic page.
    shown->setAlignment(
        (QGuiApplication::isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute |
        Qt::AlignVCenter);
    // The transparent background lets the card behind show through. A bold label of 15 pixels gets
    // "font-size:15px;font-weight:700;" between its color and background.
    shown->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;%3background:transparent;")
                             .arg(color)
                             .arg(pixelSize)
                             .arg(bold ? QStringLiteral("font-weight:700;") : QString()));
    return shown;
}

QPushButton* filledButton(const QString& text, const QString& objectName) {
    auto* button = new QPushButton(text);
    if (!objectName.isEmpty()) button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(44);
    // The disabled look needs its own rule, because the colors set here would otherwise stay the
    // same on a button that cannot be clicked.
    button->setStyleSheet(
        QStringLiteral("QPushButton{background:#DC2626;color:white;border:none;border-radius:12px;"
                       "font-weight:700;padding:8px 16px;}"
                       "QPushButton:disabled{background:#3F3F46;color:#A1A1AA;}"));
    return button;
}

QPushButton* outlinedButton(const QString& text, const QString& objectName) {
    auto* button = new QPushButton(text);
    if (!objectName.isEmpty()) button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(44);
    button->setStyleSheet(
        QStringLiteral("QPushButton{background:transparent;color:#F4F4F5;border:1px solid #52525B;"
                       "border-radius:12px;font-weight:600;padding:8px 16px;}"
                       "QPushButton:disabled{color:#71717A;}"));
    return button;
}

QPushButton* iconButton(const QString& symbol, const QString& objectName, int size) {
    QPushButton* button = outlinedButton(symbol, objectName);
    // A fixed size also overrides the minimum height of 44 set by outlinedButton.
    button->setFixedSize(size, size);
    // Comes after the outlined style, so its padding of 0 wins over 8px 16px, which would leave a
    // small square little room for the symbol.
    button->setStyleSheet(button->styleSheet() +
                          QStringLiteral("QPushButton{padding:0;font-size:16px;}"));
    return button;
}

QWidget* twoLineLabel(const QString& text, int pixelSize, bool bold, const QString& color,
                      const QString& objectName) {
    auto* shown = new ui::LineLimitedLabel(text, 2);
    shown->setObjectName(objectName);
    shown->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;%3")
                             .arg(color)
                             .arg(pixelSize)
                             .arg(bold ? QStringLiteral("font-weight:700;") : QString()));
    return shown;
}

// The field starts with target's text and writes the user's edits back to it. Later changes to
// target do not reach the field, so a page has to rebuild to show them. target is held by
// reference and must live as long as the connection, which ends with the field or context.
QLineEdit* boundField(const QString& placeholder, const QString& objectName, QString& target,
                      QObject* context) {
    auto* field = new QLineEdit(target);
    field->setObjectName(objectName);
    field->setPlaceholderText(placeholder);
    field->setMinimumHeight(44);
    field->setStyleSheet(
        QStringLiteral("background:#09090B;color:white;border:1px solid #3F3F46;"
                       "border-radius:10px;padding:8px;"));
    // textEdited fires for the user's typing and not for setText, so changes made by the program
    // are not written back.
    QObject::connect(field, &QLineEdit::textEdited, context,
                     [&target](const QString& text) { target = text; });
    return field;
}

QWidget* infoRow(const QString& labelText, const QString& value, const QString& objectName) {
    auto* row = new QWidget;
    if (!objectName.isEmpty()) row->setObjectName(objectName);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 6, 0, 6);
    line->addWidget(label(labelText, 14, false, QStringLiteral("#A1A1AA")), 1);
    QLabel* shown = label(value, 14, true);
    // A row named "plan" gets a value label named "plan_value"; a row without a name leaves it
    // unnamed.
    shown->setObjectName(objectName.isEmpty() ? QString() : objectName + QStringLiteral("_value"));
    // At the row's end on either page, figures too.
    shown->setAlignment((QGuiApplication::isRightToLeft() ? Qt::AlignLeft : Qt::AlignRight) |
                        Qt::AlignAbsolute | Qt::AlignVCenter);
    line->addWidget(shown, 2);
    return row;
}

QCoro::Task<QVariant> RoutedScreenHost::openRoute(ui::RouteRequest request) {
    // A builder already in the request wins over the registered one. For an unknown name the
    // lookup gives an empty builder, and the request goes on to the base class like that.
    if (!request.build) request.build = m_builders.value(request.name);
    return QtScreenHost::openRoute(std::move(request));
}

// The content is not built here, because a virtual call from this constructor would not reach the
// subclass's build. The scroll area gets its parent when it is added to the outer layout.
RebuildingPage::RebuildingPage(QWidget* parent) : QWidget(parent), m_scroll(new QScrollArea) {
    setAttribute(Qt::WA_StyledBackground);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    ui::styleScrollBars(m_scroll);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);
}

void RebuildingPage::render() {
    // A rebuild keeps the reader where they were (a result line below the fold stays in view).
    const int scrolled = m_scroll->verticalScrollBar()->value();
    // The old content may hold the button whose click led here: it goes after this turn.
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
        // setWidget deletes at once the widget it still holds. Taking the old content out first
        // leaves its deletion to deleteLater, so a button in the middle of its click survives
        // until control is back in the event loop.
        m_scroll->takeWidget();
    }
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("account_page_content"));
    m_content->setStyleSheet(QStringLiteral("#account_page_content{background:transparent;}"));
    auto* column = new QVBoxLayout(m_content);
    // Set before placeColumn, which does nothing while there is no column.
    m_column = column;
    placeColumn();
    column->setSpacing(12);
    build(column);
    // The stretch takes the spare height, so short content stays at the top and its rows are not
    // pulled apart.
    column->addStretch(1);
    m_scroll->setWidget(m_content);
    if (scrolled > 0) {
        // New content has no laid-out height yet, and the scroll bar would clamp the old position
        // to its range. Sizing the content first gives it that range; if the page became shorter,
        // the position ends at the new bottom.
        m_content->adjustSize();
        m_scroll->verticalScrollBar()->setValue(scrolled);
    }
}

void RebuildingPage::setContentMaximumWidth(int width) {
    // Can be called before the first render: the width is stored and applied once a column exists.
    // Zero or less means no limit.
    m_contentMaximumWidth = width;
    placeColumn();
}

void RebuildingPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeColumn();
}

void RebuildingPage::placeColumn() {
    if (!m_column) return;
    constexpr int kMargin = 20;
    int side = kMargin;
    // Centers the column by widening both side margins. With a page width of 1000 and a maximum of
    // 600, each side gets 200 + 20 = 220, so the maximum includes the usual margins. At a width of
    // 500 the sum is -50 + 20 = -30, and the lower bound of 20 applies.
    if (m_contentMaximumWidth > 0)
        side = std::max(kMargin, (width() - m_contentMaximumWidth) / 2 + kMargin);
    m_column->setContentsMargins(side, kMargin, side, kMargin);
}

int RebuildingPage::contentHeight() const { return m_content ? m_content->sizeHint().height() : 0; }

void RebuildingPage::changeEvent(QEvent* event) {
    // Texts are fixed when build creates the widgets, so a new language needs new content.
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

void RebuildingPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each show builds anew, the first one included, so a subclass must not keep pointers to
    // widgets from an earlier build.
    render();
}

}  // namespace zavro::account_ui
