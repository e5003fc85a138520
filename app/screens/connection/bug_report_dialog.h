#pragma once

// The bug report sheet: a short title, a category and a description, checked before the
// settings screen sends them. Every edit goes back to the screen, so the draft outlives the
// sheet.

#include "app/core/ui/screen_host.h"

#include <QObject>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace zavro {

class AppLocalizations;

struct BugReportDialogInputs {
    QString initialTitle;
    QString initialDescription;
    QString initialCategory;
    // Called with the texts as typed and the category key on every change.
    std::function<void(QString title, QString description, QString category)> onDraftChanged;
    // Sends the report; fails (a std::exception whose what() is the text to show) when it was not
    // created.
    std::function<QCoro::Task<void>(QString title, QString description, QString category)> onSubmit;
};

// The category keys of the menu, in order.
QStringList bugReportCategories();
QString bugReportCategoryLabel(const QString& key, const AppLocalizations& l10n);

class BugReportDialogState : public QObject {
    Q_OBJECT
public:
    BugReportDialogState(BugReportDialogInputs inputs, ui::ScreenHost& host,
                         QObject* parent = nullptr);

    void initialise();
    const QString& titleText() const { return m_title; }
    const QString& descriptionText() const { return m_description; }
    const QString& chosenCategory() const { return m_category; }
    bool sending() const { return m_sending; }
    const std::optional<QString>& errorText() const { return m_errorText; }

    void setTitleText(QString text);
    void setDescriptionText(QString text);
    void selectCategory(std::optional<QString> key);
    void reportDraft();
    QCoro::Task<void> submit(const AppLocalizations& l10n);

signals:
    void changed();

private:
    BugReportDialogInputs m_inputs;
    ui::ScreenHost& m_host;
    QString m_title;
    QString m_description;
    QString m_category = QStringLiteral("connection");
    bool m_sending = false;
    std::optional<QString> m_errorText;
};

class BugReportDialog : public QWidget {
    Q_OBJECT
public:
    explicit BugReportDialog(BugReportDialogInputs inputs, QWidget* parent = nullptr);
    ~BugReportDialog() override;

    BugReportDialogState& state() { return *m_state; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void retranslate();
    void render();
    const AppLocalizations& l10n() const;

    ui::QtScreenHost m_host;
    BugReportDialogState* m_state;
    QLabel* m_heading;
    QToolButton* m_close;
    QLabel* m_titleLabel;
    QLineEdit* m_titleField;
    QLabel* m_categoryLabel;
    QComboBox* m_category;
    QLabel* m_descriptionLabel;
    QPlainTextEdit* m_descriptionField;
    QLabel* m_error;
    QPushButton* m_send;
};

}  // namespace zavro
