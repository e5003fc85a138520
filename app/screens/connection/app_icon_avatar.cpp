#include "app/screens/connection/app_icon_avatar.h"

#include <QPainter>
#include <QPainterPath>

#include "app/core/async_kit.h"

namespace zavro {

namespace {

struct CategoryRow {
    std::initializer_list<const char16_t*> keywords;
    const char16_t* icon;
    QRgb colour;
};

// Tested in this order; the first keyword found decides.
const CategoryRow kCategories[] = {
    {{u"системное"}, u"⚙", 0x64748B},
    {{u"игра"}, u"♞", 0x8B5CF6},
    {{u"банк", u"платеж", u"кошелек"}, u"₽", 0x16A34A},
    {{u"гос", u"налог", u"жкх", u"город"}, u"⌂", 0x2563EB},
    {{u"маркет", u"покуп", u"косметик"}, u"◈", 0xF97316},
    {{u"продукт"}, u"❀", 0x22C55E},
    {{u"доставка"}, u"➜", 0xEF4444},
    {{u"карты", u"такси"}, u"⊕", 0x0EA5E9},
    {{u"билет", u"авиа", u"жд", u"отели"}, u"✈", 0x06B6D4},
    {{u"видео", u"кино", u"сериалы", u"тв"}, u"▶", 0xE11D48},
    {{u"музык"}, u"♫", 0xEC4899},
    {{u"почта"}, u"✉", 0x3B82F6},
    {{u"файлы"}, u"▤", 0x0284C7},
    {{u"браузер"}, u"◎", 0xF59E0B},
    {{u"нейросеть"}, u"✦", 0x10B981},
    {{u"соцсеть"}, u"☺", 0x6366F1},
    {{u"недвижимость"}, u"▣", 0x14B8A6},
    {{u"работа"}, u"✎", 0x64748B},
    {{u"связь"}, u"☎", 0x7C3AED},
    {{u"мессенджер"}, u"➤", 0x229ED9},
};

const AppCategoryStyle kDefaultStyle{QStringLiteral("▦"), QColor(0xDC2626)};

}  // namespace

AppCategoryStyle appCategoryStyle(const QString& name, const std::optional<QString>& detail) {
    const QString text = (name + u' ' + detail.value_or(QString())).toLower();
    for (const CategoryRow& row : kCategories) {
        for (const char16_t* keyword : row.keywords) {
            if (text.contains(QString::fromUtf16(keyword)))
                return {QString::fromUtf16(row.icon), QColor(row.colour)};
        }
    }
    return kDefaultStyle;
}

AppIconAvatar::AppIconAvatar(int size, double radius, QWidget* parent)
    : QWidget(parent), m_size(size), m_radius(radius), m_style(kDefaultStyle) {
    setFixedSize(size, size);
}

void AppIconAvatar::takeBytes(const std::optional<QByteArray>& icon) {
    m_image = QImage();
    // Bytes that do not decode leave the fallback.
    if (icon && !icon->isEmpty()) m_image.loadFromData(*icon);
    update();
}

void AppIconAvatar::setApp(const QString& name, const std::optional<QString>& detail,
                           const std::optional<QByteArray>& icon,
                           std::optional<QCoro::Task<std::optional<QByteArray>>> pendingLoad) {
    const int generation = ++m_generation;
    m_style = appCategoryStyle(name, detail);
    if (icon && !icon->isEmpty()) {
        takeBytes(icon);
        return;
    }
    takeBytes(std::nullopt);
    if (pendingLoad) runDetached(await(std::move(*pendingLoad), generation));
}

QCoro::Task<void> AppIconAvatar::await(QCoro::Task<std::optional<QByteArray>> load,
                                       int generation) {
    const auto alive = m_alive;
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await std::move(load);
    } catch (...) {
        // A failed load shows the category icon.
    }
    if (!*alive || generation != m_generation) co_return;
    if (bytes && !bytes->isEmpty()) takeBytes(bytes);
}

void AppIconAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, m_size, m_size);
    QPainterPath clip;
    clip.addRoundedRect(box, m_radius, m_radius);
    if (!m_image.isNull()) {
        painter.setClipPath(clip);
        painter.drawImage(box, m_image);
        return;
    }
    QColor fill = m_style.colour;
    fill.setAlphaF(0.16);
    painter.fillPath(clip, fill);
    QFont glyph = font();
    glyph.setPixelSize(qMax(1, qRound(m_size * 0.56)));
    painter.setFont(glyph);
    painter.setPen(m_style.colour);
    painter.drawText(box, Qt::AlignCenter, m_style.icon);
}

}  // namespace zavro
