#include <gtest/gtest.h>

#include <QAction>

#include "app/shell/qt_tray_platform.h"

namespace zavro {
namespace {

std::vector<TrayMenuItem> items(const QString& label, bool enabled, std::function<void()> onClick) {
    std::vector<TrayMenuItem> list;
    list.push_back({false, "Status: " + label, false, nullptr});
    list.push_back({true, {}, true, nullptr});
    list.push_back({false, "Connect", enabled, std::move(onClick)});
    return list;
}

TEST(QtTrayMenu, BuildsItemsAndUpdatesAnOpenMenuInPlace) {
    QtTrayMenu menu;
    int clicks = 0;
    EXPECT_TRUE(menu.apply(items("Disconnected", true, [&] { ++clicks; })));
    QMenu* first = menu.menu();
    ASSERT_EQ(first->actions().size(), 3);
    EXPECT_TRUE(first->actions()[1]->isSeparator());
    EXPECT_FALSE(first->actions()[0]->isEnabled());
    first->actions()[2]->trigger();
    EXPECT_EQ(clicks, 1);

    // Same shape: the same QMenu takes the new texts, flags and handlers.
    int newClicks = 0;
    EXPECT_FALSE(menu.apply(items("Connected", false, [&] { ++newClicks; })));
    EXPECT_EQ(menu.menu(), first);
    EXPECT_EQ(first->actions()[0]->text(), "Status: Connected");
    EXPECT_FALSE(first->actions()[2]->isEnabled());
    first->actions()[2]->setEnabled(true);
    first->actions()[2]->trigger();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(newClicks, 1);

    // Another shape: a new menu.
    auto longer = items("Connected", true, nullptr);
    longer.push_back({false, "Exit", true, nullptr});
    EXPECT_TRUE(menu.apply(std::move(longer)));
    EXPECT_NE(menu.menu(), first);
    EXPECT_EQ(menu.menu()->actions().size(), 4);
}

TEST(QtTrayMenu, AnAmpersandInALocationNameIsShownAsWritten) {
    QtTrayMenu menu;
    std::vector<TrayMenuItem> list;
    list.push_back({false, "Location: Bosnia & Herzegovina", false, nullptr});
    menu.apply(list);
    // iconText() is the text with shortcut marks taken out, as the menu draws it.
    EXPECT_EQ(menu.menu()->actions()[0]->iconText(), "Location: Bosnia & Herzegovina");
    menu.apply(list);  // same shape: updated in place
    EXPECT_EQ(menu.menu()->actions()[0]->iconText(), "Location: Bosnia & Herzegovina");
}

TEST(QtTrayMenu, AHandlerMayRebuildTheMenuWhileItRuns) {
    QtTrayMenu menu;
    int runs = 0;
    std::function<void()> rebuild = [&] {
        ++runs;
        menu.apply(items("Connected", true, rebuild));  // replaces the running handler
    };
    menu.apply(items("Disconnected", true, rebuild));
    menu.menu()->actions()[2]->trigger();
    menu.menu()->actions()[2]->trigger();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(menu.menu()->actions()[0]->text(), "Status: Connected");
}

TEST(QtTrayPlatform, NoNotificationAreaMeansTheIconCannotBeCreated) {
    // The offscreen platform of the tests has no tray, like a headless session.
    QtTrayPlatform tray(nullptr);
    EXPECT_THROW(tray.createIcon("id", "Zavro VPN", "/nonexistent.ico", "Zavro VPN"),
                 std::runtime_error);
    EXPECT_THROW(tray.setContextMenu({}), std::runtime_error);
    tray.destroyIcon();  // harmless without an icon
}

}  // namespace
}  // namespace zavro
