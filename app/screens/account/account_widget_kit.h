#pragma once

// Small building blocks the account and billing widgets share: dark cards, buttons and labels,
// a page that rebuilds its content from its state, and the language of a widget.

#include "app/core/ui/screen_host.h"

#include <QFrame>
#include <QHash>
#include <QString>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace zavro {

class AppLocalizations;

namespace account_ui {

// The widget's language scope, else the process language.
const AppLocalizations& l10nOf(const QWidget* widget);

QFrame* card(const QString& objectName = {});
QLabel* label(const QString& text, int pixelSize = 14, bool bold = false,
              const QString& color = QStringLiteral("#E4E4E7"));
QPushButton* filledButton(const QString& text, const QString& objectName = {});
QPushButton* outlinedButton(const QString& text, const QString& objectName = {});
// A square outlined button holding one symbol.
QPushButton* iconButton(const QString& symbol, const QString& objectName, int size = 40);
// Plain text of at most two lines, cut with an ellipsis.
QWidget* twoLineLabel(const QString& text, int pixelSize, bool bold, const QString& color,
                      const QString& objectName);
// A text field whose text goes into `target` as the user types; `target` must outlive it.
QLineEdit* boundField(const QString& placeholder, const QString& objectName, QString& target,
                      QObject* context);
// A label and a value on one row; the value right-aligned.
QWidget* infoRow(const QString& label, const QString& value, const QString& objectName = {});

// The host of a shown account widget whose routes get their widgets by name: the states name
// the routes they open, the widget that holds a state says what each one shows.
class RoutedScreenHost : public ui::QtScreenHost {
public:
    using QtScreenHost::QtScreenHost;
    void setBuilder(const QString& route, std::function<QWidget*()> build) {
        m_builders.insert(route, std::move(build));
    }
    QCoro::Task<QVariant> openRoute(ui::RouteRequest request) override;

private:
    QHash<QString, std::function<QWidget*()>> m_builders;
};

// A scrolling column whose content is thrown away and built again on every render(): the
// states are small, and a rebuild keeps each screen a plain function of its state.
class RebuildingPage : public QWidget {
    Q_OBJECT
public:
    explicit RebuildingPage(QWidget* parent = nullptr);

    // Builds the content again now.
    void render();

protected:
    // Keeps the content column at most this wide, centred; the page itself (its background)
    // still fills the width it is given, as a sheet fills the window.
    void setContentMaximumWidth(int width);
    void resizeEvent(QResizeEvent* event) override;
    virtual void build(QVBoxLayout* column) = 0;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    const AppLocalizations& l10n() const { return l10nOf(this); }
    // The height the built content asks for.
    int contentHeight() const;

private:
    void placeColumn();

    QScrollArea* m_scroll;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_column = nullptr;
    int m_contentMaximumWidth = 0;  // 0: the whole width
};

}  // namespace account_ui
}  // namespace zavro
