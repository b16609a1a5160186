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
// Each step counted on its own: a CLI in effect, a readable version line,
// signed in, a project, a completed live turn.
SetupChecklistProgress setupChecklistProgress() const;
// The user's custom-command folder: the override when set, else the one the
// environment names.
QString customCommandsUserFolder() const;
// Starts the user's terminal (the configured one, else the system's
// default) in the home folder, running nothing in it; false when none starts.
bool openTerminalApplication();
