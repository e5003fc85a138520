#include "app/screens/connection/apps_websites_section.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/core/app_localizations.h"
#include "app/core/ui/chevron.h"
#include "app/core/ui/country_flag_painter.h"
#include "app/core/ui/line_limited_label.h"
#include "app/screens/connection/app_icon_avatar.h"
#include "app/screens/connection/home_screen_state.h"

namespace zavro {

namespace {

const QString kErrorPrefix = QStringLiteral("🚨 Platform Error: ");
const QColor kAccent(0xDC2626);
const QString kMuted = QStringLiteral("#A1A1AA");

ui::LineLimitedLabel* textLines(int lines, const QString& colour, bool bold = false,
                                int pixelSize = 0) {
    auto* label = new ui::LineLimitedLabel({}, lines);
    QFont font = label->font();
    font.setBold(bold);
    if (pixelSize > 0) font.setPixelSize(pixelSize);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(colour));
    label->setPalette(palette);
    return label;
}

QLabel* iconTile(const QString& glyph, int size) {
    auto* tile = new QLabel(glyph);
    tile->setFixedSize(size, size);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet(
        QStringLiteral("background:rgba(220,38,38,0.14);color:#F87171;"
                       "border:none;border-radius:10px;font-size:16px;"));
    return tile;
}

const QString kButtonStyle = QStringLiteral(
    "QPushButton{color:white;background:#27272A;border:1px solid #3F3F46;border-radius:12px;"
    "padding:10px 14px;font-weight:600;}"
    "QPushButton:disabled{color:#71717A;background:#1F1F23;border-color:#27272A;}");

QString countText(qsizetype count) { return QString::number(count); }

}  // namespace

// Texts.

const QStringList& bypassCountryCodes() {
    static const QStringList codes{QStringLiteral("ru"), QStringLiteral("ir"),
                                   QStringLiteral("cn")};
    return codes;
}

QString bypassServiceLabel(const QString& id, const AppLocalizations& l10n) {
    if (id == u"telegram") return l10n.appsPanelServiceTelegram();
    if (id == u"instagram") return l10n.appsPanelServiceInstagram();
    if (id == u"ai") return l10n.appsPanelServiceAi();
    if (id == u"banking") return l10n.appsPanelServiceBanking();
    if (id == u"yandex") return l10n.appsPanelServiceYandex();
    return id;
}

QString bypassServiceSubtitle(const QString& id, const AppLocalizations& l10n) {
    if (id == u"telegram") return l10n.bypassServiceTelegramSubtitle();
    if (id == u"instagram") return l10n.bypassServiceInstagramSubtitle();
    if (id == u"ai") return l10n.bypassServiceAiSubtitle();
    if (id == u"banking") return l10n.bypassServiceBankingSubtitle();
    if (id == u"yandex") return l10n.bypassServiceYandexSubtitle();
    return {};
}

QColor bypassServiceAccent(const QString& id) {
    if (id == u"telegram") return QColor(0x229ED9);
    if (id == u"instagram") return QColor(0xE1306C);
    if (id == u"ai") return QColor(0x10A37F);
    if (id == u"banking") return QColor(0x16A34A);
    if (id == u"yandex") return QColor(0xFFCC00);
    return QColor(0xDC2626);
}

QString bypassServiceIcon(const QString& id) {
    if (id == u"telegram") return QStringLiteral("➤");
    if (id == u"instagram") return QStringLiteral("◎");
    if (id == u"ai") return QStringLiteral("✦");
    if (id == u"banking") return QStringLiteral("₽");
    if (id == u"yandex") return QStringLiteral("⊕");
    return QStringLiteral("◆");
}

QString bypassCountryLabel(const QString& code, const AppLocalizations& l10n) {
    if (code == u"ru") return l10n.appsPanelCountryRu();
    if (code == u"ir") return l10n.appsPanelCountryIr();
    if (code == u"cn") return l10n.appsPanelCountryCn();
    return code.toUpper();
}

