#pragma once

// The core program the helper runs: a script the test turns between the real core and one that
// refuses to start with a chosen message. The helper reads its path when it starts, so a test
// makes this before the helper service starts.

#include <gtest/gtest.h>

#include <QFile>
#include <QString>

namespace zavro::testing {

class SwitchableCore {
public:
    explicit SwitchableCore(const QString& path) : m_path(path) {
        qputenv("ZAVRO_V2RAY_BIN", m_path.toUtf8());
        setWorking(true);
    }
    ~SwitchableCore() { qunsetenv("ZAVRO_V2RAY_BIN"); }
    SwitchableCore(const SwitchableCore&) = delete;
    SwitchableCore& operator=(const SwitchableCore&) = delete;

    void setWorking(bool working) {
        write(working ? QByteArray("#!/bin/sh\nexec /usr/bin/v2ray \"$@\"\n")
                      : QByteArray("#!/bin/sh\necho 'core start failed' >&2\nexit 1\n"));
    }
    // The next starts fail with `message` on the core's error output.
    void failWith(const QByteArray& message) {
        write("#!/bin/sh\necho '" + message + "' >&2\nexit 1\n");
    }

private:
    void write(const QByteArray& script) {
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(script);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString m_path;
};

}  // namespace zavro::testing
