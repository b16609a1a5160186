// Members of CorvelModel for memory notes, turn composition and memory
// import. Included once, inside the class body of CorvelModel (public section).
//
// Every memory operation reports a failure as one line in memoryError and
// returns false, none or the empty text; none of them throws.

// --- Memory notes -----------------------------------------------------------

// "$XDG_DATA_HOME" when set and not empty, else "<home>/.local/share".
static QString cliDataHome(const QProcessEnvironment &environment, const QString &homeDirectory);
// The override when set, else "muse/memory/personal" in the agent's data home.
QString memoryPersonalRoot() const;
// A plain ".md" file name: no folders, not hidden.
static bool isValidMemoryName(const QString &name);
QList<MemoryEntry> listPersonalMemory() const;
std::optional<QString> readPersonalMemory(const QString &name);
MemoryRead readPersonalMemoryChecked(const QString &name);
bool writePersonalMemory(const QString &name, const QString &content);
bool deletePersonalMemory(const QString &name);
// "<data folder>/memory/<key>.md"; none without a data folder.
std::optional<QString> memoryProjectFile(const QString &projectKey) const;
QString projectMemoryNotes(const QString &projectKey);
MemoryRead projectMemoryNotesChecked(const QString &projectKey);
bool setProjectMemoryNotes(const QString &notes, const QString &projectKey);

// --- Turn composition --------------------------------------------------------

static constexpr qsizetype memoryInjectionBudget = 12000;
static const QString memoryHeader;
// The memory block of a turn: personal notes, then the project's notes,
// under the header line, cut to the budget with a marker.
QString memoryInjectionBlock(const std::optional<QString> &projectKey, bool personalEnabled, bool projectEnabled);
QString memoryInjectionBlock(const std::optional<QString> &projectKey);
// The wire text of a turn: memory, conventions and staged-secrets blocks,
// the planning preamble in plan mode, then the user's text. Fails only when
// the staged secrets cannot be taken.
QCoro::Task<ComposedTurn> composeTurn(QString userText, LiveTurnContext context);

// --- Memory import -----------------------------------------------------------

static QString title(MemoryImportTool tool);
static QString rawValue(MemoryImportTool tool);
static std::optional<MemoryImportTool> memoryImportTool(const QString &rawValue);
static QString searchDescription(MemoryImportTool tool);
static const QList<MemoryImportTool> allMemoryImportTools;
static QList<MemoryImportSource> memoryImportSources(MemoryImportTool tool, const QString &homeDirectory);
static QList<std::pair<MemoryImportTool, QList<MemoryImportSource>>> memoryImportSources(const QString &homeDirectory);
static QList<std::pair<QString, QString>> legacyMemoryImportCandidates(const QString &homeDirectory);
static QList<std::pair<QString, QString>> memoryImportCandidates(const QString &homeDirectory);
static QString claudeProjectName(const QString &folder);
// The visible ".md" entries directly inside a folder, sorted by name.
static QStringList markdownFiles(const QString &folder);
std::optional<QString> readImportBody(const QString &label, const QString &from);
bool importMemory(const QString &label, const QString &from, const MemoryImportDestination &into);
bool importMemory(const QString &label, const QString &from);
// The note name a personal import of a label gets: "imported-<words>.md".
static QString importedNoteName(const QString &label);
