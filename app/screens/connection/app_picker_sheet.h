#pragma once

// The app picker sheet: installed apps page by page with a search field; the user ticks apps and
// "Apply" closes the sheet with the ticked ids (a QStringList), in the order they were ticked.

#include <QFrame>
#include <QStringList>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

#include "app/vpn/app_picker_state.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace zavro {

class AppIconAvatar;
class AppLocalizations;

namespace ui {
class LineLimitedLabel;
}

// "Apps through VPN" or "Apps on regular connection".
QString appPickerTitle(AppBypassMode mode, const AppLocalizations& l10n);
// "N selected", and " - listed/total" while fewer are listed than match.
QString appPickerCountLine(const AppPickerState& state, const AppLocalizations& l10n);

class AppPickerRow : public QFrame {
    Q_OBJECT
public:
    AppPickerRow(const InstalledApp& app, QWidget* parent = nullptr);
    void setTicked(bool ticked);
    bool ticked() const;
    AppIconAvatar* avatar() const { return m_avatar; }
    QCheckBox* checkBox() const { return m_check; }

signals:
    void toggled();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    AppIconAvatar* m_avatar;
    QCheckBox* m_check;
};

class AppPickerSheet : public QWidget {
    Q_OBJECT
public:
    // `sources.rebuild` is the sheet's own; the others are the home screen's loaders.
    AppPickerSheet(const InstalledAppsPage& firstPage, const QStringList& selected,
                   AppBypassMode mode, AppPickerSources sources, QWidget* parent = nullptr);
    ~AppPickerSheet() override;

    AppPickerState& state() { return *m_state; }
    QLineEdit* searchField() const { return m_search; }
    QScrollArea* list() const { return m_scroll; }
    int rowCount() const { return static_cast<int>(m_rows.size()); }
    AppPickerRow* row(int index) const { return m_rows.at(index); }
    QString titleText() const;
    QString countText() const;
    // "rows", "spinner" or "empty".
    QString listMode() const;

    // As tall as the navigator lets it be: the sheet's height is the navigator's cap.
    QSize sizeHint() const override { return {560, 4000}; }
    int heightForWidth(int) const override { return sizeHint().height(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void rebuildRows();
    void onScroll();
    void close(const QVariant& result);

    std::unique_ptr<AppPickerState> m_state;
    AppBypassMode m_mode;
    QWidget* m_column;
    ui::LineLimitedLabel* m_title;
    QLabel* m_count;
    QWidget* m_searching;
    QToolButton* m_reload;
    QToolButton* m_close;
    QLineEdit* m_search;
    QStackedLayout* m_listStack;
    QScrollArea* m_scroll;
    QVBoxLayout* m_rowColumn;
    QWidget* m_footer;
    QPushButton* m_loadMore;
    QWidget* m_footerSpinner;
    QWidget* m_listSpinner;
    QLabel* m_nothing;
    QPushButton* m_reset;
    QPushButton* m_apply;
    std::vector<AppPickerRow*> m_rows;
    QStringList m_rowIds;
    bool m_closed = false;
};

}  // namespace zavro
