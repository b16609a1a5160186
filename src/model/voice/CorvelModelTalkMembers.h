// Members of CorvelModel for the voice conversation (talk) and composer
// dictation. Included once, inside the class body of CorvelModel (public
// section). The jobs below run on the main thread; each carries the
// conversation identity (or dictation epoch) it was started for and stops
// at its next look once that identity has moved on.

// --- Consent ----------------------------------------------------------------

void confirmVoiceChoice(bool useServers);
void cancelVoiceConsent();

// --- Talk -------------------------------------------------------------------

// Ends a running conversation, or asks for consent, or starts one.
void requestTalk();
QCoro::Task<void> startTalk();
// Silences the current reply; the conversation goes on.
QCoro::Task<void> stopVoiceSpeaking();
// Pauses or resumes listening in a running conversation.
QCoro::Task<void> setTalkMuting(bool muted);
// A recognition failure as shown, with a hint when it ran on this computer.
QString dictationErrorText(const DictationError &error) const;
bool talkContextStillSelected() const;
// Ends the conversation with a message that replaces the end receipt.
void endTalkWithMessage(const QString &message);
void endTalkForChangedContext();

QCoro::Task<void> monitorTalkIdle(Uuid session, TaskHandle job);
QCoro::Task<void> consumeTalkLoop(SpeechCapturingRef engine, Uuid session, TaskHandle job);
QCoro::Task<void> consumeOneTalkStream(SpeechCapturingRef engine, Uuid session, TaskHandle job);
QCoro::Task<void> consumeTurnQueue(TalkTurnQueueRef queue, Uuid session, TaskHandle job);
QCoro::Task<void> handleTalkTurn(QString text, Uuid session, TaskHandle job);

static inline const QString noProjectForTalkText = QStringLiteral("Open a project before starting a voice conversation.");
static inline const QString voiceQueueFullText =
        QStringLiteral("Voice queue full. That spoken turn was not sent; wait for a reply, then repeat it.");
static inline const QString recognizerUnavailableText = QStringLiteral("Speech recognition is unavailable on this computer.");
static inline const QString talkHalfDuplexText = QStringLiteral(
        "This microphone doesn't cancel echo, so Corvel stops listening while it speaks. Use headphones to talk over a reply.");
// Whether talkHalfDuplexText was said: once in a run of the application.
bool m_talkHalfDuplexSaid = false;
static inline const QString museDictationStalledText =
        QStringLiteral("Muse Voice stopped responding. Check the connection and try again.");

// --- Dictation --------------------------------------------------------------

// The Dictate control: stops dictation when on; otherwise asks or starts.
void requestDictation();
QCoro::Task<void> runDictation(qint64 epoch, TaskHandle job);
QCoro::Task<void> monitorMuseDictation(SpeechCapturingRef engine, qint64 epoch, double startedAt, TaskHandle job);
