// The settings page as the window shows it: switches, the bug report sheet and its draft, the
// support contacts as plain text and the report's progress card.

#include "app/screens/connection/settings_screen.h"
#include "app/screens/connection/apps_websites_section.h"
#include "app/screens/connection/bug_report_dialog.h"
#include "tests/screens/account/navigator_window.h"
#include "tests/screens/connection/settings_fixture.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace zavro {
namespace {

using namespace settings_test;

// Runs the settings page in a real window over the same simulated services as the state tests,
// finding widgets by object name, clicking them and comparing labels, stored files and recorded
// calls. Each test goes through open(), which builds the page, pushes it on the navigator and
// returns once contacts and stored settings are in. Anything that shapes the support contacts must
// therefore be set before open(). The page builds its sections again when its state changes, so
// widgets are looked up anew after a change instead of being kept.
class SettingsScreenTest : public SettingsStateTest, public account_test::NavigatorWindow {
protected:
    // The navigator goes first, with the page it shows, because the page's state works on services
    // that belong to the base fixture.
    void TearDown() override {
        delete navigator;
        SettingsStateTest::TearDown();
    }
    SettingsScreen& open(std::function<QWidget*()> devicesCard = nullptr) {
        // This has to be off before the page asks for its contacts; held answers would stay open
        // and the wait below would run out.
        holdSupportAnswers = false;
        showWindow(530, 900);
        SettingsScreenDependencies deps;
        deps.services = services();
        if (devicesCard) deps.makeDevicesCard = [devicesCard](auto, auto) { return devicesCard(); };
        screen = new SettingsScreen(std::move(deps));
        // The spy is attached before the push so that the changes made while the page starts up
        // are counted.
        QSignalSpy changed(&screen->state(), &SettingsScreenState::changed);
        shown = std::make_unique<QCoro::Task<QVariant>>(navigator->push(screen));
        // The contacts' loading and answer, then the stored settings read.
        EXPECT_TRUE(spinUntil([&] { return changed.count() >= 3; }));
        EXPECT_TRUE(screen->state().supportInfo().has_value());
        return *screen;
    }
    // The assertion leaves only this helper: a missing widget is recorded as a fatal failure, but
    // the calling test goes on with its next line.
    void click(QWidget* widget) {
        ASSERT_TRUE(widget);
        QTest::mouseClick(widget, Qt::LeftButton);
    }
    // The sheet on show; a closed one may linger until its deletion.
    BugReportDialog* sheet() const {
        for (auto* dialog : window.findChildren<BugReportDialog*>())
            if (dialog->isVisible()) return dialog;
        return nullptr;
    }

