// The country prefix lists behind geoip.dat and the bypass routes.
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QStringList>

#include <gtest/gtest.h>

#include "routing_test_support.h"

namespace zavro {
namespace {

// Returns the entries in file order without blank lines and "#" comments. A file that cannot be
// opened is reported here and yields an empty list, which the size check in the caller then stops
// on.
QStringList countryList(const char* code) {
    QFile file(QDir(testing::sourceDir()).filePath(QString("data/geo/geoip/%1.txt").arg(code)));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << code;
    QStringList entries;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        // Trimming also removes a carriage return left over from splitting at line feeds.
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.isEmpty() && !line.startsWith('#')) entries.append(line);
    }
    return entries;
}

TEST(GeoData, CountryListsHaveTheirFixedShape) {
    struct Shape {
        const char* code;
        int count, minLength, maxLength;
        QStringList first, last;
    } shapes[] = {
        {"ru",
         173,
         9,
         16,
         {"2.56.0.0/14", "5.8.0.0/16", "5.16.0.0/13"},
         {"217.168.0.0/13", "217.195.0.0/16", "217.197.0.0/16"}},
        {"ir",
         70,
         12,
         16,
         {"2.144.0.0/13", "2.176.0.0/12", "5.22.0.0/15"},
         {"213.176.0.0/14", "213.196.0.0/14", "216.58.0.0/15"}},
        {"cn",
         49,
         8,
         12,
         {"1.0.0.0/8", "14.0.0.0/11", "27.0.0.0/11"},
         {"221.0.0.0/11", "222.0.0.0/11", "223.0.0.0/11"}},
    };
    for (const auto& shape : shapes) {
        const QStringList list = countryList(shape.code);
        // Ends the test on a wrong count, so the slices of the first and last three below are
        // taken from a list of the expected size.
        ASSERT_EQ(list.size(), shape.count) << shape.code;
        EXPECT_EQ(list.mid(0, 3), shape.first) << shape.code;
        EXPECT_EQ(list.mid(list.size() - 3), shape.last) << shape.code;
        quint32 previous = 0;
        for (const QString& entry : list) {
            const QStringList parts = entry.split('/');
            ASSERT_EQ(parts.size(), 2) << entry.toStdString();
            QHostAddress address;
            ASSERT_TRUE(address.setAddress(parts[0])) << entry.toStdString();
            const int length = parts[1].toInt();
            EXPECT_GE(length, shape.minLength) << entry.toStdString();
            EXPECT_LE(length, shape.maxLength) << entry.toStdString();
            // Strictly greater, so a repeated network address fails as well as a misplaced one,
            // even when the prefix lengths differ.
            EXPECT_GT(address.toIPv4Address(), previous)
                << "not ascending at " << entry.toStdString();
            previous = address.toIPv4Address();
        }
    }
    // This entry has a host bit set: under /11 the network would be 62.0.0.0. It has to stay
    // unaligned in the list.
    EXPECT_TRUE(countryList("ru").contains("62.16.0.0/11"));  // sent as written
    QStringList shared;
    for (const QString& entry : countryList("ru")) {
        // Compares whole entries as text, so ranges that overlap under different prefix lengths
        // are not counted as shared.
        if (countryList("ir").contains(entry)) shared.append(entry);
    }
    EXPECT_EQ(shared, QStringList{"213.108.0.0/14"});
}

}  // namespace
}  // namespace zavro
