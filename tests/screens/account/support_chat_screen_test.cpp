// The support chat page against the demo backend's chat over WSS on loopback: joining, sending,
// bodies shown literally, and a refused join with its banner.

#include "app/screens/account/support_chat_screen.h"

#include "app/api/backend_endpoint.h"
#include "app/core/secure_store.h"
#include "tests/account/demo_session_fixture.h"
#include "tests/screens/account/navigator_window.h"

#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

namespace zavro {
namespace {

using testing::spinUntil;
using namespace std::chrono_literals;

class SupportChatScreenTest : public account_test::DemoSessionTest,
                              public account_test::NavigatorWindow {
protected:
    void TearDown() override {
        delete navigator;
        DemoSessionTest::TearDown();
    }
    SupportChatScreen& open() {
        showWindow(600, 800);
        const QUrl uri(QString::fromStdString(*backend.published("support chat")));
        const QString ca = caDir.filePath("ca.pem");
        page = new SupportChatScreen([this, uri, ca] {
            return std::make_unique<SupportChatController>(
                *api, SupportChatEndpoint{uri, backendTlsConfiguration(ca)},
                SupportChatTimings{2s, 2s, 2s});
        });
        shown = std::make_unique<QCoro::Task<QVariant>>(navigator->push(page));
        return *page;
    }
    QStringList bodies() const {
        QStringList out;
        for (auto* label : window.findChildren<QLabel*>("support_chat_body"))
            if (label->isVisibleTo(&window)) out << label->text();
        return out;
    }

    SupportChatScreen* page = nullptr;
    std::unique_ptr<QCoro::Task<QVariant>> shown;
};

TEST_F(SupportChatScreenTest, JoinsSendsAndShowsBodiesLiterally) {
    ASSERT_NO_FATAL_FAILURE(signInByEmailCode("chat-screen@example.com"));
    SupportChatScreen& chat = open();
    // The first frame shows the spinner: the join has begun.
    EXPECT_TRUE(chat.controller().joining());
    EXPECT_TRUE(find<QWidget>("support_chat_joining"));
    ASSERT_TRUE(spinUntil([&] { return !chat.controller().joining(); }));
    ASSERT_FALSE(chat.controller().errorText().has_value());
    const int before = static_cast<int>(chat.controller().messages().size());

    // Blank text sends nothing and stays in the field.
    chat.messageField()->setPlainText("   ");
    QTest::mouseClick(find<QPushButton>("support_chat_send"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(chat.messageField()->toPlainText(), "   ");

    const QString markup = R"(<b>x</b><img src="file:///etc/hostname">)";
    chat.messageField()->setPlainText(markup);
    QTest::mouseClick(find<QPushButton>("support_chat_send"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil(
        [&] { return static_cast<int>(chat.controller().messages().size()) == before + 2; }));
    // Accepted: the field is cleared and the bubbles follow.
    ASSERT_TRUE(spinUntil([&] { return chat.messageField()->toPlainText().isEmpty(); }));
    ASSERT_TRUE(spinUntil([&] { return bodies().contains(markup); }));
    const QStringList shownBodies = bodies();
    ASSERT_TRUE(shownBodies.contains(markup));
    EXPECT_EQ(shownBodies.last(), "Thanks! An operator will answer soon.");
    // A short message keeps to one line: its bubble is as wide as its text.
    QCoreApplication::processEvents();
    for (auto* label : window.findChildren<QLabel*>("support_chat_body")) {
        if (label->text() == shownBodies.last()) {
            EXPECT_LT(label->height(), 2 * label->fontMetrics().lineSpacing());
        }
    }
    for (auto* label : window.findChildren<QLabel*>("support_chat_body"))
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // The user's own message sits in the red bubble.
    auto* own = find<QWidget>("support_chat_own");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->findChild<QLabel*>("support_chat_body")->text(), markup);
}

TEST_F(SupportChatScreenTest, RefusedJoinShowsTheBannerUnderTheIntroAndRefreshComesBack) {
    // Nobody signed in: the stored token is one the demo never issued.
    secure->values[SecureKeys::grpcAccessToken] = "forged";
    SupportChatScreen& chat = open();
    ASSERT_TRUE(spinUntil([&] { return !chat.controller().joining(); }, 10000));
    ASSERT_TRUE(chat.controller().errorText().has_value());
    EXPECT_EQ(text("support_chat_error_text"), chat.controller().errorText()->trimmed());
    auto* refresh = find<QToolButton>("support_chat_refresh");
    ASSERT_TRUE(refresh);
    EXPECT_TRUE(refresh->isVisibleTo(&window));
    EXPECT_TRUE(bodies().isEmpty());
}

TEST_F(SupportChatScreenTest, TheBannersLatinTextStartsAtTheWarningOnAnArabicPage) {
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    const auto restore = qScopeGuard([] { QGuiApplication::setLayoutDirection(Qt::LeftToRight); });
    secure->values[SecureKeys::grpcAccessToken] = "forged";
    SupportChatScreen& chat = open();
    ASSERT_TRUE(spinUntil([&] { return !chat.controller().joining(); }, 10000));
    auto* tile = find<QWidget>("support_chat_error");
    auto* label = find<QLabel>("support_chat_error_text");
    ASSERT_TRUE(tile && label);
    QCoreApplication::processEvents();
    // The warning sits at the right; the text's ink ends at the label's right edge, next to it.
    const QImage picture = tile->grab().toImage();
    const QRect area = label->geometry();
    int inkRight = -1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(picture.pixel(x, y)) > 120) inkRight = std::max(inkRight, x);
    EXPECT_GE(inkRight, area.right() - 8)
        << "ink ends at " << inkRight << " of " << area.left() << ".." << area.right();
}

TEST(SupportChatBubble, OwnMessagesByAuthorType) {
    for (const auto& [author, own] :
         {std::pair{"user", true}, std::pair{"User ", true}, std::pair{" USER", true},
          std::pair{"support", false}, std::pair{"", false}, std::pair{"users", false}}) {
        SupportChatController::Message message;
        message.set_author_type(author);
        EXPECT_EQ(isOwnSupportMessage(message), own) << author;
    }
}

}  // namespace
}  // namespace zavro
