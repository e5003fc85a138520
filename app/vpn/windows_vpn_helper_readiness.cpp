// Whether the privileged helper service is installed where it belongs, current, running and
// answering; and the two files the tunnel needs beside the program.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "app/core/console_log.h"
#include "app/core/windows_path.h"
#include "app/vpn/vpn_errors.h"
#include "app/vpn/windows_vpn_controller.h"

namespace zavro {

namespace {

QString textAt(const Json& map, const char* key) {
    return QString::fromStdString(
        xray_json::textForm(xray_json::find(map, key)).value_or(std::string()));
}

bool isTrue(const Json* value) { return value && value->is_boolean() && value->get<bool>(); }

// Registered from the installed copy's place under ProgramData.
bool helperInPlace(const Json& status) {
    const QString servicePath = textAt(status, "servicePath").toLower();
    return servicePath.contains(QLatin1String("programdata")) &&
           servicePath.contains(QLatin1String("zavro vpn")) &&
           servicePath.contains(QLatin1String("zavro_vpn_helper.exe"));
}

std::optional<QByteArray> sha256Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return std::nullopt;
    return hash.result();
}

// What tells one version of a file from another without reading it: size, modification time
// and the file's identity on its volume (a replaced file is a new one).
struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stampOf(const QString& path) {
    const std::filesystem::path native = path.toStdU16String();
    std::error_code error;
    FileStamp stamp;
    stamp.size = std::filesystem::file_size(native, error);
    if (error) return std::nullopt;
    stamp.modified = std::filesystem::last_write_time(native, error);
    if (error) return std::nullopt;
    struct stat info {};
    if (::stat(native.string().c_str(), &info) != 0) return std::nullopt;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    return stamp;
}

// The helper programs are tens of megabytes and every connect compares them: the shipped copy
// is hashed once per process (it cannot change under the running program), the installed one
// again only when its stamp changed.
class HelperDigests {
public:
    static HelperDigests& instance() {
        static HelperDigests digests;
        return digests;
    }

    // Without `read`, only what is known already: nullopt when the file would have to be read.
    std::optional<QByteArray> shipped(const QString& path, bool read = true) {
        {
            const std::lock_guard lock(m_mutex);
            if (const auto found = m_shipped.find(path); found != m_shipped.end())
                return found->second;
        }
        if (!read) return std::nullopt;
        auto digest = sha256Of(path);
        const std::lock_guard lock(m_mutex);
        if (digest) m_shipped[path] = *digest;
        return digest;
    }

    std::optional<QByteArray> installed(const QString& path, bool read = true) {
        const auto before = stampOf(path);
        if (!before) return std::nullopt;
        {
            const std::lock_guard lock(m_mutex);
            if (const auto found = m_installed.find(path);
                found != m_installed.end() && found->second.first == *before)
                return found->second.second;
        }
        if (!read) return std::nullopt;
        auto digest = sha256Of(path);
        // Kept only when the file stood still while it was read.
        const auto after = stampOf(path);
        const std::lock_guard lock(m_mutex);
        if (digest && after == before) m_installed[path] = {*before, *digest};
        return digest;
    }

private:
    std::mutex m_mutex;
    std::map<QString, QByteArray> m_shipped;
    std::map<QString, std::pair<FileStamp, QByteArray>> m_installed;
};

// With `read`, on a worker thread: the helper programs are tens of megabytes. Without it, the
// answer comes from the stamps and the digests known already, or nullopt when a file would
// have to be read.
std::optional<bool> filesDiffer(const QString& shipped, const QString& installed, bool read) {
    if (shipped.isEmpty() || installed.isEmpty()) return false;
    const QFileInfo shippedInfo(shipped);
    const QFileInfo installedInfo(installed);
    if (!shippedInfo.isFile() || !installedInfo.isFile()) return false;
    if (shippedInfo.size() != installedInfo.size()) return true;
    // One key per file however its path was spelled (the runner's answer, the program folder).
    HelperDigests& digests = HelperDigests::instance();
    const QString shippedKey = shippedInfo.canonicalFilePath();
    const QString installedKey = installedInfo.canonicalFilePath();
    const auto shippedHash = digests.shipped(shippedKey, read);
    const auto installedHash = digests.installed(installedKey, read);
    if (!read && (!shippedHash || !installedHash)) return std::nullopt;
    if (!shippedHash || !installedHash) return false;
    return *shippedHash != *installedHash;
}

bool readAndCompare(const QString& shipped, const QString& installed) {
    return filesDiffer(shipped, installed, true).value_or(false);
}

const QString kRestartFailureText = QStringLiteral(
    "Не удалось перезапустить Windows VPN helper для сброса xray. Остановите и снова включите "
    "VPN или переустановите helper.");

}  // namespace