QString directRoutingSummary(const AppsPanelFields& fields, const AppLocalizations& l10n) {
    QStringList items;
    for (const QString& id : fields.bypassServiceIds) items << bypassServiceLabel(id, l10n);
    for (const QString& code : fields.bypassCountries) items << code.toUpper();
    if (!fields.bypassDomains.isEmpty())
        items << l10n.appsPanelDomainsCount(countText(fields.bypassDomains.size()));
    if (!fields.bypassIpRules.isEmpty())
        items << l10n.appsPanelIpRulesCount(countText(fields.bypassIpRules.size()));
    if (items.isEmpty()) return l10n.appsPanelLocalProtected();
    QString shown = items.mid(0, 3).join(QStringLiteral(" · "));
    if (items.size() > 3) shown += QStringLiteral(" +") + countText(items.size() - 3);
    return l10n.appsPanelDirect(shown);
}

QString bypassCountriesSubtitle(const QStringList& countries, const AppLocalizations& l10n) {
    if (countries.isEmpty()) return l10n.appsPanelChooseRegion();
    QStringList codes;
    for (const QString& code : countries) codes << code.toUpper();
    return l10n.appsPanelDirect(codes.join(QStringLiteral(" · ")));
}

QString appRoutingSummary(const AppsPanelFields& fields, const AppLocalizations& l10n) {
    const auto count = fields.excludedApps.size();
    switch (fields.appBypassMode) {
        case AppBypassMode::disabled:
            return l10n.appsPanelAppsOffKept();
        case AppBypassMode::vpnOnlySelected:
            return count > 0 ? l10n.appsPanelAppsThroughVpn(countText(count))
                             : l10n.appsPanelModeOnlySelectedSummary();
        case AppBypassMode::bypassSelected:
            return count > 0 ? l10n.appsPanelAppsOutsideVpn(countText(count))
                             : l10n.appsPanelModeExceptSelectedSummary();
    }
    return {};
}

QString appRoutingHint(AppBypassMode mode, const AppLocalizations& l10n) {
    switch (mode) {
        case AppBypassMode::vpnOnlySelected:
            return l10n.appsPanelHintVpnOnly();
        case AppBypassMode::bypassSelected:
            return l10n.appsPanelHintBypass();
        case AppBypassMode::disabled:
            return l10n.appsPanelPerAppOff();
    }
    return {};
}

SelectedAppView selectedAppView(const QString& id, const AppsPanelFields& fields) {
    const QString key = id.toLower();
    SelectedAppView view{id, id, id, std::nullopt, std::nullopt};
    const auto cached = fields.appIcons.find(key);
    if (cached != fields.appIcons.end() && !cached->second.isEmpty()) view.icon = cached->second;
    // A later duplicate replaces an earlier one.
    const InstalledApp* found = nullptr;
    for (const InstalledApp& app : fields.installedApps)
        if (app.id.toLower() == key) found = &app;
    if (!found) return view;
    view.app = *found;
    view.name = found->name.isEmpty() ? id : found->name;
    const QString detail = found->detail.value_or(QString());
    view.detail = detail.isEmpty() || detail == view.name ? id : detail;
    if (!view.icon && found->iconBytes && !found->iconBytes->isEmpty())
        view.icon = found->iconBytes;
    return view;
}

// ExpandableSectionCard

ExpandableSectionCard::ExpandableSectionCard(const QString& name, const QString& icon,
                                             QWidget* body, QWidget* parent)
    : QFrame(parent),
      m_header(new QWidget),
      m_icon(iconTile(icon, 36)),
      m_chevron(new ui::Chevron),
      m_title(textLines(1, QStringLiteral("white"), true)),
      m_summary(textLines(2, kMuted)),
      m_body(body),
      m_animation(new QVariantAnimation(this)) {
    setObjectName(name);
    setStyleSheet(QStringLiteral("#%1{background:#18181B;border:1px solid #27272A;"
                                 "border-radius:16px;}")
                      .arg(name));
    m_header->setObjectName(name + QStringLiteral("_header"));
    m_header->setCursor(Qt::PointingHandCursor);
    m_header->installEventFilter(this);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_summary);
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(12);
    column->addWidget(m_header);
    column->addWidget(m_body);
    m_body->setGraphicsEffect(new QGraphicsOpacityEffect(m_body));
    applyProgress(0);

    m_animation->setDuration(220);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { applyProgress(value.toDouble()); });
}

QString ExpandableSectionCard::summary() const { return m_summary->text(); }

void ExpandableSectionCard::setTexts(const QString& title, const QString& summary) {
    m_title->setText(title);
    m_summary->setText(summary);
}

void ExpandableSectionCard::setIcon(const QString& icon) { m_icon->setText(icon); }

