#pragma once

// A searchable, paged list of services with icons: the backend's catalog search, with a
// built-in list whenever the backend has nothing or fails.

#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/api/proto/usermanager.pb.h"

namespace zavro {

class UserManagerApi;

struct ServiceCatalogItem {
    QString id;
    QString name;
    QString category;
    std::optional<QString> iconUrl;
    bool operator==(const ServiceCatalogItem&) const = default;
};

struct ServiceCatalogPage {
    std::vector<ServiceCatalogItem> items;
    int page = 1;
    int pageSize = 100;
    qint64 total = 0;
};

class ServiceRoutingCatalog {
public:
    static constexpr int kPageSize = 100;
    using SearchCall = std::function<QCoro::Task<usermanager::SearchServiceRoutingCatalogResponse>(
        qint64 page, QString query)>;

    // Over the backend's catalog search of `api`.
    explicit ServiceRoutingCatalog(UserManagerApi& api);
    explicit ServiceRoutingCatalog(SearchCall search);
    // The process-wide catalog over the process-wide client, made on first use.
    static ServiceRoutingCatalog& instance();

    // Never fails: every failure answers with the built-in page.
    QCoro::Task<ServiceCatalogPage> search(int page, QString query);

    static const std::vector<ServiceCatalogItem>& builtInItems();
    // Name, else id, else category contains the trimmed lower-case query; blank: all.
    static std::vector<ServiceCatalogItem> filterBuiltIn(const QString& query);
    static ServiceCatalogPage builtInPage(int page, const QString& query);

private:
    SearchCall m_search;
};

}  // namespace zavro
