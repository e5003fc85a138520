/*
 * Lets the user edit a bypass draft made of countries, services, domains and IP rules. Taps on
 * service tiles and countries change the sheet's own lists, and refresh() then pushes those lists
 * back into the widgets. Domain and IP rules live only as text in their fields until draft()
 * parses them. Both buttons end in close(), which pops the route once, with either an empty result
 * or the draft packed as a variant map. Labels stay blank until the sheet is placed under a
 * language scope, when a parent change triggers refresh().
 */
#include "app/screens/connection/bypass_editor_sheet.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <set>
#include <utility>

#include "app/core/app_localizations.h"
#include "app/core/ui/line_limited_label.h"
#include "app/core/ui/navigator.h"
#include "app/core/ui/scroll_area.h"
#include "app/routing/bypass_lists.h"
#include "app/screens/connection/apps_websites_section.h"

namespace zavro {

namespace {

// Caps the scroll area, the painted background and the height calculation alike; if these
// differed, the content would not line up with its backdrop.
constexpr int kMaxWidth = 560;
// Used for size hints only. Placed tiles get their width from tileWidthFor().
constexpr int kTileWidth = 154;
// Tiles share a row's width: as many as fit at this width, stretched to fill it.
constexpr int kMinTileWidth = 140;
constexpr int kTileHeight = 88;
constexpr int kTileGap = 8;
constexpr int kSideMargin = 18;

// A pixelSize of 0 keeps the label's default font size. The colour goes through the palette rather
// than a style sheet.
ui::LineLimitedLabel* lines(int count, const QColor& colour, bool bold, int pixelSize = 0) {
    auto* label = new ui::LineLimitedLabel({}, count);
    QFont font = label->font();
    font.setBold(bold);
    if (pixelSize > 0) font.setPixelSize(pixelSize);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QLabel* fieldLabel(const QString& name) {
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color:white;font-weight:600;"));
    return label;
}

// Domains and addresses read left to right in every language, their hint too. Qt draws a
// plain text edit's hint in the application's direction whatever the field's own, which starts
// it at the right edge in Arabic while typed rules start at the left: the field draws it.
class RuleField : public QPlainTextEdit {
public:
    explicit RuleField(QString hint) : m_hint(std::move(hint)) {
        // Typing repaints only the edited lines: the whole hint goes (or comes back) at once.
        connect(document(), &QTextDocument::contentsChanged, this, [this] {
            // m_hintShown remembers whether the document was empty last time. The first typed
            // character makes it non-empty while the flag is still true, so the viewport repaints
            // once; further typing returns here.
            if (document()->isEmpty() == m_hintShown) return;
            m_hintShown = !m_hintShown;
            viewport()->update();
        });
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPlainTextEdit::paintEvent(event);
        if (!document()->isEmpty()) return;
        QPainter painter(viewport());
        painter.setLayoutDirection(Qt::LeftToRight);
        painter.setPen(palette().placeholderText().color());
        const qreal margin = document()->documentMargin();
        // The first block's position moves with the scroll offset, so the hint starts where typed
        // text would start.
        const QRectF first =
            blockBoundingGeometry(document()->firstBlock()).translated(contentOffset());
        const QRectF area(margin, first.top(), viewport()->width() - 2 * margin,
                          viewport()->height() - first.top());
        // AlignAbsolute stops Qt from swapping left and right in a right-to-left layout.
        painter.drawText(area, Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignTop, m_hint);
    }

private:
    QString m_hint;
    bool m_hintShown = true;
};

QPlainTextEdit* ruleField(const QString& name, const QString& hint) {
    auto* field = new RuleField(hint);
    field->setObjectName(name);
    // Tab moves to the next control instead of inserting a tab character into the rules.
    field->setTabChangesFocus(true);
    field->setLayoutDirection(Qt::LeftToRight);
    // Six lines plus a fixed 20: a line spacing of 17 gives 122 pixels. Longer lists scroll inside
    // the field.
    field->setFixedHeight(field->fontMetrics().lineSpacing() * 6 + 20);
    field->setStyleSheet(
        QStringLiteral("QPlainTextEdit{color:white;background:#27272A;"
                       "border:none;border-radius:12px;padding:6px;}"));
    return field;
}

// n tiles need n * 140 + (n - 1) * 8 pixels, so adding one gap to the width allows a plain
// division by 148. A width of 436 gives 444 / 148 = 3 columns, 435 gives 2, and a very narrow
// width still gives 1.
int tileColumnsFor(int width) {
    return std::max(1, (width + kTileGap) / (kMinTileWidth + kTileGap));
}

// Shares out what the gaps leave: at width 500 there are 3 columns of (500 - 16) / 3 = 161, with
// one pixel left over. Below 140 the tile keeps its minimum and is wider than the area.
int tileWidthFor(int width) {
    const int columns = tileColumnsFor(width);
    return std::max(kMinTileWidth, (width - (columns - 1) * kTileGap) / columns);
}

// The service tiles in rows that fill the card's width, every row as high as its tallest tile
// needs; its height follows its width.
class TileFlow : public QWidget {
public:
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const int count = static_cast<int>(tiles().size());
        // Rounds up: 7 tiles in 3 columns make (7 + 2) / 3 = 3 rows. At the base height that is 3
        // * 88 + 2 * 8 = 280. Without tiles both the rows and the height are 0.
        const int rows = (count + tileColumnsFor(width) - 1) / tileColumnsFor(width);
        return rows * tileHeightFor(width) + std::max(0, rows - 1) * kTileGap;
    }
    QSize sizeHint() const override {
        // Three preferred tiles and two gaps, 478 in all, which tileColumnsFor() also resolves to
        // three columns.
        const int width = 3 * kTileWidth + 2 * kTileGap;
        return {width, heightForWidth(width)};
    }
    // The minimum height is 0 because the height needed depends on the width and comes from
    // heightForWidth().
    QSize minimumSizeHint() const override { return {kMinTileWidth, 0}; }

protected:
    bool event(QEvent* event) override {
        // A tile whose subtitle changed asks for another height.
        if (event->type() == QEvent::LayoutRequest) {
            // Passes the new height need up to the enclosing layout. The tiles are also placed at
            // once, since no resize event follows if this widget's size stays the same.
            updateGeometry();
            placeTiles();
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent*) override { placeTiles(); }

private:
    // Columns fill from the leading edge. At width 500 the tile with index 4 lies in column 1, row
    // 1, so x is 169 and, at the base height, y is 96. In a right-to-left layout x becomes 500 -
    // 169 - 161 = 170.
    void placeTiles() {
        const auto all = tiles();
        const int columns = tileColumnsFor(width());
        const int tileWidth = tileWidthFor(width());
        const int tileHeight = tileHeightFor(width());
        for (int i = 0; i < all.size(); ++i) {
            const int x = (i % columns) * (tileWidth + kTileGap);
            all[i]->setGeometry(
                layoutDirection() == Qt::RightToLeft ? width() - x - tileWidth : x,
                (i / columns) * (tileHeight + kTileGap), tileWidth, tileHeight);
        }
    }
    // Only direct children count, so a tile must be created with this widget as its parent to be
    // placed and measured.
    QList<QuickServiceTile*> tiles() const {
        return findChildren<QuickServiceTile*>(Qt::FindDirectChildrenOnly);
    }
    int tileHeightFor(int width) const {
        int height = kTileHeight;
        for (const QuickServiceTile* tile : tiles())
            height = std::max(height, tile->heightForWidth(tileWidthFor(width)));
        return height;
    }
};

}  // namespace

QStringList parseBypassRules(const QString& text) {
    static const QRegularExpression separators(QStringLiteral("[\n,;]+"));
    QStringList rules;
    std::set<QString> seen;
    for (const QString& piece : text.split(separators)) {
        const QString rule = piece.trimmed();
        if (rule.isEmpty() || !seen.insert(rule.toLower()).second) continue;
        rules << rule;
    }
    return rules;
}

// The keys must match those read in bypassDraftFromVariant(); a key that differs would come back
// as an empty list.
QVariant bypassDraftToVariant(const BypassSettingsDraft& draft) {
    return QVariantMap{{QStringLiteral("countries"), draft.countries},
                       {QStringLiteral("domains"), draft.domains},
                       {QStringLiteral("ipRules"), draft.ipRules},
                       {QStringLiteral("serviceIds"), draft.serviceIds}};
}

// Anything but a map gives nullopt, including the empty result of Cancel. A draft saved with
// nothing in it is still a map, so the caller can tell the two apart. A missing key reads as an
// empty list.
std::optional<BypassSettingsDraft> bypassDraftFromVariant(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = value.toMap();
    return BypassSettingsDraft{map.value(QStringLiteral("countries")).toStringList(),
                               map.value(QStringLiteral("domains")).toStringList(),
                               map.value(QStringLiteral("ipRules")).toStringList(),
                               map.value(QStringLiteral("serviceIds")).toStringList()};
}

// QuickServiceTile

QuickServiceTile::QuickServiceTile(QString id, QWidget* parent)
    : QWidget(parent), m_id(std::move(id)), m_mark(this, 120) {
    setObjectName(QStringLiteral("bypass_service_") + m_id);
    setMinimumSize(kMinTileWidth, kTileHeight);
    setCursor(Qt::PointingHandCursor);
}

QSize QuickServiceTile::sizeHint() const { return {kTileWidth, heightForWidth(kTileWidth)}; }

namespace {

QFont tileLabelFont(const QFont& base) {
    QFont bold = base;
    bold.setBold(true);
    return bold;
}

// Measuring and painting both take the font from here, so the subtitle wraps the same way in each.
QFont tileSubtitleFont(const QFont& base) {
    QFont small = base;
    small.setPixelSize(11);
    return small;
}

// Where the subtitle starts; it ends 10 above the bottom edge.
int tileSubtitleTop(const QFont& base) {
    // The label box starts at 42 in paintEvent(), and 2 more pixels separate it from the subtitle.
    return 44 + QFontMetrics(tileLabelFont(base)).height();
}

}  // namespace

// Wraps the subtitle within 10 pixel side margins, with 10000 as a height it should not reach.
// With a bold height of 17, a subtitle 26 high needs 61 + 26 + 10 = 97, while one 13 high needs 84
// and gets the minimum of 88.
int QuickServiceTile::heightForWidth(int width) const {
    const QRect words = QFontMetrics(tileSubtitleFont(font()))
                            .boundingRect(QRect(0, 0, width - 20, 10000),
                                          Qt::AlignLeading | Qt::TextWordWrap, m_subtitle);
    return std::max(kTileHeight, tileSubtitleTop(font()) + words.height() + 10);
}

void QuickServiceTile::setTile(const QString& label, const QString& subtitle, bool selected) {
    // Only the subtitle can change the height, because the label is cut to one line.
    // updateGeometry() sends the tile area a layout request, which places the tiles again.
    const bool resized = subtitle != m_subtitle;
    m_label = label;
    m_subtitle = subtitle;
    m_mark.setSelected(selected);
    if (resized) updateGeometry();
    update();
}

// A tap counts on release, so dragging off the tile before letting go cancels it. The tile does
// not select itself; the sheet updates its list and calls setTile().
void QuickServiceTile::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->pos())) emit tapped(m_id);
}

void QuickServiceTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = bypassServiceAccent(m_id);
    QColor fill = accent;
    fill.setAlphaF(m_mark.selected() ? 0.16 : 0.0);
    painter.setPen(
        QPen(m_mark.selected() ? accent : QColor(0x3F3F46), m_mark.selected() ? 1.5 : 1));
    painter.setBrush(m_mark.selected() ? fill : QColor(0x27272A));
    // The half pixel inset keeps the outline inside the widget, where its outer edge would
    // otherwise be clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);

    QColor square = accent;
    square.setAlphaF(0.18);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // 38 is the 28 pixel box plus its 10 pixel margin, so the icon mirrors exactly in
    // right-to-left layouts.
    const QRectF iconBox(rtl ? width() - 38 : 10, 10, 28, 28);
    painter.setPen(Qt::NoPen);
    painter.setBrush(square);
    painter.drawRoundedRect(iconBox, 8, 8);
    QFont glyph = font();
    glyph.setPixelSize(15);
    painter.setFont(glyph);
    painter.setPen(accent);
    painter.drawText(iconBox, Qt::AlignCenter, bypassServiceIcon(m_id));

    const QFont bold = tileLabelFont(font());
    painter.setFont(bold);
    painter.setPen(Qt::white);
    const QFontMetrics boldMetrics(bold);
    const QString label = boldMetrics.elidedText(m_label, Qt::ElideRight, width() - 20);
    painter.drawText(QRectF(10, 42, width() - 20, boldMetrics.height()),
                     Qt::AlignLeading | Qt::AlignVCenter, label);
    painter.setFont(tileSubtitleFont(font()));
    painter.setPen(QColor(0xA1A1AA));
    const int subtitleTop = tileSubtitleTop(font());
    // Ends 10 above the bottom edge, matching the space heightForWidth() reserves.
    painter.drawText(QRectF(10, subtitleTop, width() - 20, height() - 10 - subtitleTop),
                     Qt::AlignLeading | Qt::AlignTop | Qt::TextWordWrap, m_subtitle);

    // Painted last so that it lies over the icon and the background.
    m_mark.paint(painter, {10, 10}, accent, 1.0);
}

