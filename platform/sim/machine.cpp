/*
 * Keeps the state of a simulated Windows machine as one JSON document in a file under root(),
 * shared between processes. Writers go through updateState, which takes an exclusive file lock,
 * changes the document and replaces the file; readers go through sharedSnapshot, which lends out a
 * parsed copy cached in this process while the file's stamp is unchanged. Faults, stub behaviours,
 * the child log, mounts and elevation grants are sections of that document. Path translation tries
 * the mounts first, then per-drive folders under root(), with Z: standing for the host's own root.
 * Reads made inside an update on the same thread see its unfinished state.
 */
#include "platform/sim/machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace zavro::sim {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStateFile = "machine.json";
// The lock has a file of its own because the state file is replaced by rename: a lock on that one
// would stay with the old inode and not hold back a process that opens the new one.
constexpr const char* kLockFile = "machine.lock";
constexpr std::size_t kChildLogLimit = 500;

// Holds the flock for one scope.
class FileLock {
public:
    // Waits until the lock is granted and throws if it cannot be had. O_CLOEXEC keeps the
    // descriptor out of programs started meanwhile, which would otherwise go on holding the lock.
    FileLock(const fs::path& path, int operation) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "sim lock open");
        // A signal can interrupt the wait; that is no failure, so the call is repeated.
        while (::flock(fd_, operation) != 0) {
            if (errno != EINTR) {
                // Saved first, because close may change errno.
                const int err = errno;
                ::close(fd_);
                throw std::system_error(err, std::generic_category(), "sim lock");
            }
        }
    }
    // Closing the descriptor releases the flock, so no separate unlock is needed.
    ~FileLock() { ::close(fd_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// Tells whether the cached document still belongs to the file on disk. The root is part of it
// because the environment can name another folder later in the same process. With no file the size
// stays -1, which no real file has.
struct FileStamp {
    fs::path root;
    ino_t inode = 0;
    std::int64_t mtimeNs = 0;
    off_t size = -1;
    bool operator==(const FileStamp&) const = default;
};

// Guards cachedStamp and cachedState, which must change together: a stamp beside the wrong
// document would make stale data look current.
std::mutex cacheMutex;
// The state an update on this thread is changing: reads inside the change see it instead of
// taking the file lock again (flock on a second descriptor would wait for ourselves).
thread_local Json* stateInUpdate = nullptr;
FileStamp cachedStamp;
std::shared_ptr<Json> cachedState;

FileStamp stampOf(const fs::path& rootDir) {
    FileStamp stamp;
    stamp.root = rootDir;
    struct stat st {};
    if (::stat((rootDir / kStateFile).c_str(), &st) == 0) {
        stamp.inode = st.st_ino;
        // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
        stamp.mtimeNs = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
        stamp.size = st.st_size;
    }
    return stamp;
}

// A missing, empty, unreadable as JSON or non-object file gives an empty object, so callers can
// rely on getting an object.
Json readStateFile(const fs::path& rootDir) {
    std::ifstream in(rootDir / kStateFile, std::ios::binary);
    if (!in) return Json::object();
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().empty()) return Json::object();
    Json state = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (!state.is_object()) return Json::object();
    return state;
}

// The caller must hold the exclusive lock. Writing to a temporary file and renaming it lets
// readers without the lock find a whole document, and a failed write leaves the old file in place.
void writeStateFile(const fs::path& rootDir, const Json& state) {
    const fs::path target = rootDir / kStateFile;
    const fs::path temp =
        rootDir / (std::string(kStateFile) + ".tmp." + std::to_string(::getpid()));
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << state.dump();
        // The flush comes before the rename, so text that could not be written out is not put in
        // place of the old state.
        if (!out.flush()) throw std::runtime_error("sim state write failed");
    }
    fs::rename(temp, target);
}

