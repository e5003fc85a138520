/*
 * Draws the checkout as one sheet whose body depends on the current PaymentStep: choosing a
 * method, the amount form, waiting, success or error. CheckoutSheetState owns the step, method and
 * amount; the buttons call into it, and its changed signal brings the sheet back through render()
 * to build(), which makes all widgets anew. Anything that must survive a rebuild therefore belongs
 * in the state and not in a widget. When a build shows a different step from the last one, the new
 * body fades in while its box moves from the old height to the new.
 */
#include "app/screens/account/checkout_sheet.h"

#include "app/account/amount_text.h"
#include "app/account/billing_controller.h"
#include "app/api/payment_errors.h"
#include "app/core/app_localizations.h"
#include "app/core/async_kit.h"
#include "app/screens/account/account_routes.h"
#include "app/screens/account/payment_page.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

namespace zavro {

namespace {

const QString kErrorPrefix = QStringLiteral("🚨 Platform Error: ");
// Compared with the inputs' purpose to give a device seat its own texts.
const QString kSeatPurpose = QStringLiteral("extra_device_seat");
const QString kStars = QStringLiteral("telegram_stars");
// Each number is also the end of its chip's object name, which buildForm() uses to find the chip
// that matches the typed amount.
const int kPresets[] = {100, 300, 500, 1000, 2000};

// A tappable tile: title, subtitle and a chevron.
QPushButton* methodTile(const QString& objectName, const QString& title, const QString& subtitle) {
    auto* tile = new QPushButton(title + QLatin1Char('\n') + subtitle);
    tile->setObjectName(objectName);
    tile->setCursor(Qt::PointingHandCursor);
    tile->setMinimumHeight(60);
    tile->setStyleSheet(
        QStringLiteral("QPushButton{background:#18181B;color:#F4F4F5;border:1px solid #27272A;"
                       "border-radius:14px;padding:10px 16px;text-align:left;font-size:14px;}"
                       "QPushButton:hover{border-color:#52525B;}"));
    return tile;
}

QLabel* notice(const QString& text, const QString& objectName) {
    QLabel* box = account_ui::label(text, 13, false, QStringLiteral("#A1A1AA"));
    box->setObjectName(objectName);
    // Appended, because setStyleSheet() replaces the whole sheet and whatever label() had set
    // would be lost.
    box->setStyleSheet(
        box->styleSheet() +
        QStringLiteral("border:1px dashed #3F3F46;border-radius:12px;padding:12px;"));
    return box;
}

QPushButton* chip(const QString& text, bool highlighted, const QString& objectName) {
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    // Checkable so that the :checked style below can mark the current choice.
    button->setCheckable(true);
    button->setChecked(highlighted);
    button->setStyleSheet(QStringLiteral(
        "QPushButton{background:#18181B;color:#E4E4E7;border:1px solid #3F3F46;"
        "border-radius:10px;padding:6px 12px;}"
        "QPushButton:checked{background:#7F1D1D;border-color:#DC2626;color:white;}"));
    return button;
}

// Shows the top of its one child, as tall as the box is told to be; the child keeps its own
// height, so a shrinking box cuts it off at the bottom instead of squeezing it.
class TopAnchoredBox : public QWidget {
public:
    // The child is placed by hand in resizeEvent(), not by a layout, which would squeeze it. The
    // Fixed vertical policy makes the outer column take the height from sizeHint().
    explicit TopAnchoredBox(QWidget* child) : m_child(child) {
        child->setParent(this);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // Unset: the child's own height.
    void setShownHeight(std::optional<int> height) {
        // updateGeometry() makes the parent layout ask for sizeHint() again; without it a new
        // height would have no effect on the screen.
        m_height = height;
        updateGeometry();
    }
    // Wrapped text grows taller as the width shrinks, so the height is asked for the given width
    // first. A child without such a rule gives -1 here and falls back to its size hint.
    int childHeight(int width) const {
        const int forWidth = m_child->hasHeightForWidth() ? m_child->heightForWidth(width) : -1;
        return forWidth > 0 ? forWidth : m_child->sizeHint().height();
    }
    QSize sizeHint() const override {
        const int width = m_child->sizeHint().width();
        // A height that was set wins. Otherwise the child is measured at the box's real width, or
        // at the child's preferred width while the box has none.
        return {width, m_height.value_or(childHeight(this->width() > 0 ? this->width() : width))};
    }
    // A minimum height of 0 lets the box be shorter than its child in the middle of a step change.
    QSize minimumSizeHint() const override { return {m_child->minimumSizeHint().width(), 0}; }

protected:
    void resizeEvent(QResizeEvent*) override {
        // The child gets its full height even when the box is lower; Qt clips children to their
        // parent, which cuts off the bottom.
        m_child->setGeometry(0, 0, width(), childHeight(width()));
        // A new width can wrap the text differently, so the height is asked for again unless one
        // is set.
        if (!m_height) updateGeometry();
    }

private:
    QWidget* m_child;
    std::optional<int> m_height;
};

}  // namespace

// m_state is constructed from m_host, so m_host must stay declared before it. The billing pointer
// in the inputs must not be null: it is a signal source here and buildSuccess() dereferences it
// unchecked.
CheckoutSheet::CheckoutSheet(CheckoutSheetInputs inputs, CheckoutSheetMotion motion,
                             QWidget* parent)
    : RebuildingPage(parent),
      m_host(this),
      m_state(new CheckoutSheetState(std::move(inputs), m_host, this)),
      m_motion{.clock = motion.clock, .timers = motion.timers},
      m_stepChange(motion.stepChange) {
    setObjectName(QStringLiteral("checkout_sheet"));
    // The content is at most 460 wide; the sheet's surface spans the window.
    setMaximumHeight(760);
    setContentMaximumWidth(460);
    setMinimumHeight(460);
    setStyleSheet(QStringLiteral("#checkout_sheet{background:#09090B;}"));
    CheckoutSheetState* state = m_state;
    // The address is read when the route opens, not now, since no payment exists yet at
    // construction.
    m_host.setBuilder(account_routes::kPaymentPage, [state]() -> QWidget* {
        return new PaymentPage(state->paymentPageUrl().value_or(QString()));
    });
    connect(m_state, &CheckoutSheetState::changed, this, &CheckoutSheet::render);
    // The offered methods can change while the sheet is open, and the method list has to follow.
    connect(m_state->inputs().billing, &BillingController::paymentMethodsChanged, this,
            &CheckoutSheet::render);
    // build() is virtual and resolves to this class only from its own constructor on, so the first
    // render happens here and not in the base.
    render();
}

// Waiting, success and error have titles of their own. The method and form steps leave the switch
// and are named after the purchase, with a traffic package taking precedence over a plan and a
// top-up as the rest.
QString CheckoutSheet::titleText() const {
    const AppLocalizations& l = l10n();
    const CheckoutSheetInputs& in = m_state->inputs();
    switch (m_state->step()) {
        case PaymentStep::loading:
            return l.plansProcessing();
        case PaymentStep::success:
            return m_state->paymentCreated() ? l.checkoutPaymentCreated() : l.checkoutDoneTitle();
        case PaymentStep::error:
            return l.checkoutErrorTitle();
        case PaymentStep::method:
        case PaymentStep::form:
            break;
    }
    if (in.trafficPackage) return trafficPackageLocalizedName(*in.trafficPackage, l.localeName());
    if (in.plan) return l.checkoutPayFor(planDisplayName(l, in.plan->id, in.plan->name));
    return l.checkoutTopUpTitle();
}

void CheckoutSheet::build(QVBoxLayout* column) {
    auto* header = new QHBoxLayout;
    QLabel* title = account_ui::label(titleText(), 20, true);
    title->setObjectName(QStringLiteral("checkout_title"));
    header->addWidget(title, 1);
    // No close button while a payment is being processed, so the sheet offers no way to leave in
    // the middle of the request.
    if (m_state->step() != PaymentStep::loading) {
        auto* close =
            account_ui::iconButton(QStringLiteral("✕"), QStringLiteral("checkout_close"), 40);
        connect(close, &QPushButton::clicked, this, [this] { m_state->close(); });
        header->addWidget(close, 0, Qt::AlignTop);
    }
    column->addLayout(header);
    // The body gets its own widget, so that the fade and the changing height affect the step but
    // not the header.
    auto* step = new QWidget;
    auto* body = new QVBoxLayout(step);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(10);
    switch (m_state->step()) {
        case PaymentStep::method:
            step->setObjectName(QStringLiteral("method"));
            buildMethods(body);
            break;
        case PaymentStep::form:
            step->setObjectName(QStringLiteral("form"));
            buildForm(body);
            break;
        case PaymentStep::loading:
            step->setObjectName(QStringLiteral("loading"));
            buildLoading(body);
            break;
        case PaymentStep::success:
            step->setObjectName(QStringLiteral("success"));
            buildSuccess(body);
            break;
        case PaymentStep::error:
            step->setObjectName(QStringLiteral("payment-error-step"));
            buildError(body);
            break;
    }
    auto* box = new TopAnchoredBox(step);
    column->addWidget(box);
    // The first build has no earlier step, and a rebuild of the same step, such as after picking a
    // crypto asset, is no change; neither is animated.
    const bool changed = m_shownStep && *m_shownStep != m_state->step();
    // Has to be read before m_stepBox is pointed at the new box below.
    const int fromHeight = m_stepBox ? m_stepBox->height() : 0;
    m_shownStep = m_state->step();
    m_stepBox = box;
    if (changed) animateStepChange(box, step, fromHeight);
}

// Fades the step in and moves its box from fromHeight to the height the step needs. The box must
// be a TopAnchoredBox, as the cast is unchecked. A render() during the animation throws these
// widgets away, so the callbacks hold the box and the effect through QPointers and do nothing once
// they are gone.
void CheckoutSheet::animateStepChange(QWidget* box, QWidget* step, int fromHeight) {
    auto* effect = new QGraphicsOpacityEffect(step);
    effect->setOpacity(0);
    step->setGraphicsEffect(effect);
    QPointer<TopAnchoredBox> shown(static_cast<TopAnchoredBox*>(box));
    QPointer<QGraphicsOpacityEffect> fade(effect);
    m_stepTween.start(
        m_stepChange,
        [shown, fade, fromHeight](double v) {
            if (!shown || !fade) return;
            // Measured on each tick, because the width and with it the wrapping can change during
            // the animation. From 300 to 500, a v of 0.5 gives 300 + 200 * 0.5 = 400, at half
            // opacity.
            const int toHeight = shown->childHeight(shown->width());
            shown->setShownHeight(fromHeight + static_cast<int>((toHeight - fromHeight) * v));
            fade->setOpacity(v);
        },
        [shown, step] {
            // The step is a child of the box, so this check covers the plain step pointer as well.
            if (!shown) return;
            // Gives up the set height, so that the box follows its content again.
            shown->setShownHeight(std::nullopt);
            // Without the effect the step paints as before, text sharp.
            step->setGraphicsEffect(nullptr);
        });
}

// Offers the ways to pay. A card that is not allowed is simply left out, while missing crypto or
// Stars leaves a notice in its place. The balance tile differs from the others: it pays at once
// instead of going through chooseMethod().
void CheckoutSheet::buildMethods(QVBoxLayout* column) {
    const AppLocalizations& l = l10n();
    const CheckoutSheetInputs& in = m_state->inputs();
    // The method is captured by value, as the click comes long after this function has returned.
    auto choose = [this](QPushButton* tile, QString method) {
        connect(tile, &QPushButton::clicked, this,
                [this, method] { m_state->chooseMethod(method); });
    };
    if (in.cardAllowed) {
        QPushButton* card = methodTile(QStringLiteral("payment_method_card"), l.checkoutBankCard(),
                                       l.checkoutCardBrands());
        choose(card, QStringLiteral("card"));
        column->addWidget(card);
    }
    if (m_state->canPayFromBalance()) {
        const bool seat = in.purpose == kSeatPurpose;
        QPushButton* balance =
            methodTile(QStringLiteral("subscription_pay_balance"),
                       seat ? l.checkoutPayFromBalance() : l.checkoutFromBalance(),
                       seat ? l.checkoutUseBalanceNow() : l.checkoutUseBalance());
        connect(balance, &QPushButton::clicked, this,
                [this] { runDetached(m_state->payFromBalance(), kErrorPrefix); });
        column->addWidget(balance);
    }
    if (!m_state->cryptoAssets().isEmpty()) {
        QPushButton* crypto =
            methodTile(QStringLiteral("payment_method_crypto"), l.checkoutCrypto(),
                       m_state->cryptoAssets().join(QStringLiteral(", ")));
        choose(crypto, QStringLiteral("crypto"));
        column->addWidget(crypto);
    } else {
        column->addWidget(notice(l.checkoutCryptoUnavailable(), QStringLiteral("crypto_notice")));
    }
    // Stars have three outcomes: a notice when the method is missing, a tile when Telegram is
    // linked, and otherwise a locked card that leads to the security settings.
    if (!m_state->hasTelegramStarsMethod()) {
        column->addWidget(notice(l.checkoutStarsUnavailable(), QStringLiteral("stars_notice")));
    } else if (in.telegramLinked) {
        QPushButton* stars = methodTile(QStringLiteral("payment_method_telegram_stars"),
                                        l.checkoutStars(), l.checkoutStarsSubtitle());
        choose(stars, kStars);
        column->addWidget(stars);
    } else {
        QFrame* locked = account_ui::card(QStringLiteral("payment_method_telegram_stars_locked"));
        // Text and button share a row from 430 pixels up and are stacked below that. The width is
        // read during the build, so a resize takes effect at the next render().
        auto* row = new QBoxLayout(
            width() >= 430 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, locked);
        row->setContentsMargins(16, 12, 16, 12);
        auto* texts = new QVBoxLayout;
        texts->addWidget(account_ui::label(l.checkoutStars(), 14, true));
        texts->addWidget(account_ui::label(l.checkoutTelegramRequired(), 13, false, "#A1A1AA"));
        row->addLayout(texts, 1);
        auto* open = account_ui::outlinedButton(
            l.checkoutOpenSecurity(), QStringLiteral("telegram_stars_link_prompt_button"));
        connect(open, &QPushButton::clicked, this, [this] {
            // The callback is optional, and calling an empty std::function would throw.
            if (m_state->inputs().openAccountSecurity)
                runDetached(m_state->inputs().openAccountSecurity(), kErrorPrefix);
        });
        row->addWidget(open);
        column->addWidget(locked);
    }
}

QString CheckoutSheet::submitLabel() const {
    const AppLocalizations& l = l10n();
    const CheckoutSheetInputs& in = m_state->inputs();
    const QString amount = formatAmountText(m_state->amountText);
    const bool plain = !in.plan && !in.trafficPackage && in.purpose != kSeatPurpose;
    if (amount.toDouble() <= 0) return plain ? l.checkoutTopUp() : l.checkoutPay();
    if (m_state->method == kStars) return l.checkoutContinueStars();
    if (in.purpose == kSeatPurpose) return l.checkoutPaySeat(amount);
    if (in.trafficPackage || in.plan) return l.checkoutPayAmount(amount);
    return l.checkoutTopUpAmount(amount);
}

// Shows either a fixed price or an editable amount, then the extras of the chosen method. The
// amount and the asset are written to the state as they change, so they are still there after a
// rebuild and when submitDeposit() runs.
void CheckoutSheet::buildForm(QVBoxLayout* column) {
    const AppLocalizations& l = l10n();
    const CheckoutSheetInputs& in = m_state->inputs();
    auto* back = new QPushButton(l.checkoutBack());
    back->setObjectName(QStringLiteral("checkout_back"));
    back->setFlat(true);
    back->setStyleSheet(QStringLiteral("color:#A1A1AA;text-align:left;border:none;"));
    connect(back, &QPushButton::clicked, this, [this] { m_state->showMethods(); });
    column->addWidget(back, 0, Qt::AlignLeading);
    const QString amountLabel = in.purpose == kSeatPurpose ? l.checkoutSeatPriceLabel()
                                : in.trafficPackage        ? l.checkoutPackagePriceLabel()
                                : in.plan                  ? l.checkoutPlanPriceLabel()
                                                           : l.checkoutAmountLabel();
    column->addWidget(account_ui::label(amountLabel, 13, false, "#A1A1AA"));

    // Created early because the handlers below capture it, but added to the column last so that it
    // stands at the bottom.
    auto* submit = account_ui::filledButton(submitLabel(), QStringLiteral("checkout_submit"));
    auto updateSubmit = [this, submit] {
        submit->setText(submitLabel());
        // Only an amount above 0 can be submitted; the label and this check read the same text, so
        // they change together.
        submit->setEnabled(formatAmountText(m_state->amountText).toDouble() > 0);
    };
    if (m_state->hasFixedAmount()) {
        QLabel* fixed =
            account_ui::label(l.amountRubles(formatAmountText(m_state->amountText)), 18, true);
        fixed->setObjectName(QStringLiteral("checkout_fixed_amount"));
        column->addWidget(fixed);
    } else {
        // Starts from the state's amount, so a rebuild does not lose what was typed.
        auto* field = new QLineEdit(m_state->amountText);
        field->setObjectName(QStringLiteral("checkout_amount_field"));
        field->setPlaceholderText(l.checkoutEnterAmount());
        field->setStyleSheet(
            QStringLiteral("background:#18181B;color:white;border:1px solid "
                           "#3F3F46;border-radius:10px;padding:10px;"));
        column->addWidget(field);
        auto* chips = new QHBoxLayout;
        QList<QPushButton*> chipButtons;
        for (int preset : kPresets) {
            const QString text = QString::number(preset);
            QPushButton* button = chip(l.amountRubles(text), m_state->amountText == text,
                                       QStringLiteral("amount_preset_") + text);
            // A chip only writes into the field; the field's textChanged handler then updates the
            // state, the chips and the button, so typing and tapping share one path.
            connect(button, &QPushButton::clicked, field, [field, text] { field->setText(text); });
            chips->addWidget(button);
            chipButtons << button;
        }
        column->addLayout(chips);
        // Typing redraws only what depends on the amount, so the field keeps its focus.
        connect(field, &QLineEdit::textChanged, this,
                [this, updateSubmit, chipButtons](const QString& text) {
                    // Must come before updateSubmit(), which reads the amount from the state.
                    m_state->amountText = text;
                    // The underscore makes the whole number count: "500" matches
                    // "amount_preset_500", but "00" does not, as that name does not end in "_00".
                    for (QPushButton* button : chipButtons)
                        button->setChecked(button->objectName().endsWith(QLatin1Char('_') + text));
                    updateSubmit();
                });
    }
    if (m_state->method == QLatin1String("crypto")) {
        column->addWidget(account_ui::label(l.checkoutPaymentCurrency(), 13, false, "#A1A1AA"));
        auto* assets = new QHBoxLayout;
        for (const QString& asset : m_state->cryptoAssets()) {
            QPushButton* button = chip(asset, asset == m_state->selectedAsset,
                                       QStringLiteral("crypto_asset_") + asset);
            connect(button, &QPushButton::clicked, this, [this, asset] {
                // A plain field that sends no signal when set, so the sheet is rendered by hand to
                // move the highlight.
                m_state->selectedAsset = asset;
                render();
            });
            assets->addWidget(button);
        }
        column->addLayout(assets);
    }
    if (m_state->method == kStars)
        column->addWidget(account_ui::label(l.checkoutStarsNote(), 13, false, "#A1A1AA"));
    // Sets the enabled state for the starting amount; later calls come only from typing.
    updateSubmit();
    connect(submit, &QPushButton::clicked, this,
            [this] { runDetached(m_state->submitDeposit(), kErrorPrefix); });
    column->addWidget(submit);
}

// Has no buttons: the step is left when the state moves on. A method other than the three tested
// is worded as a card payment.
void CheckoutSheet::buildLoading(QVBoxLayout* column) {
    const AppLocalizations& l = l10n();
    const QString amount = formatAmountText(m_state->amountText);
    column->addWidget(account_ui::label(l.checkoutProcessingPayment(), 16, true));
    QString line;
    if (m_state->method == kStars)
        line = l.checkoutViaStars(amount);
    else if (m_state->method == QLatin1String("balance"))
        line = l.checkoutByBalance(amount);
    else if (m_state->method == QLatin1String("crypto"))
        line = l.checkoutViaCrypto(amount, m_state->selectedAsset);
    else
        line = l.checkoutByCard(amount);
    column->addWidget(account_ui::label(line, 14, false, "#D4D4D8"));
    if (m_state->method == kStars)
        column->addWidget(account_ui::label(l.checkoutStarsWaiting(), 13, false, "#A1A1AA"));
    auto* progress = new QProgressBar;
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumHeight(4);
    column->addWidget(progress);
}

// The success step covers two cases, a purchase that is complete and a payment that was created
// but still has to be made. `pending` tells them apart and selects the wording, while the link and
// the request card each appear only when there is something to show.
void CheckoutSheet::buildSuccess(QVBoxLayout* column) {
    const AppLocalizations& l = l10n();
    const CheckoutSheetInputs& in = m_state->inputs();
    const BillingController& billing = *in.billing;
    // Trimmed so that a link of blanks counts as none.
    const QString url = billing.paymentUrl().value_or(QString()).trimmed();
    // Any one sign is enough: the state says a payment was created, or billing holds a link or a
    // QR code.
    const bool pending = m_state->paymentCreated() || !url.isEmpty() ||
                         !billing.qrCode().value_or(QString()).isEmpty();
    // Without a link the payment request below is the way to pay.
    const QString finish = url.isEmpty() && !m_state->paymentRequestText().isEmpty()
                               ? l.checkoutFinishByRequest()
                               : l.checkoutFinishByLink();
    QString title;
    QString text;
    // The seat is tested first, so its texts win even if the inputs also carry a plan or a
    // package.
    if (in.purpose == kSeatPurpose) {
        title = pending ? l.checkoutSeatPendingTitle() : l.checkoutSeatDoneTitle();
        text = pending ? l.checkoutSeatPendingText() : l.checkoutSeatDoneText();
    } else if (in.trafficPackage) {
        title = l.checkoutPackagePendingTitle();
        text = pending ? l.checkoutPackagePendingText()
                       : l.checkoutPackageDoneText(
                             trafficPackageLocalizedName(*in.trafficPackage, l.localeName()));
    } else if (in.plan) {
        title = pending ? l.checkoutPlanPendingTitle() : l.checkoutPlanDoneTitle();
        text = pending ? finish : l.checkoutPlanDoneText();
    } else {
        title = pending ? l.checkoutPaymentCreated() : l.checkoutTopUpDoneTitle();
        text = pending ? finish : l.checkoutTopUpDoneText(formatAmountText(m_state->amountText));
    }
    QLabel* titleLabel = account_ui::label(title, 18, true);
    titleLabel->setObjectName(QStringLiteral("checkout_success_title"));
    column->addWidget(titleLabel);
    QLabel* textLabel = account_ui::label(text, 14, false, "#D4D4D8");
    textLabel->setObjectName(QStringLiteral("checkout_success_text"));
    column->addWidget(textLabel);
    if (!url.isEmpty()) {
        // The button names the host the link leads to, so the user sees it before leaving; a link
        // without a readable host gets a general text.
        const QString host = QUrl(url).host();
        auto* link = account_ui::outlinedButton(
            l.checkoutOpenSecurePayment() + QStringLiteral("\n") +
                (host.isEmpty() ? l.checkoutPaymentHost() : host) + QStringLiteral("  ↗"),
            QStringLiteral("secure_payment_link"));
        // The link is captured by value, so the button opens the one it was labelled with.
        connect(link, &QPushButton::clicked, this, [this, url] {
            runDetached(m_state->openPaymentLinkFromButton(url), kErrorPrefix);
        });
        column->addWidget(link);
    }
    // Without a link the payment request itself is how to pay: shown to select or copy.
    if (const QString request = m_state->paymentRequestText(); !request.isEmpty()) {
        QFrame* card = account_ui::card(QStringLiteral("payment_request_card"));
        auto* box = new QVBoxLayout(card);
        box->setContentsMargins(16, 14, 16, 14);
        box->setSpacing(8);
        box->addWidget(account_ui::label(l.checkoutQrTitle(), 15, true));
        box->addWidget(account_ui::label(l.checkoutQrText(), 13, false, "#A1A1AA"));
        QLabel* payload = account_ui::label(request, 13, false, QStringLiteral("#F4F4F5"));
        payload->setObjectName(QStringLiteral("payment_request_text"));
        payload->setWordWrap(true);
        // Selectable by mouse and keyboard, so the request can be taken over without the copy
        // button too.
        payload->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                         Qt::TextSelectableByKeyboard);
        // A payment request is Latin text read left to right in every language.
        payload->setLayoutDirection(Qt::LeftToRight);
        payload->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // Added to the existing sheet, so that the label's own styling is kept.
        payload->setStyleSheet(payload->styleSheet() +
                               QStringLiteral("font-family:monospace;padding:8px;"
                                              "border:1px solid #3F3F46;border-radius:8px;"));
        box->addWidget(payload);
        auto* copy = account_ui::outlinedButton(l.checkoutQrCopy(),
                                                QStringLiteral("payment_request_copy"));
        connect(copy, &QPushButton::clicked, this,
                [this] { runDetached(m_state->copyPaymentRequest(), kErrorPrefix); });
        box->addWidget(copy, 0, Qt::AlignLeading);
        column->addWidget(card);
    }
    auto* done = account_ui::filledButton(l.checkoutDone(), QStringLiteral("checkout_done"));
    connect(done, &QPushButton::clicked, this, [this] { m_state->close(); });
    column->addWidget(done);
}

// Shows the state's error text, or a general failure message when it is empty, so the step never
// appears without an explanation.
void CheckoutSheet::buildError(QVBoxLayout* column) {
    const AppLocalizations& l = l10n();
    column->addWidget(account_ui::label(QStringLiteral("⚠ ") + l.checkoutPaymentError(), 18, true,
                                        QStringLiteral("#FCA5A5")));
    const QString text =
        m_state->errorText().isEmpty() ? l.checkoutPaymentFailed() : m_state->errorText();
    QLabel* message = account_ui::label(text, 14, false, "#D4D4D8");
    message->setObjectName(QStringLiteral("checkout_error_text"));
    column->addWidget(message);
    auto* again = account_ui::filledButton(l.checkoutTryAgain(), QStringLiteral("checkout_retry"));
    // The handler changes no widgets itself: the state picks the next step, and its changed signal
    // redraws the sheet.
    connect(again, &QPushButton::clicked, this, [this] { m_state->tryAgain(); });
    column->addWidget(again);
    auto* close = account_ui::outlinedButton(l.checkoutClose(), QStringLiteral("checkout_dismiss"));
    connect(close, &QPushButton::clicked, this, [this] { m_state->close(); });
    column->addWidget(close);
}

}  // namespace zavro
