#pragma once

// What goes around the tunnel by choice: the country prefix lists and the built-in bypass
// services, both read from the geo data shipped inside the program.

#include <QString>
#include <QStringList>

#include <vector>

namespace zavro {

// The lines of one geo data list ("geoip/ru.txt"), comments and blanks left out; empty when
// the list is not shipped.
QStringList geoDataList(const QString& name);

// The "ru", "ir" and "cn" prefix lists of the selected countries, always in that order and
// exactly as written; other codes add nothing.
QStringList countryBypassCidrs(const QStringList& countries);

struct BypassService {
    QString id;
    QStringList domains;
    QStringList ipRanges;

    // The given ids, trimmed and lower-cased, that name a built-in service (first of each).
    static QStringList selectedKnownIds(const QStringList& ids);
    // The ranges (domains) of the selected services, in the services' order, repeats dropped.
    static QStringList ipRangesFor(const QStringList& ids);
    static QStringList domainsFor(const QStringList& ids);
};

// telegram, instagram, ai, banking, yandex.
const std::vector<BypassService>& builtInBypassServices();

// The first list then the second, trimmed, blanks and case-insensitive repeats dropped (the
// first spelling stays).
QStringList mergeRuleLists(const QStringList& first, const QStringList& second);

}  // namespace zavro
