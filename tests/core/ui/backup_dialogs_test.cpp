// The backup's password dialog over a navigator, and Qt's own file dialogs behind the selector.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/core/app_localizations.h"
#include "app/core/recovery_backup_codec.h"
#include "app/core/ui/backup_password_dialog.h"
#include "app/core/ui/navigator.h"
#include "tests/support/test_tasks.h"

namespace zavro::ui {
namespace {

// Sets up a shown navigator with English texts and opens the password dialog over it. open()
// starts the dialog's task and keeps the answer record, the test then types or clicks, and the
// record's done and value tell how the dialog closed.
class PasswordDialogTest : public ::testing::Test {
protected:
    // The home must be in place before open(), which passes it to ask() as the widget to start
    // from. The English scope fixes the texts that the tests compare.
    void SetUp() override {
        navigator = std::make_unique<Navigator>();
        navigator->resize(530, 810);
        navigator->setHome(new QLabel("home"));
        AppLocalizations::setScope(navigator.get(),
                                   lookupAppLocalizations(AppLocale::language("en")));
        navigator->show();
    }
    // Opens the dialog; the answer lands in the returned record.
    std::shared_ptr<testing::Captured<std::optional<QString>>> open(bool forImport) {
        // The dialog has to be on the navigator as soon as start() returns, because the next line
        // looks it up without running the event loop.
        auto answer = testing::start(BackupPasswordDialog::ask(navigator->home(), forImport));
        dialog = qobject_cast<BackupPasswordDialog*>(navigator->topContent());
        return answer;
    }
    // Labels are tried first and buttons second, so one helper reads both the title and the button
    // captions. The name must belong to a label or button of the open dialog.
    QString text(const char* name) const {
        if (auto* label = dialog->findChild<QLabel*>(name)) return label->text();
        return dialog->findChild<QPushButton*>(name)->text();
    }

    std::unique_ptr<Navigator> navigator;
    // Not owned here and set again by each open(). Use it between open() and the answer, not after
    // the dialog has closed.
    BackupPasswordDialog* dialog = nullptr;
};

TEST_F(PasswordDialogTest, ButtonNeedsEightTrimmedCharactersAndEnterClosesTrimmed) {
    auto answer = open(true);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(text("backup_password_title"), "Open encrypted backup");
    EXPECT_EQ(text("backup_password_confirm"), "Open file");
    EXPECT_EQ(dialog->field()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(dialog->confirmButton()->isEnabled());
    // Eleven characters typed, but 7 once trimmed, one short of the minimum, so neither the button
    // nor Enter may confirm.
    QTest::keyClicks(dialog->field(), "  1234567  ");
    EXPECT_FALSE(dialog->confirmButton()->isEnabled());
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    EXPECT_FALSE(answer->done);
    // Eight digits remain after trimming, exactly the minimum.
    dialog->field()->setText(QString::fromUtf8("\ufeff 12345678 "));
    EXPECT_TRUE(dialog->confirmButton()->isEnabled());
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    ASSERT_TRUE(answer->done);
    EXPECT_EQ(answer->value.value(), "12345678");
}

// The two ways to confirm differ: Enter answers the trimmed text, as the test above shows, while
// the button keeps the outer spaces. Here " my backup " trims to 9 characters, enough to enable
// the button.
TEST_F(PasswordDialogTest, PrimaryButtonGivesTheTextAsTypedAndCancelGivesNone) {
    auto typed = open(false);
    EXPECT_EQ(text("backup_password_title"), "Protect the backup");
    EXPECT_EQ(text("backup_password_confirm"), "Choose file");
    QTest::keyClicks(dialog->field(), " my backup ");
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(typed->done);
    EXPECT_EQ(typed->value.value(), " my backup ");

    auto cancelled = open(false);
    // The text is long enough to confirm, so the empty answer comes from Cancel and not from a
    // short password.
    QTest::keyClicks(dialog->field(), "long enough");
    QTest::mouseClick(dialog->findChild<QPushButton*>("backup_password_cancel"), Qt::LeftButton);
    ASSERT_TRUE(cancelled->done);
    EXPECT_EQ(cancelled->value.value(), std::nullopt);

    auto dismissed = open(true);
    // Escape goes to the navigator rather than to the dialog, and dismissing the route counts as
    // no password.
    QTest::keyClick(navigator.get(), Qt::Key_Escape);
    ASSERT_TRUE(dismissed->done);
    EXPECT_EQ(dismissed->value.value(), std::nullopt);
    EXPECT_EQ(navigator->routeCount(), 0);
}

TEST_F(PasswordDialogTest, ArabicTexts) {
    // Replaces the English scope from SetUp, before open() so that the dialog is built with Arabic
    // texts.
    AppLocalizations::setScope(navigator.get(), lookupAppLocalizations(AppLocale::language("ar")));
    auto answer = open(true);
    EXPECT_EQ(text("backup_password_title"), QString::fromUtf8("فتح نسخة مشفرة"));
    EXPECT_EQ(text("backup_password_cancel"), QString::fromUtf8("إلغاء"));
    navigator->pop();
}

// Runs `act` on the file dialog once it shows.
void whenDialogShows(std::function<void(QFileDialog*)> act) {
    // The timer fires once the event loop runs, so this must be called before the selector's task
    // is awaited. The lambda copies act because this function returns before the timer fires;
    // locals that act itself captures by reference must outlive the await.
    QTimer::singleShot(0, [act] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
                return act(dialog);
        // Reached when no visible file dialog was found, in which case act has not run.
        ADD_FAILURE() << "no file dialog";
    });
}

TEST(QtFileSelectorTest, OpenAndSaveAnswerTheChosenPathAndNoneWhenCancelled) {
    QTemporaryDir dir;
    const QString existing = dir.filePath("mine.zavrobak");
    // The temporary creates an empty file and closes it at the end of the statement, so there is a
    // real file to choose.
    QFile(existing).open(QIODevice::WriteOnly);
    QtFileSelector selector;
    QList<FileTypeGroup> open{RecoveryBackupCodec::openTypeGroup()};

    QStringList filters;
    whenDialogShows([&](QFileDialog* dialog) {
        filters = dialog->nameFilters();
        dialog->reject();
    });
    EXPECT_EQ(testing::awaitTask(selector.openFile(open)), std::nullopt);
    EXPECT_EQ(filters, QStringList{"Zavro encrypted recovery backup (*.zavrobak *.json)"});

    whenDialogShows([&](QFileDialog* dialog) {
        dialog->selectFile(existing);
        // QFileDialog declares accept() protected. Calling through QDialog, where it is public,
        // still reaches the file dialog's override.
        static_cast<QDialog*>(dialog)->accept();
    });
    EXPECT_EQ(testing::awaitTask(selector.openFile(open)), existing);

    QString proposed;
    whenDialogShows([&](QFileDialog* dialog) {
        // The folder is changed before the proposed name is read and accepted, so the saved path
        // falls inside the temporary directory.
        dialog->setDirectory(dir.path());
        proposed = dialog->selectedFiles().value(0);
        static_cast<QDialog*>(dialog)->accept();
    });
    const auto saved = testing::awaitTask(selector.saveFile(
        RecoveryBackupCodec::kSuggestedFileName, {RecoveryBackupCodec::saveTypeGroup()}));
    EXPECT_TRUE(proposed.endsWith("/zavro-vpn-recovery.zavrobak")) << proposed.toStdString();
    EXPECT_EQ(saved, dir.filePath("zavro-vpn-recovery.zavrobak"));
}

}  // namespace
}  // namespace zavro::ui
