/*
 * Builds the account page from the current values of the session, the billing controller and
 * ProfileScreenState. The page holds almost no data itself: a change signal from any of these
 * sources calls render(), and build() lays out fresh cards from what the sources then say. Clicks
 * go the other way, mostly starting a ProfileScreenState task through runDetached(), whose results
 * come back as change signals. Sheets and subpages are made by builders registered with m_host
 * under route names, so the state can ask for a route without knowing its widget. Since widgets
 * are replaced, anything that must outlive a rebuild, such as a half-typed promo code, belongs in
 * the state.
 */
#include "app/screens/account/profile_screen.h"

#include "app/account/amount_text.h"
#include "app/account/billing_controller.h"
#include "app/account/session_controller.h"
#include "app/api/payment_errors.h"
#include "app/core/app_localizations.h"
#include "app/core/async_kit.h"
#include "app/core/ui/kit_check_box.h"
#include "app/core/ui/line_limited_label.h"
#include "app/core/ui/navigator.h"
#include "app/screens/account/account_security_sheet.h"
#include "app/screens/account/balance_history_sheet.h"
#include "app/screens/account/checkout_sheet.h"
#include "app/screens/account/plans_screen.h"
#include "app/screens/account/plans_sheet_content.h"
#include "app/screens/account/traffic_panel.h"
#include "app/support/client_version_policy.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