QCoro::Task<Json> WindowsVpnController::getHelperStatus() {
    try {
        const ChannelValue answer = co_await m_channel.invoke("getHelperStatus");
        if (answer.is_object()) co_return answer;
    } catch (...) {
        // A runner that cannot tell reads as a helper that is not installed.
    }
    co_return Json::object();
}

QCoro::Task<bool> WindowsVpnController::isHelperReady() {
    // A helper restarting after a disconnect is not to be started or judged half-way.
    co_await awaitBackgroundRestart();
    co_return co_await checkHelperReady();
}

QCoro::Task<bool> WindowsVpnController::isHelperReady(
    std::shared_ptr<WindowsConnectCheckReads> reads) {
    const QPointer<WindowsVpnController> self(this);
    if (reads && co_await reads->helperReady.wait()) co_return true;
    // Anything short of ready as read goes through the whole check, now, as without the reads.
    if (!self) co_return false;
    co_return co_await isHelperReady();
}

QCoro::Task<bool> WindowsVpnController::helperReadyAsRead() {
    const QPointer<WindowsVpnController> self(this);
    co_await awaitBackgroundRestart();
    if (!self) co_return false;
    const std::optional<Json> status = co_await currentHelperStatus();
    co_return self && status && isTrue(xray_json::find(*status, "running")) &&
        helperInPlace(*status);
}

QCoro::Task<std::optional<Json>> WindowsVpnController::currentHelperStatus() {
    const QPointer<WindowsVpnController> self(this);
    const Json status = co_await getHelperStatus();
    if (!self || !isTrue(xray_json::find(status, "installed"))) co_return std::nullopt;
    if (co_await helperNeedsUpdate(status) || !self) co_return std::nullopt;
    co_return std::optional<Json>(status);
}

QCoro::Task<bool> WindowsVpnController::checkHelperReady() {
    const QPointer<WindowsVpnController> self(this);
    const std::optional<Json> current = co_await currentHelperStatus();
    if (!self || !current) co_return false;
    const Json& status = *current;
    const bool inPlace = helperInPlace(status);
    if (isTrue(xray_json::find(status, "running"))) {
        if (inPlace) co_return true;
        bool healthy = false;
        try {
            co_await m_channel.invoke("checkHelperHealth");
            healthy = true;
        } catch (...) {
            // Whatever the code (unavailable, outdated): not ready.
        }
        co_return healthy;
    }
    if (!inPlace) co_return false;
    co_return co_await startHelperService();
}

QCoro::Task<bool> WindowsVpnController::helperNeedsUpdate(Json status) {
    const QString shippedWindows = textAt(status, "path");
    if (shippedWindows.isEmpty()) co_return false;
    const QString shipped = fromWindowsPath(shippedWindows);
    const QString installed = fromWindowsPath(QString::fromLatin1(kInstalledHelperPath));
    // Unchanged files since the last comparison are answered here, without a worker's turn.
    if (const auto known = filesDiffer(shipped, installed, false)) co_return *known;
    QFuture<bool> comparing =
        QtConcurrent::run([shipped, installed] { return readAndCompare(shipped, installed); });
    co_return co_await comparing;
}

void WindowsVpnController::warmHelperDigests() {
    if (m_helperDigestsWarmed) return;
    m_helperDigestsWarmed = true;
    const QString shipped =
        QDir(m_settings.programDir).filePath(QStringLiteral("zavro_vpn_helper.exe"));
    const QString installed = fromWindowsPath(QString::fromLatin1(kInstalledHelperPath));
    // Only fills the digests the first readiness check would compute on the click's path.
    static_cast<void>(
        QtConcurrent::run([shipped, installed] { return readAndCompare(shipped, installed); }));
}

QCoro::Task<bool> WindowsVpnController::installHelperService() {
    const auto statusText = [](const Json& status) {
        return QString::fromStdString(xray_json::textForm(&status).value_or("{}"));
    };
    try {
        const Json before = co_await getHelperStatus();
        consoleLine(QStringLiteral("🪟 Windows helper status before install: ") +
                    statusText(before));
        // The runner waits for the elevated installer, so this answer comes when it has ended.
        const ChannelValue answer = co_await m_channel.invoke("installHelperService");
        const bool ok = isTrue(&answer);
        const Json after = co_await getHelperStatus();
        consoleLine(
            QStringLiteral("🪟 Windows helper installer finished: ok=%1, status=%2")
                .arg(ok ? QStringLiteral("true") : QStringLiteral("false"), statusText(after)));
        co_return ok;
    } catch (...) {
        consoleLine(
            QStringLiteral("⚠️ Windows helper installer failed to start or complete: ") +
            describeException(std::current_exception()));
    }
    co_return false;
}

QCoro::Task<bool> WindowsVpnController::startHelperService() {
    const QPointer<WindowsVpnController> self(this);
    bool started = false;
    try {
        const ChannelValue answer = co_await m_channel.invoke("startHelperService");
        started = answer.is_boolean() && answer.get<bool>();
    } catch (...) {
        consoleLine(
            QStringLiteral("⚠️ Could not start Windows helper service without elevation: ") +
            describeException(std::current_exception()));
        co_return false;
    }
    // Lets the service open its pipe before the first request.
    if (started && self) co_await delay(m_timers, m_timings.helperStartSettle);
    co_return started;
}

