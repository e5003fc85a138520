// The Telegram sign-in page through its widgets, over a real session against the local backend:
// what it shows in each phase, the countdown, a status answer of a replaced challenge, the
// registration texts and a language change, and the back action.

#include "app/account/session_controller.h"
#include "app/core/app_localizations.h"
#include "app/screens/account/telegram_sign_in_page.h"
#include "tests/account/demo_session_fixture.h"
#include "tests/screens/account/navigator_window.h"
#include "tests/support/telegram_challenges.h"
#include "tests/support/test_tasks.h"

#include <QEvent>
#include <QPointer>
#include <QLabel>
#include <QPushButton>

using namespace zavro;
using namespace zavro::account_test;
using namespace zavro::telegram_test;
using namespace std::chrono_literals;
using policy_test::awaitTask;
using policy_test::spinUntil;

namespace {

// Drives the page by clicking its buttons and reading its labels, with the backend's status
// answers queued by the test. After open() the usual path is waitForChallenge(), then an answer
// put in the backend's queue, then checkStatus(), which clicks and waits until the page has taken
// that answer. The poll interval is an hour and the clock is manual, so polls come from clicks and
// time moves when a test advances it. TearDown deletes the page before the session, because
// closing it over a pending challenge still sends a cancel call.
class TelegramPageTest : public DemoSessionTest, public NavigatorWindow {
protected:
    // The demo never confirms by itself: the phases come from the test.
    TelegramPageTest() : DemoSessionTest(confirmingAfter(std::chrono::hours(1))) {}

    // The assertion stops here when the base set-up fails, so no window is shown without a session
    // behind it.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DemoSessionTest::SetUp());
        showWindow(520, 1400);
    }
    // The number of cancel calls is read before the page is deleted, so that the wait further down
    // sees the call caused by the deletion and not an earlier one.
    void TearDown() override {
        // The page cancels a pending challenge while the session is still there.
        const auto cancels = backend.calls(kCancel).size();
        // The page may already be gone, as after the back action, hence the null test first. The
        // answer must be kept now, since the state disappears with the page.
        const bool pending = page && page->state().challenge() &&
                             page->state().challenge()->phase == TelegramAuthChallengePhase::pending;
        delete page.data();
        // Without a pending challenge no cancel is expected, and waiting for one would only run
        // into the timeout.
        if (pending) spinUntil([&] { return backend.calls(kCancel).size() > cancels; });
        QCoreApplication::processEvents();
        DemoSessionTest::TearDown();
    }

    // Builds the page, pushes it on the navigator and keeps the route's outcome in result. It
    // returns before the challenge exists, so a caller can still look at the preparing phase.
    TelegramSignInPage* open(bool registration = false) {
        TelegramSignInDependencies deps;
        deps.session = session.get();
        deps.registration = registration;
        deps.clock = &clock;
        // Ticks come from the test's "Check status" presses.
        deps.pollInterval = std::chrono::hours(1);
        page = new TelegramSignInPage(std::move(deps));
        result = zavro::testing::start(navigator->push(page));
        return page;
    }
    QString shown(const QString& name) const {
        // The page is built again on every change: find the label in the content shown now.
        for (QLabel* label : page->findChildren<QLabel*>(name))
            if (label->isVisibleTo(page)) return label->text();
        // The marker carries the label's name, so a failed comparison tells which label was not
        // visible.
        return "<missing " + name + ">";
    }
    // Gives null when no visible button has the name. Ask again after each change, because a
    // rebuild replaces the buttons and an older pointer may dangle.
    QPushButton* button(const QString& name) const {
        for (QPushButton* b : page->findChildren<QPushButton*>(name))
            if (b->isVisibleTo(page)) return b;
        return nullptr;
    }
    bool hasNotice(const QString& name) const {
        for (QWidget* w : page->findChildren<QWidget*>(name))
            if (w->isVisibleTo(page)) return true;
        return false;
    }
    // Presses "Check status" and waits for its answer.
    void checkStatus() {
        // Counted before the click, so the wait needs a new request. The count alone is not
        // enough: it rises when the request arrives, while polling() ends once the page is done
        // with the answer.
        const auto before = backend.calls(kGet).size();
        button("telegram_check_status_button")->click();
        ASSERT_TRUE(spinUntil(
            [&] { return backend.calls(kGet).size() > before && !page->state().polling(); }));
    }
    // The framed status line is laid out whole, on one line where the page has room.
    void expectStatusLineOnOneLine() {
        // Picks the visible label, since content from before a rebuild can still be among the
        // children.
        QLabel* line = nullptr;
        for (QLabel* label : page->findChildren<QLabel*>("telegram_status_line"))
            if (label->isVisibleTo(page)) line = label;
        ASSERT_TRUE(line);
        QCoreApplication::processEvents();  // the rebuilt content's layout
        // The first check compares the height given with the height the text needs at this width.
        // The second compares that need with the need at unlimited width, where nothing wraps;
        // equal values mean one line.
        EXPECT_GE(line->height(), line->heightForWidth(line->width())) << "cut";
        EXPECT_EQ(line->heightForWidth(line->width()), line->heightForWidth(QWIDGETSIZE_MAX))
            << "wrapped at " << line->width();
    }
    // Waits for a settled challenge. With creating() in the condition, a challenge that is about
    // to be replaced does not count, and with polling() no status request is left that could take
    // the next queued answer.
    void waitForChallenge() {
        ASSERT_TRUE(spinUntil([&] {
            return page->state().challenge() && !page->state().creating() &&
                   !page->state().polling();
        }));
    }

