#pragma once

// The runner process's first steps, before any window: where its output goes and its main
// thread's COM apartment.

namespace zavro::runner {

// Started from a console, the runner writes to its parent's console. Otherwise, and only under
// a debugger, it gets a console of its own (CreateDebugConsole); else its output goes nowhere.
void AttachDebugConsole();
// Allocates a console and reopens standard output and error on it.
void CreateDebugConsole();

// The main thread's single-threaded COM apartment, held for the program's lifetime (the
// system's dialogs and shell calls need it). The toolkit's own initialisation of the same
// apartment kind then only adds a reference.
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    bool initialised() const { return m_initialised; }

private:
    bool m_initialised = false;
};

}  // namespace zavro::runner
