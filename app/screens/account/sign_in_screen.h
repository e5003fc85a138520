#pragma once

// The gate between the session and the rest of the application: a progress page while the
// session is loaded or checked, the sign-in and registration form when nobody is signed in, and
// the hand-off into the home shell once somebody is.

#include "app/core/async_kit.h"
#include "app/screens/account/post_auth_handoff.h"
#include "app/screens/account/seed_phrase_grid.h"
#include "app/screens/account/sign_in_screen_state.h"
#include "app/screens/account/sign_in_widgets.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace zavro {

class AppLocalizations;
class AppSettings;

struct SignInScreenDependencies {
    SignInStateDependencies state;
    // The home shell shown after the hand-off.
    std::function<QWidget*()> makeHome;
    AppSettings* appSettings = nullptr;  // the language selector; none hides it
    TimerFactory* timers = nullptr;      // the hand-off's hold; default: the system timers
    // The hand-off's intro; default: a Qt animation.
    std::function<std::unique_ptr<HandoffAnimation>()> makeIntro;
    HandoffTimings handoffTimings;
    SignInMotion motion;
};

class SignInScreen : public QWidget {
    Q_OBJECT
public:
    explicit SignInScreen(SignInScreenDependencies deps, QWidget* parent = nullptr);
    ~SignInScreen() override;

    SignInScreenState& state() { return *m_state; }
    // "progress", "form" or "handoff".
    QString currentPageName() const;
    PostAuthHandoffScreen* handoff() const { return m_handoff; }
    // Motion from now on; what runs ends at once (a picture tool stops it or holds it).
    void setMotion(SignInMotion motion);
    QWidget* card() const { return m_card; }
    CredentialBlockSwitcher* credentialBlocks() const { return m_blocks; }

    // Shows the state again (the version policy changed).
    void refresh();

protected:
    void changeEvent(QEvent* event) override;

private:
    void showStatus(AuthGateStatus status);
    void buildForm();
    void rebuildBlock(bool animated);
    void playCardEntry();
    void render();
    void nameLanguageItems();
    void retranslate();
    void rebuildFields();
    void buildSeedBlock(QVBoxLayout* column, bool registering);
    QLineEdit* addField(QVBoxLayout* column, const QString& label, QString* field,
                        bool obscured = false, const QString& objectName = {});
    const AppLocalizations& l10n() const;

    SignInScreenDependencies m_deps;
    ui::QtScreenHost m_host{this};
    SignInScreenState* m_state;
    QStackedLayout* m_stack;
    QWidget* m_progress;
    QScrollArea* m_form = nullptr;
    QPointer<PostAuthHandoffScreen> m_handoff;

    QToolButton* m_language = nullptr;
    QLabel* m_productName = nullptr;
    QLabel* m_tagline = nullptr;
    QLabel* m_featurePrivate = nullptr;
    QLabel* m_featureSetup = nullptr;
    QWidget* m_card = nullptr;
    QVBoxLayout* m_cardSlot = nullptr;
    std::unique_ptr<MotionTween> m_cardEntry;
    SignInChoiceChip* m_flowLogin = nullptr;
    SignInChoiceChip* m_flowRegister = nullptr;
    QPushButton* m_telegram = nullptr;
    QPushButton* m_apple = nullptr;
    QPushButton* m_google = nullptr;
    QWidget* m_orDivider = nullptr;
    QLabel* m_orLabel = nullptr;
    QWidget* m_methodChips = nullptr;
    SignInChoiceChip* m_methodButtons[3] = {};
    QLabel* m_unsupportedNote = nullptr;
    QLabel* m_methodTitle = nullptr;
    QLabel* m_methodDescription = nullptr;
    CredentialBlockSwitcher* m_blocks = nullptr;
    QWidget* m_block = nullptr;
    // The language the block's captions were built in.
    QString m_blockLanguage;
    QPushButton* m_codeButton = nullptr;
    QPushButton* m_registerCodeButton = nullptr;
    QWidget* m_registerCodeField = nullptr;
    QCheckBox* m_seedSaved = nullptr;
    QList<QPushButton*> m_seedButtons;  // disabled while busy
    QLabel* m_savedBackupPath = nullptr;
    QLabel* m_seedNumbered = nullptr;
    SeedPhraseGrid* m_seedGrid = nullptr;
    FitTextButton* m_submit = nullptr;
};

}  // namespace zavro
