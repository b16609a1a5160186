// Members of CorvelModel that the task screen, its composer and its sidebar
// read. Included once, inside the class body of CorvelModel (public section).

// Whether the agent CLI is installed: the test override when set, else
// whether a CLI path is in use.
bool museCLIFound() const;
// The draft, trimmed, is not empty, or something is attached.
bool hasSendableComposerContent() const;
// The projects whose lower-cased name, folder or repository root contains
// the trimmed, lower-cased query; a blank query keeps them all. Order kept.
static QList<ProjectRecord> filterProjects(const QList<ProjectRecord> &projects, const QString &query);
// The same for chats, matching their titles only.
static QList<ChatThread> filterThreads(const QList<ChatThread> &threads, const QString &query);
// Ends the project's shell and forgets its session; nothing for a project without one.
void closeTerminalSession(const ProjectID &project);
// Asks for the connect sheet, which starts at the step it works out itself.
void requestConnectMuse();
