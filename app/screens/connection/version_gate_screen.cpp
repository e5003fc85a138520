/*
 * Turns a version policy state into a full-screen gate or a banner. Text comes from the policy
 * response when it has any, then from the localisation for the mode, then from built-in English;
 * both widgets take their title through the same helper. VersionGateScreen owns a
 * VersionGateScreenState, which holds the policy and the actions, and the clicks on its three text
 * buttons go there. Titles and captions are filled in by render(), which runs at the end of each
 * constructor and again on a language change, so new text belongs there.
 */
#include "app/screens/connection/version_gate_screen.h"

#include "app/core/ui/line_limited_label.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace zavro {
namespace {

// As wide as the update button above the row.
constexpr int kGateColumnWidth = 360;

// A flat action under the update button. Its words wrap within the width it gets, in the
// screen's text colour: the palette's button colours belong to the filled update button.
class GateTextButton : public QAbstractButton {
public:
    explicit GateTextButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        // paintEvent underlines the text under the pointer, and this attribute makes Qt repaint
        // the button as the pointer enters or leaves.
        setAttribute(Qt::WA_Hover);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    // Works from the outer width in to the text and out again: at width 100 the text is wrapped
    // within 84, and its height plus 12 is the answer.
    int heightForWidth(int width) const override {
        return textBounds(width - 2 * kPadX).height() + 2 * kPadY;
    }
    QSize sizeHint() const override {
        // Measured as it will be laid out, so a caption that fits is not wrapped by rounding.
        const int width = textBounds(kGateColumnWidth).width() + 2 * kPadX;
        return {width, heightForWidth(width)};
    }
    // Narrow down to the longest word.
    QSize minimumSizeHint() const override {
        // Each word is measured with far more room than it needs, so it stays on one line. Without
        // text the width is just the padding, 16.
        int longest = 0;
        for (const QString& word : text().split(u' ', Qt::SkipEmptyParts))
            longest = std::max(longest, textBounds(QWIDGETSIZE_MAX / 2, word).width());
        return {longest + 2 * kPadX, heightForWidth(longest + 2 * kPadX)};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QFont font = this->font();
        font.setUnderline(underMouse() || hasFocus());
        painter.setFont(font);
        painter.setPen(palette().color(QPalette::WindowText));
        // The same padding and flags as in the measuring functions make the painted lines break
        // where they were measured.
        painter.drawText(rect().adjusted(kPadX, kPadY, -kPadX, -kPadY), kFlags, text());
    }

private:
    QRect textBounds(int textWidth) const { return textBounds(textWidth, text()); }
    QRect textBounds(int textWidth, const QString& part) const {
        // The width is kept at 1 or more because padding can use up a narrow button: at 10 wide
        // the text width would be -6.
        return fontMetrics().boundingRect(QRect(0, 0, std::max(1, textWidth), QWIDGETSIZE_MAX / 2),
                                          kFlags, part);
    }

    static constexpr int kPadX = 8;
    static constexpr int kPadY = 6;
    static constexpr int kFlags = Qt::AlignCenter | Qt::TextWordWrap;
};

QString responseText(const ClientVersionPolicyState& state,
                     const std::string& (usermanager::GetClientVersionPolicyResponse::*field)()
                         const) {
    // A missing response, an unset field and a field of blanks all give an empty string, which the
    // callers read as not provided.
    return state.response ? QString::fromStdString(((*state.response).*field)()).trimmed()
                          : QString();
}

QLabel* iconTile(QStyle::StandardPixmap icon, int size, QWidget* parent) {
    auto* tile = new QLabel(parent);
    // parent must not be null, because the icon comes from its style. The tile is twice the
    // pixmap's size, so 32 gives a 64 by 64 square.
    tile->setPixmap(parent->style()->standardIcon(icon).pixmap(size, size));
    tile->setAlignment(Qt::AlignCenter);
    tile->setFixedSize(size * 2, size * 2);
    tile->setAutoFillBackground(true);
    tile->setBackgroundRole(QPalette::AlternateBase);
    return tile;
}

}  // namespace

QString versionGateTitle(const ClientVersionPolicyState& state, const AppLocalizations* l10n) {
    const QString title = responseText(state, &usermanager::GetClientVersionPolicyResponse::title);
    // The response wins in every mode, including those the switch does not list; such a mode
    // without a response title gives an empty string.
    if (!title.isEmpty()) return title;
    switch (state.mode) {
        case ClientVersionPolicyMode::softUpdate:
            return l10n ? l10n->versionGateTitleSoftUpdate()
                        : QStringLiteral("New Zavro VPN version");
        case ClientVersionPolicyMode::updateRequired:
            return l10n ? l10n->versionGateTitleUpdateRequired()
                        : QStringLiteral("Update Zavro VPN");
        case ClientVersionPolicyMode::blocked:
            return l10n ? l10n->versionGateTitleBlocked()
                        : QStringLiteral("This version is no longer supported");
        default:
            return {};
    }
}

