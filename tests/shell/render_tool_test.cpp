#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

namespace zavro {
namespace {

QString renderScreens() {
    // Test programs live in <build>/tests/bin, the others in <build>/bin.
    QString programDir = qEnvironmentVariable("ZV_PROGRAM_DIR");
    if (programDir.isEmpty()) programDir = QCoreApplication::applicationDirPath() + "/../../bin";
    return programDir + "/render_screens";
}

TEST(RenderScreens, WritesEveryRootPageForEachLanguage) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    QProcess tool;
    tool.setProgram(renderScreens());
    tool.setArguments({out.path(), "ru", "ar"});
    tool.start();
    // Two languages take about a minute alone; a loaded machine takes longer, a sanitizer build
    // (200-280 s at load 12-20) three times the limit, as its time limit in ctest.
#if defined(__SANITIZE_ADDRESS__)
    constexpr int kLimitMs = 3 * 280000;
#else
    constexpr int kLimitMs = 280000;
#endif
    ASSERT_TRUE(tool.waitForFinished(kLimitMs));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    const QStringList files = QDir(out.path()).entryList({"*.png"}, QDir::Files, QDir::Name);
    // Per language: 12 root pages (the version gate three ways, banner and both update buttons
    // mid-download, the settings narrow and wide and its bug report sheet among them); progress, six forms, language menu, device-limit dialog, the
    // backup password dialog twice, hand-off, and the card and fields mid-motion of the sign-in
    // screen; home idle, connecting, connected (narrow and wide), picker and three dialogs, the
    // apps panel (narrow and wide), the app picker and the exceptions sheet; plans sheet, checkout
    // methods, form and a crypto top-up's payment request, profile with its account security
    // sheet and sign-in confirmation, balance history, the settings' devices and the traffic panel; the payment page opening, loaded and
    // failed; the painter gallery; the phrase block pasted and with a saved backup; the Telegram
    // page preparing, waiting, interrupted, expired, consumed, cancelled, finishing and refused,
    // and preparing and waiting for a registration; the settings' support half and its report
    // card; the support chat joining, failed and answering.
    EXPECT_EQ(files.size(), 2 * (12 + 14 + 14 + 10 + 3 + 1 + 2 + 10 + 2 + 3));
    for (const char* name : {"ru_sign_in.png",
                             "ar_update_required.png",
                             "ar_sign_in_register_loginPassword.png",
                             "ru_sign_in_device_limit.png",
                             "ar_sign_in_backup_password_import.png",
                             "ar_sign_in_fields_switching.png",
                             "ar_home_idle.png",
                             "ar_home_connecting.png",
                             "ar_home_picker.png",
                             "ar_home_helper_consent.png",
                             "ar_home_vpn_conflict.png",
                             "ar_home_unstable.png",
                             "ar_painters.png",
                             "ar_blocked.png",
                             "ru_soft_update_downloading.png",
                             "ar_update_required_downloading.png",
                             "ar_profile.png",
                             "ru_checkout_form.png",
                             "ar_checkout_payment_request.png",
                             "ar_account_security.png",
                             "ar_confirm_sign_in.png",
                             "ar_settings_devices.png",
                             "ar_settings.png",
                             "ar_settings_wide.png",
                             "ru_settings_bug_report.png",
                             "ar_traffic_panel.png",
                             "ar_home_apps_panel.png",
                             "ar_home_apps_panel_wide.png",
                             "ar_home_app_picker.png",
                             "ar_home_bypass_editor.png",
                             "ar_payment_page_loading.png",
                             "ar_payment_page_loaded.png",
                             "ru_payment_page_failed.png",
                             "ar_sign_in_login_seedPhrase_pasted.png",
                             "ru_telegram_waiting.png",
                             "ar_telegram_expired.png",
                             "ar_telegram_finishing.png",
                             "ar_telegram_register_waiting.png",
                             "ar_settings_support.png",
                             "ru_settings_report_progress.png",
                             "ar_support_chat_joining.png",
                             "ru_support_chat_failed.png",
                             "ar_support_chat.png"})
        EXPECT_TRUE(files.contains(name)) << name;
    const QImage image(out.filePath("ru_home.png"));
    EXPECT_EQ(image.size(), QSize(530, 810));
    EXPECT_EQ(QImage(out.filePath("ar_home_connected_wide.png")).size(), QSize(960, 640));
}

TEST(RenderScreens, AnOptionGetsTheUsageAndNoFolder) {
    QTemporaryDir cwd;
    for (const QString option : {"--help", "-h", "--out"}) {
        QProcess tool;
        tool.setWorkingDirectory(cwd.path());
        tool.start(renderScreens(), {option});
        ASSERT_TRUE(tool.waitForFinished(60000));
        const QString output = tool.readAllStandardOutput() + tool.readAllStandardError();
        EXPECT_TRUE(output.contains("usage: render_screens")) << output.toStdString();
        EXPECT_EQ(tool.exitCode(), option == "--out" ? 2 : 0);
        EXPECT_TRUE(QDir(cwd.path()).isEmpty()) << option.toStdString();
    }
}

}  // namespace
}  // namespace zavro