    SettingsScreen* screen = nullptr;
    // The push is not awaited, since the page has to stay up during the test. The name hides the
    // shown() used by the state tests, so tests of this class get their page from open().
    std::unique_ptr<QCoro::Task<QVariant>> shown;
};

TEST_F(SettingsScreenTest, LeakProtectionSwitchIsStoredAndItsSubtitleFollows) {
    SettingsScreen& page = open();
    EXPECT_EQ(text("settings_leak_protection_subtitle"),
              "If connection drops, Zavro will restore internet without blocking it");
    EXPECT_EQ(text("settings_language_subtitle"), "Use the device language when Zavro supports it");
    click(find<RoutingSwitch>("settings_leak_protection_switch"));
    // The switch is published only after a successful save, so once it is true here the file can
    // be read without a further wait.
    ASSERT_TRUE(spinUntil([&] { return SettingsStore::instance().killSwitch(); }));
    EXPECT_EQ(filePrefs()["kill_switch"], true);
    EXPECT_TRUE(page.state().killSwitch());
    EXPECT_EQ(text("settings_leak_protection_subtitle"),
              "If connection drops, Zavro limits traffic until protection is restored");
}

TEST_F(SettingsScreenTest, BugSheetKeepsItsDraftAcrossClosingsAndClosesWhenSent) {
    open();
    click(find<QPushButton>("settings_report_bug"));
    ASSERT_TRUE(spinUntil([&] { return sheet() != nullptr; }));
    // The leading spaces are typed on purpose: they must survive in the draft and be gone from
    // what is sent.
    QTest::keyClicks(sheet()->findChild<QLineEdit*>("bug_report_title"), "  Drops on Wi-Fi");
    click(sheet()->findChild<QToolButton*>("bug_report_close"));
    ASSERT_TRUE(spinUntil([&] { return sheet() == nullptr; }));

    click(find<QPushButton>("settings_report_bug"));
    ASSERT_TRUE(spinUntil([&] { return sheet() != nullptr; }));
    EXPECT_EQ(sheet()->findChild<QLineEdit*>("bug_report_title")->text(), "  Drops on Wi-Fi");
    // The description is still empty, so the sheet refuses to send: it stays open with the message
    // and no call is recorded.
    click(sheet()->findChild<QPushButton*>("bug_report_submit"));
    EXPECT_EQ(sheet()->state().errorText(), "Describe what happened.");
    EXPECT_TRUE(bugCalls.isEmpty());
    QTest::keyClicks(sheet()->findChild<QPlainTextEdit*>("bug_report_description"),
                     "It stops after a minute");
    click(sheet()->findChild<QPushButton*>("bug_report_submit"));
    ASSERT_TRUE(spinUntil([&] { return sheet() == nullptr; }));
    // Category, description, title: the category is the default one, and the title has lost its
    // two leading spaces.
    EXPECT_EQ(bugCalls, QStringList{"connection|It stops after a minute|Drops on Wi-Fi"});
    EXPECT_EQ(snacks->currentText(), "Bug report created: ZV-1007");

    // The next sheet starts empty.
    click(find<QPushButton>("settings_report_bug"));
    ASSERT_TRUE(spinUntil([&] { return sheet() != nullptr; }));
    EXPECT_EQ(sheet()->findChild<QLineEdit*>("bug_report_title")->text(), "");
}

TEST_F(SettingsScreenTest, ThePageKeepsItsPlaceWhenItsSectionsAreBuiltAgain) {
    // A tall card with a button between the app section and the support half, as the devices
    // card is: the next control in the focus chain, out of view from the bottom of the page.
    SettingsScreen& page = open([] {
        auto* card = new QWidget;
        auto* column = new QVBoxLayout(card);
        column->addWidget(new QPushButton("Remove"));
        // The gap alone is taller than the 900 pixel window, so the page is sure to scroll and the
        // button above the gap is out of view from the bottom.
        column->addSpacing(1200);
        return card;
    });
    QScrollBar* bar = page.findChild<QScrollArea*>()->verticalScrollBar();
    // Enough range is needed for the middle position used later to differ clearly from both the
    // top and the bottom.
    ASSERT_GT(bar->maximum(), 200);
    bar->setValue(bar->maximum());
    const int bottom = bar->value();
    // Each change builds the sections again: the report card comes and goes, a switch moves.
    // A click gives the control the focus, which leaves with its section.
    window.activateWindow();
    // When a focused widget goes away, Qt passes the focus along the chain, and a scroll area
    // scrolls to the child that receives it. Without a focused button here, the jump up to
    // "Remove" could not show itself.
    find<QPushButton>("settings_send_report")->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(find<QPushButton>("settings_send_report")->hasFocus());
    click(find<QPushButton>("settings_send_report"));
    ASSERT_TRUE(find<QWidget>("support_report_progress"));
    // Layout and deferred deletion run in the loop, so a jump might show only after this pass.
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bottom);
    click(find<QPushButton>("support_report_cancel"));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bottom);
    // The second half starts from the middle, where the scroll bar's limit cannot hide a shift as
    // it could at the bottom.
    bar->setValue(bottom / 2);
    find<RoutingSwitch>("settings_auto_recovery_switch")->setFocus(Qt::MouseFocusReason);
    click(find<RoutingSwitch>("settings_auto_recovery_switch"));
    ASSERT_TRUE(spinUntil([&] { return page.state().autoReconnect(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bottom / 2);
}

TEST_F(SettingsScreenTest, ButtonCaptionsWrapOnlyWhenTheButtonIsNarrowerThanThem) {
    supportInfoFor = [](QString code) {
        SupportInfo info = SupportInfo::builtInFallback(code);
        // The Telegram button appears only when there is a link of this kind, so one is added to
        // the built-in contacts to have its caption measured.
        info.links.push_back({"telegram_support_bot", "Bot", "@bot", "https://t.me/bot"});
        return info;
    };
    open();
    QCoreApplication::processEvents();
    for (const char* name : {"support_open_telegram_text", "settings_send_report_text",
                             "support_open_chat_text", "settings_report_bug_text"}) {
        auto* caption = find<QLabel>(name);
        ASSERT_TRUE(caption) << name;
        // The advance is the text's width on a single line; a label at least that wide has no need
        // to wrap.
        EXPECT_GE(caption->width(), caption->fontMetrics().horizontalAdvance(caption->text()))
            << name;
    }
    // A window narrower than a caption wraps it within the button.
    window.resize(300, 900);
    navigator->setGeometry(window.rect());
    QCoreApplication::processEvents();
    auto* caption = find<QLabel>("support_open_telegram_text");
    EXPECT_LT(caption->width(), caption->fontMetrics().horizontalAdvance(caption->text()));
    EXPECT_LE(caption->geometry().right(), find<QPushButton>("support_open_telegram")->width());
    // Being narrower is not enough, as the text could simply be cut off. A height of at least two
    // line spacings at this width shows that it really wraps.
    EXPECT_GE(caption->heightForWidth(caption->width()), 2 * caption->fontMetrics().lineSpacing());
}

TEST_F(SettingsScreenTest, SupportTextsFromTheBackendShowLiterally) {
    // A QLabel left to detect the format itself would take this for rich text, drop the tags from
    // view and try to load the local file as an image.
    const QString markup = R"(<b>x</b><img src="file:///etc/hostname">)";
    supportInfoFor = [&](QString) {
        SupportInfo info;
        info.title = "Help <i>desk</i>";
        info.description = markup;
        info.workingHours = "<u>always</u>";
        // The blank note gets no label, so the "support_note" found below carries the second
        // entry.
        info.notes = {"  ", "<a href='https://x'>note</a>"};
        info.links = {{"email", "<b>Mail</b>", "help@zavro.app", "mailto:help@zavro.app"}};
        return info;
    };
    open();
    for (const auto& [name, shownText] :
         {std::pair{"settings_support_contacts_title", QString("Help <i>desk</i>")},
          std::pair{"support_description", markup},
          std::pair{"support_working_hours", QString("<u>always</u>")},
          std::pair{"support_note", QString("<a href='https://x'>note</a>")},
          std::pair{"support_link_label", QString("<b>Mail</b>")}}) {
        auto* label = find<QLabel>(name);
        ASSERT_TRUE(label) << name;
        EXPECT_EQ(label->text(), shownText) << name;
        // text() returns the raw string even when a label renders it as rich text, so the
        // comparison above proves nothing without this check of the format.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
    }
    // No link of the linked bot's kind: no Telegram support button.
    EXPECT_EQ(find<QPushButton>("support_open_telegram"), nullptr);
}

TEST_F(SettingsScreenTest, ProgressCardCoversThePageAndCancelHidesItAtOnce) {
    SettingsScreen& page = open();
    click(find<QPushButton>("settings_send_report"));
    ASSERT_EQ(uploads.size(), 1u);
    auto* card = find<QWidget>("support_report_progress");
    ASSERT_TRUE(card);
    // The card's geometry is in the page's coordinates, so equality with the page's rectangle
    // means that it covers the page from corner to corner.
    EXPECT_EQ(card->geometry(), page.rect());
    EXPECT_EQ(text("support_report_stage"), "Checking connection");
    EXPECT_EQ(text("support_report_percent"), "0%");
    EXPECT_FALSE(find<QPushButton>("settings_send_report")->isEnabled());
    // The percentage has to be rounded, not cut: 0.58 times 100 comes out just below 58 in
    // floating point, and cutting it would show "57%".
    for (const auto& [value, stage, percent] :
         {std::tuple{0.24, "Checking connection", "24%"}, std::tuple{0.58, "Sending report", "58%"},
          std::tuple{0.92, "Finishing", "92%"}, std::tuple{1.0, "Finishing", "100%"}}) {
        uploads[0]->onProgress(value);
        EXPECT_EQ(text("support_report_stage"), stage);
        EXPECT_EQ(text("support_report_percent"), percent);
    }
    click(find<QPushButton>("support_report_cancel"));
    ASSERT_TRUE(spinUntil([&] { return find<QWidget>("support_report_progress") == nullptr; }));
    EXPECT_EQ(snacks->currentText(), "Report collection cancelled");
    EXPECT_TRUE(find<QPushButton>("settings_send_report")->isEnabled());
    // The cancelled upload ends late and with success; an empty queue afterwards shows that no
    // "Report sent" message is waiting behind the cancel message.
    uploads[0]->end.complete(nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(snacks->queuedCount(), 0);
}

}  // namespace
}  // namespace zavro
