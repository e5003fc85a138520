#include "app/screens/connection/app_picker_sheet.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/app_localizations.h"
#include "app/core/ui/busy_circle.h"
#include "app/core/ui/kit_check_box.h"
#include "app/core/ui/line_limited_label.h"
#include "app/core/ui/navigator.h"
#include "app/core/ui/scroll_area.h"
#include "app/screens/connection/app_icon_avatar.h"

namespace zavro {

namespace {

const QString kErrorPrefix = QStringLiteral("🚨 Platform Error: ");
constexpr int kMaxWidth = 560;
// The next page is asked for this far before the end of the list.
constexpr int kPrefetchDistance = 420;

ui::LineLimitedLabel* lines(int count, const QColor& colour, bool bold) {
    auto* label = new ui::LineLimitedLabel({}, count);
    QFont font = label->font();
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QToolButton* roundButton(const QString& name, const QString& glyph) {
    auto* button = new QToolButton;
    button->setObjectName(name);
    button->setText(glyph);
    button->setFixedSize(34, 34);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QToolButton{color:white;background:#27272A;border:none;"
                       "border-radius:17px;font-size:15px;}"));
    return button;
}

}  // namespace

QString appPickerTitle(AppBypassMode mode, const AppLocalizations& l10n) {
    return mode == AppBypassMode::vpnOnlySelected ? l10n.appPickerTitleVpnOnly()
                                                  : l10n.appPickerTitleBypass();
}

QString appPickerCountLine(const AppPickerState& state, const AppLocalizations& l10n) {
    QString text = l10n.appPickerSelectedCount(QString::number(state.selectedIds.size()));
    const auto listed = static_cast<qint64>(state.items.size());
    if (listed < state.total) text += QStringLiteral(" - %1/%2").arg(listed).arg(state.total);
    return text;
}

// AppPickerRow

AppPickerRow::AppPickerRow(const InstalledApp& app, QWidget* parent)
    : QFrame(parent), m_avatar(new AppIconAvatar(36, 10)), m_check(new ui::KitCheckBox) {
    setObjectName(QStringLiteral("app_picker_row"));
    setCursor(Qt::PointingHandCursor);
    auto* name = lines(1, Qt::white, true);
    name->setText(app.name);
    auto* detail = lines(1, QColor(0xA1A1AA), false);
    const QString detailText = app.detail.value_or(QString());
    detail->setText(detailText.isEmpty() ? app.id : detailText);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(name);
    texts->addWidget(detail);
    m_check->setObjectName(QStringLiteral("app_picker_check"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 8, 4, 8);
    row->setSpacing(12);
    row->addWidget(m_avatar);
    row->addLayout(texts, 1);
    row->addWidget(m_check);
    // The checkbox only reports: the state decides what is ticked.
    connect(m_check, &QCheckBox::clicked, this, [this] { emit toggled(); });
}

void AppPickerRow::setTicked(bool ticked) { m_check->setChecked(ticked); }
bool AppPickerRow::ticked() const { return m_check->isChecked(); }

void AppPickerRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->pos())) emit toggled();
}

// AppPickerSheet

