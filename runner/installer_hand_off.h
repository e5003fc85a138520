#pragma once

// The self-update's hand-off to Windows: the downloaded installer's Authenticode signer, and its
// start without a command interpreter (msiexec from the system folder, or the shell's "open"
// association for the file).

#include "app/support/desktop_self_update.h"

namespace zavro::runner {

class WindowsInstallerHandOff : public InstallerHandOff {
public:
    // Hashes the file on a worker thread; none unless the signature verifies.
    QCoro::Task<std::optional<QString>> verifiedPublisher(QString windowsPath) override;
    // Fails with the Win32 error when the program could not be started.
    QCoro::Task<void> launch(InstallerCommand command) override;
};

// The signer as WinVerifyTrust and the certificate name give it; none when not trusted.
std::optional<QString> VerifiedFileSigner(const QString& windowsPath);
// Starts the command detached (see above); the Win32 error, or 0.
unsigned long StartInstallerCommand(const InstallerCommand& command);

}  // namespace zavro::runner
