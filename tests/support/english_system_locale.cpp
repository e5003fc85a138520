// Texts built with the current localisation are checked in English: the system locale is pinned
// before main() creates the application, whatever the machine running the tests uses.
#include <QByteArray>
#include <QtGlobal>

namespace {

const bool kPinned = [] {
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LANG", "C.UTF-8");
    qputenv("LANGUAGE", "en");
    return true;
}();

}  // namespace
