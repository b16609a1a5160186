// Members of CorvelModel for opening a review's changed files. Included once,
// inside the class body of CorvelModel (public section).

// A changed file of the selected project as a path under its folder, whether
// or not it exists; none without a selection, for a blank path or one that
// resolves outside the project.
std::optional<QString> changeFilePath(const QString &path) const;
// The resolved path of an existing changed file, for a preview.
std::optional<QString> changeFilePreviewPath(const QString &path) const;
// Whether the file may be handed to the desktop's opener, and why not.
FileOpener::Verdict changeFileOpenVerdict(const QString &path) const;
// The verdict, after handing an allowed file to the opener; an opener that
// fails turns it into a refusal.
FileOpener::Verdict openChangeFile(const QString &path, const std::function<bool(const QString &)> &open) const;
// The inbox item to open after the given one, wrapping round; the first one
// when none is given or it is no longer listed; none for an empty inbox.
std::optional<AttentionItem> nextAttention(const std::optional<Uuid> &after) const;
// The chat `step` places from the active one in the selected project's
// sidebar list; none at either end (no wrapping) or without an active chat.
std::optional<Uuid> adjacentChatID(int step) const;
// The same neighbour of `from`, a chat of the selected project's sidebar.
std::optional<Uuid> adjacentChatID(const Uuid &from, int step) const;
std::optional<Uuid> nextChatID() const { return adjacentChatID(1); }
std::optional<Uuid> previousChatID() const { return adjacentChatID(-1); }
// What a message's Copy entry puts on the clipboard.
static QString messageCopyBlock(const ChatMessage &message);