std::string lowerAscii(std::string text) {
    // The cast matters: tolower is undefined for the negative values that a plain char can have
    // for UTF-8 bytes.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "C:/a//b/" -> "C:\a\b": one separator style, no doubled or trailing separators.
std::u16string normaliseWindows(std::u16string_view path) {
    // Trimming stops at three characters, so the root "C:\" keeps its separator.
    std::u16string out;
    for (char16_t c : path) {
        if (c == u'/') c = u'\\';
        if (c == u'\\' && !out.empty() && out.back() == u'\\') continue;
        out.push_back(c);
    }
    while (out.size() > 3 && out.back() == u'\\') out.pop_back();
    return out;
}

bool startsWithFolder(std::u16string_view path, std::u16string_view folder) {
    if (path.size() < folder.size()) return false;
    if (lowerWide(path.substr(0, folder.size())) != lowerWide(folder)) return false;
    // The prefix must end at a whole name: C:\App covers C:\App and C:\App\x but not C:\Apps.
    return path.size() == folder.size() || path[folder.size()] == u'\\';
}

// Appends a relative Windows path to a host folder, matching names without regard to case.
fs::path appendComponents(fs::path base, std::u16string_view rest) {
    std::size_t start = 0;
    std::vector<std::string> parts;
    while (start <= rest.size()) {
        std::size_t end = rest.find(u'\\', start);
        if (end == std::u16string_view::npos) end = rest.size();
        // Empty parts are skipped, so the separator that is left in front after cutting off a
        // mount's folder does no harm.
        if (end > start) parts.push_back(win::WideToUtf8(rest.substr(start, end - start)));
        start = end + 1;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        fs::path exact = base / part;
        std::error_code ec;
        // The name as given is tried first. This spares the folder scan and picks the right entry
        // when two names differ in case alone.
        if (part == "." || part == ".." ||
            fs::symlink_status(exact, ec).type() != fs::file_type::not_found) {
            base = exact;
            continue;
        }
        bool found = false;
        if (DIR* dir = ::opendir(base.c_str())) {
            const std::string wanted = lowerAscii(part);
            // The first entry that matches without regard to case is taken, in whatever order the
            // folder lists them.
            while (dirent* entry = ::readdir(dir)) {
                if (lowerAscii(entry->d_name) == wanted) {
                    base /= entry->d_name;
                    found = true;
                    break;
                }
            }
            ::closedir(dir);
        }
        if (found) continue;
        // A Windows program name finds the Linux program without an extension.
        const bool last = i + 1 == parts.size();
        // Applies to the last part alone: "tool.exe" becomes "tool" when that is a regular file,
        // while a folder named "x.exe" in the middle of a path is left as it is.
        if (last && part.size() > 4 && lowerAscii(part.substr(part.size() - 4)) == ".exe") {
            fs::path bare = base / part.substr(0, part.size() - 4);
            if (fs::is_regular_file(bare, ec)) {
                base = bare;
                continue;
            }
        }
        // A name that is not there is kept as given, so the result can also serve as the path of
        // something to be created.
        base = exact;
    }
    return base;
}

// Mounts of the state; a machine never prepared maps the folders of the calling program when
// it lies in a build's program folder (<build>/bin, or <build>/tests/bin for tests).
Json mountsOf(const Json& state) {
    // A recorded list replaces the fallback below even when it is empty.
    if (state.contains("mounts")) return state["mounts"];
    std::error_code ec;
    const fs::path own = fs::read_symlink("/proc/self/exe", ec).parent_path();
    // For /b/bin/app the first candidate is /b/bin. For /b/tests/bin/app the second one is /b/bin,
    // two levels up and then into bin. The first that has a system32 folder is used.
    for (const fs::path& dir : {own, own.parent_path().parent_path() / "bin"}) {
        if (fs::is_directory(dir / "system32", ec)) {
            return Json::array(
                {{{"windows", win::WideToUtf8(kProgramFolder)}, {"host", dir.string()}},
                 {{"windows", win::WideToUtf8(kSystemFolder)},
                  {"host", (dir / "system32").string()}}});
        }
    }
    return Json::array();
}

// Process ids are reused, so an id together with its start time identifies a process. The result
// is empty when the process is gone.
std::string procStartTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    // The program name stands in parentheses and may itself contain spaces or ')', so fields are
    // counted from the last one.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Fields after the name start at 3 (state); starttime is field 22.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) return field;
    }
    return {};
}