QString versionGateMessage(const ClientVersionPolicyState& state, const AppLocalizations* l10n) {
    const QString body = responseText(state, &usermanager::GetClientVersionPolicyResponse::body);
    // Title and body fall back separately, so a response with a title but no body shows its title
    // over the localised message.
    if (!body.isEmpty()) return body;
    switch (state.mode) {
        case ClientVersionPolicyMode::softUpdate:
            return l10n ? l10n->versionGateMessageSoftUpdate()
                        : QStringLiteral("A newer version is available. Update when convenient.");
        case ClientVersionPolicyMode::updateRequired:
            return l10n ? l10n->versionGateMessageUpdateRequired()
                        : QStringLiteral("Install the latest version to continue using Zavro VPN.");
        case ClientVersionPolicyMode::blocked:
            return l10n ? l10n->versionGateMessageBlocked()
                        : QStringLiteral(
                              "This build has been disabled. Install the latest version.");
        default:
            return {};
    }
}

QString versionGateUpdateUrl(const ClientVersionPolicyState& state) {
    return responseText(state, &usermanager::GetClientVersionPolicyResponse::update_url);
}

QString versionGateSupportUrl(const ClientVersionPolicyState& state) {
    return responseText(state, &usermanager::GetClientVersionPolicyResponse::support_url);
}

VersionGateScreenState::VersionGateScreenState(ClientVersionPolicyState policyState,
                                               VersionGateActions actions,
                                               std::function<GateMessenger()> takeMessenger)
    : m_policyState(std::move(policyState)),
      m_actions(std::move(actions)),
      m_takeMessenger(std::move(takeMessenger)) {}

bool VersionGateScreenState::supportShown() const {
    return !versionGateSupportUrl(m_policyState).isEmpty();
}

bool VersionGateScreenState::logOutShown() const {
    // A session without isSignedOut counts as having nobody to log out, so the button stays
    // hidden; the test also keeps an empty function from being called.
    return m_actions.session.isSignedOut && !m_actions.session.isSignedOut();
}

void VersionGateScreenState::openPolicyLink() {
    if (!m_actions.openUrl) return;
    // A link that cannot be opened shows nothing.
    runDetached(m_actions.openUrl(versionGateSupportUrl(m_policyState)),
                QStringLiteral("🚨 Platform Error: "));
}

QCoro::Task<void> VersionGateScreenState::sendDiagnostics(const AppLocalizations* l10n) {
    // Taken before the upload: a session change deletes the screen while it runs; the window's
    // messenger stays.
    const GateMessenger messenger = m_takeMessenger ? m_takeMessenger() : GateMessenger();
    // Both texts are fetched before the upload starts, because the localisation behind l10n may be
    // gone or switched to another language when it ends.
    const QString sent = l10n ? l10n->versionGateReportSent() : QStringLiteral("Diagnostics sent");
    const QString failed =
        l10n ? l10n->versionGateReportFailed() : QStringLiteral("Could not send diagnostics");
    bool ok = false;
    try {
        // A copy in this frame: the action's captures must outlive the screen's state too.
        const std::function<QCoro::Task<void>()> action = m_actions.diagnosticsUpload;
        // A missing action takes the same path as a failed upload: it is logged and the user gets
        // the failure text.
        if (!action) throw std::runtime_error("no diagnostics upload");
        auto upload = action();
        // During this wait the screen and this object may be deleted, so the code after it uses
        // locals of this coroutine and no members.
        co_await std::move(upload);
        ok = true;
    } catch (...) {
        logFailure(QStringLiteral("⚠️ Diagnostics upload failed: "), std::current_exception());
    }
    if (messenger) messenger(ok ? sent : failed);
}

void VersionGateScreenState::logOut() {
    if (m_actions.session.logout)
        runDetached(m_actions.session.logout(), QStringLiteral("🚨 Platform Error: "));
}

