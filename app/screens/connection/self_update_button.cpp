/*
 * Runs a self-update from one button and shows how far it has got. A click starts the coroutine in
 * SelfUpdateButtonState, which sets updating and lastProgress and emits changed; the widget
 * answers by reading caption, phase text and enabled state again. A manifest URL goes to the
 * update service first, while other URLs, or a service that reports fallback or unavailable, lead
 * to the external page. The widget can vanish during an await, so the coroutine checks a guarded
 * pointer and the host after each one before it touches members.
 */
#include "app/screens/connection/self_update_button.h"

#include "app/core/ui/line_limited_label.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

#include <algorithm>

namespace zavro {
namespace {

// The common style puts the caption at the far edge, away from its icon, in right-to-left
// layouts; this button lays out its own label.
class UpdateActionButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    // The style draws only the bevel and the focus frame; icon and caption are placed with
    // buttonLabelRects(). Drawing the whole push button control would add the style's own label as
    // well.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        painter.drawControl(QStyle::CE_PushButtonBevel, option);
        QRect content = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
        // A style may shift the contents of a pressed button. Moving the content rectangle before
        // it is split keeps icon and caption together.
        if (option.state & (QStyle::State_On | QStyle::State_Sunken)) {
            content.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                              style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
        }
        // A null icon yields an invalid size, which counts as empty, so neither icon width nor gap
        // is reserved and the caption is centred alone.
        const QSize iconSize = option.icon.isNull() ? QSize() : option.iconSize;
        const int textWidth = option.fontMetrics.horizontalAdvance(option.text);
        const ButtonLabelRects label =
            buttonLabelRects(content, iconSize, textWidth, 6, option.direction);
        if (!iconSize.isEmpty()) {
            painter.drawPixmap(label.icon.topLeft(),
                               option.icon.pixmap(iconSize, devicePixelRatio(),
                                                  isEnabled() ? QIcon::Normal : QIcon::Disabled));
        }
        // Only a caption cut short is elided: the measured width is rounded.
        const QString text =
            label.text.width() < textWidth
                ? option.fontMetrics.elidedText(option.text, Qt::ElideRight, label.text.width())
                : option.text;
        painter.drawItemText(label.text, Qt::AlignCenter | Qt::TextShowMnemonic, option.palette,
                             isEnabled(), text, QPalette::ButtonText);
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(option);
            focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
            painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
        }
    }
};

}  // namespace

// Lays the group out left to right and mirrors it at the end. With content 100 wide from x 0, a 14
// wide icon, spacing 6 and text 50, the group is 70 wide and starts at 15: icon at 15, text at 35.
// Right to left, the icon starts at 71 and the text at 15, still 6 apart.
ButtonLabelRects buttonLabelRects(const QRect& content, const QSize& iconSize, int textWidth,
                                  int spacing, Qt::LayoutDirection direction) {
    const int iconWidth = iconSize.isEmpty() ? 0 : iconSize.width();
    const int gap = iconWidth > 0 ? spacing : 0;
    // If that content were 60 wide, only 40 would remain for the text and the painter would elide
    // it. The inner max keeps the upper bound at zero or more, since std::clamp is undefined when
    // its bounds cross.
    const int shownText = std::clamp(textWidth, 0, std::max(0, content.width() - iconWidth - gap));
    const int left = content.left() + (content.width() - iconWidth - gap - shownText) / 2;
    ButtonLabelRects rects;
    if (iconWidth > 0) {
        rects.icon = QRect(left, content.top() + (content.height() - iconSize.height()) / 2,
                           iconWidth, iconSize.height());
    }
    rects.text = QRect(left + iconWidth + gap, content.top(), shownText, content.height());
    if (direction == Qt::RightToLeft) {
        if (iconWidth > 0) rects.icon = QStyle::visualRect(direction, content, rects.icon);
        rects.text = QStyle::visualRect(direction, content, rects.text);
    }
    return rects;
}

const AppLocalizations& localizationsOrEnglish(const AppLocalizations* l10n) {
    return l10n ? *l10n : lookupAppLocalizations(AppLocale::language(QStringLiteral("en")));
}

