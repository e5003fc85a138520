/*
 * Turns raw billing transactions into readable rows and shows them in a sheet that rebuilds
 * itself. The free functions map the kind, reason, provider, amount and time of an entry to text,
 * and build() joins them into one card per entry. The entries live in BillingController, while the
 * loading flag and the empty-list text come from BalanceHistoryScreenState, so a change signal
 * from either one triggers render(). The sheet keeps no copy of the list: each build reads the
 * controller's current one. Opening the sheet draws what is already there and then starts a
 * reload.
 */
#include "app/screens/account/balance_history_sheet.h"

#include "app/account/billing_controller.h"
#include "app/core/app_localizations.h"
#include "app/core/async_kit.h"
#include "app/screens/account/profile_screen.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cmath>

namespace zavro {

namespace {

const QString kErrorPrefix = QStringLiteral("🚨 Platform Error: ");

// Brings the spellings of a code to one form before comparison: " Top-Up " becomes "top_up". The
// lists below are written in this form, so an entry added there with a hyphen or a capital would
// never match.
QString normalisedKind(const QString& kind) {
    return kind.trimmed().toLower().replace(QLatin1Char('-'), QLatin1Char('_'));
}

// "extra_device_seat" reads "Extra device seat".
QString humanizeCode(const QString& text) {
    // A run of separators becomes a single space, so "auto__renew" gives "Auto renew". The pattern
    // is static so that it is compiled once.
    static const QRegularExpression separators(QStringLiteral("[_-]+"));
    QString result = text.trimmed().replace(separators, QStringLiteral(" "));
    // An empty string has no first character to index, hence the check.
    if (!result.isEmpty()) result[0] = result[0].toUpper();
    return result;
}

QString trafficPackageLabel(const AppLocalizations& l10n) {
    return l10n.localeName().toLower().startsWith(QLatin1String("ru"))
               ? QStringLiteral("Пакет трафика")
               : QStringLiteral("Traffic package");
}

// The comparison is exact and case-sensitive, so callers trim and lower-case the value first.
bool oneOf(const QString& value, std::initializer_list<const char*> set) {
    for (const char* entry : set) {
        if (value == QLatin1String(entry)) return true;
    }
    return false;
}

// A number below 0; unreadable text is not.
bool belowZero(QString text, bool comma) {
    text = text.trimmed();
    if (comma) text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && value < 0;
}

}  // namespace

// Known aliases get a label from the language; other codes fall through to humanizeCode(), so
// "device_seat" reads "Device seat" in every language. The empty check has to come before that
// fallback, or a blank kind would give a blank label.
QString transactionKindLabel(const QString& kind, const AppLocalizations& l) {
    const QString code = normalisedKind(kind);
    if (oneOf(code, {"deposit", "topup", "top_up", "credit"})) return l.historyTopUp();
    if (oneOf(code, {"debit", "charge", "write_off"})) return l.historyDebit();
    if (oneOf(code, {"subscription", "subscription_purchase", "purchase_subscription"}))
        return l.historySubscription();
    if (oneOf(code, {"traffic_package", "purchase_traffic_package", "traffic_package_purchase"}))
        return trafficPackageLabel(l);
    if (oneOf(code, {"promo", "promo_code", "promocode"})) return l.historyPromoCode();
    if (oneOf(code, {"adjustment", "admin_adjustment"})) return l.historyAdjustment();
    if (code == QLatin1String("refund")) return l.historyRefund();
    if (code.isEmpty()) return l.historyTransaction();
    return humanizeCode(code);
}

// For known kinds the list decides and the amount is ignored: a "charge" of "100" is a debit
// although the number is positive. For an unknown kind only a negative amount makes a debit, and
// dollars are read just when there is no rouble amount. A new spending kind that arrives with a
// positive amount must therefore be added to the first list.
bool isDebitTransaction(const AccountTransaction& entry) {
    const QString code = normalisedKind(entry.kind);
    if (oneOf(code, {"debit", "charge", "write_off", "subscription", "subscription_purchase",
                     "purchase_subscription", "traffic_package", "traffic_package_purchase",
                     "purchase_traffic_package", "device_seat", "extra_device_seat", "auto_renew"}))
        return true;
    if (oneOf(code, {"deposit", "topup", "top_up", "credit", "promo", "promo_code", "promocode",
                     "refund", "adjustment", "admin_adjustment"}))
        return false;
    if (!entry.amountRub.trimmed().isEmpty()) return belowZero(entry.amountRub, true);
    return belowZero(entry.amountUsd, false);
}

// The sign comes from `debit` and the number is printed by magnitude, so debits given as "5" and
// "-5" read alike. Roubles win when both amounts are present, and a dash stands for neither.
QString transactionAmountText(const AccountTransaction& entry, bool debit) {
    auto signFor = [debit](double value) {
        // Zero gets no sign in either direction.
        const double magnitude = std::abs(value);
        if (debit) return magnitude > 0 ? QStringLiteral("-") : QString();
        return value > 0 ? QStringLiteral("+") : QString();
    };
    const QString rub = entry.amountRub.trimmed();
    if (!rub.isEmpty()) {
        const double value = QString(rub).replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
        // The 'f' format keeps large values out of exponent notation before formatRubles() gets
        // them; "12,5" reaches it as "12.500000".
        return signFor(value) + formatRubles(QString::number(std::abs(value), 'f', 6)) +
               QStringLiteral(" ₽");
    }
    const QString usd = entry.amountUsd.trimmed();
    if (!usd.isEmpty()) {
        const double value = usd.toDouble();
        return signFor(value) + QLatin1Char('$') + QString::number(std::abs(value), 'f', 2);
    }
    return QStringLiteral("—");
}

QString transactionReasonLabel(const QString& reason, const AppLocalizations& l) {
    static const QRegularExpression separators(QStringLiteral("[_-]+"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    static const QRegularExpression xray(QStringLiteral("\\bxray\\b\\s*"),
                                         QRegularExpression::CaseInsensitiveOption);
    // Serves only for matching: "Traffic-Package" becomes "traffic package", and the two words may
    // stand in any order. The label below starts again from the raw reason, which keeps its
    // capitals.
    const QString plain =
        reason.trimmed().toLower().replace(separators, QStringLiteral(" ")).replace(blanks, " ");
    if (plain.contains(QLatin1String("traffic")) && plain.contains(QLatin1String("package")))
        return trafficPackageLabel(l);
    // humanizeCode() has to run before the removal: an underscore counts as a word character, so
    // the pattern's word boundary would not match in "xray_sync". Once it is "Xray sync", the word
    // goes and "sync" remains. A reason made of that word alone ends up empty and takes the
    // general label.
    const QString label = humanizeCode(reason).remove(xray).trimmed();
    return label.isEmpty() ? l.historyAccountTransaction() : label;
}

// Aliases are matched on the lower-cased code, but an unknown provider is humanized from its raw
// text, so "myBank" reads "MyBank".
QString transactionProviderLabel(const QString& provider, const AppLocalizations& l) {
    const QString code = provider.trimmed().toLower();
    if (oneOf(code, {"telegram", "telegram_stars"})) return QStringLiteral("Telegram Stars");
    if (oneOf(code, {"heleket", "crypto"})) return QStringLiteral("Crypto");
    if (oneOf(code, {"yookassa", "card", "fiat"})) return QStringLiteral("Bank card");
    if (oneOf(code, {"admin", "manual"})) return QStringLiteral("Admin");
    if (!code.isEmpty()) return humanizeCode(provider);
    return l.localeName() == QLatin1String("ru") ? QStringLiteral("Завро")
                                                 : QStringLiteral("Zavro");
}

QString formatTransactionTime(qint64 seconds) {
    if (seconds < 1) return {};
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

// m_state is constructed from m_host, and members are initialised in declaration order, so the
// header must keep m_host above it. The controller is held by reference and must outlive the
// sheet.
BalanceHistorySheet::BalanceHistorySheet(BillingController& billing, QWidget* parent)
    : RebuildingPage(parent),
      m_billing(billing),
      m_host(this),
      m_state(new BalanceHistoryScreenState(billing, m_host, this)) {
    setObjectName(QStringLiteral("profile_transaction_history_sheet"));
    setMinimumHeight(420);
    setStyleSheet(QStringLiteral("#profile_transaction_history_sheet{background:#09090B;}"));
    // The state holds the loading flag and the notice, the controller holds the list; without
    // either connection part of the sheet would go stale.
    connect(m_state, &BalanceHistoryScreenState::changed, this, &BalanceHistorySheet::render);
    connect(&billing, &BillingController::transactionsChanged, this, &BalanceHistorySheet::render);
    // Called here and not in the base constructor, where build() is still pure virtual.
    render();
    runDetached(m_state->reload(), kErrorPrefix);
}

void BalanceHistorySheet::build(QVBoxLayout* column) {
    const AppLocalizations& l = l10n();
    auto* header = new QHBoxLayout;
    header->addWidget(account_ui::label(l.historyTitle(), 18, true), 1);
    auto* refresh =
        account_ui::iconButton(m_state->loading() ? QStringLiteral("…") : QStringLiteral("⟳"),
                               QStringLiteral("history_refresh"));
    refresh->setToolTip(l.historyRefresh());
    // Disabled while loading, so a click cannot start a second reload; the next render() after
    // loading enables a fresh button.
    refresh->setEnabled(!m_state->loading());
    connect(refresh, &QPushButton::clicked, this,
            [this] { runDetached(m_state->reload(), kErrorPrefix); });
    header->addWidget(refresh);
    auto* close = account_ui::iconButton(QStringLiteral("✕"), QStringLiteral("history_close"), 40);
    connect(close, &QPushButton::clicked, this, [this] { m_host.close(QVariant()); });
    header->addWidget(close);
    column->addLayout(header);

    const QList<AccountTransaction>& entries = m_billing.transactions();
    // Entries already known stay on screen during a reload. The bar and the notice appear only for
    // an empty list.
    if (entries.isEmpty()) {
        if (m_state->loading()) {
            auto* spinner = new QProgressBar;
            // A range of 0 to 0 turns the bar into a busy indicator without a percentage.
            spinner->setRange(0, 0);
            spinner->setTextVisible(false);
            spinner->setMaximumHeight(4);
            column->addWidget(spinner);
        } else {
            QLabel* notice = account_ui::label(m_state->emptyText(), 14, false, "#A1A1AA");
            notice->setObjectName(QStringLiteral("history_notice"));
            notice->setAlignment(Qt::AlignCenter);
            column->addWidget(notice);
        }
        return;
    }
    int index = 0;
    for (const AccountTransaction& entry : entries) {
        // Worked out once, so the arrow, the tint and the sign of the amount agree.
        const bool debit = isDebitTransaction(entry);
        // The number is the position in the list, from 0, so the same entry can get another name
        // after a reload.
        QFrame* row = account_ui::card(QStringLiteral("transaction_row_%1").arg(index++));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 10, 12, 10);
        const QString tint = debit ? QStringLiteral("#F87171") : QStringLiteral("#4ADE80");
        line->addWidget(
            account_ui::label(debit ? QStringLiteral("↓") : QStringLiteral("↑"), 20, true, tint));
        auto* texts = new QVBoxLayout;
        texts->addWidget(account_ui::label(transactionKindLabel(entry.kind, l), 14, true));
        QStringList details{transactionReasonLabel(entry.reason, l),
                            transactionProviderLabel(entry.provider, l)};
        const QString time = formatTransactionTime(entry.createdAtUnix);
        // A missing time is left out of the list, so the joined line does not end in a separator.
        if (!time.isEmpty()) details << time;
        texts->addWidget(account_ui::label(details.join(QStringLiteral(" · ")), 12, false,
                                           QStringLiteral("#A1A1AA")));
        // The stretch gives the texts the spare width and pushes the amount to the far edge.
        line->addLayout(texts, 1);
        QLabel* amount = account_ui::label(transactionAmountText(entry, debit), 14, true, tint);
        amount->setObjectName(QStringLiteral("transaction_amount"));
        line->addWidget(amount);
        column->addWidget(row);
    }
}

}  // namespace zavro
