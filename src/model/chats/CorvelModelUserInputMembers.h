// Members of CorvelModel for answering the agent's questions. Included once,
// inside the class body of CorvelModel (public section).

// One answer per question in the prompt's order, or the sentence that
// refuses the drafts (the first question that does not pass).
static std::variant<QList<UserInputAnswer>, QString> validateUserInput(const UserInputPrompt &prompt,
                                                                       const UserInputDrafts &drafts);
// Each sends one request to the host for a prompt of the visible chat; a
// prompt already being sent is ignored. Success, or a host that says the
// prompt is settled or unknown, removes it; any other failure stays in
// userInputError.
QCoro::Task<void> answerUserInput(UserInputPrompt prompt, UserInputDrafts drafts);
QCoro::Task<void> cancelUserInput(UserInputPrompt prompt, std::optional<QString> reason);
QCoro::Task<void> clarifyUserInput(UserInputPrompt prompt, QString clarification);
void removeUserInput(const QString &userInputId);
// Sends one reply unless one for the prompt is on its way; success, or a
// host that no longer knows the prompt, removes it; other failures are worded
// after lead. The prompt counts as being answered meanwhile.
QCoro::Task<void> sendUserInputReply(UserInputPrompt prompt, std::function<QFuture<UserInputAck>()> send, QString lead);