// Trimming turns a URL of only spaces into an empty one, which leaves the button disabled. With a
// null host shown() is false and snack messages are dropped.
SelfUpdateButtonState::SelfUpdateButtonState(QString targetUrl, bool compact, QString idleLabel,
                                             OpenUrlAction openUrl,
                                             DesktopSelfUpdateService* updateService,
                                             ui::ScreenHost* host, QObject* parent)
    : QObject(parent),
      m_targetUrl(targetUrl.trimmed()),
      m_compact(compact),
      m_idleLabel(std::move(idleLabel)),
      m_openUrl(std::move(openUrl)),
      m_updateService(updateService),
      m_host(host) {}

// Signals during an update too; the new text then waits, because caption() shows the busy label
// until updating is cleared.
void SelfUpdateButtonState::setIdleLabel(QString label) {
    m_idleLabel = std::move(label);
    emit changed();
}

bool SelfUpdateButtonState::enabled() const { return !m_targetUrl.isEmpty() && !updating; }

bool SelfUpdateButtonState::shown() const { return m_host && m_host->mounted(); }

QString SelfUpdateButtonState::caption(const AppLocalizations* l10n) const {
    return updating ? busyLabel(l10n) : m_idleLabel;
}

// No progress yet counts as preparing, and so does a phase value outside the listed ones. A new
// phase needs a case here and in phaseDetail().
QString SelfUpdateButtonState::phaseLabel(const AppLocalizations* l10n) const {
    const AppLocalizations& t = localizationsOrEnglish(l10n);
    if (!lastProgress) return t.selfUpdatePreparing();
    switch (lastProgress->phase) {
        case DesktopSelfUpdateProgressPhase::fetchingManifest:
            return t.selfUpdateChecking();
        case DesktopSelfUpdateProgressPhase::downloadingArtifact:
            return t.selfUpdateDownloading();
        case DesktopSelfUpdateProgressPhase::verifyingArtifact:
            return t.selfUpdateVerifying();
        case DesktopSelfUpdateProgressPhase::readyToInstall:
            return t.selfUpdateOpeningInstaller();
    }
    return t.selfUpdatePreparing();
}

QString SelfUpdateButtonState::phaseDetail(const AppLocalizations* l10n) const {
    const AppLocalizations& t = localizationsOrEnglish(l10n);
    if (!lastProgress) return t.selfUpdateDetailPreparing();
    switch (lastProgress->phase) {
        case DesktopSelfUpdateProgressPhase::fetchingManifest:
            return t.selfUpdateDetailFetching();
        case DesktopSelfUpdateProgressPhase::downloadingArtifact:
            return t.selfUpdateDetailDownloading();
        case DesktopSelfUpdateProgressPhase::verifyingArtifact:
            return t.selfUpdateDetailVerifying();
        case DesktopSelfUpdateProgressPhase::readyToInstall:
            return t.selfUpdateDetailReady();
    }
    return t.selfUpdateDetailPreparing();
}

// A percent of 42 gives "42%" on the compact button and the phase label followed by "42%" on the
// full one. Without a percent the compact button shows the preparing text whatever the phase,
// while the full one still names the phase.
QString SelfUpdateButtonState::busyLabel(const AppLocalizations* l10n) const {
    const std::optional<int> percent = lastProgress ? lastProgress->percent() : std::nullopt;
    if (percent) {
        const QString figure = QString::number(*percent) + QLatin1Char('%');
        return m_compact ? figure : phaseLabel(l10n) + QLatin1Char(' ') + figure;
    }
    return m_compact ? localizationsOrEnglish(l10n).selfUpdatePreparing() : phaseLabel(l10n);
}

void SelfUpdateButtonState::showSnackMessage(const QString& text) {
    if (m_host) m_host->showSnack(text, ui::SnackDurations::failure);
}