void ExpandableSectionCard::setExpanded(bool expanded) {
    if (expanded == m_expanded) return;
    m_expanded = expanded;
    m_animation->stop();
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(expanded ? 1.0 : 0.0);
    m_animation->start();
}

void ExpandableSectionCard::applyProgress(double t) {
    m_progress = t;
    // The chevron turns faster (180 ms) and the body fades faster (160 ms) than it opens.
    const double turn = std::min(1.0, t * 220.0 / 180.0);
    m_chevron->setTurn(0.5 * (m_expanded ? turn : 1.0 - std::min(1.0, (1.0 - t) * 220.0 / 180.0)));
    auto* effect = static_cast<QGraphicsOpacityEffect*>(m_body->graphicsEffect());
    effect->setOpacity(std::min(1.0, t * 220.0 / 160.0));
    if (t <= 0.0) {
        m_body->hide();
    } else {
        m_body->show();
        m_body->setMaximumHeight(t >= 1.0 ? QWIDGETSIZE_MAX
                                          : static_cast<int>(m_body->sizeHint().height() * t));
    }
}

bool ExpandableSectionCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_header && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        emit toggleRequested();
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

// SelectionMark

SelectionMark::SelectionMark(QWidget* owner, int fadeMs)
    : m_owner(owner), m_animation(new QVariantAnimation(owner)) {
    m_animation->setDuration(fadeMs);
    QObject::connect(m_animation, &QVariantAnimation::valueChanged, owner,
                     [this](const QVariant& v) {
                         m_value = v.toDouble();
                         m_owner->update();
                     });
}

void SelectionMark::setSelected(bool selected) {
    if (selected == m_selected) return;
    m_selected = selected;
    m_animation->stop();
    m_animation->setStartValue(m_value);
    m_animation->setEndValue(selected ? 1.0 : 0.0);
    m_animation->start();
}

void SelectionMark::paint(QPainter& painter, QPointF inset, const QColor& fill,
                          double opacity) const {
    if (m_value <= 0) return;
    painter.save();
    painter.setOpacity(opacity * m_value);
    const double x = m_owner->layoutDirection() == Qt::RightToLeft
                         ? inset.x()
                         : m_owner->width() - inset.x() - 16;
    const QRectF mark(x, inset.y(), 16, 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(mark);
    painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(mark.left() + 4, mark.center().y());
    tick.lineTo(mark.left() + 7, mark.bottom() - 4.5);
    tick.lineTo(mark.right() - 4, mark.top() + 5);
    painter.drawPath(tick);
    painter.restore();
}

// BypassCountryChip

BypassCountryChip::BypassCountryChip(QString code, QWidget* parent)
    : QWidget(parent), m_code(std::move(code)), m_mark(this, 140) {
    setObjectName(QStringLiteral("bypass_country_") + m_code);
    setMinimumHeight(58);
    setMaximumHeight(58);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void BypassCountryChip::setChip(const QString& label, bool selected, bool enabled) {
    m_label = label;
    setEnabled(enabled);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    m_mark.setSelected(selected);
    update();
}

void BypassCountryChip::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && isEnabled() && rect().contains(event->pos()))
        emit tapped(m_code);
}

void BypassCountryChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double dim = isEnabled() ? 1.0 : 0.45;
    painter.setOpacity(dim);
    painter.setPen(
        QPen(m_mark.selected() ? kAccent : QColor(0x3F3F46), m_mark.selected() ? 1.5 : 1));
    painter.setBrush(m_mark.selected() ? withAlpha(kAccent, 0.14) : QColor(0x27272A));
    painter.drawRoundedRect(box, 12, 12);

    painter.save();
    painter.translate((width() - 23) / 2.0, 8);
    ui::CountryFlagPainter(m_code).paint(painter, QSize(23, 16));
    painter.restore();

    QFont font = this->font();
    font.setPixelSize(12);
    font.setBold(m_mark.selected());
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QRectF textBox(6, 26, width() - 12, height() - 28);
    painter.drawText(textBox, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_label);

    m_mark.paint(painter, {4, 4}, kAccent, dim);
}

// BypassCountryRow

BypassCountryRow::BypassCountryRow(int spacing, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    for (const QString& code : bypassCountryCodes()) {
        auto* chip = new BypassCountryChip(code);
        connect(chip, &BypassCountryChip::tapped, this, &BypassCountryRow::toggled);
        row->addWidget(chip, 1);
        m_chips.push_back(chip);
    }
}

