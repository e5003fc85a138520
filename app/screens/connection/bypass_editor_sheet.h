#pragma once

// The routing exceptions sheet: quick services, the three countries and the domain and IP/CIDR
// rules, edited on copies. "Save" closes it with the draft (as bypassDraftToVariant gives it);
// any other way out closes it with nothing.

#include <QFrame>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <vector>

#include "app/screens/connection/apps_websites_section.h"
#include "app/vpn/apps_panel_port.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVariantAnimation;

namespace zavro {

class AppLocalizations;
class BypassCountryRow;

namespace ui {
class LineLimitedLabel;
}

// Rules split at line feeds, commas and semicolons, trimmed, blanks dropped, repeats in any
// letter case dropped (the first spelling stays), in the order of the text.
QStringList parseBypassRules(const QString& text);

QVariant bypassDraftToVariant(const BypassSettingsDraft& draft);
std::optional<BypassSettingsDraft> bypassDraftFromVariant(const QVariant& value);

class QuickServiceTile : public QWidget {
    Q_OBJECT
public:
    explicit QuickServiceTile(QString id, QWidget* parent = nullptr);
    void setTile(const QString& label, const QString& subtitle, bool selected);
    QString id() const { return m_id; }
    bool selected() const { return m_mark.selected(); }
    bool hasHeightForWidth() const override { return true; }
    // Tall enough for the label and the whole wrapped subtitle, at least 88.
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    void tapped(const QString& id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_id;
    QString m_label;
    QString m_subtitle;
    SelectionMark m_mark;
};

class BypassEditorSheet : public QWidget {
    Q_OBJECT
public:
    explicit BypassEditorSheet(const BypassSettingsDraft& current, QWidget* parent = nullptr);

    // The draft "Save" would give now.
    BypassSettingsDraft draft() const;
    QuickServiceTile* serviceTile(const QString& id) const;
    BypassCountryRow* countries() const { return m_countries; }
    QPlainTextEdit* domainsField() const { return m_domains; }
    QPlainTextEdit* ipField() const { return m_ipRules; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void close(const QVariant& result);

    QStringList m_countryCodes;
    QStringList m_serviceIds;
    QWidget* m_column;
    ui::LineLimitedLabel* m_title;
    ui::LineLimitedLabel* m_subtitle;
    QLabel* m_servicesTitle;
    ui::LineLimitedLabel* m_servicesNote;
    QWidget* m_tileArea;
    std::vector<QuickServiceTile*> m_tiles;
    BypassCountryRow* m_countries;
    QLabel* m_domainsLabel;
    QPlainTextEdit* m_domains;
    QLabel* m_ipLabel;
    QPlainTextEdit* m_ipRules;
    QPushButton* m_cancel;
    QPushButton* m_save;
    bool m_closed = false;
};

}  // namespace zavro