// Gives 0 for a process that is gone, which ends the walk in isElevated.
pid_t parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

}  // namespace

// Changes A to Z alone and keeps the length, so positions in the result fit the original text.
std::u16string lowerWide(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return out;
}

// Escapes the percent sign as well, so two different names cannot end up the same: "a b" becomes
// "a%20b" and "a%20b" becomes "a%2520b".
std::string escapeFileName(std::string_view name) {
    std::string out;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// An empty variable counts as unset. The environment is read on each call, so a change takes
// effect at once. A failure to create the folder is not reported here; it shows when the lock file
// cannot be opened.
fs::path root() {
    fs::path dir;
    if (const char* env = std::getenv("ZAVRO_SIM_ROOT"); env != nullptr && *env != 0) {
        dir = env;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0) {
        dir = fs::path(home) / ".zavro_sim";
    } else {
        dir = "/tmp/zavro_sim";
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

// Runs the change on the current document under the exclusive lock and then saves it. If the
// change throws, nothing is written, and since the cache was emptied beforehand the next read
// starts from the file.
void updateState(const std::function<void(Json&)>& change) {
    if (stateInUpdate != nullptr) {
        // Saved when the outer update ends, and lost with it if that one throws.
        change(*stateInUpdate);  // nested update: part of the outer one
        return;
    }
    const fs::path rootDir = root();
    // Must come before the stamp is compared; otherwise another process could replace the file
    // between the comparison and the write, and its change would be lost.
    FileLock lock(rootDir / kLockFile, LOCK_EX);
    // Under the lock the file cannot change, so a cache of the same file saves the parse; when
    // no reader holds the cached state it is taken over instead of copied.
    Json state;
    {
        std::lock_guard guard(cacheMutex);
        if (cachedState && cachedStamp == stampOf(rootDir)) {
            state = cachedState.use_count() == 1 ? std::move(*cachedState) : *cachedState;
        }
        // Dropped in either case: the document may just have been moved out, and the file is about
        // to change.
        cachedState.reset();
        cachedStamp = FileStamp{};
    }
    // Null marks a cache miss; a document from the file is at least an empty object.
    if (state.is_null()) state = readStateFile(rootDir);
    // Points at a local variable, so it has to be cleared on the normal and the throwing way out,
    // or later reads on this thread would follow a dangling pointer.
    stateInUpdate = &state;
    try {
        change(state);
    } catch (...) {
        stateInUpdate = nullptr;
        throw;
    }
    stateInUpdate = nullptr;
    writeStateFile(rootDir, state);
    auto shared = std::make_shared<Json>(std::move(state));
    std::lock_guard guard(cacheMutex);
    // The file lock is still held here, so the stamp belongs to the file just written and not to a
    // later one.
    cachedStamp = stampOf(rootDir);
    cachedState = std::move(shared);
}

namespace {

// Hands the cached state to a reader. The reader's hold ends under cacheMutex: an update that
// then sees the cache unshared (use_count is a relaxed read) comes after every read of it, also
// one on another thread of this process.
std::shared_ptr<const Json> lend(std::shared_ptr<Json> state) {
    const Json* lent = state.get();
    // The deleter takes cacheMutex, which is not recursive, so the last copy of a lent pointer
    // must not be released by code that holds this mutex.
    return std::shared_ptr<const Json>(lent, [held = std::move(state)](const Json*) mutable {
        std::lock_guard guard(cacheMutex);
        held.reset();
    });
}

}  // namespace

// The result stays unchanged for as long as it is held, even when updates follow, as an update
// copies a document that is still lent out. Inside an update it is the live document instead.
std::shared_ptr<const Json> sharedSnapshot() {
    if (stateInUpdate != nullptr) {
        // This pointer owns nothing: it shows the live document and must not be kept after the
        // update ends.
        return std::shared_ptr<const Json>(std::shared_ptr<void>(), stateInUpdate);
    }
    const fs::path rootDir = root();
    std::shared_ptr<Json> cached;
    {
        std::lock_guard guard(cacheMutex);
        // A hit needs no file lock, because writers replace the file as a whole.
        if (cachedState && cachedStamp == stampOf(rootDir)) cached = cachedState;
    }
    if (cached) return lend(std::move(cached));
    // The shared lock keeps writers out between reading and stamping, so the stamp fits the text
    // that was parsed.
    FileLock lock(rootDir / kLockFile, LOCK_SH);
    auto state = std::make_shared<Json>(readStateFile(rootDir));
    {
        std::lock_guard guard(cacheMutex);
        cachedStamp = stampOf(rootDir);
        cachedState = state;
    }
    return lend(std::move(state));
}

// Copies the whole document; changing the copy does not change the machine.
Json snapshot() { return *sharedSnapshot(); }

// Creates the section when it is missing, and replaces a value of the wrong kind with an empty
// one, losing what it held.
Json& section(Json& state, const char* key, bool array) {
    Json& value = state[key];
    if (array && !value.is_array()) value = Json::array();
    if (!array && !value.is_object()) value = Json::object();
    return value;
}

// A missing key gives a shared empty array, so callers can loop over the result without a check.
// Otherwise the reference points into the object and lives no longer than it.
const Json& member(const Json& object, const char* key) {
    static const Json empty = Json::array();
    if (!object.is_object()) return empty;
    auto it = object.find(key);
    return it == object.end() ? empty : *it;
}

// With first 100, the first call returns 100 and stores 101, and the next returns 101. Once the
// counter exists, first has no effect.
std::uint64_t nextCounter(Json& state, const char* name, std::uint64_t first) {
    Json& counters = section(state, "counters", false);
    std::uint64_t value = counters.value(name, first);
    counters[name] = value + 1;
    return value;
}

// A positive count is the number of calls that fail, a negative one lasts until clearFault, and 0
// has no effect. A second setting for the same call replaces the first.
void setFault(std::string_view call, DWORD code, int count) {
    update([&](Json& state) {
        section(state, "faults", false)[std::string(call)] = {{"code", code}, {"remaining", count}};
    });
}

void clearFault(std::string_view call) {
    update([&](Json& state) { section(state, "faults", false).erase(std::string(call)); });
}

DWORD takeFault(Json& state, std::string_view call) {
    Json& faults = section(state, "faults", false);
    auto it = faults.find(std::string(call));
    if (it == faults.end()) return 0;
    const DWORD code = it->value("code", DWORD{0});
    const int remaining = it->value("remaining", 1);
    // With 2 remaining, this call returns the code and stores 1; the next returns the code and
    // erases the entry. A negative number passes both branches and stays as it is.
    if (remaining > 0) {
        if (remaining == 1) {
            faults.erase(it);
        } else {
            (*it)["remaining"] = remaining - 1;
        }
    } else if (remaining == 0) {
        faults.erase(it);
        return 0;
    }
    return code;
}

// Looks at a snapshot first, so that the usual case of no planned fault needs neither the
// exclusive lock nor a rewrite of the file. The fault is looked up again inside the update,
// because another process may have used it up in between.
DWORD takeFault(std::string_view call) {
    const auto held = sharedSnapshot();
    const Json& state = *held;
    auto faults = state.find("faults");
    if (faults == state.end() || !faults->contains(std::string(call))) return 0;
    return update([&](Json& s) { return takeFault(s, call); });
}

// The count works as in setFault: a positive one is used up start by start, a negative one stays
// until it is cleared. Earlier settings for the same program are replaced.
void setStubBehaviour(std::string_view program, const StubBehaviour& b, int count) {
    update([&](Json& state) {
        section(state, "stubs", false)[std::string(program)] = {{"mode", b.mode},
                                                                {"exit_code", b.exitCode},
                                                                {"hang_ms", b.hangMs},
                                                                {"remaining", count}};
    });
}

void clearStubBehaviour(std::string_view program) {
    update([&](Json& state) { section(state, "stubs", false).erase(std::string(program)); });
}

// Peeks first and then takes under the lock, like takeFault. An empty result means that no
// behaviour is set or that its count was 0.
std::optional<StubBehaviour> takeStubBehaviour(std::string_view program) {
    const auto held = sharedSnapshot();
    const Json& state = *held;
    auto stubs = state.find("stubs");
    if (stubs == state.end() || !stubs->contains(std::string(program))) return std::nullopt;
    return update([&](Json& s) -> std::optional<StubBehaviour> {
        Json& all = section(s, "stubs", false);
        auto it = all.find(std::string(program));
        if (it == all.end()) return std::nullopt;
        StubBehaviour b;
        b.mode = it->value("mode", std::string());
        b.exitCode = it->value("exit_code", 1);
        b.hangMs = it->value("hang_ms", 20000);
        // An entry without a count reads as -1 and so stays in place after use.
        const int remaining = it->value("remaining", -1);
        if (remaining == 1 || remaining == 0) {
            all.erase(it);
            if (remaining == 0) return std::nullopt;
        } else if (remaining > 1) {
            (*it)["remaining"] = remaining - 1;
        }
        return b;
    });
}

// The recorded process id is that of the caller, so the child itself has to make this call.
void logChild(std::string_view program, std::string_view commandLine) {
    update([&](Json& state) {
        Json& log = section(state, "children");
        log.push_back({{"program", std::string(program)},
                       {"command_line", std::string(commandLine)},
                       {"pid", ::getpid()}});
        // With 500 entries kept, the 501st pushes out the oldest.
        if (log.size() > kChildLogLimit) log.erase(log.begin());
    });
}

Json childLog() {
    const auto held = sharedSnapshot();
    const Json& state = *held;
    return state.value("children", Json::array());
}

// Network and device paths give an empty result, which callers must test for. A drive path goes to
// the mount with the longest matching folder, or else to the drive's own folder.
fs::path toHostPath(std::u16string_view windowsPath) {
    if (windowsPath.size() >= 2 && (windowsPath[0] == u'\\' || windowsPath[0] == u'/') &&
        (windowsPath[1] == u'\\' || windowsPath[1] == u'/') &&
        !(windowsPath.size() > 6 && windowsPath.substr(0, 4) == u"\\\\?\\" &&
          windowsPath[5] == u':')) {
        return {};  // network and device paths
    }
    std::u16string path = normaliseWindows(windowsPath);
    if (path.rfind(u"\\\\?\\", 0) == 0 && path.size() > 6 && path[5] == u':') {
        path = path.substr(4);
    }
    const bool drive =
        path.size() >= 2 && path[1] == u':' &&
        ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
    if (!drive) {
        // Relative to the current folder.
        std::string rel = win::WideToUtf8(path);
        // A path without a drive is handed on with its separators changed: "a\b" becomes "a/b".
        // Mounts and the matching of names without regard to case do not apply to it.
        std::replace(rel.begin(), rel.end(), '\\', '/');
        return fs::path(rel);
    }
    // "C:" becomes "C:\", so that cutting off three characters further down is in range.
    if (path.size() == 2) path += u'\\';

    const auto held = sharedSnapshot();

    const Json& state = *held;
    std::u16string bestPrefix;
    fs::path bestHost;
    for (const Json& m : mountsOf(state)) {
        const std::u16string prefix = normaliseWindows(win::Utf8ToWide(m.value("windows", "")));
        // The longer folder wins whatever the order in the list: for C:\Windows\System32\x, a
        // mount of C:\Windows\System32 beats one of C:\Windows.
        if (prefix.size() > bestPrefix.size() && startsWithFolder(path, prefix)) {
            bestPrefix = prefix;
            bestHost = m.value("host", std::string());
        }
    }
    if (!bestPrefix.empty()) {
        return appendComponents(bestHost, std::u16string_view(path).substr(bestPrefix.size()));
    }
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
    // D:\a\b becomes drive_d/a/b under root(), and Z:\tmp becomes /tmp.
    fs::path base = letter == 'z' ? fs::path("/") : root() / (std::string("drive_") + letter);
    return appendComponents(base, std::u16string_view(path).substr(3));
}

fs::path toHostPath(std::string_view windowsPathUtf8) {
    return toHostPath(win::Utf8ToWide(windowsPathUtf8));
}

// The reverse of toHostPath. It works on the text of the path and does not resolve symbolic links,
// so a link is named by its own place and not by its target's.
WString toWindowsPath(const fs::path& hostPath) {
    std::error_code ec;
    fs::path path = fs::absolute(hostPath, ec).lexically_normal();
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();

    // As in startsWithFolder, the match must end at a whole name: /opt/app covers /opt/app/x but
    // not /opt/apps.
    auto under = [&](const std::string& folder) {
        return text.size() >= folder.size() && text.compare(0, folder.size(), folder) == 0 &&
               (text.size() == folder.size() || text[folder.size()] == '/');
    };
    // With the text /b/bin/x and skip 6, the rest "/x" becomes "x" and is added to the prefix. An
    // empty rest gives the prefix alone, and a prefix such as "Z:\" gets no second separator.
    auto join = [&](std::u16string prefix, std::size_t skip) {
        std::string rest = text.substr(std::min(skip, text.size()));
        std::replace(rest.begin(), rest.end(), '/', '\\');
        if (!rest.empty() && rest.front() == '\\') rest.erase(0, 1);
        if (rest.empty()) return prefix;
        if (prefix.back() != u'\\') prefix += u'\\';
        return prefix + win::Utf8ToWide(rest);
    };

    const auto held = sharedSnapshot();

    const Json& state = *held;
    std::string bestHost;
    std::u16string bestWindows;
    for (const Json& m : mountsOf(state)) {
        std::string host = fs::path(m.value("host", std::string())).lexically_normal().string();
        while (host.size() > 1 && host.back() == '/') host.pop_back();
        // The deepest host folder wins, so a file in a mounted system32 gets the system folder's
        // name although the program folder above it is mounted as well.
        if (host.size() > bestHost.size() && under(host)) {
            bestHost = host;
            bestWindows = normaliseWindows(win::Utf8ToWide(m.value("windows", "")));
        }
    }
    if (!bestHost.empty()) return join(bestWindows, bestHost.size());

    std::string rootText = root().lexically_normal().string();
    while (rootText.size() > 1 && rootText.back() == '/') rootText.pop_back();
    const std::string drivePrefix = rootText + "/drive_";
    if (text.size() > drivePrefix.size() && text.compare(0, drivePrefix.size(), drivePrefix) == 0) {
        const char letter = text[drivePrefix.size()];
        const std::size_t after = drivePrefix.size() + 1;
        // One letter and then a separator or the end: drive_c/a becomes C:\a, while a folder named
        // drive_cache falls through to Z:.
        if (std::isalpha(static_cast<unsigned char>(letter)) &&
            (text.size() == after || text[after] == '/')) {
            // An array, not a literal's string changed in place: GCC 12 warns falsely
            // (-Warray-bounds) on that one.
            const char16_t prefix[] = {
                static_cast<char16_t>(std::toupper(static_cast<unsigned char>(letter))), u':', u'\\',
                u'\0'};
            return join(prefix, after);
        }
    }
    return join(u"Z:\\", 0);
}

// Mounting a Windows folder again, in whatever case, changes its host folder and adds no second
// entry. The first mount also ends the fallback in mountsOf, as the list then exists.
void mount(std::u16string_view windowsFolder, const fs::path& hostFolder) {
    const std::string windows = win::WideToUtf8(normaliseWindows(windowsFolder));
    std::error_code ec;
    const std::string host = fs::absolute(hostFolder, ec).lexically_normal().string();
    update([&](Json& state) {
        Json& mounts = section(state, "mounts");
        for (Json& m : mounts) {
            if (lowerAscii(m.value("windows", "")) == lowerAscii(windows)) {
                m["host"] = host;
                return;
            }
        }
        mounts.push_back({{"windows", windows}, {"host", host}});
    });
}

// Can be run again on a prepared machine: existing folders and links are kept and mounts are
// renewed. With an empty programDir it makes the drive's folders and mounts nothing.
void prepareFolders(const fs::path& programDir) {
    const fs::path c = root() / "drive_c";
    std::error_code ec;
    for (const char* dir : {"Windows/System32", "ProgramData", "Program Files", "Users/Public"}) {
        fs::create_directories(c / dir, ec);
    }
    if (!programDir.empty()) {
        mount(kProgramFolder, programDir);
        mount(kSystemFolder, programDir / "system32");
        // Programs that open C:\Windows\System32 on their own, without this machine's mounts,
        // find the stand-ins there too.
        for (const auto& entry : fs::directory_iterator(programDir / "system32", ec)) {
            const fs::path link = c / "Windows/System32" / entry.path().filename();
            // Tests the link itself, so a dangling one counts as present and is left alone.
            if (!fs::exists(fs::symlink_status(link, ec)))
                fs::create_symlink(entry.path(), link, ec);
        }
    }
}

// The environment speaks for the calling process alone. Another process is judged by the recorded
// grants, which also hold for the descendants of a granted process.
bool isElevated(pid_t pid) {
    if (pid == 0 || pid == ::getpid()) {
        const char* env = std::getenv("ZAVRO_SIM_ELEVATED");
        if (env != nullptr && std::string_view(env) == "1") return true;
        const char* account = std::getenv("ZAVRO_SIM_ACCOUNT");
        if (account != nullptr && std::string_view(account) == "SYSTEM") return true;
        pid = ::getpid();
    }
    const auto held = sharedSnapshot();
    const Json& state = *held;
    const Json granted = state.value("elevated", Json::array());
    if (granted.empty()) return false;
    // Climbs from the process through its parents until a grant matches, stopping at process 1 or
    // after 64 steps. The start time must match too, so a reused id does not inherit a grant.
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        const std::string start = procStartTime(pid);
        for (const Json& g : granted) {
            if (g.value("pid", 0) == pid && g.value("start", std::string()) == start) return true;
        }
        pid = parentOf(pid);
    }
    return false;
}

void grantElevation(pid_t pid) {
    // Read here so that the grant is tied to this very process and not just to its number.
    const std::string start = procStartTime(pid);
    update([&](Json& state) {
        Json& granted = section(state, "elevated");
        // Forget processes that are gone.
        Json alive = Json::array();
        for (const Json& g : granted) {
            // A process that has ended gives an empty start time, and a reused id gives a
            // different one, so neither matches its record and the grant is dropped.
            if (procStartTime(g.value("pid", 0)) == g.value("start", std::string())) {
                alive.push_back(g);
            }
        }
        alive.push_back({{"pid", pid}, {"start", start}});
        granted = std::move(alive);
    });
}

}  // namespace zavro::sim