    // On a whole second, as the backend's expiry times are.
    ManualClock clock{QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC)};
    // Becomes null by itself when the page is deleted, which TearDown and the back test rely on.
    QPointer<TelegramSignInPage> page;
    // Its done flag is set when the pushed route ends, and value then holds what the route
    // returned.
    std::shared_ptr<zavro::testing::Captured<QVariant>> result;
};

TEST_F(TelegramPageTest, EachPhaseHasItsStatusLineAndEndText) {
    open();
    EXPECT_EQ(shown("telegram_page_title"), "Telegram sign-in");
    EXPECT_EQ(shown("telegram_headline"), "Confirm sign-in in Telegram");
    EXPECT_EQ(shown("telegram_status_line"), "Preparing sign-in");
    // While the challenge is being prepared there is nothing to open or replace, so both buttons
    // are off.
    EXPECT_FALSE(button("telegram_sign_in_button")->isEnabled());
    EXPECT_FALSE(button("telegram_new_request_button")->isEnabled());
    waitForChallenge();
    EXPECT_EQ(shown("telegram_status_line"), "Waiting for Telegram confirmation");
    expectStatusLineOnOneLine();
    EXPECT_TRUE(shown("telegram_row_bot_value").contains(QString("@") + dev::kDemoTelegramBot));
    EXPECT_EQ(button("telegram_sign_in_button")->text(), "Open Telegram and sign in");
    EXPECT_TRUE(button("telegram_sign_in_button")->isEnabled());
    EXPECT_EQ(shown("telegram_auth_widget_title"), "How it works");
    EXPECT_FALSE(hasNotice("telegram_error_notice"));
    EXPECT_FALSE(hasNotice("telegram_row_confirmed"));

    struct Case {
        int status;
        const char* line;
        const char* error;
    };
    // A null error marks a status that does not end the challenge. Status 4, for example, gives
    // "Request expired" with an error notice and stops the poll timer, while status 0 gives
    // "Status unknown", no notice, and polling goes on.
    const Case cases[] = {
        {3, "Already used",
         "This request has already been used. Create a new one if sign-in did not finish."},
        {4, "Request expired", "This sign-in request expired. Create a new one and try again."},
        {5, "Cancelled", "This sign-in request was cancelled. Create a new one and try again."},
        {0, "Status unknown", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case starts from a new challenge, because the one before may have ended. The answer
        // is queued only after that challenge has settled.
        button("telegram_new_request_button")->click();
        waitForChallenge();
        backend.enqueue(kGet, dev::Answer::message(phase(c.status)));
        checkStatus();
        EXPECT_EQ(shown("telegram_status_line"), c.line);
        EXPECT_EQ(hasNotice("telegram_error_notice"), c.error != nullptr);
        if (c.error) {
            EXPECT_EQ(shown("telegram_error_notice_text"), c.error);
        }
        EXPECT_EQ(page->state().pollTimerActive(), c.error == nullptr);
    }

    // A failed check keeps polling and says so in the information notice.
    backend.enqueue(kGet, dev::Answer::error(14, "down"));
    // The last case left the timer running, so this failure meets a challenge that is still being
    // checked.
    checkStatus();
    EXPECT_EQ(shown("telegram_info_notice_text"),
              "Connection was interrupted. Zavro will keep checking automatically.");
}

TEST_F(TelegramPageTest, TheCountdownIsWorkedOutAtEachBuild) {
    const int64_t now = clock.now().toSecsSinceEpoch();
    struct Case {
        int64_t expiresAtUnix;
        const char* shownText;
    };
    // 125 seconds are 2 * 60 + 5, shown with the seconds padded to two digits. Minutes are not
    // turned into hours, so 3600 seconds stay "60m". Zero means that no expiry is known, which
    // differs from a time already past.
    const Case cases[] = {{now + 125, "2m 05s"},
                          {now + 3600, "60m 00s"},
                          {0, "Unknown"},
                          {now - 1, "Already expired"}};
    open();
    waitForChallenge();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shownText);
        backend.enqueue(kGet, dev::Answer::message(phase(1, c.expiresAtUnix)));
        checkStatus();
        EXPECT_EQ(shown("telegram_row_expires_value"), c.shownText);
    }
    // Two seconds on, the next answer redraws the page: the countdown moved with it.
    backend.enqueue(kGet, dev::Answer::message(phase(1, now + 125)));
    checkStatus();
    clock.advance(2s);
    EXPECT_EQ(shown("telegram_row_expires_value"), "2m 05s");  // stands still between answers
    backend.enqueue(kGet, dev::Answer::message(phase(1, now + 125)));
    checkStatus();
    // The expiry is the same, but the clock is two seconds further: 125 - 2 = 123 seconds, or 2m
    // 03s.
    EXPECT_EQ(shown("telegram_row_expires_value"), "2m 03s");
}

