#include "app/screens/connection/self_update_button.h"

#include "app/core/ui/line_limited_label.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace zavro {

const AppLocalizations& localizationsOrEnglish(const AppLocalizations* l10n) {
    return l10n ? *l10n : lookupAppLocalizations(AppLocale::language(QStringLiteral("en")));
}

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

void SelfUpdateButtonState::setIdleLabel(QString label) {
    m_idleLabel = std::move(label);
    emit changed();
}

bool SelfUpdateButtonState::enabled() const { return !m_targetUrl.isEmpty() && !updating; }

bool SelfUpdateButtonState::shown() const { return m_host && m_host->mounted(); }

QString SelfUpdateButtonState::caption(const AppLocalizations* l10n) const {
    return updating ? busyLabel(l10n) : m_idleLabel;
}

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
            if (!self || !self->shown()) co_return;
            switch (result.outcome) {
                case DesktopSelfUpdateOutcome::started:
                    showSnackMessage(t.selfUpdateStarted());
                    break;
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
    m_state = new SelfUpdateButtonState(std::move(targetUrl), compact, std::move(idleLabel),
                                        std::move(openUrl), updateService, m_host.get(), this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(compact ? 4 : 10);
    m_button = new QPushButton(this);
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
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

}  // namespace zavro