// BypassEditorSheet

BypassEditorSheet::BypassEditorSheet(const BypassSettingsDraft& current, QWidget* parent)
    : QWidget(parent),
      m_countryCodes(current.countries),
      m_serviceIds(current.serviceIds),
      m_column(new QWidget),
      m_title(lines(1, Qt::white, true, 20)),
      m_subtitle(lines(3, QColor(0xA1A1AA), false)),
      m_servicesTitle(new QLabel),
      m_servicesNote(lines(4, QColor(0xA1A1AA), false)),
      m_tileArea(new TileFlow),
      m_countries(new BypassCountryRow(8)),
      m_domainsLabel(fieldLabel(QStringLiteral("bypass_editor_domains_label"))),
      m_domains(ruleField(QStringLiteral("bypass_editor_domains"),
                          QStringLiteral("example.com\n*.example.org\nmedia.example.net"))),
      m_ipLabel(fieldLabel(QStringLiteral("bypass_editor_ip_label"))),
      m_ipRules(ruleField(QStringLiteral("bypass_editor_ip_rules"),
                          QStringLiteral("1.2.3.4\n10.10.0.0/16\n2001:db8::/32"))),
      m_cancel(new QPushButton),
      m_save(new QPushButton) {
    setObjectName(QStringLiteral("bypass_editor_sheet"));
    // One rule per line, which parseBypassRules() splits again when the draft is read.
    m_domains->setPlainText(current.domains.join(u'\n'));
    m_ipRules->setPlainText(current.ipRules.join(u'\n'));

    m_servicesTitle->setTextFormat(Qt::PlainText);
    m_servicesTitle->setStyleSheet(QStringLiteral("color:white;font-weight:700;"));
    auto* servicesCard = new QFrame;
    servicesCard->setObjectName(QStringLiteral("bypass_editor_services"));
    servicesCard->setStyleSheet(
        QStringLiteral("#bypass_editor_services{background:#1F1F23;"
                       "border:1px solid #27272A;border-radius:16px;}"));
    auto* servicesHeader = new QHBoxLayout;
    auto* bolt = new QLabel(QStringLiteral("✦"));
    bolt->setStyleSheet(QStringLiteral("color:#F87171;font-size:15px;"));
    servicesHeader->addWidget(bolt);
    servicesHeader->addWidget(m_servicesTitle, 1);
    auto* servicesColumn = new QVBoxLayout(servicesCard);
    servicesColumn->setContentsMargins(12, 12, 12, 12);
    servicesColumn->setSpacing(8);
    servicesColumn->addLayout(servicesHeader);
    servicesColumn->addWidget(m_servicesNote);
    servicesColumn->addWidget(m_tileArea);
    // Ids in the draft that have no built-in tile stay in m_serviceIds and are returned unchanged
    // on save.
    for (const BypassService& service : builtInBypassServices()) {
        auto* tile = new QuickServiceTile(service.id, m_tileArea);
        // Toggles the id. removeAll also clears repeated entries, and a newly chosen id goes to
        // the end, so the list follows the order of tapping.
        connect(tile, &QuickServiceTile::tapped, this, [this](const QString& id) {
            if (m_serviceIds.contains(id))
                m_serviceIds.removeAll(id);
            else
                m_serviceIds << id;
            refresh();
        });
        m_tiles.push_back(tile);
    }
    connect(m_countries, &BypassCountryRow::toggled, this, [this](const QString& code) {
        if (m_countryCodes.contains(code))
            m_countryCodes.removeAll(code);
        else
            m_countryCodes << code;
        refresh();
    });

    auto* domainsHeader = new QHBoxLayout;
    auto* domainsIcon = new QLabel(QStringLiteral("◎"));
    domainsIcon->setStyleSheet(QStringLiteral("color:#F87171;"));
    domainsHeader->addWidget(domainsIcon);
    domainsHeader->addWidget(m_domainsLabel, 1);
    auto* ipHeader = new QHBoxLayout;
    auto* ipIcon = new QLabel(QStringLiteral("#"));
    ipIcon->setStyleSheet(QStringLiteral("color:#F87171;"));
    ipHeader->addWidget(ipIcon);
    ipHeader->addWidget(m_ipLabel, 1);

    m_cancel->setObjectName(QStringLiteral("bypass_editor_cancel"));
    m_cancel->setStyleSheet(
        QStringLiteral("QPushButton{color:white;background:transparent;border:1px solid #52525B;"
                       "border-radius:12px;padding:11px;font-weight:600;}"));
    m_save->setObjectName(QStringLiteral("bypass_editor_save"));
    m_save->setStyleSheet(
        QStringLiteral("QPushButton{color:white;background:#DC2626;border:none;"
                       "border-radius:12px;padding:11px;font-weight:700;}"));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addWidget(m_cancel, 1);
    buttons->addWidget(m_save, 1);

    auto* handle = new QFrame;
    handle->setFixedSize(44, 5);
    handle->setStyleSheet(QStringLiteral("background:#52525B;border-radius:2px;"));
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(kSideMargin, 10, kSideMargin, 16);
    column->setSpacing(12);
    column->addWidget(handle, 0, Qt::AlignHCenter);
    column->addWidget(m_title);
    column->addWidget(m_subtitle);
    column->addWidget(servicesCard);
    column->addWidget(m_countries);
    column->addLayout(domainsHeader);
    column->addWidget(m_domains);
    column->addLayout(ipHeader);
    column->addWidget(m_ipRules);
    column->addLayout(buttons);

    auto* scroll = ui::transparentScrollArea(m_column);
    scroll->setObjectName(QStringLiteral("bypass_editor_scroll"));
    scroll->setMaximumWidth(kMaxWidth);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    // The large stretch gives the scroll area nearly all the width until it reaches its maximum.
    // Beyond that the two side stretches share the rest and centre it: at 1000 wide, 220 remains
    // on each side.
    outer->addWidget(scroll, 100);
    outer->addStretch(1);

    // An empty variant marks the edit as cancelled, and the changed lists are dropped with the
    // sheet.
    connect(m_cancel, &QPushButton::clicked, this, [this] { close({}); });
    connect(m_save, &QPushButton::clicked, this, [this] { close(bypassDraftToVariant(draft())); });
    refresh();
}