void BypassCountryRow::setCountries(const QStringList& selected, bool enabled,
                                    const AppLocalizations& l10n) {
    for (BypassCountryChip* chip : m_chips)
        chip->setChip(bypassCountryLabel(chip->code(), l10n), selected.contains(chip->code()),
                      enabled);
}

BypassCountryChip* BypassCountryRow::chip(const QString& code) const {
    for (BypassCountryChip* chip : m_chips)
        if (chip->code() == code) return chip;
    return nullptr;
}

// RoutingSwitch

RoutingSwitch::RoutingSwitch(QWidget* parent) : QWidget(parent) {
    setFixedSize(44, 26);
    setObjectName(QStringLiteral("apps_panel_app_switch"));
}

void RoutingSwitch::setValue(bool value, bool locked) {
    m_value = value;
    m_locked = locked;
    setCursor(locked ? Qt::ArrowCursor : Qt::PointingHandCursor);
    update();
}

void RoutingSwitch::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (m_locked) {
            emit lockedTap();
        } else {
            emit changed(!m_value);
        }
    }
    event->accept();
}

void RoutingSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Locked reads as disabled: a muted track and a grey knob, as the panel's other disabled
    // controls.
    painter.setOpacity(m_locked ? 0.4 : 1.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_value && !m_locked ? kAccent : QColor(0x3F3F46));
    painter.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
    painter.setBrush(m_locked ? QColor(0xA1A1AA) : QColor(Qt::white));
    const double knob = height() - 6;
    // On sits at the trailing end: the right, or the left on a right-to-left page.
    const bool atRight = m_value != (layoutDirection() == Qt::RightToLeft);
    const double x = atRight ? width() - knob - 3 : 3;
    painter.drawEllipse(QRectF(x, 3, knob, knob));
}

// AppRoutingSwitchTile

AppRoutingSwitchTile::AppRoutingSwitchTile(QWidget* parent)
    : QFrame(parent),
      m_title(textLines(1, QStringLiteral("white"), true)),
      m_subtitle(textLines(4, kMuted)),
      m_switch(new RoutingSwitch) {
    setObjectName(QStringLiteral("apps_panel_app_switch_tile"));
    setStyleSheet(
        QStringLiteral("#apps_panel_app_switch_tile{background:#27272A;border:none;"
                       "border-radius:12px;}"));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    row->addLayout(texts, 1);
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
    connect(m_switch, &RoutingSwitch::changed, this, &AppRoutingSwitchTile::changed);
    connect(m_switch, &RoutingSwitch::lockedTap, this, &AppRoutingSwitchTile::lockedTap);
}

void AppRoutingSwitchTile::setTile(const QString& title, const QString& subtitle, bool value,
                                   bool locked) {
    m_title->setText(title);
    m_subtitle->setText(subtitle);
    m_switch->setValue(value, locked);
    m_locked = locked;
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, locked ? QColor(kMuted) : QColor(Qt::white));
    m_title->setPalette(palette);
    setCursor(locked ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

void AppRoutingSwitchTile::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (m_locked) {
        emit lockedTap();
    } else {
        emit changed(!m_switch->value());
    }
}

// AppRoutingModeOption

AppRoutingModeOption::AppRoutingModeOption(const QString& name, const QString& icon,
                                           QWidget* parent)
    : QFrame(parent), m_icon(new QLabel(icon)), m_label(textLines(4, QStringLiteral("white"))) {
    setObjectName(name);
    setMinimumHeight(48);
    m_label->setAlignment(Qt::AlignHCenter);
    m_icon->setAlignment(Qt::AlignCenter);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(2);
    column->addWidget(m_icon);
    column->addWidget(m_label);
}

void AppRoutingModeOption::setOption(const QString& label, bool selected, bool enabled) {
    m_label->setText(label);
    m_selected = selected;
    setEnabled(enabled);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    const QString fill = selected ? kAccent.name() : QStringLiteral("#27272A");
    const QString border = selected ? kAccent.name() : QStringLiteral("#3F3F46");
    setStyleSheet(QStringLiteral("#%1{background:%2;border:1px solid %3;border-radius:12px;}"
                                 "QLabel{color:white;background:transparent;border:none;}")
                      .arg(objectName(), fill, border));
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, enabled ? Qt::white : QColor(0x71717A));
    m_label->setPalette(palette);
}

