#pragma once

// What the program does about the payment page's embedded browser at start, without linking it:
// the engine and the libraries under it load only when a payment page first opens.

#include <QString>

namespace zavro {

// The embedded browser's module, beside the program.
inline constexpr const char* kPaymentWebModule = "zavro_payment_web.dll";

// Before the QApplication: what the engine needs set first (as root, where Chromium's sandbox
// cannot run, the sandbox switched off). Its shared GL context is made when the engine loads.
void preparePaymentWebEngine();

// After the QApplication: payment pages get their view from the module at `path`, loaded at the
// first one; when it cannot load or the engine is not installed, the missing view (a console
// line says why, once).
void installPaymentWebModule(const QString& path);

}  // namespace zavro
