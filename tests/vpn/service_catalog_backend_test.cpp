/*
 * Runs catalog searches against a scripted backend and checks how its entries become items, and
 * when the built-in list takes over. Each test queues an answer for the search path, awaits the
 * search, then looks at the returned page and, where it matters, at the request the backend
 * recorded. The iOS app list is tested on top of the same catalog.
 */
#include "app/routing/installed_apps_discovery.h"
#include "app/routing/service_routing_catalog.h"

#include "app/api/rpc_catalogue.h"
#include "tests/vpn/signed_in_backend_fixture.h"

#include <gtest/gtest.h>

namespace zavro {
namespace {

using dev::Answer;
using testing::awaitTask;
using usermanager::SearchServiceRoutingCatalogRequest;
using usermanager::SearchServiceRoutingCatalogResponse;

// The catalog search against the local backend over TLS, answers scripted per call.
class ServiceCatalogTest : public vpn_test::SignedInBackendTest {
protected:
    void SetUp() override {
        // A fatal failure in the base set-up only returns from that function; the wrapper stops
        // here too, before api is dereferenced.
        ASSERT_NO_FATAL_FAILURE(SignedInBackendTest::SetUp());
        catalog = std::make_unique<ServiceRoutingCatalog>(*api);
    }

    void answer(const SearchServiceRoutingCatalogResponse& response) {
        backend.enqueue(path, Answer::message(response));
    }
    static void addEntry(SearchServiceRoutingCatalogResponse& r, const char* bundle,
                         const char* name, bool active = true, const char* icon = nullptr) {
        auto* e = r.add_entries();
        e->set_bundle_id(bundle);
        e->set_display_name(name);
        // The padding is deliberate: the item must come out with the category "video".
        e->set_category(" video ");
        e->set_active(active);
        if (icon) e->mutable_icon()->set_url(icon);
    }
    // Needs a search that has already reached the backend, since back() on an empty call list is
    // undefined.
    const SearchServiceRoutingCatalogRequest& lastRequest() const {
        return backend.calls(path).back().requestAs<SearchServiceRoutingCatalogRequest>();
    }

    const std::string path = rpcDescriptor(Rpc::SearchServiceRoutingCatalog).path;
    std::unique_ptr<ServiceRoutingCatalog> catalog;
};

TEST_F(ServiceCatalogTest, BackendEntriesBecomeItemsAndPageZeroAsksForPageOne) {
    // Four entries give two items: the inactive one and the one with a blank id are dropped. The
    // first is trimmed, and its blank name is replaced by its id. The upper-case duplicate stays,
    // as the catalog itself does not merge ids.
    SearchServiceRoutingCatalogResponse r;
    addEntry(r, " com.example.video ", " ", true, " https://icons.test/v.png ");
    addEntry(r, "com.example.off", "Off", false);
    addEntry(r, "  ", "No id");
    addEntry(r, "COM.example.VIDEO", "Video again");
    r.set_total(7);
    answer(r);
    const ServiceCatalogPage page = awaitTask(catalog->search(0, "vid"));
    EXPECT_EQ(lastRequest().page(), 1u);
    EXPECT_EQ(lastRequest().platform(), "ios");
    EXPECT_EQ(lastRequest().query(), "vid");
    ASSERT_EQ(page.items.size(), 2u);
    EXPECT_EQ(page.items[0], (ServiceCatalogItem{"com.example.video", "com.example.video", "video",
                                                 QString("https://icons.test/v.png")}));
    EXPECT_EQ(page.page, 1) << "no page in the answer: the requested one";
    EXPECT_EQ(page.pageSize, 100);
    // The total is the backend's 7, not the 2 items left after filtering.
    EXPECT_EQ(page.total, 7);

    // The ios app list keeps one app per lower-cased id.
    answer(r);
    // Discovery runs its own search, hence the second queued answer. Both ids lower-case to
    // com.example.video, so two items become one, and the first keeps its place with its icon.
    InstalledAppsSources sources;
    sources.catalog = catalog.get();
    InstalledAppsDiscovery discovery(sources);
    const InstalledAppsPage apps = awaitTask(discovery.page(AppBypassPlatform::ios, 1, "vid"));
    ASSERT_EQ(apps.items.size(), 1u);
    EXPECT_EQ(apps.items[0].detail, QString("com.example.video"));
    EXPECT_EQ(apps.items[0].iconUrl, QString("https://icons.test/v.png"));
}

TEST_F(ServiceCatalogTest, NothingUsableFallsBackOnlyForABlankQueryAndAnEmptyCatalog) {
    SearchServiceRoutingCatalogResponse inactive;
    addEntry(inactive, "com.example.off", "Off", false);
    answer(inactive);
    // The query is only a space and the single entry is inactive, with no total set, so the
    // built-in list replaces the page and supplies the total.
    const ServiceCatalogPage builtIn = awaitTask(catalog->search(1, " "));
    ASSERT_FALSE(builtIn.items.empty());
    EXPECT_EQ(builtIn.items[0].name, "Telegram");
    EXPECT_EQ(builtIn.total, static_cast<qint64>(ServiceRoutingCatalog::builtInItems().size()));

    // The same unusable entry, but the answer now reports total 3, page 2 and page size 50. The
    // catalog is not empty, so those figures are passed on with no items.
    inactive.set_total(3);
    inactive.set_page(2);
    inactive.set_page_size(50);
    answer(inactive);
    const ServiceCatalogPage empty = awaitTask(catalog->search(2, ""));
    EXPECT_TRUE(empty.items.empty());
    EXPECT_EQ(empty.total, 3);
    EXPECT_EQ(empty.page, 2);
    EXPECT_EQ(empty.pageSize, 50);

    // A non-blank query the backend answers with nothing: an empty page, no built-in search.
    answer(SearchServiceRoutingCatalogResponse());
    EXPECT_TRUE(awaitTask(catalog->search(1, "telegram")).items.empty());
}

TEST_F(ServiceCatalogTest, FailuresAnswerWithTheBuiltInPage) {
    // After an error even a non-blank query gets built-in items, filtered by that query. Neither
    // name found contains "games", so the filter looks at more than names.
    backend.enqueue(path, Answer::error(14, "backend down"));
    const ServiceCatalogPage page = awaitTask(catalog->search(1, "games"));
    ASSERT_EQ(page.items.size(), 2u);
    EXPECT_EQ(page.items[0].name, "Steam");
    EXPECT_EQ(page.items[1].name, "Roblox");
    EXPECT_EQ(page.total, 2);

    // Page 2 lies past the two matches: it has no items but still reports the full total of 2.
    const ServiceCatalogPage past = ServiceRoutingCatalog::builtInPage(2, "games");
    EXPECT_TRUE(past.items.empty());
    EXPECT_EQ(past.total, 2);
}

}  // namespace
}  // namespace zavro