void AppRoutingModeOption::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && isEnabled() && rect().contains(event->pos()))
        emit tapped();
}

// SelectedAppTile

SelectedAppTile::SelectedAppTile(QWidget* parent)
    : QFrame(parent),
      m_avatar(new AppIconAvatar(36, 10)),
      m_name(textLines(2, QStringLiteral("white"), true)),
      m_detail(textLines(2, kMuted)),
      m_remove(new QToolButton) {
    setObjectName(QStringLiteral("apps_panel_selected_app"));
    setStyleSheet(
        QStringLiteral("#apps_panel_selected_app{background:#27272A;border:none;"
                       "border-radius:12px;}"));
    m_remove->setObjectName(QStringLiteral("apps_panel_remove_app"));
    m_remove->setText(QStringLiteral("✕"));
    m_remove->setStyleSheet(
        QStringLiteral("QToolButton{color:#D4D4D8;border:none;padding:4px;}"
                       "QToolButton:disabled{color:#52525B;}"));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_name);
    texts->addWidget(m_detail);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 6, 8);
    row->setSpacing(10);
    row->addWidget(m_avatar, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    row->addWidget(m_remove, 0, Qt::AlignTop);
    connect(m_remove, &QToolButton::clicked, this, &SelectedAppTile::removeRequested);
}

QString SelectedAppTile::name() const { return m_name->text(); }

void SelectedAppTile::setTile(const QString& name, const QString& detail, bool removable) {
    m_name->setText(name);
    m_detail->setText(detail);
    m_detail->setVisible(!detail.isEmpty());
    m_remove->setEnabled(removable);
}

// AppsWebsitesSection

