#pragma once

// The account's fast-mode mobile traffic on the profile: what is left and used, the auto top-up
// switch and the packages on offer. It keeps no state: the profile hands it the session's.

#include "app/account/traffic_quota_state.h"

#include <QFrame>

#include <functional>

namespace zavro {

struct TrafficPanelInputs {
    TrafficQuotaState traffic;
    bool autoTopUpBusy = false;
    std::function<void(bool)> onToggleAutoTopUp;
    std::function<void(TrafficPackageOffer)> onBuyPackage;
};

// The share of the bar that is filled: the balance over the larger of used + balance and the
// total, 0 when both are 0.
double trafficAvailableFraction(const TrafficQuotaState& traffic);
// The package's name for a locale: the English name in English, else the local one, else the
// other, else the id; trimmed.
QString trafficPackageDisplayName(const TrafficPackageOffer& offer, const QString& localeName);

class TrafficPanel : public QFrame {
    Q_OBJECT
public:
    explicit TrafficPanel(TrafficPanelInputs inputs, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
    // Built when shown: the language scope is known once the panel sits in its page.
    void showEvent(QShowEvent* event) override;

private:
    void build();

    TrafficPanelInputs m_inputs;
    QWidget* m_content = nullptr;
};

// A setting's row: icon, title, one state text and a trailing switch (a spinner while busy).
struct SettingToggleRowInputs {
    bool value = false;
    bool busy = false;
    bool loaded = true;
    QString title;
    QString loadingText;
    QString onText;
    QString offText;
    QString objectName;
    std::function<void(bool)> onChanged;
};
QWidget* settingToggleRow(const SettingToggleRowInputs& inputs);

}  // namespace zavro