namespace zavro {

namespace {

// Goes to runDetached() with every task this page starts.
const QString kErrorPrefix = QStringLiteral("🚨 Platform Error: ");
// Stands in for a balance, plan, price or date that is not known.
const QString kNone = QStringLiteral("—");

// A missing text and a blank one both come out empty, so callers need only one isEmpty() check.
QString trimmedOr(const std::optional<QString>& text) { return text.value_or(QString()).trimmed(); }

// Returns the card and hands its layout back through column. The card has no parent yet; it gets
// one when the caller puts it into the page's layout.
QWidget* section(const QString& objectName, QVBoxLayout*& column) {
    QFrame* frame = account_ui::card(objectName);
    column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    return frame;
}

}  // namespace

// Groups the digits in threes and swaps the point for a comma: an amount text of "-1234567.50"
// becomes "-1 234 567,50". It relies on formatAmountText() giving a text with a point, as the
// parts before and after it are cut out separately.
QString formatRubles(const QString& value) {
    const QString amount = formatAmountText(value);
    const qsizetype point = amount.indexOf(QLatin1Char('.'));
    QString whole = amount.left(point);
    const QString decimals = amount.mid(point + 1);
    const bool negative = whole.startsWith(QLatin1Char('-'));
    // The sign comes off before grouping, because it would count as a digit: "-123" has four
    // characters and would turn into "- 123".
    if (negative) whole.remove(0, 1);
    QString grouped;
    for (qsizetype i = 0; i < whole.size(); ++i) {
        // A space goes in wherever the number of digits left is a multiple of three. For "1234567"
        // that is at i = 1 (6 left) and i = 4 (3 left); the i > 0 test keeps "123456" from
        // starting with a space.
        if (i > 0 && (whole.size() - i) % 3 == 0) grouped += QLatin1Char(' ');
        grouped += whole[i];
    }
    return (negative ? QStringLiteral("-") : QString()) + grouped + QLatin1Char(',') + decimals;
}

// Below five the count is shown against the goal, so 3 gives "3/5"; from five on the plain number
// is shown, so 7 gives "7".
QString referralProgressText(qint64 referrals) {
    return referrals < 5 ? QStringLiteral("%1/5").arg(referrals) : QString::number(referrals);
}

// For display only: the scheme and any fragment are dropped, so the result need not open as a
// link. A text that does not parse as a URL with a host is kept as it is, apart from the trimming.
QString shortenLinkForDisplay(const QString& link) {
    const QString trimmed = link.trimmed();
    if (trimmed.isEmpty()) return trimmed;
    QString shown = trimmed;
    const QUrl url(trimmed);
    if (url.isValid() && !url.host().isEmpty()) {
        shown = url.host() + url.path();
        if (url.hasQuery()) shown += QLatin1Char('?') + url.query();
    }
    // Up to 38 characters fit whole. A longer text keeps its first 24 and last 10 around three
    // dots, 37 in all, so the end, where the referral id sits, stays readable.
    if (shown.size() <= 38) return shown;
    return shown.left(24) + QStringLiteral("...") + shown.right(10);
}

// The session and billing pointers must be set, since they are dereferenced at once; versionPolicy
// may be null. The state is built from m_deps and m_host, so both have to be declared before it in
// the class.
ProfileScreen::ProfileScreen(ProfileScreenDependencies deps, ProfileScreenOptions options,
                             QWidget* parent)
    : RebuildingPage(parent),
      m_deps(std::move(deps)),
      m_host(this),
      m_state(new ProfileScreenState(*m_deps.session, *m_deps.billing, m_host, m_deps.gate, options,
                                     {}, systemTimers(), this)) {
    setObjectName(QStringLiteral("profile_screen"));
    setStyleSheet(QStringLiteral("#profile_screen{background:#09090B;}"));
    ProfileScreenState* state = m_state;
    m_host.setBuilder(account_routes::kPlansSheet, [state]() -> QWidget* {
        // The sheet's context is made by the state before this route is shown; without one there
        // is nothing to build and the builder returns null.
        const std::shared_ptr<PlansSheetContext> sheet = state->plansSheet();
        if (!sheet) return nullptr;
        PlansSheetContent content =
            plansSheetContentFor(sheet, state, &ProfileScreenState::claimChannelReward,
                                 &ProfileScreenState::linkTelegramFromProfileSheet,
                                 &ProfileScreenState::choosePlanFromProfileSheet);
        auto* widget = new PlansScreen(std::move(content));
        QPointer<QWidget> shown(widget);
        // Set after the content was built, which works because the content's onClose reads
        // sheet->close only when it is called. The QPointer makes a late close do nothing once the
        // widget is deleted, and the context does not keep the widget alive.
        sheet->close = [shown] {
            if (!shown) return;
            if (ui::Navigator* navigator = ui::Navigator::of(shown)) navigator->popRoute(shown);
        };
        return widget;
    });
    // Like the plans sheet, the checkout sheet needs data the state prepared first; the check
    // guards the dereference under it.
    m_host.setBuilder(account_routes::kCheckoutSheet, [state]() -> QWidget* {
        if (!state->checkout()) return nullptr;
        return new CheckoutSheet(*state->checkout());
    });
    SessionController* securitySession = m_deps.session;
    // The security page gets a forced refresh as its callback, so a change made there can reach
    // this page's cards through the state.
    m_host.setBuilder(account_routes::kAccountSecurity, [state, securitySession]() -> QWidget* {
        return new AccountSecurityScreen(state->security(), *securitySession,
                                         [state] { return state->refresh(true); });
    });
    BillingController* billing = m_deps.billing;
    m_host.setBuilder(account_routes::kBalanceHistory,
                      [billing]() -> QWidget* { return new BalanceHistorySheet(*billing); });

    // Each area follows its sources; a rebuild is cheap.
    SessionController* session = m_deps.session;
    connect(session, &SessionController::statusChanged, this, [this] { render(); });
    // The loop needs signals of one and the same member pointer type, as a braced list cannot mix
    // types; a signal with other parameters has to be connected on its own.
    for (auto signal :
         {&SessionController::profileChanged, &SessionController::referralChanged,
          &SessionController::subscriptionIdChanged, &SessionController::expiresAtUnixChanged,
          &SessionController::autoRenewChanged, &SessionController::allPlansChanged,
          &SessionController::offeredPlansChanged, &SessionController::trafficChanged})
        connect(session, signal, this, &ProfileScreen::render);
    connect(billing, &BillingController::accountChanged, this, &ProfileScreen::render);
    connect(billing, &BillingController::errorTextChanged, this, &ProfileScreen::render);
    // The security card reads this controller's state directly, so its changes must trigger a
    // render as well.
    connect(&m_state->security(), &AccountSecurityController::stateChanged, this,
            &ProfileScreen::render);
    connect(m_state, &ProfileScreenState::changed, this, &ProfileScreen::render);
    // Without a version policy there is nothing to follow; promoEntryShown() handles the same
    // null.
    if (m_deps.versionPolicy)
        connect(m_deps.versionPolicy, &ClientVersionPolicyController::stateChanged, this,
                &ProfileScreen::render);
    // The signals report only later changes, so the first content is drawn by hand.
    render();
    // After the first frame, once the page sits in its navigator.
    QPointer<ProfileScreen> self(this);
    // The page can be destroyed before the next frame; the QPointer is then null and no refresh
    // starts.
    m_host.afterNextFrame([self] {
        if (self) runDetached(self->m_state->initialRefresh(), kErrorPrefix);
    });
}

// The promo entry is shown unless a policy is present and disables it, so a missing policy means
// shown.
bool ProfileScreen::promoEntryShown() const {
    return !m_deps.versionPolicy ||
           !m_deps.versionPolicy->state().isFeatureDisabled(QString::fromLatin1(kPromoCodeFeature));
}

// Empty until Telegram is linked and the referral data is there. The tile takes an empty code as
// "not ready" and leaves out its copy button.
QString ProfileScreen::referralCode() const {
    const auto& referral = m_deps.session->referral();
    if (!telegramLinked() || !referral) return {};
    return QString::fromStdString(referral->referral_code()).trimmed();
}

// The id comes from the billing account; if that is missing or its id is blank, the profile's id
// is used. An id of " 42 " gives a link ending in "?start=ref_42". The bot link must have no query
// of its own, because one is appended here. Empty without Telegram or an id.
QString ProfileScreen::referralLink() const {
    QString id;
    if (const auto& account = m_deps.billing->account()) id = account->userId.trimmed();
    if (id.isEmpty() && m_deps.session->profile())
        id = QString::fromStdString(m_deps.session->profile()->user_id()).trimmed();
    if (!telegramLinked() || id.isEmpty()) return {};
    return m_deps.telegramBotLink + QStringLiteral("?start=ref_") + id;
}

// The order of the calls is the order on the page. The traffic panel appears only when the session
// has traffic data, and the billing error, if any, comes last.
void ProfileScreen::build(QVBoxLayout* column) {
    column->addWidget(header());
    column->addWidget(balanceCard());
    if (m_deps.session->traffic().hasTrafficData()) column->addWidget(trafficPanel());
    column->addWidget(subscriptionSection());
    column->addWidget(referralSection());
    column->addWidget(securitySection());
    const QString error = trimmedOr(m_deps.billing->errorText());
    if (!error.isEmpty()) {
        QLabel* box = account_ui::label(error, 13, false, QStringLiteral("#FCA5A5"));
        box->setObjectName(QStringLiteral("profile_error_box"));
        // Adds to the style the label already has; setting only the new rules would throw away
        // what label() put there.
        box->setStyleSheet(box->styleSheet() +
                           QStringLiteral("border:1px solid #7F1D1D;border-radius:12px;"
                                          "padding:12px;"));
        column->addWidget(box);
    }
}

// The panel only reports what the user did; both callbacks go to the state, and the busy flag
// comes back from it at the next rebuild.
QWidget* ProfileScreen::trafficPanel() {
    TrafficPanelInputs inputs;
    inputs.traffic = m_deps.session->traffic();
    inputs.autoTopUpBusy = m_state->trafficAutoTopUpBusy();
    inputs.onToggleAutoTopUp = [this](bool on) {
        runDetached(m_state->setTrafficAutoTopUp(on), kErrorPrefix);
    };
    inputs.onBuyPackage = [this](TrafficPackageOffer offer) {
        runDetached(m_state->openTrafficPackageCheckout(std::move(offer)), kErrorPrefix);
    };
    return new TrafficPanel(std::move(inputs));
}

// Holds the toolbar, the name and the subscription line on one coloured band.
QWidget* ProfileScreen::header() {
    const AppLocalizations& l = l10n();
    auto* band = new QFrame;
    band->setObjectName(QStringLiteral("profile_header"));
    band->setStyleSheet(
        QStringLiteral("#profile_header{background:qlineargradient(x1:0,y1:0,"
                       "x2:1,y2:1,stop:0 #DC2626,stop:1 #7F1D1D);"
                       "border-radius:20px;}"));
    auto* column = new QVBoxLayout(band);
    column->setContentsMargins(16, 12, 16, 16);
    auto* toolbar = new QHBoxLayout;
    // Back points the way the page reads.
    auto* back = account_ui::iconButton(
        layoutDirection() == Qt::RightToLeft ? QStringLiteral("→") : QStringLiteral("←"),
        QStringLiteral("profile_back"), 36);
    // Closes the page with an empty result, which is all that going back has to report.
    connect(back, &QPushButton::clicked, this, [this] { m_host.close(QVariant()); });
    toolbar->addWidget(back);
    toolbar->addWidget(account_ui::label(l.profileTitle(), 18, true, QStringLiteral("white")), 1,
                       Qt::AlignCenter);
    // The desktop's pull to refresh: a forced refresh, a spinner while it runs.
    auto* refresh = account_ui::iconButton(
        m_state->refreshing() ? QStringLiteral("…") : QStringLiteral("⟳"),
        QStringLiteral("profile_refresh"), 36);
    refresh->setToolTip(l.profileRefresh());
    // Disabled for the length of a refresh, so a second click cannot start another one on top.
    refresh->setEnabled(!m_state->refreshing());
    connect(refresh, &QPushButton::clicked, this,
            [this] { runDetached(m_state->pullToRefresh(), kErrorPrefix); });
    toolbar->addWidget(refresh);
    auto* logout =
        account_ui::iconButton(QStringLiteral("⎋"), QStringLiteral("profile_logout"), 36);
    logout->setToolTip(l.profileLogOut());
    // Logout is started first and the popping does not depend on how it ends. The loop has no body
    // because pop() does the work: it goes on until pop() returns false, so pages stacked above or
    // below this one go too.
    connect(logout, &QPushButton::clicked, this, [this] {
        runDetached(m_deps.session->logout(), kErrorPrefix);
        if (ui::Navigator* navigator = ui::Navigator::of(this)) {
            while (navigator->pop()) {
            }
        }
    });
    toolbar->addWidget(logout);
    column->addLayout(toolbar);

    // The name: login, e-mail, then the identity label; never the form's placeholder address.
    QString name;
    const auto& profile = m_deps.session->profile();
    const QStringList candidates{profile ? QString::fromStdString(profile->login()) : QString(),
                                 profile ? QString::fromStdString(profile->email()) : QString(),
                                 trimmedOr(m_deps.session->identityLabel())};
    for (const QString& candidate : candidates) {
        const QString trimmed = candidate.trimmed();
        // The comparison ignores case. With an empty login and the placeholder as e-mail, both are
        // passed over and an identity label "guest42" becomes the name; if nothing is left, the
        // general account title is used.
        if (trimmed.isEmpty() || trimmed.toLower() == m_deps.session->placeholderEmail().toLower())
            continue;
        name = trimmed;
        break;
    }
    if (name.isEmpty()) name = l.profileAccount();
    QLabel* nameLabel = account_ui::label(name, 20, true, QStringLiteral("white"));
    nameLabel->setObjectName(QStringLiteral("profile_name"));
    nameLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(nameLabel);
    auto* line = new QHBoxLayout;
    line->addStretch(1);
    // Active means the authorized status alone; the expiry date is not looked at. The subscription
    // card uses the same test, so the two always agree.
    const bool active = m_deps.session->status() == AuthGateStatus::authorized;
    QLabel* status =
        account_ui::label(active ? l.profileSubscriptionActive() : l.profileSubscriptionInactive(),
                          14, false, QStringLiteral("#FEE2E2"));
    status->setObjectName(QStringLiteral("profile_subscription_line"));
    line->addWidget(status);
    // The buy button is for inactive accounts. An active one gets the renew button in the
    // subscription card instead, and both open the plans sheet.
    if (!active) {
        auto* buy = account_ui::filledButton(l.profileBuy(), QStringLiteral("profile_buy"));
        buy->setMinimumHeight(28);
        connect(buy, &QPushButton::clicked, this,
                [this] { runDetached(m_state->showPlansSheet(), kErrorPrefix); });
        line->addWidget(buy);
    }
    line->addStretch(1);
    column->addLayout(line);
    return band;
}

// Without a loaded account the amount is a dash rather than a zero, which would read as a real
// balance.
QWidget* ProfileScreen::balanceCard() {
    const AppLocalizations& l = l10n();
    QVBoxLayout* column = nullptr;
    QWidget* card = section(QStringLiteral("profile_balance_card"), column);
    column->addWidget(account_ui::label(l.profileBalanceTitle(), 14, false, "#A1A1AA"));
    const auto& account = m_deps.billing->account();
    QLabel* amount = account_ui::label(
        account ? l.amountRubles(formatRubles(account->balance)) : kNone, 26, true);
    amount->setObjectName(QStringLiteral("profile_balance_amount"));
    // Figures alone read left to right; the amount still starts where the page's lines start.
    amount->setAlignment(ui::leadingEdgeOf(this) | Qt::AlignVCenter);
    column->addWidget(amount);
    // The buttons sit side by side from a page width of 460 and below each other under that. The
    // width is read while the card is built, so the choice holds until the next rebuild.
    auto* buttons =
        new QBoxLayout(width() >= 460 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    auto* history = account_ui::outlinedButton(l.profileHistory(),
                                               QStringLiteral("profile_balance_history_button"));
    connect(history, &QPushButton::clicked, this,
            [this] { runDetached(m_state->openBalanceHistory(), kErrorPrefix); });
    buttons->addWidget(history);
    auto* topUp =
        account_ui::filledButton(l.checkoutTopUpTitle(), QStringLiteral("profile_top_up_button"));
    // The empty argument opens the checkout without a preselected item, for a plain balance
    // top-up.
    connect(topUp, &QPushButton::clicked, this,
            [this] { runDetached(m_state->openCheckout(std::nullopt), kErrorPrefix); });
    buttons->addWidget(topUp);
    column->addLayout(buttons);
    return card;
}

// The plan, price and expiry rows are there for everyone, with dashes for what is unknown; the
// renewal controls follow only for an active subscription.
QWidget* ProfileScreen::subscriptionSection() {
    const AppLocalizations& l = l10n();
    SessionController& session = *m_deps.session;
    QVBoxLayout* column = nullptr;
    QWidget* card = section(QStringLiteral("profile_subscription"), column);
    const bool active = session.status() == AuthGateStatus::authorized;
    auto* title = new QHBoxLayout;
    title->addWidget(account_ui::label(l.profileSubscription(), 16, true), 1);
    QLabel* chip =
        account_ui::label(active ? QStringLiteral("✓ ") + l.profileActive() : l.profileInactive(),
                          12, true, active ? QStringLiteral("#4ADE80") : QStringLiteral("#FB923C"));
    chip->setObjectName(QStringLiteral("profile_subscription_chip"));
    title->addWidget(chip);
    column->addLayout(title);

    const QString id = trimmedOr(session.subscriptionId());
    std::optional<SubscriptionPlan> plan;
    if (!id.isEmpty()) {
        // Looks for the current plan in the state's plans, then in all plans, then in the offered
        // ones. The !plan test makes the first match win, so a plan found in two lists takes its
        // price and name from the earlier one.
        for (const auto* list : {&m_state->plans(), &session.allPlans(), &session.offeredPlans()}) {
            for (const SubscriptionPlan& entry : *list) {
                if (!plan && entry.id == id) plan = entry;
            }
        }
    }
    // With an id that is in none of the lists, planDisplayName() gets an empty plan name and works
    // from the id, while the price row shows a dash.
    column->addWidget(account_ui::infoRow(
        l.profilePlan(),
        id.isEmpty() ? kNone : planDisplayName(l, id, plan ? plan->name : QString()),
        QStringLiteral("profile_plan_row")));
    column->addWidget(
        account_ui::infoRow(l.profilePrice(),
                            plan ? l.profilePriceFor(formatRubles(QString::number(plan->price)),
                                                     QString::number(plan->durationDays))
                                 : kNone,
                            QStringLiteral("profile_price_row")));
    const auto& expires = session.expiresAtUnix();
    // The value is in Unix seconds and the date is shown in local time, so a moment just after
    // midnight UTC appears as the day before in zones west of it.
    column->addWidget(account_ui::infoRow(
        l.profileValidUntil(),
        expires ? QDateTime::fromSecsSinceEpoch(*expires).toString(QStringLiteral("dd.MM.yyyy"))
                : kNone,
        QStringLiteral("profile_valid_until_row")));
    // An inactive subscription has nothing to renew, so the card ends here.
    if (!active) return card;

    auto* renewRow = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->addWidget(account_ui::label(l.profileAutoRenewal(), 14, true));
    const auto& autoRenew = session.autoRenew();
    // Auto-renewal has three states: no value means it is still loading, otherwise true or false.
    // The switch matches this: without a value it is unchecked and disabled.
    texts->addWidget(account_ui::label(!autoRenew   ? l.profileLoadingStatus()
                                       : *autoRenew ? l.profileRenewsAutomatically()
                                                    : l.profileManualRenewal(),
                                       13, false, "#A1A1AA"));
    renewRow->addLayout(texts, 1);
    // While a change is under way the dots take the switch's place, so it cannot be flipped again
    // before the answer.
    if (m_state->autoRenewBusy()) {
        renewRow->addWidget(account_ui::label(QStringLiteral("…"), 16, true));
    } else {
        auto* toggle = new ui::KitCheckBox;
        toggle->setObjectName(QStringLiteral("profile_auto_renew_switch"));
        toggle->setChecked(autoRenew.value_or(false));
        toggle->setEnabled(autoRenew.has_value());
        // clicked comes only from the user, not from setChecked(), so rebuilding the card with the
        // current value never sends a request. The switch shows the new position at once; the next
        // render sets it to what the session holds.
        connect(toggle, &QCheckBox::clicked, this,
                [this](bool on) { runDetached(m_state->setAutoRenew(on), kErrorPrefix); });
        renewRow->addWidget(toggle);
    }
    column->addLayout(renewRow);
    auto* renew =
        account_ui::filledButton(l.profileRenew(), QStringLiteral("profile_renew_button"));
    connect(renew, &QPushButton::clicked, this,
            [this] { runDetached(m_state->showPlansSheet(), kErrorPrefix); });
    column->addWidget(renew);
    return card;
}

// The card keeps its shape in every state: missing values become placeholders or zeros instead of
// hidden rows.
QWidget* ProfileScreen::referralSection() {
    const AppLocalizations& l = l10n();
    QVBoxLayout* column = nullptr;
    QWidget* card = section(QStringLiteral("profile_referral"), column);
    column->addWidget(account_ui::label(l.referralTitle(), 16, true));
    column->addWidget(account_ui::label(l.referralText(), 13, false, "#A1A1AA"));
    // Without Telegram both the code and the link below stay empty, so this box shows the way to
    // get them. Its button opens account security, where the linking is done.
    if (!telegramLinked()) {
        QFrame* ask = account_ui::card(QStringLiteral("profile_referral_telegram_card"));
        auto* askColumn = new QVBoxLayout(ask);
        askColumn->setContentsMargins(12, 12, 12, 12);
        askColumn->addWidget(account_ui::label(l.referralLinkTelegramTitle(), 14, true));
        askColumn->addWidget(account_ui::label(l.referralLinkTelegramText(), 13, false, "#A1A1AA"));
        auto* link = account_ui::outlinedButton(
            l.plansLinkTelegram(), QStringLiteral("profile_referral_link_telegram_button"));
        connect(link, &QPushButton::clicked, this,
                [this] { runDetached(m_state->openAccountSecurity(), kErrorPrefix); });
        askColumn->addWidget(link);
        column->addWidget(ask);
    }
    // A tile: the label, the value or the placeholder, and the copy button while there is one.
    auto tile = [&](const QString& labelText, const QString& value, const QString& shown,
                    const QString& rowKey, const QString& iconKey, const QString& tooltip,
                    std::function<QCoro::Task<void>()> copy) {
        // The rows of the info list: the same spacing, and a placeholder value at the trailing
        // edge like the values under it; only a real value makes room for its copy button.
        auto* rowHost = new QWidget;
        auto* row = new QHBoxLayout(rowHost);
        row->setContentsMargins(0, 6, 0, 6);
        row->addWidget(account_ui::label(labelText, 14, false, "#A1A1AA"), 1);
        QLabel* text = account_ui::label(value.isEmpty() ? l.referralNotReady() : shown, 14, true);
        text->setObjectName(rowKey);
        // AlignAbsolute stops Qt from mirroring left and right again in a right-to-left layout.
        // The side is already chosen by hand here, and a second swap would undo it.
        text->setAlignment((layoutDirection() == Qt::RightToLeft ? Qt::AlignLeft : Qt::AlignRight) |
                           Qt::AlignAbsolute | Qt::AlignVCenter);
        row->addWidget(text, 2);
        if (!value.isEmpty()) {
            auto* icon = account_ui::iconButton(QStringLiteral("⧉"), iconKey);
            icon->setToolTip(tooltip);
            // copy is captured by value, because the click comes long after this function has
            // returned, when references to its locals would be dead.
            connect(icon, &QPushButton::clicked, this,
                    [copy] { runDetached(copy(), kErrorPrefix); });
            row->addWidget(icon);
        }
        column->addWidget(rowHost);
    };
    const QString code = referralCode();
    // The handler copies the code shown now, held in the capture; a new code brings a rebuild and
    // with it a new handler.
    tile(l.referralPromoCode(), code, code, QStringLiteral("profile_referral_code_copy_row"),
         QStringLiteral("profile_referral_code_copy_icon"), l.referralCopyCode(),
         [this, code] { return m_state->copyPromoCode(code); });
    const auto& referral = m_deps.session->referral();
    // Without referral data the count is 0, shown as "0/5".
    column->addWidget(account_ui::infoRow(
        l.referralConfirmed(),
        referralProgressText(referral ? static_cast<qint64>(referral->referrals_total()) : 0),
        QStringLiteral("profile_referral_count")));
    // The amount goes in as received, apart from trimming; a missing or blank one is shown as 0.
    const QString spent =
        referral ? QString::fromStdString(referral->referrals_spent_rub()).trimmed() : QString();
    column->addWidget(account_ui::infoRow(
        l.referralSpend(), l.amountRubles(spent.isEmpty() ? QStringLiteral("0") : spent),
        QStringLiteral("profile_referral_spend")));
    const QString link = referralLink();
    // The tile shows the shortened link, but the handler holds the full one, so what is copied
    // always works as a link.
    tile(l.referralInviteLink(), link, shortenLinkForDisplay(link),
         QStringLiteral("profile_referral_link_copy_row"),
         QStringLiteral("profile_referral_copy_icon"), l.referralCopyLink(),
         [this, link] { return m_state->copyReferralLink(link); });

    if (promoEntryShown()) promoEntry(column);
    column->addWidget(account_ui::label(l.referralRewardNote(), 12, false, "#A1A1AA"));
    return card;
}

// The field is a new widget after each rebuild and starts from the state's promoInput, which is
// why each edit is written back there; otherwise a render in the middle of typing would clear it.
void ProfileScreen::promoEntry(QVBoxLayout* column) {
    const AppLocalizations& l = l10n();
    column->addWidget(account_ui::label(l.promoEntryTitle(), 14, true));
    column->addWidget(account_ui::label(l.promoEntryText(), 13, false, "#A1A1AA"));
    auto* entry = new QHBoxLayout;
    auto* field = new QLineEdit(m_state->promoInput);
    field->setObjectName(QStringLiteral("profile_referral_promo_code_field"));
    field->setPlaceholderText(l.promoEntryHint());
    field->setEnabled(!m_state->promoBusy());
    field->setStyleSheet(
        QStringLiteral("background:#18181B;color:white;border:1px solid #3F3F46;"
                       "border-radius:10px;padding:10px;"));
    // textEdited fires for the user's edits only, so the setText() inside does not call this
    // handler again. setText() moves the cursor to the end; putting it back lets the user type in
    // the middle: "AbC" becomes "ABC" with the cursor where it was.
    connect(field, &QLineEdit::textEdited, this, [this, field](const QString& text) {
        const int cursor = field->cursorPosition();
        field->setText(text.toUpper());
        field->setCursorPosition(cursor);
        m_state->promoInput = field->text();
    });
    // Shared by the Return key and the button. Both are disabled while a code is being applied,
    // but only as of the last build, so the state is asked again at the moment of use.
    auto apply = [this] {
        if (!m_state->promoBusy()) runDetached(m_state->applyPromoCode(), kErrorPrefix);
    };
    connect(field, &QLineEdit::returnPressed, this, apply);
    entry->addWidget(field, 1);
    auto* applyButton =
        account_ui::filledButton(m_state->promoBusy() ? l.promoApplying() : l.promoApply(),
                                 QStringLiteral("profile_referral_promo_apply_button"));
    applyButton->setMinimumSize(106, 46);
    applyButton->setEnabled(!m_state->promoBusy());
    connect(applyButton, &QPushButton::clicked, this, apply);
    entry->addWidget(applyButton);
    column->addLayout(entry);
    // The message stays in the state, so it survives rebuilds; its colour tells an error from a
    // success.
    if (!m_state->promoMessage().isEmpty()) {
        QLabel* message = account_ui::label(
            m_state->promoMessage(), 13, false,
            m_state->promoIsError() ? QStringLiteral("#F87171") : QStringLiteral("#4ADE80"));
        message->setObjectName(QStringLiteral("profile_referral_promo_message"));
        column->addWidget(message);
    }
}

// A summary only; changes are made on the page that the button opens. The values come from the
// security controller, not from the session that feeds most other cards.
QWidget* ProfileScreen::securitySection() {
    const AppLocalizations& l = l10n();
    QVBoxLayout* column = nullptr;
    QWidget* card = section(QStringLiteral("profile_security"), column);
    auto* title = new QHBoxLayout;
    title->addWidget(account_ui::label(l.profileSecurity(), 16, true), 1);
    auto* open =
        account_ui::outlinedButton(l.profileOpen(), QStringLiteral("profile_open_security_button"));
    connect(open, &QPushButton::clicked, this,
            [this] { runDetached(m_state->openAccountSecurity(), kErrorPrefix); });
    title->addWidget(open);
    column->addLayout(title);
    const AccountSecurityState& security = m_state->security().state();
    column->addWidget(
        account_ui::infoRow(QStringLiteral("Telegram"),
                            security.telegramLinked ? l.profileLinked() : l.profileNotLinked(),
                            QStringLiteral("profile_security_telegram")));
    column->addWidget(account_ui::infoRow(l.profileEmail(),
                                          security.email ? *security.email : l.profileNotAdded(),
                                          QStringLiteral("profile_security_email")));
    // Both parts are needed: a login without a configured password still reads as not set up.
    column->addWidget(account_ui::infoRow(
        l.profileLoginPassword(),
        security.login && security.passwordConfigured ? l.profileSetUp() : l.profileNotSetUp(),
        QStringLiteral("profile_security_login")));
    return card;
}

}  // namespace zavro