// Parses the fields on each call and leaves their text as typed, duplicates included.
BypassSettingsDraft BypassEditorSheet::draft() const {
    return {m_countryCodes, parseBypassRules(m_domains->toPlainText()),
            parseBypassRules(m_ipRules->toPlainText()), m_serviceIds};
}

// Returns null when no tile has this id.
QuickServiceTile* BypassEditorSheet::serviceTile(const QString& id) const {
    for (QuickServiceTile* tile : m_tiles)
        if (tile->id() == id) return tile;
    return nullptr;
}

void BypassEditorSheet::close(const QVariant& result) {
    if (m_closed) return;
    // Set before popping, so another click while the route is going away cannot pop a second time.
    m_closed = true;
    if (auto* navigator = ui::Navigator::of(this)) navigator->popRoute(this, result);
}

// Safe to repeat after each tap, since it does not touch the two rule fields and typed text and
// cursor stay put.
void BypassEditorSheet::refresh() {
    // Made before the navigator takes it: the texts come once a language scope is above.
    const AppLocalizations* l10n = AppLocalizations::maybeOf(this);
    if (!l10n) return;
    m_title->setText(l10n->bypassEditorTitle());
    m_subtitle->setText(l10n->bypassEditorSubtitle());
    m_servicesTitle->setText(l10n->bypassEditorQuickServices());
    m_servicesNote->setText(l10n->bypassEditorQuickServicesNote());
    for (QuickServiceTile* tile : m_tiles)
        tile->setTile(bypassServiceLabel(tile->id(), *l10n),
                      bypassServiceSubtitle(tile->id(), *l10n), m_serviceIds.contains(tile->id()));
    m_countries->setCountries(m_countryCodes, true, *l10n);
    m_domainsLabel->setText(l10n->bypassEditorDomains());
    m_ipLabel->setText(l10n->bypassEditorIpCidr());
    m_cancel->setText(l10n->bypassEditorCancel());
    m_save->setText(l10n->bypassEditorSave());
}

int BypassEditorSheet::heightForWidth(int width) const {
    // Wider sheets still lay their content out at 560, so the height is measured at that width.
    return m_column->heightForWidth(std::min(width, kMaxWidth));
}

QSize BypassEditorSheet::sizeHint() const { return {kMaxWidth, heightForWidth(kMaxWidth)}; }

void BypassEditorSheet::changeEvent(QEvent* event) {
    // A parent change is the moment a language scope can first appear above the sheet.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) refresh();
    QWidget::changeEvent(event);
}

void BypassEditorSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x18181B));
    const int w = std::min(width(), kMaxWidth);
    // The shape runs 20 pixels past the bottom edge, so its lower corners are clipped and only the
    // top ones look round.
    painter.drawRoundedRect(QRectF((width() - w) / 2.0, 0, w, height() + 20), 20, 20);
}

}  // namespace zavro