AppsWebsitesSection::AppsWebsitesSection(HomeScreenState& state, QWidget* parent)
    : QWidget(parent),
      m_state(state),
      m_title(textLines(2, QStringLiteral("white"), true, 16)),
      m_subtitle(textLines(2, kMuted)),
      m_chipsTitle(textLines(1, QStringLiteral("white"), true)),
      m_chipsSubtitle(textLines(2, kMuted)),
      m_chips(new BypassCountryRow(6)),
      m_configure(new QPushButton),
      m_switchTile(new AppRoutingSwitchTile),
      m_modeRow(new QWidget),
      m_bypassOption(
          new AppRoutingModeOption(QStringLiteral("apps_panel_mode_bypass"), QStringLiteral("⇄"))),
      m_vpnOnlyOption(new AppRoutingModeOption(QStringLiteral("apps_panel_mode_vpn_only"),
                                               QStringLiteral("◉"))),
      m_hint(new QLabel),
      m_tileColumn(new QVBoxLayout),
      m_loading(new QProgressBar),
      m_chooseApps(new QPushButton) {
    setObjectName(QStringLiteral("apps_panel"));

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* headerTexts = new QVBoxLayout;
    headerTexts->setSpacing(2);
    headerTexts->addWidget(m_title);
    headerTexts->addWidget(m_subtitle);
    header->addWidget(iconTile(QStringLiteral("◫"), 40), 0, Qt::AlignTop);
    header->addLayout(headerTexts, 1);

    // "Open directly".
    auto* directBody = new QWidget;
    auto* chipsHeader = new QHBoxLayout;
    chipsHeader->setSpacing(8);
    auto* globe = new QLabel(QStringLiteral("⊕"));
    globe->setStyleSheet(QStringLiteral("color:#F87171;font-size:16px;"));
    chipsHeader->addWidget(globe, 0, Qt::AlignTop);
    auto* chipsTexts = new QVBoxLayout;
    chipsTexts->setSpacing(2);
    chipsTexts->addWidget(m_chipsTitle);
    chipsTexts->addWidget(m_chipsSubtitle);
    chipsHeader->addLayout(chipsTexts, 1);
    m_chipsSubtitle->setObjectName(QStringLiteral("apps_panel_countries_subtitle"));
    m_configure->setObjectName(QStringLiteral("apps_panel_configure"));
    m_configure->setStyleSheet(kButtonStyle);
    auto* directColumn = new QVBoxLayout(directBody);
    directColumn->setContentsMargins(0, 0, 0, 0);
    directColumn->setSpacing(10);
    directColumn->addLayout(chipsHeader);
    directColumn->addWidget(m_chips);
    directColumn->addWidget(m_configure);
    m_directCard = new ExpandableSectionCard(QStringLiteral("apps_panel_open_directly"),
                                             QStringLiteral("⇢"), directBody);

    // "VPN by app".
    auto* appsBody = new QWidget;
    auto* modeRow = new QHBoxLayout(m_modeRow);
    modeRow->setContentsMargins(0, 0, 0, 0);
    modeRow->setSpacing(8);
    modeRow->addWidget(m_bypassOption, 1);
    modeRow->addWidget(m_vpnOnlyOption, 1);
    m_hint->setObjectName(QStringLiteral("apps_panel_hint"));
    m_hint->setWordWrap(true);
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setStyleSheet(
        QStringLiteral("color:#FCA5A5;background:rgba(220,38,38,0.10);"
                       "border:none;border-radius:10px;padding:10px;"));
    m_tileColumn->setContentsMargins(0, 0, 0, 0);
    m_tileColumn->setSpacing(8);
    m_loading->setObjectName(QStringLiteral("apps_panel_loading"));
    m_loading->setRange(0, 0);
    m_loading->setTextVisible(false);
    m_loading->setFixedHeight(3);
    m_loading->setStyleSheet(
        QStringLiteral("QProgressBar{background:#27272A;border:none;}"
                       "QProgressBar::chunk{background:#DC2626;}"));
    m_chooseApps->setObjectName(QStringLiteral("apps_panel_choose_apps"));
    m_chooseApps->setStyleSheet(
        QStringLiteral("QPushButton{color:white;background:transparent;border:1px solid #52525B;"
                       "border-radius:12px;padding:10px 14px;font-weight:600;}"
                       "QPushButton:disabled{color:#71717A;border-color:#3F3F46;}"));
    auto* appsColumn = new QVBoxLayout(appsBody);
    appsColumn->setContentsMargins(0, 0, 0, 0);
    appsColumn->setSpacing(10);
    appsColumn->addWidget(m_switchTile);
    appsColumn->addWidget(m_modeRow);
    appsColumn->addWidget(m_hint);
    appsColumn->addLayout(m_tileColumn);
    appsColumn->addWidget(m_loading);
    appsColumn->addWidget(m_chooseApps);
    m_appsCard = new ExpandableSectionCard(QStringLiteral("apps_panel_vpn_by_app"),
                                           QStringLiteral("▦"), appsBody);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addLayout(header);
    column->addWidget(m_directCard);
    column->addWidget(m_appsCard);

    AppsPanel& panel = m_state.appsPanel();
    connect(m_directCard, &ExpandableSectionCard::toggleRequested, this, [this] {
        bool& open = m_state.panelFields().openDirectlyExpanded;
        open = !open;
        m_state.rebuild();
    });
    connect(m_appsCard, &ExpandableSectionCard::toggleRequested, this, [this] {
        bool& open = m_state.panelFields().vpnByAppExpanded;
        open = !open;
        m_state.rebuild();
    });
    connect(m_chips, &BypassCountryRow::toggled, this, [&panel](const QString& code) {
        runDetached(panel.toggleBypassCountry(code), kErrorPrefix);
    });
    connect(m_configure, &QPushButton::clicked, this,
            [&panel] { runDetached(panel.openBypassEditor(), kErrorPrefix); });
    connect(m_switchTile, &AppRoutingSwitchTile::changed, this,
            [&panel](bool value) { runDetached(panel.setAppRoutingEnabled(value), kErrorPrefix); });
    // While connected the operation changes nothing and says "Disconnect to change app rules.".
    connect(m_switchTile, &AppRoutingSwitchTile::lockedTap, this, [this, &panel] {
        runDetached(panel.setAppRoutingEnabled(!m_switchTile->toggle()->value()), kErrorPrefix);
    });
    connect(m_bypassOption, &AppRoutingModeOption::tapped, this, [&panel] {
        runDetached(panel.setAppRoutingMode(AppBypassMode::bypassSelected), kErrorPrefix);
    });
    connect(m_vpnOnlyOption, &AppRoutingModeOption::tapped, this, [&panel] {
        runDetached(panel.setAppRoutingMode(AppBypassMode::vpnOnlySelected), kErrorPrefix);
    });
    connect(m_chooseApps, &QPushButton::clicked, this,
            [&panel] { runDetached(panel.openAppPicker(), kErrorPrefix); });
}

