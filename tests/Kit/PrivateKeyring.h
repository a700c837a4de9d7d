#pragma once

// A Secret Service of a test's own: gnome-keyring on a private session bus in
// a child process, with a login keyring under a known password, and gcr's
// mock prompter answering the keyring's prompts as the user would.
//
//   TEST(Suite, Name) {
//       if (!pax::kittest::inPrivateKeyringProcess()) {
//           pax::kittest::runOnPrivateKeyring("Suite.Name", scratchFolder);
//           return;
//       }
//       pax::kittest::PrivateKeyring keyring;   // the child's own keyring
//       keyring.lock();
//       keyring.answerWithPassword();           // the user's next answer
//       ...
//   }
//
// A prompt that comes with no answer set aborts the child, so a test also
// shows that nothing prompts where it must not.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QProcess;

namespace pax::kittest {

// Whether this process is the child runOnPrivateKeyring() started.
bool inPrivateKeyringProcess();
// Runs the test `filter` names again in a child on a private session bus
// (dbus-run-session) with a home and runtime folder under `scratch`, and
// fails the calling test unless the child ran it and passed. The bus starts
// nothing by activation: what serves on it is what the child started, and it
// ends with the child. `environment` is added to the child's.
void runOnPrivateKeyring(const std::string& filter, const std::filesystem::path& scratch,
                         const std::vector<std::pair<std::string, std::string>>& environment = {});

// Whether the session bus starts a service of this name when asked.
bool busStartsService(const std::string& name);

class PrivateKeyring {
public:
    static constexpr const char* password = "paxellon";

    // Starts the mock prompter, then gnome-keyring with an unlocked login
    // keyring, as a process of its own that serves until this object goes
    // (which ends it); only in the child.
    PrivateKeyring();
    ~PrivateKeyring();

    // The keyring daemon's process id, and that of whoever owns the Secret
    // Service's name on the session bus.
    long long daemonProcessId() const;
    static long long serviceProcessId();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Locks the login keyring, as a screen lock or a new session leaves it.
    void lock();
    bool isLocked() const;
    // The user's answer to the next prompt: the right password, or Cancel.
    void answerWithPassword();
    void answerWithCancel();
    // Every answer set has been given to a prompt.
    bool allAnswered() const;

private:
    std::unique_ptr<QProcess> daemon_;
};

}  // namespace pax::kittest
