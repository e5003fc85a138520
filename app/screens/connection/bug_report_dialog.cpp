/*
 * Shows a bug report form and runs its submission. The state object holds the texts, category,
 * sending flag and error, while the widget only displays them. Edits go from the fields into the
 * state's setters, which report the draft outward without redrawing. A submission moves through
 * checks, the send callback and, on failure, an error text, and each step it shows emits
 * changed(), which makes the widget redraw. The state must be initialised before the fields are
 * filled from it.
 */
#include "app/screens/connection/bug_report_dialog.h"

#include "app/core/app_localizations.h"
#include "app/core/async_kit.h"
#include "app/core/ui/busy_circle.h"
#include "app/core/ui/line_limited_label.h"
#include "app/core/ui/navigator.h"

#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <utility>

namespace zavro {

QStringList bugReportCategories() {
    return {QStringLiteral("connection"), QStringLiteral("payment"), QStringLiteral("ui"),
            QStringLiteral("other")};
}

// A key without a branch here gets the connection label, so a key added to bugReportCategories()
// needs a branch too. The comparison is case-sensitive.
QString bugReportCategoryLabel(const QString& key, const AppLocalizations& l10n) {
    if (key == QLatin1String("payment")) return l10n.bugReportCategoryPayment();
    if (key == QLatin1String("ui")) return l10n.bugReportCategoryUi();
    if (key == QLatin1String("other")) return l10n.bugReportCategoryOther();
    return l10n.bugReportCategoryConnection();
}

// ---- state ----

BugReportDialogState::BugReportDialogState(BugReportDialogInputs inputs, ui::ScreenHost& host,
                                           QObject* parent)
    : QObject(parent), m_inputs(std::move(inputs)), m_host(host) {}

// Loads the draft without reporting it back. Only the category is trimmed: " ui " becomes "ui",
// blank becomes "connection", and an unknown key is kept as it is.
void BugReportDialogState::initialise() {
    m_title = m_inputs.initialTitle;
    m_description = m_inputs.initialDescription;
    const QString category = m_inputs.initialCategory.trimmed();
    m_category = category.isEmpty() ? QStringLiteral("connection") : category;
}

// Stores the text untrimmed and does not emit changed(), so typing causes no redraw and an error
// already shown stays until the next submit.
void BugReportDialogState::setTitleText(QString text) {
    m_title = std::move(text);
    reportDraft();
}

void BugReportDialogState::setDescriptionText(QString text) {
    m_description = std::move(text);
    reportDraft();
}

// Only nullopt falls back to "connection"; an empty string is stored as given.
void BugReportDialogState::selectCategory(std::optional<QString> key) {
    m_category = key ? *key : QStringLiteral("connection");
    reportDraft();
}

// Also wired to cursor moves, so the callback can receive the same values several times in a row.
void BugReportDialogState::reportDraft() {
    if (m_inputs.onDraftChanged) m_inputs.onDraftChanged(m_title, m_description, m_category);
}

// The l10n reference is used only before the first suspension, so it need not outlive the send.
QCoro::Task<void> BugReportDialogState::submit(const AppLocalizations& l10n) {
    // A second click during a send ends here, so one report is not sent twice.
    if (m_sending) co_return;
    const QString title = m_title.trimmed();
    const QString description = m_description.trimmed();
    // The title is checked first, so with both fields blank only the title error appears.
    if (title.isEmpty()) {
        m_errorText = l10n.bugReportNeedTitle();
        emit changed();
        co_return;
    }
    if (description.isEmpty()) {
        m_errorText = l10n.bugReportNeedDescription();
        emit changed();
        co_return;
    }
    // The sheet can be destroyed while the send is suspended. This pointer then turns null, and it
    // is tested before m_host because m_host is itself read through this object.
    QPointer<BugReportDialogState> self(this);
    m_sending = true;
    m_errorText.reset();
    emit changed();
    std::optional<QString> failure;
    try {
        // Title and description go out trimmed, the category as stored. An unset onSubmit throws
        // std::bad_function_call, which the handler below turns into error text like any other
        // std::exception.
        co_await m_inputs.onSubmit(title, description, m_category);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // On success the settings screen closes the sheet.
    if (!failure || !self || !m_host.mounted()) co_return;
    // Reached only after a failure with the sheet still present. After a success m_sending stays
    // true, which keeps the form locked until it is closed.
    m_sending = false;
    m_errorText = failure;
    emit changed();
}

// ---- widget ----

namespace {

const QString kFieldStyle = QStringLiteral(
    "QLineEdit,QPlainTextEdit,QComboBox{background:#27272A;color:white;border:1px solid #3F3F46;"
    "border-radius:10px;padding:8px;font-size:14px;}"
    "QLineEdit:disabled,QPlainTextEdit:disabled,QComboBox:disabled{color:#71717A;}");

QLabel* fieldLabel(QWidget* parent) {
    auto* label = ui::plainLabel(QString(), parent);
    label->setStyleSheet(QStringLiteral("color:#A1A1AA;font-size:13px;"));
    return label;
}

}  // namespace

BugReportDialog::BugReportDialog(BugReportDialogInputs inputs, QWidget* parent)
    : QWidget(parent),
      m_host(this),
      m_state(new BugReportDialogState(std::move(inputs), m_host, this)),
      m_heading(ui::plainLabel(QString(), this)),
      m_close(new QToolButton(this)),
      m_titleLabel(fieldLabel(this)),
      m_titleField(new QLineEdit(this)),
      m_categoryLabel(fieldLabel(this)),
      m_category(new QComboBox(this)),
      m_descriptionLabel(fieldLabel(this)),
      m_descriptionField(new QPlainTextEdit(this)),
      m_error(ui::plainLabel(QString(), this)),
      m_send(new QPushButton(this)) {
    setObjectName(QStringLiteral("bug_report_sheet"));
    // A QWidget subclass needs this attribute to paint a style sheet background. The rule below
    // finds the sheet by the object name set above.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#bug_report_sheet{background:#18181B;}") + kFieldStyle);
    setMinimumWidth(360);
    // Must come before the fields are filled, since they read their first texts from the state.
    m_state->initialise();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    auto* icon = ui::plainLabel(QStringLiteral("⚑"), this);
    icon->setStyleSheet(QStringLiteral("font-size:18px;"));
    header->addWidget(icon);
    m_heading->setObjectName(QStringLiteral("bug_report_heading"));
    m_heading->setStyleSheet(QStringLiteral("color:white;font-size:18px;font-weight:700;"));
    header->addWidget(m_heading, 1);
    m_close->setObjectName(QStringLiteral("bug_report_close"));
    m_close->setText(QStringLiteral("✕"));
    m_close->setAutoRaise(true);
    m_close->setStyleSheet(
        QStringLiteral("QToolButton{color:#D4D4D8;font-size:16px;}"
                       "QToolButton:disabled{color:#52525B;}"));
    header->addWidget(m_close);
    column->addLayout(header);

    m_titleField->setObjectName(QStringLiteral("bug_report_title"));
    m_titleField->setText(m_state->titleText());
    column->addWidget(m_titleLabel);
    column->addWidget(m_titleField);

    m_category->setObjectName(QStringLiteral("bug_report_category"));
    column->addWidget(m_categoryLabel);
    column->addWidget(m_category);

    m_descriptionField->setObjectName(QStringLiteral("bug_report_description"));
    // Filled before the signals are connected, so loading the draft does not count as an edit.
    m_descriptionField->setPlainText(m_state->descriptionText());
    const int line = QFontMetrics(m_descriptionField->font()).lineSpacing();
    // Room for five to eight lines plus a fixed 20: a line spacing of 18 gives 110 to 164 pixels.
    m_descriptionField->setMinimumHeight(line * 5 + 20);
    m_descriptionField->setMaximumHeight(line * 8 + 20);
    column->addWidget(m_descriptionLabel);
    column->addWidget(m_descriptionField);

    m_error->setObjectName(QStringLiteral("bug_report_error"));
    m_error->setStyleSheet(QStringLiteral("color:#F87171;font-size:13px;"));
    column->addWidget(m_error);

    m_send->setObjectName(QStringLiteral("bug_report_submit"));
    m_send->setMinimumHeight(44);
    m_send->setStyleSheet(
        QStringLiteral("QPushButton{background:#DC2626;color:white;border:none;border-radius:12px;"
                       "font-size:15px;font-weight:600;}"
                       "QPushButton:disabled{background:#7F1D1D;color:#D4D4D8;}"));
    column->addWidget(m_send);

    // textEdited fires for user input but not for setText().
    connect(m_titleField, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_state->setTitleText(text); });
    connect(m_titleField, &QLineEdit::cursorPositionChanged, m_state,
            &BugReportDialogState::reportDraft);
    connect(m_titleField, &QLineEdit::returnPressed, m_descriptionField,
            qOverload<>(&QWidget::setFocus));
    // textChanged can also fire for formatting changes, so the comparison lets only a real change
    // of text through.
    connect(m_descriptionField, &QPlainTextEdit::textChanged, this, [this] {
        if (m_descriptionField->toPlainText() != m_state->descriptionText())
            m_state->setDescriptionText(m_descriptionField->toPlainText());
    });
    connect(m_descriptionField, &QPlainTextEdit::cursorPositionChanged, m_state,
            &BugReportDialogState::reportDraft);
    // activated fires only for a choice by the user. Clearing and refilling the menu in
    // retranslate() therefore cannot overwrite the stored category.
    connect(m_category, qOverload<int>(&QComboBox::activated), this,
            [this](int index) { m_state->selectCategory(m_category->itemData(index).toString()); });
    // Nothing is saved here, because each edit has already been reported as a draft.
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (auto* navigator = ui::Navigator::of(this)) navigator->popRoute(this);
    });
    connect(m_send, &QPushButton::clicked, this, [this] { runDetached(m_state->submit(l10n())); });
    connect(m_state, &BugReportDialogState::changed, this, &BugReportDialog::render);
    retranslate();
}

