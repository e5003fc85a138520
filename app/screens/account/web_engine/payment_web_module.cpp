// The embedded browser as a module of its own, loaded by the program when a payment page first
// opens (see web_engine_start.h).
#include "app/api/backend_endpoint.h"
#include "app/api/backend_settings.h"
#include "app/screens/account/web_engine/web_engine_payment_view.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT zavro::PaymentWebView* zavroMakePaymentWebView() {
    static const bool installed = zavro::paymentWebEngineInstalled();
    if (!installed) return nullptr;
    return new zavro::WebEnginePaymentView(
        zavro::BackendDeploymentSettings::applied().endpoint.extraCaFile);
}
