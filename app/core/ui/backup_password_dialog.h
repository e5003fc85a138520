#pragma once

// The recovery backup's password question, shown as a navigator dialog: a title, one line, an
// obscured field and two buttons. Its route answers the password text, or null when cancelled.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLineEdit;
class QPushButton;

namespace zavro {
class AppLocalizations;
}

namespace zavro::ui {

class BackupPasswordDialog : public QWidget {
    Q_OBJECT
public:
    BackupPasswordDialog(bool forImport, const AppLocalizations& texts, QWidget* parent = nullptr);

    // At least 8 characters once trimmed as the codec trims.
    static bool acceptable(const QString& password);
    // Shows the dialog over `context`'s navigator; none when it was closed without a password.
    static QCoro::Task<std::optional<QString>> ask(QWidget* context, bool forImport);

    QLineEdit* field() const { return m_field; }
    QPushButton* confirmButton() const { return m_confirm; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void finish(const QVariant& result);

    QLineEdit* m_field;
    QPushButton* m_cancel;
    QPushButton* m_confirm;
};

}  // namespace zavro::ui
