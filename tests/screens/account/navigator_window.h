#pragma once

#include "app/core/app_localizations.h"
#include "app/core/async_kit.h"
#include "app/core/ui/navigator.h"
#include "app/core/ui/snack_bar_host.h"

#include <QLabel>
#include <QWidget>

namespace zavro::account_test {

// The account widgets as the program shows them: a window with a navigator and a snack bar
// host, under an English scope.
class NavigatorWindow {
protected:
    void showWindow(int width, int height, TimerFactory& timers = systemTimers()) {
        window.resize(width, height);
        AppLocalizations::setScope(&window, lookupAppLocalizations(AppLocale::language("en")));
        navigator = new ui::Navigator(&window);
        navigator->setGeometry(window.rect());
        snacks = new ui::SnackBarHost(&window, timers);
        navigator->setHome(new QWidget);
        window.show();
    }
    template <class T>
    T* find(const QString& name) const {
        return window.findChild<T*>(name);
    }
    QString text(const QString& name) const {
        auto* label = find<QLabel>(name);
        return label ? label->text() : QString("<missing %1>").arg(name);
    }

    QWidget window;
    ui::Navigator* navigator = nullptr;
    ui::SnackBarHost* snacks = nullptr;
};

}  // namespace zavro::account_test