AppPickerSheet::AppPickerSheet(const InstalledAppsPage& firstPage, const QStringList& selected,
                               AppBypassMode mode, AppPickerSources sources, QWidget* parent)
    : QWidget(parent),
      m_mode(mode),
      m_column(new QWidget),
      m_title(lines(1, Qt::white, true)),
      m_count(new QLabel),
      m_searching(new ui::BusyCircle(16)),
      m_reload(roundButton(QStringLiteral("app_picker_reload"), QStringLiteral("⟳"))),
      m_close(roundButton(QStringLiteral("app_picker_close"), QStringLiteral("✕"))),
      m_search(new QLineEdit),
      m_listStack(new QStackedLayout),
      m_rowColumn(new QVBoxLayout),
      m_footer(new QWidget),
      m_loadMore(new QPushButton),
      m_footerSpinner(new ui::BusyCircle(16)),
      m_listSpinner(new ui::BusyCircle(22)),
      m_nothing(new QLabel),
      m_reset(new QPushButton),
      m_apply(new QPushButton) {
    setObjectName(QStringLiteral("app_picker_sheet"));
    sources.rebuild = [this] { refresh(); };
    m_state = std::make_unique<AppPickerState>(std::move(sources), firstPage);
    m_state->selectedIds = selected;

    QFont titleFont = m_title->font();
    titleFont.setPixelSize(18);
    m_title->setFont(titleFont);
    m_title->setObjectName(QStringLiteral("app_picker_title"));
    m_count->setObjectName(QStringLiteral("app_picker_count"));
    m_count->setTextFormat(Qt::PlainText);
    m_count->setStyleSheet(QStringLiteral("color:#A1A1AA;"));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(m_title);
    titles->addWidget(m_count);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addLayout(titles, 1);
    header->addWidget(m_searching);
    header->addWidget(m_reload);
    header->addWidget(m_close);

    m_search->setObjectName(QStringLiteral("app_picker_search"));
    m_search->setClearButtonEnabled(true);
    m_search->setStyleSheet(
        QStringLiteral("QLineEdit{color:white;background:#27272A;border:none;"
                       "border-radius:12px;padding:10px 12px;}"));

    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("app_picker_rows"));
    m_rowColumn->setParent(nullptr);
    m_rowColumn->setContentsMargins(0, 0, 0, 0);
    m_rowColumn->setSpacing(0);
    auto* rowsOuter = new QVBoxLayout(rows);
    rowsOuter->setContentsMargins(0, 0, 6, 0);
    rowsOuter->setSpacing(0);
    rowsOuter->addLayout(m_rowColumn);
    m_loadMore->setObjectName(QStringLiteral("app_picker_load_more"));
    m_loadMore->setFlat(true);
    m_loadMore->setStyleSheet(
        QStringLiteral("QPushButton{color:#F87171;border:none;padding:8px;"
                       "font-weight:600;}"));
    auto* footer = new QHBoxLayout(m_footer);
    footer->setContentsMargins(0, 6, 0, 6);
    footer->addStretch(1);
    footer->addWidget(m_loadMore);
    footer->addWidget(m_footerSpinner);
    footer->addStretch(1);
    rowsOuter->addWidget(m_footer);
    rowsOuter->addStretch(1);
    m_scroll = ui::transparentScrollArea(rows);
    m_nothing->setObjectName(QStringLiteral("app_picker_nothing"));
    m_nothing->setAlignment(Qt::AlignCenter);
    m_nothing->setStyleSheet(QStringLiteral("color:#A1A1AA;"));
    auto* spinnerBox = new QWidget;
    auto* spinnerLayout = new QHBoxLayout(spinnerBox);
    spinnerLayout->addWidget(m_listSpinner, 0, Qt::AlignCenter);
    m_listStack->addWidget(m_scroll);
    m_listStack->addWidget(spinnerBox);
    m_listStack->addWidget(m_nothing);

    m_reset->setObjectName(QStringLiteral("app_picker_reset"));
    m_reset->setStyleSheet(
        QStringLiteral("QPushButton{color:white;background:transparent;border:1px solid #52525B;"
                       "border-radius:12px;padding:11px;font-weight:600;}"));
    m_apply->setObjectName(QStringLiteral("app_picker_apply"));
    m_apply->setStyleSheet(
        QStringLiteral("QPushButton{color:white;background:#DC2626;border:none;"
                       "border-radius:12px;padding:11px;font-weight:700;}"));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addWidget(m_reset, 1);
    buttons->addWidget(m_apply, 2);

    m_column->setMaximumWidth(kMaxWidth);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    outer->addWidget(m_column, 100);
    outer->addStretch(1);
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(18, 10, 18, 16);
    column->setSpacing(12);
    auto* handle = new QFrame;
    handle->setFixedSize(42, 4);
    handle->setStyleSheet(QStringLiteral("background:#52525B;border-radius:2px;"));
    column->addWidget(handle, 0, Qt::AlignHCenter);
    column->addLayout(header);
    column->addWidget(m_search);
    column->addLayout(m_listStack, 1);
    column->addLayout(buttons);

    connect(m_search, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_state->setQuery(text); });
    connect(m_reload, &QToolButton::clicked, this,
            [this] { runDetached(m_state->reload(), kErrorPrefix); });
    connect(m_close, &QToolButton::clicked, this, [this] { close({}); });
    connect(m_loadMore, &QPushButton::clicked, this,
            [this] { runDetached(m_state->loadNextPage(), kErrorPrefix); });
    connect(m_reset, &QPushButton::clicked, this, [this] {
        m_state->selectedIds.clear();
        refresh();
    });
    connect(m_apply, &QPushButton::clicked, this,
            [this] { close(QVariant(m_state->selectedIds)); });
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { onScroll(); });
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { onScroll(); });

    refresh();
    m_state->reloadIcons();
}

