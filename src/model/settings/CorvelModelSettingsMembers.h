// Members of CorvelModel for the settings screen: the agent CLI's provider
// sign-in and the setup checklist's count. Included once, inside the class
// body of CorvelModel (public section).

// --- Provider sign-in ------------------------------------------------------------

// The credential file read for the sign-in: providerAuthURL when set, else
// the agent CLI's own file.
QString providerAuthPath() const;

// --- Setup checklist ----------------------------------------------------------------

struct SetupChecklistProgress
{
    int done = 0;
    int total = 5;
};
// Each step counted on its own: a CLI in effect, a checked version,
// signed in, a project, a completed live turn.
SetupChecklistProgress setupChecklistProgress() const;
bool setupChecklistComplete() const;
// The CLI's version line has been checked and names a version; one outside
// the support window counts too (the readiness detail says so).
bool setupVersionDone() const;

// What the settings and home screens say about the agent CLI, the host and
// the sign-in, computed afresh on each call.
struct SettingsReadiness
{
    std::optional<QString> executablePath;
    // One line on the executable and what its version means.
    QString executableDetail;
    bool hostConnected = false;
    ProviderAuthState::Status provider = ProviderAuthState::Status::loggedOut;
    friend bool operator==(const SettingsReadiness &, const SettingsReadiness &) = default;
};
SettingsReadiness settingsReadiness() const;
// The CLI builds this release was tested against, in their order.
static QStringList testedCLIBuilds();
// The user's custom-command folder: the override when set, else the one the
// environment names.
QString customCommandsUserFolder() const;
// Starts the user's terminal (the configured one, else the system's
// default) in the home folder, running nothing in it; false when none starts.
bool openTerminalApplication();
