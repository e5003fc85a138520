/*
 * Lets the user give up one of the account's other devices so that a refused sign-in can go on.
 * The state object copies the device list once, holds the choice and talks to the session; the
 * widget only mirrors it. A checked option goes to select(), which emits changed() and so triggers
 * render(); the confirm button starts removeAndContinue(), whose finished() closes the route with
 * true. Cancelling closes it with false.
 */
#include "app/screens/account/device_limit_dialog.h"

#include "app/screens/account/account_widget_kit.h"

#include "app/core/app_localizations.h"
#include "app/core/async_kit.h"
#include "app/core/ui/line_limited_label.h"
#include "app/core/ui/navigator.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

namespace zavro {

// Copies what it needs out of the prompt, which is not kept. The session is held by pointer and
// not owned, so it must outlive this object.
DeviceLimitDialogState::DeviceLimitDialogState(SignInSessionPort& session,
                                               const DeviceLimitPrompt& prompt,
                                               QString unknownDevice, QString fallbackError,
                                               QObject* parent)
    : QObject(parent), m_session(&session), m_fallbackError(std::move(fallbackError)) {
    const auto& state = prompt.deviceLimitState;
    m_effectiveLimit = state.effective_limit();
    for (const auto& device : state.devices()) {
        // The device signing in is not offered for removal.
        if (device.current()) continue;
        DeviceLimitEntry entry;
        entry.deviceId = QString::fromStdString(device.device_id());
        entry.title = QString::fromStdString(device.device_name()).trimmed();
        // Applied after trimming, so a name made of blanks also gets the substitute title.
        if (entry.title.isEmpty()) entry.title = unknownDevice;
        entry.subtitle = QString::fromStdString(device.platform()).trimmed();
        m_devices.append(entry);
    }
}

void DeviceLimitDialogState::select(const QString& deviceId) {
    // Keeps the choice fixed while its removal is under way.
    if (m_busy) return;
    m_selected = deviceId;
    emit changed();
}

// Returns false at once without a selection or while a removal is running. On failure busy is
// cleared and an error is set, so the user can pick again.
QCoro::Task<bool> DeviceLimitDialogState::removeAndContinue() {
    if (m_selected.isEmpty() || m_busy) co_return false;
    QPointer<DeviceLimitDialogState> self(this);
    SignInSessionPort* session = m_session;
    m_busy = true;
    m_errorText.reset();
    emit changed();
    bool ok = false;
    try {
        ok = co_await session->resolveDeviceLimit(m_selected);
    } catch (...) {
        // An exception counts as a refusal; the text shown comes from the session, not from the
        // exception.
        ok = false;
    }
    // The dialog may have been destroyed during the await. The result is still returned, but no
    // member is touched and no signal is sent.
    if (!self) co_return ok;
    if (ok) {
        // Busy stays set on success, so neither button becomes usable again while the route
        // closes. The receiver may tear the dialog down, hence nothing follows but the return.
        emit finished(true);
        co_return true;
    }
    m_busy = false;
    const auto error = session->lastError();
    // An empty error text is treated like a missing one, so the user does not face a blank line.
    m_errorText = error && !error->isEmpty() ? *error : m_fallbackError;
    emit changed();
    co_return false;
}

namespace {

// The 18 px ring shown in the confirm button while busy.
class BusyRing : public QWidget {
public:
    explicit BusyRing(QWidget* parent) : QWidget(parent) {
        setFixedSize(18, 18);
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            // Twelve steps of 30 degrees at 80 ms each make one turn in about 960 ms.
            m_angle = (m_angle + 30) % 360;
            update();
        });
        timer->start(80);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::ButtonText), 2));
        // Qt counts arcs in sixteenths of a degree, anticlockwise. The negated start makes the
        // ring turn clockwise, and the span of 270 degrees leaves a quarter open so that the
        // motion shows.
        painter.drawArc(QRectF(2, 2, 14, 14), -m_angle * 16, 270 * 16);
    }

private:
    int m_angle = 0;
};

// The platform's radio marks vanish on the dark dialog.
const QString kOptionStyle = QStringLiteral(
    "QRadioButton { color: #F4F4F5; spacing: 10px; padding: 4px 0; }"
    "QRadioButton:disabled { color: #71717A; }"
    "QRadioButton::indicator { width: 14px; height: 14px; border-radius: 9px;"
    " border: 2px solid #71717A; background: transparent; }"
    "QRadioButton::indicator:checked { border: 2px solid #DC2626; background: #DC2626; }"
    "QRadioButton::indicator:disabled { border-color: #3F3F46; }");

}  // namespace