AppPickerSheet::~AppPickerSheet() { m_state->dispose(); }

QString AppPickerSheet::titleText() const { return m_title->text(); }
QString AppPickerSheet::countText() const { return m_count->text(); }

QString AppPickerSheet::listMode() const {
    if (m_listStack->currentWidget() == m_scroll) return QStringLiteral("rows");
    if (m_listStack->currentWidget() == m_nothing) return QStringLiteral("empty");
    return QStringLiteral("spinner");
}

void AppPickerSheet::close(const QVariant& result) {
    if (m_closed) return;
    m_closed = true;
    m_state->dispose();
    if (auto* navigator = ui::Navigator::of(this)) navigator->popRoute(this, result);
}

void AppPickerSheet::refresh() {
    // Made before the navigator takes it: the texts come once a language scope is above.
    const AppLocalizations* scoped = AppLocalizations::maybeOf(this);
    if (!scoped) return;
    const AppLocalizations& l10n = *scoped;
    const AppPickerState& s = *m_state;
    m_title->setText(appPickerTitle(m_mode, l10n));
    m_count->setText(appPickerCountLine(s, l10n));
    m_searching->setVisible(s.searching);
    m_reload->setVisible(!s.searching);
    m_reload->setToolTip(l10n.appPickerReload());
    m_search->setPlaceholderText(QStringLiteral("⌕  ") + l10n.appPickerSearch());
    m_loadMore->setText(l10n.appPickerLoadMore());
    m_nothing->setText(l10n.appPickerNothingFound());
    m_reset->setText(l10n.appPickerReset());
    m_apply->setText(l10n.appPickerApply());

    if (!s.items.empty())
        m_listStack->setCurrentWidget(m_scroll);
    else if (s.searching)
        m_listStack->setCurrentIndex(1);
    else
        m_listStack->setCurrentWidget(m_nothing);
    rebuildRows();
    m_footer->setVisible(s.hasMore);
    m_loadMore->setVisible(!s.loadingMore);
    m_footerSpinner->setVisible(s.loadingMore);
}

void AppPickerSheet::rebuildRows() {
    const AppPickerState& s = *m_state;
    QStringList ids;
    for (const InstalledApp& app : s.items) ids << app.id;
    if (ids != m_rowIds) {
        // A new list: rows are made again, each asking for its icon through the shared cache.
        m_rowIds = ids;
        for (AppPickerRow* row : m_rows) row->deleteLater();
        m_rows.clear();
        while (QLayoutItem* item = m_rowColumn->takeAt(0)) {
            if (item->widget() && item->widget()->objectName() == u"app_picker_divider")
                item->widget()->deleteLater();
            delete item;
        }
        for (const InstalledApp& app : s.items) {
            if (!m_rows.empty()) {
                auto* divider = new QFrame;
                divider->setObjectName(QStringLiteral("app_picker_divider"));
                divider->setFixedHeight(1);
                divider->setStyleSheet(QStringLiteral("background:#27272A;"));
                m_rowColumn->addWidget(divider);
            }
            auto* row = new AppPickerRow(app);
            std::optional<QCoro::Task<std::optional<QByteArray>>> pending;
            if (!app.iconBytes || app.iconBytes->isEmpty()) pending.emplace(m_state->iconFor(app));
            row->avatar()->setApp(app.name, app.detail, app.iconBytes, std::move(pending));
            const QString id = app.id;
            connect(row, &AppPickerRow::toggled, this, [this, id] {
                m_state->toggle(id);
                refresh();
            });
            m_rowColumn->addWidget(row);
            m_rows.push_back(row);
        }
    }
    for (size_t i = 0; i < m_rows.size(); ++i)
        m_rows[i]->setTicked(s.selectedIds.contains(s.items[i].id));
}

void AppPickerSheet::onScroll() {
    const AppPickerState& s = *m_state;
    if (!s.hasMore || s.searching || s.loadingMore || m_listStack->currentWidget() != m_scroll)
        return;
    const QScrollBar* bar = m_scroll->verticalScrollBar();
    if (bar->maximum() - bar->value() < kPrefetchDistance)
        runDetached(m_state->loadNextPage(), kErrorPrefix);
}

void AppPickerSheet::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) refresh();
    QWidget::changeEvent(event);
}

void AppPickerSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x18181B));
    painter.drawRoundedRect(QRectF(m_column->geometry()).adjusted(0, 0, 0, 20), 20, 20);
}

}  // namespace zavro