BugReportDialog::~BugReportDialog() {
    // Edits while the fields go away are no draft changes.
    m_titleField->disconnect(this);
    // The field has connections to two receivers, the dialog and the state, and each needs its own
    // disconnect. The child fields are destroyed after this body, when the dialog part of the
    // object is already gone.
    m_titleField->disconnect(m_state);
    m_descriptionField->disconnect(this);
    m_descriptionField->disconnect(m_state);
}

const AppLocalizations& BugReportDialog::l10n() const {
    const AppLocalizations* scoped = AppLocalizations::maybeOf(this);
    return scoped ? *scoped : AppLocalizations::current();
}

void BugReportDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

// The constructor may run before the sheet sits under a language scope, so the texts are looked up
// again once it is shown.
void BugReportDialog::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    retranslate();
}

void BugReportDialog::retranslate() {
    const AppLocalizations& l = l10n();
    m_heading->setText(l.bugReportTitle());
    m_close->setToolTip(l.bugReportCancel());
    m_titleLabel->setText(l.bugReportShortTitle());
    m_categoryLabel->setText(l.bugReportCategory());
    m_descriptionLabel->setText(l.bugReportWhatHappened());
    // Labels are stored in the menu items, so a new language means rebuilding them. That loses the
    // selection, which render() restores from the state by key.
    m_category->clear();
    for (const QString& key : bugReportCategories())
        m_category->addItem(bugReportCategoryLabel(key, l), key);
    render();
}

// Leaves the title and description texts alone, so the user's cursor is not disturbed.
void BugReportDialog::render() {
    const AppLocalizations& l = l10n();
    const bool sending = m_state->sending();
    // An unknown key gives -1 and selects no menu entry, yet the state keeps that key and submits
    // it.
    const int index = m_category->findData(m_state->chosenCategory());
    m_category->setCurrentIndex(index);
    if (index < 0) m_category->setEditText(m_state->chosenCategory());
    m_close->setEnabled(!sending);
    m_titleField->setEnabled(!sending);
    m_category->setEnabled(!sending);
    m_descriptionField->setEnabled(!sending);
    m_send->setEnabled(!sending);
    // The arrow points along the reading direction.
    const QString arrow =
        layoutDirection() == Qt::RightToLeft ? QStringLiteral("◀  ") : QStringLiteral("▶  ");
    m_send->setText(sending ? QStringLiteral("⟳  ") + l.bugReportSending()
                            : arrow + l.bugReportSend());
    m_error->setVisible(m_state->errorText().has_value());
    m_error->setText(m_state->errorText().value_or(QString()));
}

}  // namespace zavro