void AppsWebsitesSection::refresh() {
    const auto& l10n = AppLocalizations::of(this);
    const AppsPanelFields& f = m_state.panelFields();
    const bool connected = m_state.state().connected;
    const bool enabled = f.appBypassMode != AppBypassMode::disabled;

    m_title->setText(l10n.appsPanelTitle());
    m_subtitle->setText(l10n.appsPanelSubtitle());

    m_directCard->setTexts(l10n.appsPanelOpenDirectly(), directRoutingSummary(f, l10n));
    // The arrow points the way the text reads.
    m_directCard->setIcon(layoutDirection() == Qt::RightToLeft ? QStringLiteral("⇠")
                                                               : QStringLiteral("⇢"));
    m_directCard->setExpanded(f.openDirectlyExpanded);
    m_chipsTitle->setText(l10n.appsPanelOpenDirectly());
    m_chipsSubtitle->setText(bypassCountriesSubtitle(f.bypassCountries, l10n));
    m_chips->setCountries(f.bypassCountries, !connected, l10n);
    m_configure->setEnabled(!connected);
    m_configure->setText(connected ? l10n.appsPanelChangesAfterDisconnect()
                                   : QStringLiteral("⚙  ") + l10n.appsPanelConfigure());

    m_appsCard->setTexts(l10n.appsPanelVpnByApp(), appRoutingSummary(f, l10n));
    m_appsCard->setExpanded(f.vpnByAppExpanded);
    m_switchTile->setTile(
        l10n.appsPanelPerAppRouting(),
        enabled ? l10n.appsPanelPerAppNextConnection() : l10n.appsPanelPerAppOff(), enabled,
        connected);
    m_modeRow->setVisible(enabled);
    m_bypassOption->setOption(l10n.appsPanelModeExceptSelected(),
                              f.appBypassMode == AppBypassMode::bypassSelected, !connected);
    m_vpnOnlyOption->setOption(l10n.appsPanelModeOnlySelected(),
                               f.appBypassMode == AppBypassMode::vpnOnlySelected, !connected);
    m_hint->setVisible(f.excludedApps.isEmpty());
    m_hint->setText(appRoutingHint(f.appBypassMode, l10n));
    refreshTiles(l10n);
    m_loading->setVisible(f.installedAppsLoading);
    m_chooseApps->setText(QStringLiteral("＋  ") + l10n.appsPanelChooseApps());
    m_chooseApps->setEnabled(!connected && enabled);
}

void AppsWebsitesSection::refreshTiles(const AppLocalizations&) {
    const AppsPanelFields& f = m_state.panelFields();
    const bool removable = !m_state.state().connected && f.appBypassMode != AppBypassMode::disabled;
    std::vector<SelectedAppView> views;
    QStringList keyParts;
    for (const QString& id : f.excludedApps) {
        views.push_back(selectedAppView(id, f));
        const SelectedAppView& v = views.back();
        keyParts << v.id + u'\n' + v.name + u'\n' + v.detail + u'\n' +
                        QString::number(v.icon ? qHash(*v.icon) : 0) + u'\n' +
                        QString::number(v.app.has_value());
    }
    const QString key = keyParts.join(QChar(0x1F));
    if (key != m_tilesKey) {
        // Rebuilt only when what they show changed: the screen refreshes every second while
        // connected.
        m_tilesKey = key;
        for (SelectedAppTile* tile : m_tiles) tile->deleteLater();
        m_tiles.clear();
        for (const SelectedAppView& v : views) {
            auto* tile = new SelectedAppTile;
            std::optional<QCoro::Task<std::optional<QByteArray>>> pending;
            if (!v.icon && v.app) pending.emplace(m_state.loadAppIcon(*v.app));
            tile->avatar()->setApp(v.name, v.detail, v.icon, std::move(pending));
            const QString id = v.id;
            connect(tile, &SelectedAppTile::removeRequested, this, [this, id] {
                runDetached(m_state.appsPanel().removeSelectedApp(id), kErrorPrefix);
            });
            m_tileColumn->addWidget(tile);
            m_tiles.push_back(tile);
        }
    }
    for (size_t i = 0; i < m_tiles.size(); ++i)
        m_tiles[i]->setTile(views[i].name, views[i].detail, removable);
}

}  // namespace zavro