DeviceLimitDialog::DeviceLimitDialog(SignInSessionPort& session, const DeviceLimitPrompt& prompt,
                                     const AppLocalizations& l10n, QWidget* parent)
    : QWidget(parent), m_group(new QButtonGroup(this)) {
    setObjectName(QStringLiteral("device_limit_dialog"));
    // Created before the option buttons because the loop below reads its devices.
    m_state = new DeviceLimitDialogState(session, prompt, l10n.deviceLimitUnknownDevice(),
                                         l10n.deviceLimitFailed(), this);
    setMaximumWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(10);
    auto* title = ui::plainLabel(l10n.deviceLimitTitle(), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);
    auto* body =
        ui::plainLabel(l10n.deviceLimitBody(QString::number(m_state->effectiveLimit())), this);
    body->setWordWrap(true);
    column->addWidget(body);
    m_group->setExclusive(true);
    int index = 0;
    for (const auto& device : m_state->devices()) {
        // Names come from other devices: plain text only.
        auto* option = new QRadioButton(this);
        option->setStyleSheet(kOptionStyle);
        option->setObjectName(QStringLiteral("device_option_%1").arg(index++));
        option->setText(device.subtitle.isEmpty()
                            ? device.title
                            : device.title + QLatin1Char('\n') + device.subtitle);
        option->setProperty("deviceId", device.deviceId);
        m_group->addButton(option);
        column->addWidget(option);
        // In an exclusive group a new choice also fires toggled on the button that loses its mark;
        // only the one switched on may set the selection.
        connect(option, &QRadioButton::toggled, this, [this, option](bool on) {
            if (on) m_state->select(option->property("deviceId").toString());
        });
    }
    // Stays in the layout at all times; render() hides it while there is no error.
    m_error = ui::plainLabel({}, this);
    m_error->setObjectName(QStringLiteral("device_limit_error"));
    m_error->setWordWrap(true);
    QPalette errorPalette = m_error->palette();
    errorPalette.setColor(QPalette::WindowText, QColor(248, 113, 113));
    m_error->setPalette(errorPalette);
    column->addWidget(m_error);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel =
        account_ui::outlinedButton(l10n.deviceLimitCancel(), QStringLiteral("device_limit_cancel"));
    m_cancel->setParent(this);
    m_confirm =
        account_ui::filledButton(l10n.deviceLimitRemove(), QStringLiteral("device_limit_confirm"));
    m_confirm->setParent(this);
    // Room for the busy ring beside the centred caption.
    m_confirm->setStyleSheet(m_confirm->styleSheet() +
                             QStringLiteral("QPushButton{padding:8px 32px;}"));
    // A bare child of the button, outside any layout, so resizeEvent() has to place it.
    m_spinner = new BusyRing(m_confirm);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    column->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, [this] { close(false); });
    connect(m_confirm, &QPushButton::clicked, this,
            [this] { runDetached(m_state->removeAndContinue()); });
    connect(m_state, &DeviceLimitDialogState::changed, this, [this] { render(); });
    connect(m_state, &DeviceLimitDialogState::finished, this, [this](bool ok) { close(ok); });
    // Needs every widget above to exist. This first pass disables the confirm button, as nothing
    // is selected yet, and hides the ring.
    render();
}

// Outside a navigator this does nothing.
void DeviceLimitDialog::close(bool result) {
    if (auto* navigator = ui::Navigator::of(this)) navigator->popRoute(this, result);
}

// Sets every state-dependent property afresh from the state, so it can run any number of times and
// in any order of changes.
void DeviceLimitDialog::render() {
    m_cancel->setEnabled(m_state->canCancel());
    m_confirm->setEnabled(m_state->canConfirm());
    for (auto* button : m_group->buttons()) button->setEnabled(!m_state->busy());
    m_spinner->setVisible(m_state->busy());
    m_error->setVisible(m_state->errorText().has_value());
    m_error->setText(m_state->errorText().value_or(QString()));
}

void DeviceLimitDialog::resizeEvent(QResizeEvent*) {
    // The ring covers 8 to 26 px from the left, inside the caption's 32 px padding. In a button 36
    // px high it sits at 9 px from the top.
    m_spinner->move(8, (m_confirm->height() - m_spinner->height()) / 2);
    // Caps the dialog at 58 percent of its parent's height: a parent of 1000 px allows 580. The
    // cap is refreshed only when the dialog itself is resized.
    if (auto* host = parentWidget()) setMaximumHeight(static_cast<int>(host->height() * 0.58));
}

// Paints the background itself, a quarter lighter than the window colour, and leaves the area
// outside the rounded corners untouched.
void DeviceLimitDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Window).lighter(125));
    painter.drawRoundedRect(rect(), 18, 18);
}

}  // namespace zavro
