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
// Clears the error and removes the prompt, or words the failure; then the
// prompt is no longer being sent.
QCoro::Task<void> finishUserInputReply(UserInputPrompt prompt, std::exception_ptr failure, QString lead);
