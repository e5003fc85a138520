/*
 * Supplies the address ranges and domains that go around the tunnel, from text lists in the Qt
 * resources under :/geo/ plus a few ranges written in code. The country lists and the service
 * table are loaded at first use and then kept in static storage, so later calls do no reading. A
 * service selection is first reduced to known ids and then matched against the table, which makes
 * the table, not the caller, decide the order of the output.
 */
#include "app/routing/bypass_lists.h"

#include <QFile>

#include "app/core/settings_store.h"

namespace zavro {

QStringList geoDataList(const QString& name) {
    QFile file(QStringLiteral(":/geo/") + name);
    QStringList lines;
    // A list that cannot be opened looks the same as an empty one. The callers below keep what
    // they get in statics, so that outcome lasts until the program ends.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return lines;
    const QString text = QString::fromUtf8(file.readAll());
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString value = line.trimmed();
        // A '#' counts only at the start of the trimmed line; text after an entry on the same line
        // stays part of the entry.
        if (!value.isEmpty() && !value.startsWith(QLatin1Char('#'))) lines.append(value);
    }
    return lines;
}

// The first call reads all three lists, whichever countries are asked for. Codes must already be
// lower case, since "RU" matches nothing here, and a code given twice still adds its list once.
QStringList countryBypassCidrs(const QStringList& countries) {
    static const QStringList ru = geoDataList(QStringLiteral("geoip/ru.txt"));
    static const QStringList ir = geoDataList(QStringLiteral("geoip/ir.txt"));
    static const QStringList cn = geoDataList(QStringLiteral("geoip/cn.txt"));
    QStringList cidrs;
    if (countries.contains(QLatin1String("ru"))) cidrs += ru;
    if (countries.contains(QLatin1String("ir"))) cidrs += ir;
    if (countries.contains(QLatin1String("cn"))) cidrs += cn;
    return cidrs;
}

const std::vector<BypassService>& builtInBypassServices() {
    // Filled once by the lambda called on the spot, so the returned reference stays valid for
    // later callers. Ids in the table must be lower case, because selectedKnownIds compares them
    // with lowered input.
    static const std::vector<BypassService> services = [] {
        auto domains = [](const char* id) {
            return geoDataList(QStringLiteral("geosite/%1.txt").arg(QLatin1String(id)));
        };
        return std::vector<BypassService>{
            {QStringLiteral("telegram"),
             domains("telegram"),
             {QStringLiteral("91.108.4.0/22"), QStringLiteral("91.108.8.0/22"),
              QStringLiteral("91.108.12.0/22"), QStringLiteral("91.108.16.0/22"),
              QStringLiteral("91.108.20.0/22"), QStringLiteral("91.108.56.0/22"),
              QStringLiteral("95.161.64.0/20"), QStringLiteral("149.154.160.0/20")}},
            {QStringLiteral("instagram"), domains("instagram"), {}},
            {QStringLiteral("ai"), domains("ai"), {}},
            {QStringLiteral("banking"), domains("banking"), {}},
            {QStringLiteral("yandex"), domains("yandex"), {}},
        };
    }();
    return services;
}

// Keeps the caller's order: " AI", "telegram", "ai" gives "ai", "telegram".
QStringList BypassService::selectedKnownIds(const QStringList& ids) {
    QStringList selected;
    for (const QString& id : ids) {
        const QString key = id.trimmed().toLower();
        if (selected.contains(key)) continue;
        for (const auto& service : builtInBypassServices()) {
            if (service.id == key) {
                selected.append(key);
                break;
            }
        }
    }
    return selected;
}

namespace {

// The member pointer picks ranges or domains, so both public functions share one loop. Walking the
// table on the outside fixes the order: ids "ai", "telegram" give telegram's entries first.
// Repeats are compared case-sensitively here, unlike in mergeRuleLists.
QStringList collect(const QStringList& ids, QStringList BypassService::*field) {
    const QStringList selected = BypassService::selectedKnownIds(ids);
    QStringList result;
    for (const auto& service : builtInBypassServices()) {
        if (!selected.contains(service.id)) continue;
        for (const QString& entry : service.*field)
            if (!result.contains(entry)) result.append(entry);
    }
    return result;
}

}  // namespace

QStringList BypassService::ipRangesFor(const QStringList& ids) {
    return collect(ids, &BypassService::ipRanges);
}

QStringList BypassService::domainsFor(const QStringList& ids) {
    return collect(ids, &BypassService::domains);
}

QStringList mergeRuleLists(const QStringList& first, const QStringList& second) {
    return normaliseStringList(first + second);
}

}  // namespace zavro
