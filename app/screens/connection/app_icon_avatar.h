#pragma once

// An application's icon as the apps panel and the app picker show it: the image clipped to a
// rounded square, or a category icon drawn in the category's colour when there is no image.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace zavro {

struct AppCategoryStyle {
    // One glyph per category row; the default row has its own.
    QString icon;
    QColor colour;
};

// The first category whose keyword occurs in "name detail" (lower case); the default otherwise.
AppCategoryStyle appCategoryStyle(const QString& name, const std::optional<QString>& detail);

class AppIconAvatar : public QWidget {
    Q_OBJECT
public:
    AppIconAvatar(int size, double radius, QWidget* parent = nullptr);
    ~AppIconAvatar() override { *m_alive = false; }

    // Shows the bytes, or waits for the pending load when there are none; the fallback meanwhile.
    void setApp(const QString& name, const std::optional<QString>& detail,
                const std::optional<QByteArray>& icon,
                std::optional<QCoro::Task<std::optional<QByteArray>>> pendingLoad);
    // An image is drawn (not the category fallback).
    bool showsImage() const { return !m_image.isNull(); }
    AppCategoryStyle style() const { return m_style; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> await(QCoro::Task<std::optional<QByteArray>> load, int generation);
    void takeBytes(const std::optional<QByteArray>& icon);

    int m_size;
    double m_radius;
    AppCategoryStyle m_style;
    QImage m_image;
    int m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace zavro