QCoro::Task<void> SelfUpdateButtonState::startUpdate(const AppLocalizations* l10n) {
    const AppLocalizations& t = localizationsOrEnglish(l10n);
    QPointer<SelfUpdateButtonState> self(this);
    const QString url = m_targetUrl.trimmed();
    // Copies: the button (and this state) may go away while the update runs.
    const OpenUrlAction openUrl = m_openUrl;
    // Set before the first co_await, so the enabled() check in the click handler turns away a
    // second press during the run. Dropping the old progress keeps a retry from opening with the
    // previous run's percent.
    updating = true;
    lastProgress.reset();
    emit changed();
    try {
        bool openPage = !DesktopSelfUpdateService::isManifestUrl(url) || !m_updateService;
        if (!openPage) {
            auto run = m_updateService->downloadAndLaunch(
                url, [self](const DesktopSelfUpdateProgress& progress) {
                    if (!self || !self->shown()) return;
                    self->lastProgress = progress;
                    emit self->changed();
                });
            const DesktopSelfUpdateResult result = co_await std::move(run);
            // The code below uses members through this, which is valid only while the guarded
            // pointer is; a check like this has to follow each co_await.
            if (!self || !self->shown()) co_return;
            switch (result.outcome) {
                case DesktopSelfUpdateOutcome::started:
                    showSnackMessage(t.selfUpdateStarted());
                    break;
                // A failure ends with a message and no page, unlike the two outcomes below, which
                // set openPage so that the block after the switch opens it.
                case DesktopSelfUpdateOutcome::failed:
                    showSnackMessage(t.selfUpdateFailed());
                    break;
                case DesktopSelfUpdateOutcome::fallbackToExternal:
                case DesktopSelfUpdateOutcome::unavailable:
                    showSnackMessage(t.selfUpdateOpeningPage());
                    openPage = true;
                    break;
            }
        }
        if (openPage) {
            auto open = openUrl(url);
            const bool opened = co_await std::move(open);
            if (!self || !self->shown()) co_return;
            if (!opened) showSnackMessage(t.selfUpdateFailed());
        }
    } catch (...) {
        // The state may be gone by now, hence the access through self. The button returns to idle
        // if it is still shown, and the error goes on to whoever runs the task.
        if (self && self->shown()) {
            self->updating = false;
            self->lastProgress.reset();
            emit self->changed();
        }
        throw;
    }
    updating = false;
    lastProgress.reset();
    emit changed();
}

SelfUpdateButton::SelfUpdateButton(QString targetUrl, bool compact, QString idleLabel,
                                   OpenUrlAction openUrl, DesktopSelfUpdateService* updateService,
                                   QWidget* parent)
    : QWidget(parent), m_host(std::make_unique<ui::QtScreenHost>(this)) {
    setObjectName(compact ? QStringLiteral("self_update_button_compact")
                          : QStringLiteral("self_update_button"));
    // The state borrows m_host, which the initialiser list has already made.
    m_state = new SelfUpdateButtonState(std::move(targetUrl), compact, std::move(idleLabel),
                                        std::move(openUrl), updateService, m_host.get(), this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(compact ? 4 : 10);
    m_button = new UpdateActionButton(this);
    m_button->setObjectName(QStringLiteral("self_update_action"));
    QFont font = m_button->font();
    font.setPointSizeF(font.pointSizeF() * (compact ? 0.9 : 1.15));
    m_button->setFont(font);
    m_button->setIconSize(compact ? QSize(14, 14) : QSize(20, 20));
    if (!compact) m_button->setMinimumHeight(44);
    column->addWidget(m_button);
    if (!compact) {
        m_detail = ui::plainLabel({}, this);
        m_detail->setObjectName(QStringLiteral("self_update_detail"));
        m_detail->setAlignment(Qt::AlignCenter);
        column->addWidget(m_detail);
    }
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (!m_state->enabled()) return;
        // The catalogue found at the click serves this run's snack messages, while captions look
        // it up again at each render.
        runDetached(m_state->startUpdate(AppLocalizations::maybeOf(this)),
                    QStringLiteral("🚨 Platform Error: "));
    });
    connect(m_state, &SelfUpdateButtonState::changed, this, [this] { render(); });
    render();
}

SelfUpdateButton::~SelfUpdateButton() = default;

void SelfUpdateButton::render() {
    const AppLocalizations* l10n = AppLocalizations::maybeOf(this);
    m_button->setEnabled(m_state->enabled());
    m_button->setText(m_state->caption(l10n));
    m_button->setIcon(
        style()->standardIcon(m_state->updating ? QStyle::SP_BrowserReload : QStyle::SP_ArrowDown));
    if (m_detail) {
        m_detail->setVisible(m_state->updating);
        m_detail->setText(m_state->updating ? m_state->phaseDetail(l10n) : QString());
    }
}

void SelfUpdateButton::changeEvent(QEvent* event) {
    // Phase texts are fetched again in the new language, but the idle caption is a stored string
    // and changes only through setIdleLabel().
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

}  // namespace zavro