VersionGateScreen::VersionGateScreen(ClientVersionPolicyState policyState,
                                     VersionGateActions actions, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("version_gate_screen"));
    setAutoFillBackground(true);
    // The host is looked up at the click, not now, as the screen may not be inside its window yet.
    // The outer lambda holds this and is called before the upload starts; the one it returns holds
    // a QPointer alone, which turns null when the host is deleted.
    auto takeMessenger = [this]() -> GateMessenger {
        QPointer<ui::SnackBarHost> snacks = ui::SnackBarHost::of(this);
        return [snacks](const QString& text) {
            if (snacks) snacks->show(text, ui::SnackDurations::failure);
        };
    };
    m_state = std::make_unique<VersionGateScreenState>(std::move(policyState), std::move(actions),
                                                       std::move(takeMessenger));
    // The constructor's policyState and actions parameters have been moved from by now, so
    // everything below reads them through m_state.
    const auto& state = m_state->policyState();
    const auto& acts = m_state->actions();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(32, 32, 32, 32);
    auto* column = new QVBoxLayout;
    column->setSpacing(16);
    outer->addStretch(1);
    outer->addLayout(column);
    outer->addStretch(1);

    // A blocked build gets the critical icon; every other mode gets the warning icon. The choice
    // is made once, as render() does not touch the tile.
    column->addWidget(
        iconTile(state.mode == ClientVersionPolicyMode::blocked ? QStyle::SP_MessageBoxCritical
                                                                : QStyle::SP_MessageBoxWarning,
                 32, this),
        0, Qt::AlignHCenter);
    m_title = ui::plainLabel({}, this);
    m_title->setObjectName(QStringLiteral("version_gate_title"));
    m_title->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    column->addWidget(m_title);
    m_message = ui::plainLabel({}, this);
    m_message->setObjectName(QStringLiteral("version_gate_message"));
    m_message->setAlignment(Qt::AlignCenter);
    column->addWidget(m_message);

    m_update = new SelfUpdateButton(versionGateUpdateUrl(state), false, {}, acts.openUrl,
                                    acts.updateService, this);
    // Wide enough for the phase sentence under it to read as one or two lines.
    m_update->setFixedWidth(kGateColumnWidth);
    column->addWidget(m_update, 0, Qt::AlignHCenter);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    // The buttons go between two stretches, and a layout gives hidden widgets no room, so
    // whichever of them are visible stay centred.
    auto textButton = [&](const char* name) {
        auto* button = new GateTextButton(this);
        button->setObjectName(QString::fromLatin1(name));
        row->addWidget(button);
        return button;
    };
    m_support = textButton("version_gate_support");
    m_diagnostics = textButton("version_gate_diagnostics");
    m_logOut = textButton("version_gate_log_out");
    row->addStretch(1);
    column->addLayout(row);

    connect(m_support, &QAbstractButton::clicked, this, [this] { m_state->openPolicyLink(); });
    connect(m_diagnostics, &QAbstractButton::clicked, this, [this] {
        runDetached(m_state->sendDiagnostics(AppLocalizations::maybeOf(this)),
                    QStringLiteral("🚨 Platform Error: "));
    });
    connect(m_logOut, &QAbstractButton::clicked, this, [this] { m_state->logOut(); });
    // Has to come after the widgets are built, since render() writes to every label and button
    // member set above.
    render();
}

VersionGateScreen::~VersionGateScreen() = default;

void VersionGateScreen::render() {
    const AppLocalizations* l10n = AppLocalizations::maybeOf(this);
    const auto& state = m_state->policyState();
    m_title->setText(versionGateTitle(state, l10n));
    m_message->setText(versionGateMessage(state, l10n));
    m_update->state().setIdleLabel(l10n ? l10n->versionGateUpdateButton()
                                        : QStringLiteral("Update now"));
    m_support->setText(l10n ? l10n->versionGateSupport() : QStringLiteral("Support"));
    m_diagnostics->setText(l10n ? l10n->versionGateSendReport()
                                : QStringLiteral("Send diagnostics"));
    m_logOut->setText(l10n ? l10n->versionGateLogOut() : QStringLiteral("Log out"));
    // isSignedOut is asked on each render, and Support depends on the response's link. Send
    // diagnostics has no such condition.
    m_support->setVisible(m_state->supportShown());
    m_logOut->setVisible(m_state->logOutShown());
}

void VersionGateScreen::changeEvent(QEvent* event) {
    // Other changes, such as font or palette, leave the texts alone. The base class still gets
    // every event.
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

SoftUpdateBanner::SoftUpdateBanner(ClientVersionPolicyState policyState, OpenUrlAction openUrl,
                                   DesktopSelfUpdateService* updateService, QWidget* parent)
    : QWidget(parent), m_policyState(std::move(policyState)) {
    setObjectName(QStringLiteral("soft_update_banner"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::AlternateBase);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(20, 20));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    m_title = new ui::LineLimitedLabel({}, 4, this);
    m_title->setObjectName(QStringLiteral("soft_update_title"));
    row->addWidget(m_title, 1, Qt::AlignVCenter);
    // The address is read from m_policyState because the policyState parameter was moved into it.
    m_update = new SelfUpdateButton(versionGateUpdateUrl(m_policyState), true, {},
                                    std::move(openUrl), updateService, this);
    row->addWidget(m_update, 0, Qt::AlignVCenter);
    render();
}

QString SoftUpdateBanner::title() const { return m_title->text(); }

// The banner shares the gate's title lookup, so a title in the response replaces the localised one
// here too, but it has no place for the body. Its button has a caption of its own.
void SoftUpdateBanner::render() {
    const AppLocalizations* l10n = AppLocalizations::maybeOf(this);
    m_title->setText(versionGateTitle(m_policyState, l10n));
    m_update->state().setIdleLabel(l10n ? l10n->versionGateBannerUpdateButton()
                                        : QStringLiteral("Update"));
}

void SoftUpdateBanner::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

}  // namespace zavro