TEST_F(TelegramPageTest, AStatusAnswerOfAReplacedChallengeIsDropped) {
    open();
    waitForChallenge();
    // A copy of the id, as the challenge it comes from is about to be replaced.
    const QString first = page->state().challenge()->challengeId;
    // The answer about the first challenge waits until a new request has replaced it.
    auto gate = backend.newGate();
    backend.enqueue(kGet, dev::Answer::message(phase(4)).heldBy(gate));
    const auto gets = backend.calls(kGet).size();
    button("telegram_check_status_button")->click();
    // The request must have reached the backend before the new challenge is asked for; otherwise
    // it might not be about the first one.
    ASSERT_TRUE(spinUntil([&] { return backend.calls(kGet).size() > gets; }));
    button("telegram_new_request_button")->click();
    ASSERT_TRUE(spinUntil([&] {
        return page->state().challenge() && page->state().challenge()->challengeId != first &&
               !page->state().creating();
    }));
    // The late answer comes in only now, with the second challenge in place. Applied to it, status
    // 4 would end it, show the error notice and stop the timer, which is what the checks below
    // rule out.
    gate->release();
    ASSERT_TRUE(spinUntil([&] { return !page->state().polling(); }));
    QCoreApplication::processEvents();
    EXPECT_NE(page->state().challenge()->challengeId, first);
    EXPECT_EQ(page->state().challenge()->phase, TelegramAuthChallengePhase::pending);
    EXPECT_EQ(shown("telegram_status_line"), "Waiting for Telegram confirmation");
    EXPECT_FALSE(hasNotice("telegram_error_notice"));
    EXPECT_TRUE(page->state().pollTimerActive());
}

TEST_F(TelegramPageTest, RegistrationTextsFollowTheLanguageAtEachBuild) {
    open(true);
    EXPECT_EQ(shown("telegram_page_title"), "Telegram registration");
    EXPECT_EQ(shown("telegram_headline"), "Create account with Telegram");
    waitForChallenge();
    EXPECT_EQ(button("telegram_sign_in_button")->text(), "Open Telegram and register");

    AppLocalizations::setScope(&window, lookupAppLocalizations(AppLocale::language("ar")));
    QEvent change(QEvent::LanguageChange);
    // sendEvent delivers at once, so the new texts can be read on the next line. The challenge
    // stays, and its status line is translated along with the title.
    QCoreApplication::sendEvent(page, &change);
    EXPECT_EQ(shown("telegram_page_title"), QString::fromUtf8("التسجيل عبر Telegram"));
    EXPECT_EQ(shown("telegram_status_line"), QString::fromUtf8("انتظار تأكيد Telegram"));
    EXPECT_EQ(button("telegram_sign_in_button")->text(),
              QString::fromUtf8("فتح Telegram والتسجيل"));
}

TEST_F(TelegramPageTest, BackLeavesWithoutAResultAndCancelsThePendingChallenge) {
    open();
    waitForChallenge();
    // Taken before the click, since the page and its state are gone by the time the cancel call is
    // compared.
    const QString id = page->state().challenge()->challengeId;
    button("telegram_back_button")->click();
    ASSERT_TRUE(spinUntil([&] { return result->done; }));
    // Two levels: the route did deliver a value, and that value is an empty QVariant.
    ASSERT_TRUE(result->value.has_value());
    EXPECT_FALSE(result->value->isValid());  // nothing: not true, not false
    // The closed route goes at the next turn of the program's loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(page.isNull());
    ASSERT_TRUE(spinUntil([&] { return !backend.calls(kCancel).empty(); }));
    EXPECT_EQ(
        QString::fromStdString(backend.calls(kCancel)[0]
                                   .requestAs<usermanager::CancelTelegramAuthChallengeRequest>()
                                   .challenge_id()),
        id);
}

}  // namespace
