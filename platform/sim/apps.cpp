/*
 * Keeps the simulated machine's programs and shortcuts in the "apps" section of its state. Both
 * add functions change it inside update(), and appsSection makes sure the two lists exist before
 * anyone uses them.
 */
#include "platform/sim/apps.h"

namespace zavro::sim {

namespace {

std::string lowerAscii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

Json& appsSection(Json& state) {
    Json& apps = section(state, "apps", false);
    if (!apps.contains("programs")) apps["programs"] = Json::array();
    if (!apps.contains("shortcuts")) apps["shortcuts"] = Json::array();
    return apps;
}

}  // namespace

void addProgram(const ProgramSpec& program) {
    update([&](Json& state) {
        Json& programs = appsSection(state)["programs"];
        // Lower case serves for comparison only; the path is stored as given, so "C:\App\a.exe"
        // replaces "c:\app\A.EXE".
        const std::string key = lowerAscii(program.path);
        for (auto it = programs.begin(); it != programs.end(); ++it) {
            if (lowerAscii(it->value("path", "")) == key) {
                // Erasing invalidates the iterator, so the loop must end here; one match is
                // enough, as each add removes its predecessor.
                programs.erase(it);
                break;
            }
        }
        programs.push_back(Json{{"path", program.path},
                                {"description", program.description},
                                {"product", program.product},
                                {"iconBase64", program.iconBase64},
                                {"running", program.running}});
    });
}

void addShortcut(std::string_view folder, std::string_view name, std::string_view target) {
    update([&](Json& state) {
        // Nothing is replaced here: adding the same shortcut twice gives two entries.
        appsSection(state)["shortcuts"].push_back(Json{{"folder", std::string(folder)},
                                                       {"name", std::string(name)},
                                                       {"target", std::string(target)}});
    });
}

Json appsState() {
    // A copy, so lists filled in for reading do not reach the machine's state.
    Json state = snapshot();
    return appsSection(state);
}

}  // namespace zavro::sim
