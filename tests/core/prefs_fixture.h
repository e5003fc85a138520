#pragma once

#include "app/core/app_settings.h"
#include "app/core/console_log.h"
#include "app/core/preference_store.h"
#include "app/core/settings_store.h"
#include "tests/support/test_tasks.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

namespace zavro::testing {

// Every test gets its own preference file in a fresh folder and fresh singletons.
class PrefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        PreferenceStore::useFileForTesting(path());
        SettingsStore::instance().resetForTesting();
        AppSettings::instance().resetForTesting();
    }
    void TearDown() override { PreferenceStore::resetForTesting(); }

    QString path() const { return dir.filePath(QStringLiteral("preferences.json")); }

    // The preference file, or another file of the folder.
    void writeFile(const QByteArray& bytes, const QString& name = QStringLiteral("preferences.json")) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    nlohmann::ordered_json fileJson() const {
        QFile f(path());
        if (!f.open(QIODevice::ReadOnly)) return nullptr;
        return nlohmann::ordered_json::parse(f.readAll().toStdString());
    }
    // A fresh instance read back from the file.
    PreferenceStore* reload() {
        PreferenceStore::resetForTesting();
        return zavro::testing::awaitTask(PreferenceStore::instance());
    }
    PreferenceStore* prefs() { return zavro::testing::awaitTask(PreferenceStore::instance()); }

    QTemporaryDir dir;
};

}  // namespace zavro::testing