QCoro::Task<void> WindowsVpnController::restartHelperService() {
    // Also runs detached after a disconnect: the controller may go while it waits.
    const QPointer<WindowsVpnController> self(this);
    cancelKeepAlive();
    QString failure;
    try {
        const ChannelValue answer = co_await withTimeout(
            m_channel.invoke("restartHelperService"), m_timings.helperRestartTimeout, m_timers,
            QStringLiteral("⚠️ Windows helper service restart failed: "));
        if (!self) co_return;
        if (!isTrue(&answer)) {
            const std::string shown =
                answer.is_null() ? "false" : xray_json::textForm(&answer).value_or("false");
            throw VpnStateError("restartHelperService returned " + shown);
        }
        const bool ready = co_await pollHelperReady(m_timings.helperRestartReadyTimeout);
        if (!self) co_return;
        if (!ready) throw VpnStateError("helper service did not become ready after restart");
        m_helperCoreSpent = false;
        consoleLine(QStringLiteral("✅ Windows helper service restarted; libXray runtime reset"));
        co_return;
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    consoleLine(QStringLiteral("⚠️ Windows helper service restart failed: ") + failure);
    throw VpnStateError(kRestartFailureText);
}

QCoro::Task<bool> WindowsVpnController::waitForHelperReady(std::optional<Millis> timeout) {
    const Millis limit = timeout.value_or(m_timings.helperReadyTimeout);
    co_await awaitBackgroundRestart();
    co_return co_await pollHelperReady(limit);
}

QCoro::Task<bool> WindowsVpnController::pollHelperReady(Millis limit) {
    const QPointer<WindowsVpnController> self(this);
    const qint64 started = m_clock.monotonicMs();
    // The time is tested before each check only, so the last check may end after the limit.
    while (m_clock.monotonicMs() - started < limit.count()) {
        if (co_await checkHelperReady()) co_return true;
        if (!self) co_return false;
        co_await delay(m_timers, m_timings.helperReadyPoll);
        if (!self) co_return false;
    }
    co_return false;
}

void WindowsVpnController::restartSpentHelperInBackground() {
    if (!m_helperCoreSpent || xrayWarm) return;
    if (m_backgroundRestart && !m_backgroundRestart->done) return;
    consoleLine(QStringLiteral(
        "🪟 Windows helper xray stopped; restarting helper service in the background..."));
    m_backgroundRestart = std::make_shared<detail::Outcome<void>>();
    // A failure is logged by the restart itself; the next start then restarts as it always did.
    detail::driveInto<void>(restartHelperService(), m_backgroundRestart);
}

bool WindowsVpnController::backgroundRestartRunning() const {
    return m_backgroundRestart && !m_backgroundRestart->done;
}

QCoro::Task<void> WindowsVpnController::awaitBackgroundRestart() {
    const auto restart = m_backgroundRestart;
    if (!restart) co_return;
    detail::OutcomeAwaiter<void> finished{restart.get()};
    co_await finished;
}

QString WindowsVpnController::locateLibXray() const {
    // Only the program's own folder: the path goes to a SYSTEM service that loads it, so it
    // must not depend on the folder the program was started from.
    const QDir programDir(m_settings.programDir);
    const QString candidates[] = {
        programDir.filePath(QStringLiteral("data/assets/xray/windows/libXray.dll")),
        programDir.filePath(QStringLiteral("libXray.dll")),
    };
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile()) return QDir::toNativeSeparators(info.absoluteFilePath());
    }
    throw VpnStateError(
        QStringLiteral("Не удалось загрузить libXray.dll: unknown error.\n\nПроверьте, что "
                       "библиотека включена в сборку и доступна в assets/xray.\n\nДля работы "
                       "TUN на Windows также требуется установленный WinTun драйвер:\n") +
        m_settings.wintunDownloadUrl);
}

void WindowsVpnController::requireWintunDll() const {
    const QString path = QDir::toNativeSeparators(
        QDir(m_settings.programDir).filePath(QStringLiteral("wintun.dll")));
    if (QFileInfo::exists(path)) {
        consoleLine(QStringLiteral("✅ wintun.dll found at ") + path);
        return;
    }
    throw VpnStateError(
        QStringLiteral("wintun.dll не найдена по пути ") + path +
        QStringLiteral(".\n\nДля работы TUN-интерфейса на Windows файл wintun.dll должен "
                       "находиться в одной директории с zavro_vpn.exe.\nЗапустите "
                       "tool\\fetch_wintun.ps1 и пересоберите приложение, или скачайте "
                       "wintun.dll с ") +
        m_settings.wintunDownloadUrl);
}

}  // namespace zavro
